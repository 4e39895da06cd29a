// Fuzz target: the entry names of a folder's zip archive, made from the keys downloaded into it. Input:
// keys, one a line (a key ending in "/" is a folder). Each key goes where the download puts it (its
// local path under the folder; a key refused there is left out, as the download refuses it), and the
// archive's names must be valid UTF-8, use "/" alone, never climb with "..", name no place twice once
// case and normalisation are ignored, keep each file under its folder's entry, and every name whose own
// part was changed must be reported as renamed.
#include "app/transfers/SafeLocalPath.h"
#include "app/transfers/ZipArchiver.h"
#include "core/UnicodeText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

using namespace ferrowyn;
namespace fs = std::filesystem;

namespace {

// The downloaded folder, made once per process.
const fs::path& base() {
    static const fs::path folder = [] {
        const fs::path root = fs::temp_directory_path() / ("ferrowyn-fuzz-zip-names-" + std::to_string(getpid()));
        fs::create_directories(root / "media");
        return root / "media";
    }();
    return folder;
}

void check(bool condition) {
    if (!condition)
        std::abort();
}

std::string folded(std::string_view name) { return core::caseFolded(core::canonicalForm(name)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The local tree the download leaves: files, and every folder above them.
    std::map<std::string, bool> tree; // local path -> is a folder
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view key = input.substr(start, end - start);
        start = end + 1;
        fs::path path;
        try {
            path = safeLocalURL(base(), key);
        } catch (const LocalObjectPathError&) {
            continue;
        }
        const std::string local = path.lexically_relative(base()).generic_string();
        check(!local.empty());
        for (std::size_t slash = local.find('/'); slash != std::string::npos; slash = local.find('/', slash + 1))
            tree[local.substr(0, slash)] = true;
        // A file where a folder is (or the other way round) cannot be on disk: the folder stays.
        tree[local] = tree[local] || key.ends_with('/');
    }
    std::vector<ZipSource> sources;
    for (const auto& [local, isFolder] : tree)
        sources.push_back({local, isFolder});

    std::vector<RenamedEntry> renamed;
    const std::vector<ZipEntryName> entries = zipEntryNames(base().filename().string(), sources, renamed);
    check(entries.size() == sources.size() + 1);
    check(entries.front().local.empty() && entries.front().name == "media/");

    std::map<std::string, std::string> nameOfLocal;
    for (const ZipEntryName& entry : entries)
        nameOfLocal[entry.local] = entry.isFolder ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
    std::map<std::string, std::string> renamedTo(renamed.begin(), renamed.end());
    check(renamedTo.size() == renamed.size());
    std::set<std::string> places;
    for (const ZipEntryName& entry : entries) {
        check(core::isValidUtf8(entry.name));
        check(entry.name.find('\\') == std::string::npos);
        check(entry.name.find('\0') == std::string::npos);
        check(entry.isFolder == entry.name.ends_with('/'));
        check(entry.isFolder == (entry.local.empty() || tree.at(entry.local)));
        const std::string& place = nameOfLocal.at(entry.local);
        // Parts: none empty, ".", "..".
        std::size_t partStart = 0;
        while (true) {
            const std::size_t slash = place.find('/', partStart);
            const std::string part = place.substr(partStart, slash == std::string::npos ? std::string::npos
                                                                                          : slash - partStart);
            check(!part.empty() && part != "." && part != "..");
            if (slash == std::string::npos)
                break;
            partStart = slash + 1;
        }
        check(places.insert(folded(place)).second);
        if (entry.local.empty())
            continue;
        check(place.starts_with("media/"));
        // Under the entry of the folder that holds it.
        const std::size_t slash = entry.local.rfind('/');
        const std::string& parent = nameOfLocal.at(slash == std::string::npos ? std::string()
                                                                              : entry.local.substr(0, slash));
        check(place.starts_with(parent + "/") && place.find('/', parent.size() + 1) == std::string::npos);
        // A name of its own that changed is reported, and only such a name (a folder's new name is
        // reported once, for the folder).
        const std::string last = slash == std::string::npos ? entry.local : entry.local.substr(slash + 1);
        const auto report = renamedTo.find(entry.local);
        if (place == parent + "/" + last)
            check(report == renamedTo.end());
        else
            check(report != renamedTo.end() && report->second == place.substr(6));
    }
    return 0;
}
