#pragma once

#include "app/model/BucketSelectionKey.h"
#include "app/model/DataSource.h"
#include "app/model/S3BucketSummary.h"

namespace ferrowyn {

// A bucket with its connection: every sidebar bucket action carries both from the click to its end.
// Two targets are the same when they name the same bucket of the same connection.
struct BucketActionTarget {
    S3BucketSummary bucket;
    DataSource dataSource;
    BucketSelectionKey key() const { return {dataSource.id, bucket.name}; }
    bool operator==(const BucketActionTarget& other) const { return key() == other.key(); }
};

} // namespace ferrowyn
