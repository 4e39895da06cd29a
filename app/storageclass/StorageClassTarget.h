#pragma once

#include "app/model/S3ObjectSummary.h"
#include "core/Uuid.h"

#include <string>
#include <vector>

namespace ferrowyn {

// The objects offered to the archive-restore or change-storage-class sheet.
struct StorageClassTarget {
    core::Uuid id = core::Uuid::random();
    std::vector<S3ObjectSummary> objects;
};

// The report of a bulk restore or storage-class change.
struct StorageClassBatchReport {
    core::Uuid id = core::Uuid::random();
    std::string title;
    std::string message;
    std::vector<std::string> entries;
};

// An object and the action refused because the object is archived.
struct ArchivedFileBlock {
    S3ObjectSummary object;
    std::string action;
};

} // namespace ferrowyn
