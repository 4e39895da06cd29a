#pragma once

#include "app/model/S3ObjectSummary.h"
#include "core/ByteSizes.h"
#include "core/Uuid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ferrowyn {

// The objects offered to the archive-restore or change-storage-class sheet.
struct StorageClassTarget {
    core::Uuid id = core::Uuid::random();
    std::vector<S3ObjectSummary> objects;

    // The sum of the objects' sizes, held at the top of the range rather than overflowing.
    std::int64_t totalSize() const {
        std::int64_t total = 0;
        for (const S3ObjectSummary& object : objects)
            total = core::addSizes(total, object.size);
        return total;
    }
    bool operator==(const StorageClassTarget&) const = default;
};

// The report of a bulk restore or storage-class change.
struct StorageClassBatchReport {
    core::Uuid id = core::Uuid::random();
    std::string title;
    std::string message;
    // One skipped or failed file and why, in processing order.
    struct Entry {
        S3ObjectSummary object;
        std::string reason;
        const std::string& id() const { return object.key; }
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries;
    bool operator==(const StorageClassBatchReport&) const = default;
};

// An object and the action refused because the object is archived.
// `action` is the refused read: "preview", "open" or "download".
struct ArchivedFileBlock {
    S3ObjectSummary object;
    std::string action;
    std::string id() const { return object.key + "#" + action; }
    bool operator==(const ArchivedFileBlock&) const = default;
};

} // namespace ferrowyn
