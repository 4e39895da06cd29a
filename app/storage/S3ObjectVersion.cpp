/*
 * Answers questions about object versions for display and clean-up: how to label one, which is
 * current, which delete markers hide a recoverable object and which old versions can go.
 * groupVersions comes first: it gathers a flat listing into one group per key, each sorted with
 * the current version first and then newest to oldest. The group methods rely on that order and do
 * not sort again. They return copies and delete nothing, so a caller acts on the lists and can
 * tally what went with OldVersionsCleanup. The hash functions at the end let versions and groups
 * serve as keys in unordered containers.
 */
#include "app/storage/S3ObjectVersion.h"

#include "core/ByteSizes.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace ferrowyn {

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6"; // U+2026
// Ids of up to 10 characters are shown whole.
constexpr std::size_t shortenedFrom = 11;             // characters

// Byte offsets of the user-perceived character boundaries of a UTF-8 text, 0 and the end included.
// Without a working break iterator every byte counts as a character.
std::vector<std::size_t> characterBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* iterator =
        U_SUCCESS(status) ? ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status) : nullptr;
    // Over a UTF-8 UText the iterator reports byte offsets, which can be used directly with substr
    // on the original text.
    if (iterator && U_SUCCESS(status))
        ubrk_setUText(iterator, utext, &status);
    if (iterator && U_SUCCESS(status)) {
        for (int32_t at = ubrk_first(iterator); at != UBRK_DONE; at = ubrk_next(iterator))
            boundaries.push_back(static_cast<std::size_t>(at));
    }
    // The iterator reads through the UText, so it is closed first.
    if (iterator)
        ubrk_close(iterator);
    if (utext)
        utext_close(utext);
    // Also catches an iteration that stopped short of the end. The fallback pushes size + 1
    // offsets, so the result has at least one element even for empty text, and callers may
    // subtract one from its size.
    if (boundaries.empty() || boundaries.back() != text.size()) {
        boundaries.clear();
        for (std::size_t i = 0; i <= text.size(); ++i)
            boundaries.push_back(i);
    }
    return boundaries;
}

// A version without a date counts as older than any dated one.
std::chrono::system_clock::time_point sortableDate(const S3ObjectVersion& version) {
    return version.lastModified.value_or(std::chrono::system_clock::time_point::min());
}

// The result depends on the order of the calls, so equal values in different fields do not cancel
// out.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

std::string S3ObjectVersion::id() const {
    return key + "#" + versionId;
}

std::string S3ObjectVersion::shortVersionId() const {
    const std::vector<std::size_t> boundaries = characterBoundaries(versionId);
    const std::size_t characters = boundaries.size() - 1;
    if (characters < shortenedFrom)
        return versionId;
    // With at least 11 characters the first four and last two cannot overlap. For "abcdefghijkl"
    // the boundaries run from 0 to 12, headEnd is 4 and tailStart is 10, which gives "abcd…kl".
    // Cutting at boundaries never splits a multi-byte character.
    const std::size_t headEnd = boundaries[4];
    const std::size_t tailStart = boundaries[characters - 2];
    return versionId.substr(0, headEnd) + std::string(ellipsis) + versionId.substr(tailStart);
}

std::string S3ObjectVersion::fileName() const {
    std::string_view rest = key;
    // Trailing slashes go first so that a folder key still has a name: "a/b/" gives "b". A key
    // made of slashes alone gives an empty name.
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    const auto slash = rest.rfind('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
}

// A strict ordering, as stable_sort requires: two versions with the same flag and date precede
// each other in neither direction and so keep their listing order.
bool precedesInVersionOrder(const S3ObjectVersion& a, const S3ObjectVersion& b) {
    if (a.isLatest != b.isLatest)
        return a.isLatest;
    return sortableDate(a) > sortableDate(b);
}

std::vector<S3ObjectVersion> sortedInVersionOrder(std::vector<S3ObjectVersion> versions) {
    std::stable_sort(versions.begin(), versions.end(), precedesInVersionOrder);
    return versions;
}

std::optional<S3ObjectVersion> S3ObjectVersionGroup::latestVersion() const {
    const auto flagged =
        std::find_if(versions.begin(), versions.end(), [](const auto& v) { return v.isLatest; });
    if (flagged != versions.end())
        return *flagged;
    if (versions.empty())
        return std::nullopt;
    // With no version flagged as latest, the first one stands in, which is the newest in a sorted
    // group. Callers that must not act on such a guess check isLatest on the result.
    return versions.front();
}

std::vector<S3ObjectVersion> S3ObjectVersionGroup::olderVersions() const {
    const auto latest = latestVersion();
    if (!latest)
        return {};
    const std::string latestId = latest->id();
    std::vector<S3ObjectVersion> older;
    // Compared by id rather than position, so the latest is left out wherever it stands in the
    // list.
    for (const auto& version : versions)
        if (version.id() != latestId)
            older.push_back(version);
    return older;
}

std::vector<S3ObjectVersion> S3ObjectVersionGroup::recoverableDeleteMarkers() const {
    const auto latest = latestVersion();
    // Without a flagged latest version it is not known what is current, so nothing is offered.
    if (!latest || !latest->isLatest)
        return {};
    const auto firstStored =
        std::find_if(versions.begin(), versions.end(), [](const auto& v) { return !v.isDeleteMarker; });
    // Nothing to remove, or nothing that would become current once the markers are gone.
    if (firstStored == versions.begin() || firstStored == versions.end())
        return {};
    // The run of markers above the newest stored version: for marker, marker, stored, marker it
    // returns the first two, and removing them makes the stored version current. The older marker
    // hides nothing and stays.
    return std::vector<S3ObjectVersion>(versions.begin(), firstStored);
}

std::vector<S3ObjectVersion> S3ObjectVersionGroup::oldVersionsToDelete(int keepPrevious,
                                                                       bool includeDeletedFiles) const {
    const auto latest = latestVersion();
    if (!latest || !latest->isLatest)
        return {};
    // The file is deleted as far as users see, so either its whole history goes, markers included,
    // or none of it.
    if (latest->isDeleteMarker)
        return includeDeletedFiles ? versions : std::vector<S3ObjectVersion>{};
    std::vector<S3ObjectVersion> selected;
    int kept = 0;
    for (const auto& version : olderVersions()) {
        // Older delete markers are always selected and do not use up the allowance. With
        // keepPrevious 1 and older entries stored A, marker, stored B, A is kept and the marker
        // and B are returned. Zero or less keeps no older version.
        if (!version.isDeleteMarker && kept < keepPrevious) {
            ++kept;
            continue;
        }
        selected.push_back(version);
    }
    return selected;
}

// Every version of a key whose current version is a delete marker, that marker included; empty for
// a key that still has a current object.
std::vector<S3ObjectVersion> S3ObjectVersionGroup::deletedFileVersions() const {
    const auto latest = latestVersion();
    if (latest && latest->isLatest && latest->isDeleteMarker)
        return versions;
    return {};
}

// Adds to the running totals, so it can be called once per batch. Markers count as deleted
// versions but free no bytes.
void OldVersionsCleanup::add(const std::vector<S3ObjectVersion>& deleted) {
    deletedVersions += static_cast<int>(deleted.size());
    for (const auto& version : deleted)
        if (!version.isDeleteMarker)
            freedBytes = core::addSizes(freedBytes, version.size);
}

std::vector<S3ObjectVersionGroup> groupVersions(const std::vector<S3ObjectVersion>& versions) {
    std::vector<S3ObjectVersionGroup> groups;
    // Holds positions rather than pointers, since `groups` may reallocate as it grows. Groups
    // appear in the order their keys first occur, and the versions of one key need not be adjacent
    // in the input.
    std::unordered_map<std::string, std::size_t> indexByKey;
    for (const auto& version : versions) {
        const auto [found, inserted] = indexByKey.try_emplace(version.key, groups.size());
        if (inserted)
            groups.push_back({version.key, {}});
        groups[found->second].versions.push_back(version);
    }
    for (auto& group : groups)
        std::stable_sort(group.versions.begin(), group.versions.end(), precedesInVersionOrder);
    return groups;
}

// One inner list per key that can be recovered; keys with nothing to recover leave no empty list
// behind.
std::vector<std::vector<S3ObjectVersion>>
recoverableDeleteMarkerGroups(const std::vector<S3ObjectVersion>& versions) {
    std::vector<std::vector<S3ObjectVersion>> recoverable;
    for (const auto& group : groupVersions(versions))
        if (auto markers = group.recoverableDeleteMarkers(); !markers.empty())
            recoverable.push_back(std::move(markers));
    return recoverable;
}

} // namespace ferrowyn

std::size_t
std::hash<ferrowyn::S3ObjectVersion>::operator()(const ferrowyn::S3ObjectVersion& v) const noexcept {
    std::size_t seed = std::hash<std::string>()(v.key);
    ferrowyn::combine(seed, std::hash<std::string>()(v.versionId));
    ferrowyn::combine(seed, std::hash<bool>()(v.isLatest));
    ferrowyn::combine(seed, std::hash<bool>()(v.isDeleteMarker));
    ferrowyn::combine(seed, std::hash<std::int64_t>()(v.size));
    // Absent optional fields mix in a fixed number instead of being skipped, so each version goes
    // through the same sequence of steps.
    ferrowyn::combine(
        seed, v.lastModified ? std::hash<std::int64_t>()(v.lastModified->time_since_epoch().count()) : 0);
    ferrowyn::combine(seed, v.eTag ? std::hash<std::string>()(*v.eTag) : 1);
    ferrowyn::combine(seed, v.storageClass ? std::hash<std::string>()(*v.storageClass) : 2);
    return seed;
}

std::size_t std::hash<ferrowyn::S3ObjectVersionGroup>::operator()(
    const ferrowyn::S3ObjectVersionGroup& group) const noexcept {
    // Versions are mixed in sequence, so their order within the group affects the hash.
    std::size_t seed = std::hash<std::string>()(group.key);
    for (const auto& version : group.versions)
        ferrowyn::combine(seed, std::hash<ferrowyn::S3ObjectVersion>()(version));
    return seed;
}
