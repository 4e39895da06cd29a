#pragma once

#include "app/model/DataSource.h"
#include "app/model/S3BucketSummary.h"

namespace ferrowyn {

// A bucket with its connection: the unit of the sidebar's bucket actions.
struct BucketActionTarget {
    S3BucketSummary bucket;
    DataSource dataSource;
    bool operator==(const BucketActionTarget&) const = default;
};

} // namespace ferrowyn
