#pragma once

#include "app/model/S3Provider.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// A bucket's versioning state as the browser keeps it. An optional state of none means "not read yet".
class BucketVersioningState {
public:
    enum Kind { unversioned, enabled, suspended, unsupported };

    constexpr BucketVersioningState(Kind kind) : kind_(kind) {}

    constexpr Kind kind() const { return kind_; }
    // "unversioned", "enabled", "suspended", "unsupported".
    std::string_view rawValue() const;
    // Exactly one of the four raw values (case-sensitive); anything else gives none.
    static std::optional<BucketVersioningState> fromRawValue(std::string_view text);

    // The status GetBucketVersioning returned: absent is unversioned; "enabled" and "suspended" in any
    // letter case are read, every other text is unversioned. Never yields unsupported.
    static BucketVersioningState fromStatus(std::optional<std::string_view> status);
    static BucketVersioningState parse(std::optional<std::string_view> status) { return fromStatus(status); }

    // The bucket holds, or may hold, old versions.
    static bool isEnabledOrSuspended(std::optional<BucketVersioningState> state);

    friend constexpr bool operator==(BucketVersioningState a, BucketVersioningState b) {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

enum class VersioningSupport { unsupported, probe };

// One entry of a provider's storage-class catalogue.
struct StorageClassOption {
    std::string id{}; // upper case, as the S3 API spells it
    std::string title{};
    std::string detail{};
    bool requiresRestore = false;

    bool operator==(const StorageClassOption&) const = default;

    // The entry with exactly this identifier (upper case, not normalised here): the Amazon S3
    // catalogue first, then those of the other providers, so every known class has its title.
    static std::optional<StorageClassOption> forStorageClass(std::string_view id);
};

// What the provider behind one endpoint supports, decided from the endpoint text alone.
struct StorageCapabilities {
    S3Provider provider = S3Provider::aws;
    VersioningSupport versioningSupport = VersioningSupport::probe;
    std::optional<BucketVersioningState> versioning{}; // none: to be probed
    std::vector<StorageClassOption> storageClasses{};  // catalogue order
    bool archiveRestore = false;                       // listings ask for the restore status
    bool conditionalWrites = false; // an Amazon endpoint: the server evaluates If-Match/If-None-Match
    // Keys go on the wire as given, so a moved folder's contents are always joined with "/".
    std::string folderSeparator = "/";

    bool operator==(const StorageCapabilities&) const = default;

    // A missing endpoint is Amazon S3's default endpoint. Pure; never fails.
    static StorageCapabilities forEndpoint(std::optional<std::string_view> endpoint);

    // Trimmed of white space and line breaks and upper-cased; missing or empty is "STANDARD".
    static std::string normalizedStorageClassID(std::optional<std::string_view> id);
    // The provider's catalogue (Supabase Storage has none). Built once, shared, thread-safe.
    static const std::vector<StorageClassOption>& catalogue(S3Provider provider);
    // The provider's entry for the normalised identifier, else the Amazon S3 entry, else none.
    static std::optional<StorageClassOption> option(std::optional<std::string_view> id, S3Provider provider);
    // Position in the provider's catalogue, else in the Amazon S3 one, else INT64_MAX (sorts last).
    static std::int64_t sortIndex(std::optional<std::string_view> id, S3Provider provider);
    // An Amazon S3 class that must be restored before reading ("GLACIER", "DEEP_ARCHIVE"), whatever
    // the provider.
    static bool isArchiveStorageClass(std::optional<std::string_view> id);
};

// Whether objects of the class must be restored before they can be read: looked up, normalised, in
// the Amazon S3 list; a class not in it needs no restore. Same rule as isArchiveStorageClass.
bool storageClassRequiresRestore(std::optional<std::string_view> storageClass);

} // namespace ferrowyn

template <> struct std::hash<ferrowyn::BucketVersioningState> {
    std::size_t operator()(ferrowyn::BucketVersioningState state) const noexcept {
        return std::hash<int>{}(static_cast<int>(state.kind()));
    }
};

template <> struct std::hash<ferrowyn::StorageClassOption> {
    std::size_t operator()(const ferrowyn::StorageClassOption& option) const noexcept;
};
