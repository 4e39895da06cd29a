#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowyn {

// "/"-separated paths for the objects of one download or archive, never two the same: two keys that
// map to one local name (empty parts dropped, or names that a file system treats as one) would
// otherwise put two objects on one file.
class DistinctLocalNames {
public:
    // What makes two paths the same place; the path itself by default.
    using Identity = std::function<std::string(std::string_view)>;

    explicit DistinctLocalNames(Identity identity = {});

    // `path` with its empty parts dropped, or, when an earlier claim holds that place, the same path
    // with its last part numbered before its extension ("a/x.txt" -> "a/x (2).txt"; a folder's whole
    // name is numbered). A path of no parts is answered as it is and claims nothing.
    std::string claim(std::string_view path, bool isFolder = false);

private:
    std::string identityOf(std::string_view path) const;

    Identity identity_;
    std::set<std::string> taken_;
};

// The non-empty "/"-separated parts of `name`, joined with "/".
std::string joinedParts(std::string_view name);

// `name` numbered n before its extension: ("x.txt", 2) -> "x (2).txt", (".profile", 2) -> ".profile (2)".
std::string numberedName(std::string_view name, int n, bool isFolder = false);

// One object's name as it was asked for and the name it was given.
using RenamedEntry = std::pair<std::string, std::string>;

// The completion's words: "Renamed 1 file: a//x.txt as a/x (2).txt" (the first few, then "and N more").
std::string renamedText(const std::vector<RenamedEntry>& renamed);
// "Replaced 1 existing file", "Replaced 3 existing files".
std::string replacedText(std::size_t count);

} // namespace ferrowyn
