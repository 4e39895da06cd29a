#include "app/browser/ObjectList.h"

namespace ferrowyn {

namespace {

// Empty listings share one copy; edit() never changes it, as it is always held more than once.
const std::shared_ptr<std::vector<S3ObjectSummary>>& emptyObjects() {
    static const auto empty = std::make_shared<std::vector<S3ObjectSummary>>();
    return empty;
}

} // namespace

ObjectList::ObjectList() : objects_(emptyObjects()) {}

ObjectList::ObjectList(std::vector<S3ObjectSummary> objects)
    : objects_(std::make_shared<std::vector<S3ObjectSummary>>(std::move(objects))) {}

ObjectList::ObjectList(std::initializer_list<S3ObjectSummary> objects)
    : objects_(std::make_shared<std::vector<S3ObjectSummary>>(objects)) {}

std::vector<S3ObjectSummary>& ObjectList::edit() {
    // Only this holder can see a listing held once, so it may change in place.
    if (objects_.use_count() != 1)
        objects_ = std::make_shared<std::vector<S3ObjectSummary>>(*objects_);
    return *objects_;
}

} // namespace ferrowyn
