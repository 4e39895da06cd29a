#pragma once

#include "app/model/ArchiveRestoreState.h"
#include "app/model/S3ObjectMetadata.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowyn::core {
struct ObjectHead;
}

namespace ferrowyn {

// The x-amz-restore response header.
struct ArchiveRestoreHeader {
    bool inProgress = false;
    std::optional<std::chrono::system_clock::time_point> expiryDate{};

    bool operator==(const ArchiveRestoreHeader&) const = default;

    // ongoing-request="true" (any letter case) is a running restore, whatever else the value says;
    // ongoing-request="false" is a finished one, with its expiry-date when that parses. Anything else,
    // an absent or blank value included, gives none.
    static std::optional<ArchiveRestoreHeader> parse(std::optional<std::string_view> value);
    // The HTTP date inside the first expiry-date="..." (the name in any letter case); none when
    // missing, unterminated or not a date.
    static std::optional<std::chrono::system_clock::time_point> parseExpiryDate(std::string_view header);
};

// The retrieval tier of a restore request.
class ArchiveRestoreTier {
public:
    enum Kind { expedited, standard, bulk };

    constexpr ArchiveRestoreTier(Kind kind) : kind_(kind) {}

    constexpr Kind kind() const { return kind_; }
    // "expedited", "standard", "bulk"; also the identity.
    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    // Exactly one of the three raw values (case-sensitive); anything else gives none.
    static std::optional<ArchiveRestoreTier> fromRawValue(std::string_view text);
    static constexpr std::array<Kind, 3> allCases() { return {expedited, standard, bulk}; }

    // The Tier element of a RestoreObject request: "Expedited", "Standard", "Bulk".
    std::string_view requestTier() const;
    // How long a restore of this tier usually takes for the storage class (deep archive differs).
    std::string_view readyTimeDescription(std::optional<std::string_view> storageClass) const;

    friend constexpr bool operator==(ArchiveRestoreTier a, ArchiveRestoreTier b) {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

// The state of an object from its storage class, the restore status the server reported (listing or
// x-amz-restore) and the Intelligent-Tiering archive status (x-amz-archive-status). Pure; the storage
// service offers it as its static archiveRestoreState.
ArchiveRestoreState
archiveRestoreState(std::optional<std::string_view> storageClass, std::optional<bool> restoreInProgress,
                    std::optional<std::chrono::system_clock::time_point> restoreExpiryDate,
                    std::optional<std::string_view> archiveStatus);

// The minimum billable storage duration of a class, in days; none for classes without one.
std::optional<int> minimumStorageDurationDays(std::optional<std::string_view> storageClass);

// Whether a failure happened because the object is archived: an S3ServiceError that is objectArchived
// under any number of wrapped layers, or a request the server refused with the S3 code
// InvalidObjectState that has not been classified yet.
// The metadata of a successful HeadObject response (core::S3Operations::headObject), with the storage
// class the metadata operation decided for the object.
S3ObjectMetadata objectMetadataFromHead(const core::ObjectHead& response,
                                        std::optional<std::string> storageClass);

bool isObjectArchivedError(const std::exception& error);
bool isObjectArchivedError(const std::exception_ptr& error);

} // namespace ferrowyn

template <> struct std::hash<ferrowyn::ArchiveRestoreTier> {
    std::size_t operator()(ferrowyn::ArchiveRestoreTier tier) const noexcept {
        return std::hash<int>{}(static_cast<int>(tier.kind()));
    }
};
