#include "core/S3ListingCoverage.h"

#include <utility>

namespace ferrowyn::core {

S3ListingCoverage::S3ListingCoverage(std::optional<std::string> prefix, std::optional<std::string> startAfter)
    : prefix_(std::move(prefix)), startAfter_(std::move(startAfter)) {}

bool S3ListingCoverage::inAskedRange(std::string_view key) const {
    return (!prefix_ || key.starts_with(*prefix_)) && (!startAfter_ || key > *startAfter_);
}

void S3ListingCoverage::returned(std::string_view key) {
    if (!inAskedRange(key) || (last_ && key <= *last_))
        consistent_ = false;
    last_ = std::string(key);
}

void S3ListingCoverage::pageEnded(bool moreFollow) {
    complete_ = !moreFollow;
}

bool S3ListingCoverage::covers(std::string_view key) const {
    return consistent_ && inAskedRange(key) && (complete_ || (last_ && key <= *last_));
}

} // namespace ferrowyn::core
