/*
 * Answers what a storage provider offers, from fixed per-provider lists of storage classes and a
 * few rules on the endpoint. forEndpoint detects the provider, then derives versioning, class
 * list, archive restore and conditional writes from it and from the host. The class lookups that
 * take a provider normalize the id first, search that provider's list and fall back to Amazon's.
 * The lists are shared constants that are not changed after they are built, so references and
 * pointers into them stay valid while the program runs.
 */
#include "app/storage/StorageCapabilities.h"

#include "core/S3Endpoint.h"

#include <algorithm>
#include <limits>

namespace ferrowyn {

namespace {

// Changes only a to z and ignores the locale, so other bytes, such as those of UTF-8 text, pass
// through. The unsigned char parameter keeps bytes above 127 from turning negative.
std::string asciiUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return text;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

using Catalogue = std::vector<StorageClassOption>;

// Function-local statics: built once, on first use, safely from any thread.
const Catalogue& amazonCatalogue() {
    // The order matters: sortIndex returns the position in this list. Ids must be upper case to
    // match normalized ones, and the last field alone decides what isArchiveStorageClass reports.
    static const Catalogue list{
        {"STANDARD", "Standard", "Frequent access", false},
        {"INTELLIGENT_TIERING", "Intelligent-Tiering", "Auto moves by access", false},
        {"STANDARD_IA", "Standard-IA", "Cheaper, 30 day minimum", false},
        {"ONEZONE_IA", "One Zone-IA", "Single zone, 30 day minimum", false},
        {"GLACIER_IR", "Glacier Instant Retrieval", "Archive with instant reads", false},
        {"GLACIER", "Glacier Flexible", "Restore needed to read", true},
        {"DEEP_ARCHIVE", "Deep Archive", "Cheapest, 12h restore", true},
    };
    return list;
}

const Catalogue& googleCatalogue() {
    // No class here needs a restore, not even ARCHIVE.
    static const Catalogue list{
        {"STANDARD", "Standard", "Frequent access", false},
        {"NEARLINE", "Nearline", "30 day minimum", false},
        {"COLDLINE", "Coldline", "90 day minimum", false},
        {"ARCHIVE", "Archive", "365 day minimum", false},
    };
    return list;
}

const Catalogue& cloudflareCatalogue() {
    // STANDARD_IA also stands in the Amazon list under another title, so the list searched first
    // decides which title is shown.
    static const Catalogue list{
        {"STANDARD", "Standard", "Frequent access", false},
        {"STANDARD_IA", "Infrequent Access", "Cheaper, 30 day minimum", false},
    };
    return list;
}

const Catalogue& customCatalogue() {
    static const Catalogue list{{"STANDARD", "Standard", "Frequent access", false}};
    return list;
}

// Gives catalogue something lasting to refer to when there are no classes to offer.
const Catalogue& emptyCatalogue() {
    static const Catalogue list;
    return list;
}

// Returns a pointer into the list, or null when the id is absent. The list must outlive the
// pointer, which holds for the static catalogues. The match is exact, so callers normalize the id
// first.
const StorageClassOption* find(const Catalogue& list, std::string_view id) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const StorageClassOption& o) { return o.id == id; });
    return it == list.end() ? nullptr : &*it;
}

std::optional<std::int64_t> position(const Catalogue& list, std::string_view id) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const StorageClassOption& o) { return o.id == id; });
    if (it == list.end())
        return std::nullopt;
    return static_cast<std::int64_t>(it - list.begin());
}

} // namespace

// --- BucketVersioningState -----------------------------------------------------------------------

std::string_view BucketVersioningState::rawValue() const {
    switch (kind_) {
    case unversioned:
        return "unversioned";
    case enabled:
        return "enabled";
    case suspended:
        return "suspended";
    case unsupported:
        return "unsupported";
    }
    // Reached only if kind_ holds a value outside the enumerators.
    return "unversioned";
}

std::optional<BucketVersioningState> BucketVersioningState::fromRawValue(std::string_view text) {
    // Compares with rawValue's own output, so the names are spelled in one place. A new kind must
    // be added to this list to be readable again. The match is case-sensitive: "Enabled" gives
    // none here, though fromStatus accepts it.
    for (const Kind kind : {unversioned, enabled, suspended, unsupported}) {
        if (BucketVersioningState(kind).rawValue() == text)
            return BucketVersioningState(kind);
    }
    return std::nullopt;
}

// Ignores ASCII case. A missing or unknown status reads as unversioned, and this function never
// yields unsupported, which forEndpoint sets instead.
BucketVersioningState BucketVersioningState::fromStatus(std::optional<std::string_view> status) {
    if (!status)
        return unversioned;
    const std::string lower = asciiLower(*status);
    if (lower == "enabled")
        return enabled;
    if (lower == "suspended")
        return suspended;
    return unversioned;
}

bool BucketVersioningState::isEnabledOrSuspended(std::optional<BucketVersioningState> state) {
    return state && (state->kind() == enabled || state->kind() == suspended);
}

// --- StorageClassOption --------------------------------------------------------------------------

std::optional<StorageClassOption> StorageClassOption::forStorageClass(std::string_view id) {
    // The first hit wins, so "STANDARD_IA" gives Amazon's "Standard-IA", not "Infrequent Access".
    // The id is not normalized here: "glacier" finds nothing.
    for (const Catalogue* list : {&amazonCatalogue(), &googleCatalogue(), &cloudflareCatalogue()}) {
        if (const StorageClassOption* option = find(*list, id))
            return *option;
    }
    return std::nullopt;
}

// --- StorageCapabilities -------------------------------------------------------------------------

std::string StorageCapabilities::normalizedStorageClassID(std::optional<std::string_view> id) {
    if (!id)
        return "STANDARD";
    std::string text = core::S3Endpoint::trimmed(*id);
    // An id that is blank after trimming means the same as a missing one.
    if (text.empty())
        return "STANDARD";
    return asciiUpper(std::move(text));
}

const std::vector<StorageClassOption>& StorageCapabilities::catalogue(S3Provider provider) {
    switch (provider.kind()) {
    case S3Provider::aws:
        return amazonCatalogue();
    case S3Provider::googleCloudStorage:
        return googleCatalogue();
    case S3Provider::cloudflare:
        return cloudflareCatalogue();
    case S3Provider::supabase:
        return emptyCatalogue();
    case S3Provider::custom:
        return customCatalogue();
    }
    return emptyCatalogue();
}

std::optional<StorageClassOption> StorageCapabilities::option(std::optional<std::string_view> id,
                                                              S3Provider provider) {
    const std::string normalized = normalizedStorageClassID(id);
    // The provider's own wording comes first: for Cloudflare, "standard_ia" gives "Infrequent
    // Access". The Amazon fallback still names classes the provider does not list, such as
    // "GLACIER" on a custom service.
    if (const StorageClassOption* own = find(catalogue(provider), normalized))
        return *own;
    if (const StorageClassOption* amazon = find(amazonCatalogue(), normalized))
        return *amazon;
    return std::nullopt;
}

// For Google, "coldline" gives 2, its place in Google's list, while "GLACIER" is not there and
// gives 5 from Amazon's. An id unknown to both gets the largest value and so sorts last in
// ascending order.
std::int64_t StorageCapabilities::sortIndex(std::optional<std::string_view> id, S3Provider provider) {
    const std::string normalized = normalizedStorageClassID(id);
    if (const auto own = position(catalogue(provider), normalized))
        return *own;
    if (const auto amazon = position(amazonCatalogue(), normalized))
        return *amazon;
    return std::numeric_limits<std::int64_t>::max();
}

bool StorageCapabilities::isArchiveStorageClass(std::optional<std::string_view> id) {
    // Only the Amazon list is asked, whatever the provider. A missing id becomes STANDARD and
    // gives false, as do GLACIER_IR and ids that are not in the list.
    const StorageClassOption* entry = find(amazonCatalogue(), normalizedStorageClassID(id));
    return entry && entry->requiresRestore;
}

StorageCapabilities StorageCapabilities::forEndpoint(std::optional<std::string_view> endpoint) {
    const std::string trimmedEndpoint = endpoint ? core::S3Endpoint::trimmed(*endpoint) : std::string();
    StorageCapabilities capabilities;
    // Detection sees the endpoint as entered: white space alone is a custom service.
    capabilities.provider = S3Provider::detect(endpoint);
    const bool amazon = core::S3Endpoint::isAmazonHost(trimmedEndpoint);
    const S3Provider::Kind kind = capabilities.provider.kind();
    // For these two kinds support is left to be probed. For the others it is settled here as
    // unsupported, in both the support field and the state.
    const bool probe = kind == S3Provider::aws || kind == S3Provider::custom;
    capabilities.versioningSupport = probe ? VersioningSupport::probe : VersioningSupport::unsupported;
    if (!probe)
        capabilities.versioning = BucketVersioningState::unsupported;
    capabilities.storageClasses = catalogue(capabilities.provider);
    capabilities.archiveRestore = kind == S3Provider::aws;
    // Follows the host test, not the detected provider kind that archiveRestore uses.
    capabilities.conditionalWrites = amazon;
    capabilities.folderSeparator = "/";
    return capabilities;
}

bool storageClassRequiresRestore(std::optional<std::string_view> storageClass) {
    return StorageCapabilities::isArchiveStorageClass(storageClass);
}

} // namespace ferrowyn

std::size_t std::hash<ferrowyn::StorageClassOption>::operator()(
    const ferrowyn::StorageClassOption& option) const noexcept {
    std::size_t h = std::hash<std::string>{}(option.id);
    // Folds a value into the running hash. The old hash takes part in each step, so the order of
    // the fields counts and swapping title and detail normally changes the result.
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(option.title));
    mix(std::hash<std::string>{}(option.detail));
    mix(std::hash<bool>{}(option.requiresRestore));
    return h;
}
