#pragma once

// Emptying a test bucket through our own calls, whatever it holds: every version, delete marker and
// open multipart upload, page after page.

#include "core/S3ClientError.h"
#include "core/S3Operations.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferrowyn::test {

// Each round lists from the start again rather than after the last entry of the page before: that
// entry has just been deleted, and a server that pages by the version it names (the local one does)
// finds nothing after a version it no longer has. Throws when a round removes nothing, or when the
// server refuses a key, so a bucket that cannot be emptied fails the test instead of looping.
inline void emptyBucket(core::S3Operations& operations, const std::string& bucket) {
    std::optional<core::ObjectIdentifier> firstBefore;
    for (;;) {
        const core::ListObjectVersionsPage page =
            operations.listObjectVersions(core::ListObjectVersionsRequest{bucket});
        if (page.entries.empty())
            break;
        const core::ObjectIdentifier first{page.entries.front().key, page.entries.front().versionId};
        if (firstBefore == first)
            throw std::runtime_error("the server kept " + first.key + " after deleting it");
        firstBefore = first;
        std::vector<core::ObjectIdentifier> batch;
        for (const core::ObjectVersionEntry& entry : page.entries)
            batch.push_back({entry.key, entry.versionId});
        try {
            const core::DeleteObjectsResult result = operations.deleteObjects({bucket, batch, true});
            if (!result.errors.empty())
                throw std::runtime_error("the server kept " + result.errors.front().key + ": " +
                                         result.errors.front().code.value_or("no code"));
        } catch (const core::S3ClientError& error) {
            if (error.kind() != core::S3ClientError::Kind::invalidRequest)
                throw;
            // A key an XML body cannot carry goes one at a time.
            for (const core::ObjectIdentifier& object : batch)
                operations.deleteObject({bucket, object.key, object.versionId});
        }
    }
    for (;;) {
        const auto uploads = operations.listMultipartUploads({bucket}).uploads;
        if (uploads.empty())
            break;
        for (const auto& upload : uploads)
            operations.abortMultipartUpload({bucket, upload.key, upload.uploadId});
    }
}

} // namespace ferrowyn::test
