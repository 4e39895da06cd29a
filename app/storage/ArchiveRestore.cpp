/*
 * Works out whether an archived S3 object needs a restore, is being restored or is readable again,
 * and keeps the tier names, waiting times and minimum storage durations that go with it. A head
 * response enters through objectMetadataFromHead, which parses the restore header and hands its
 * two values, with the storage class and archive status, to archiveRestoreState. Errors take a
 * separate path through isObjectArchivedError. The functions share no state, so they can be called
 * in any order.
 */
#include "app/storage/ArchiveRestore.h"

#include "app/storage/S3ServiceError.h"
#include "app/storage/StorageCapabilities.h"
#include "core/S3ClientError.h"
#include "core/S3XmlCodec.h"

#include <algorithm>

namespace ferrowyn {

namespace {

// Changes only A to Z and leaves other bytes alone, so the copy keeps its length and an offset
// found in it also fits the original text.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

} // namespace

// --- ArchiveRestoreHeader ------------------------------------------------------------------------

std::optional<ArchiveRestoreHeader> ArchiveRestoreHeader::parse(std::optional<std::string_view> value) {
    if (!value)
        return std::nullopt;
    // The client layer reads the header the same way for its own object heads; one parser for both.
    const auto parsed = core::S3XmlCodec::parseRestoreHeader(*value);
    if (!parsed)
        return std::nullopt;
    return ArchiveRestoreHeader{parsed->inProgress, parsed->expiryDate};
}

std::optional<std::chrono::system_clock::time_point>
ArchiveRestoreHeader::parseExpiryDate(std::string_view header) {
    static constexpr std::string_view marker = "expiry-date=\"";
    const std::string lower = asciiLower(header);
    const std::size_t start = lower.find(marker);
    if (start == std::string::npos)
        return std::nullopt;
    // In ongoing-request="false", expiry-date="..." the 13-character marker starts at 25, so the
    // date starts at 38.
    const std::size_t from = start + marker.size();
    const std::size_t end = lower.find('"', from);
    if (end == std::string::npos)
        return std::nullopt;
    // Cut from the header as received, not from the lowered copy, so the date parser sees the
    // original letters.
    return core::S3XmlCodec::parseHttpDate(header.substr(from, end - from));
}

// --- ArchiveRestoreTier --------------------------------------------------------------------------

std::string_view ArchiveRestoreTier::rawValue() const {
    switch (kind_) {
    case expedited:
        return "expedited";
    case standard:
        return "standard";
    case bulk:
        return "bulk";
    }
    // Reached only by a value outside the three enumerators.
    return "standard";
}

// Compares against rawValue for each listed case, so the spellings live in one place. A new kind
// must be added to allCases as well as to the switches, or its text is not recognised here.
std::optional<ArchiveRestoreTier> ArchiveRestoreTier::fromRawValue(std::string_view text) {
    for (const Kind kind : allCases()) {
        if (ArchiveRestoreTier(kind).rawValue() == text)
            return ArchiveRestoreTier(kind);
    }
    return std::nullopt;
}

std::string_view ArchiveRestoreTier::requestTier() const {
    switch (kind_) {
    case expedited:
        return "Expedited";
    case standard:
        return "Standard";
    case bulk:
        return "Bulk";
    }
    return "Standard";
}

// Compares the normalized class id, so the caller may pass the class as the server spelled it.
// Expedited has one text for all classes.
std::string_view
ArchiveRestoreTier::readyTimeDescription(std::optional<std::string_view> storageClass) const {
    const bool deepArchive = StorageCapabilities::normalizedStorageClassID(storageClass) == "DEEP_ARCHIVE";
    switch (kind_) {
    case expedited:
        return "Usually ready in 1-5 minutes";
    case standard:
        return deepArchive ? "Usually ready within 12 hours" : "Usually ready in 3-5 hours";
    case bulk:
        return deepArchive ? "Usually ready within 48 hours, lowest cost"
                           : "Usually ready in 5-12 hours, lowest cost";
    }
    return "";
}

// --- Derivations ---------------------------------------------------------------------------------

ArchiveRestoreState
archiveRestoreState(std::optional<std::string_view> storageClass, std::optional<bool> restoreInProgress,
                    std::optional<std::chrono::system_clock::time_point> restoreExpiryDate,
                    std::optional<std::string_view> archiveStatus) {
    // Either sign is enough: an object with an archive status counts as archived whatever its
    // storage class.
    const bool archiveLike = storageClassRequiresRestore(storageClass) || archiveStatus.has_value();
    // An absent flag does not equal true, so only a reported running restore matches. It is tested
    // before archiveLike and therefore wins for any class.
    if (restoreInProgress == true)
        return ArchiveRestoreState::restoring();
    if (!restoreInProgress && !restoreExpiryDate)
        return archiveLike ? ArchiveRestoreState::archived() : ArchiveRestoreState::none();
    // Here the flag is false, or only a date is known; both mean a finished restore. An archived
    // class with flag false and no date gives restored without an expiry.
    return archiveLike ? ArchiveRestoreState::restored(restoreExpiryDate) : ArchiveRestoreState::none();
}

std::optional<int> minimumStorageDurationDays(std::optional<std::string_view> storageClass) {
    const std::string id = StorageCapabilities::normalizedStorageClassID(storageClass);
    if (id == "STANDARD_IA" || id == "ONEZONE_IA" || id == "NEARLINE")
        return 30;
    if (id == "GLACIER_IR" || id == "GLACIER" || id == "COLDLINE")
        return 90;
    if (id == "DEEP_ARCHIVE")
        return 180;
    if (id == "ARCHIVE")
        return 365;
    // No minimum is reported as none rather than 0, so callers must test for a value.
    return std::nullopt;
}

bool isObjectArchivedError(const std::exception& error) {
    // The service error is asked for its innermost layer because the archived kind may sit below
    // wrappers whose own kind differs.
    if (const auto* service = dynamic_cast<const S3ServiceError*>(&error))
        return service->innermost().kind() == S3ServiceError::Kind::objectArchived;
    // A failure that has not been through the storage service's classification yet.
    if (const auto* client = dynamic_cast<const core::S3ClientError*>(&error))
        return client->kind() == core::S3ClientError::Kind::service && client->code() == "InvalidObjectState";
    return false;
}

// The stored exception can only be examined by throwing it again; catching by reference keeps its
// real type for the casts in the other overload. A null pointer is no failure and gives false.
bool isObjectArchivedError(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isObjectArchivedError(e);
    } catch (...) {
        // Not one of our error types, so not an archived-object failure.
        return false;
    }
}

S3ObjectMetadata objectMetadataFromHead(const core::ObjectHead& response,
                                        std::optional<std::string> storageClass) {
    const std::optional<ArchiveRestoreHeader> header = ArchiveRestoreHeader::parse(response.restore);
    S3ObjectMetadata metadata;
    metadata.size = response.size;
    metadata.lastModified = response.lastModified;
    metadata.eTag = response.eTag;
    metadata.storageClass = std::move(storageClass);
    metadata.archiveStatus = response.archiveStatus;
    // Reads metadata.storageClass because the parameter was moved from above. Without a usable
    // header both restore values are none, so class and archive status alone decide; a header
    // saying false passes a present false instead.
    metadata.restore = archiveRestoreState(
        metadata.storageClass, header ? std::optional<bool>(header->inProgress) : std::nullopt,
        header ? header->expiryDate : std::nullopt, metadata.archiveStatus);
    return metadata;
}

} // namespace ferrowyn
