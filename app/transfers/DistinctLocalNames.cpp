/*
 * Hands out local paths that do not collide, and words the messages about renamed and replaced
 * files. claim() cleans the path with joinedParts(), then tries numberedName() with rising numbers
 * until the identity of a candidate is new to taken_. Claims build on one another, so results
 * depend on the order of the calls.
 */
#include "app/transfers/DistinctLocalNames.h"

namespace ferrowyn {

namespace {

constexpr std::size_t namesShown = 3;

} // namespace

DistinctLocalNames::DistinctLocalNames(Identity identity) : identity_(std::move(identity)) {}

std::string DistinctLocalNames::identityOf(std::string_view path) const {
    // Paths with equal identities count as the same file; without an identity function the text
    // itself is compared.
    return identity_ ? identity_(path) : std::string(path);
}

std::string DistinctLocalNames::claim(std::string_view path, bool isFolder) {
    const std::string joined = joinedParts(path);
    // A path with no parts, such as "" or "//", comes back unchanged and is not recorded.
    if (joined.empty())
        return std::string(path);
    if (taken_.insert(identityOf(joined)).second)
        return joined;
    const std::size_t slash = joined.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : joined.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? joined : joined.substr(slash + 1);
    // Claiming "docs/a.txt" twice gives "docs/a.txt" and "docs/a (2).txt". The candidate is
    // recorded too, so a later claim of "docs/a (2).txt" becomes "docs/a (2) (2).txt".
    for (int n = 2;; ++n) {
        std::string candidate = parent + numberedName(last, n, isFolder);
        if (taken_.insert(identityOf(candidate)).second)
            return candidate;
    }
}

std::string joinedParts(std::string_view name) {
    std::string joined;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = name.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? name.size() : slash;
        // Empty parts are dropped, so "/a//b/" becomes "a/b".
        if (end > start) {
            if (!joined.empty())
                joined += '/';
            joined.append(name.substr(start, end - start));
        }
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return joined;
}

std::string numberedName(std::string_view name, int n, bool isFolder) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    // The number goes before the last dot: "a.tar.gz" gives "a.tar (2).gz". Folders and names
    // whose last dot comes first get it at the end, as in "v1.2 (2)" or ".profile (2)".
    const std::size_t dot = isFolder ? std::string_view::npos : name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

std::string renamedText(const std::vector<RenamedEntry>& renamed) {
    if (renamed.empty())
        return {};
    std::string text = "Renamed " + std::to_string(renamed.size()) + (renamed.size() == 1 ? " file: " : " files: ");
    for (std::size_t i = 0; i < renamed.size() && i < namesShown; ++i) {
        if (i > 0)
            text += ", ";
        text += renamed[i].first + " as " + renamed[i].second;
    }
    // Five renames list the first three pairs and end with " and 2 more".
    if (renamed.size() > namesShown)
        text += " and " + std::to_string(renamed.size() - namesShown) + " more";
    return text;
}

// A count of zero still gives a sentence, unlike the empty result of renamedText().
std::string replacedText(std::size_t count) {
    return "Replaced " + std::to_string(count) + (count == 1 ? " existing file" : " existing files");
}

} // namespace ferrowyn
