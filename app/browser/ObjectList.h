#pragma once

#include "app/model/S3ObjectSummary.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <vector>

namespace ferrowyn {

// A bucket's flat listing as one immutable, shared copy: the view model, the folder tree built from
// it and background work all hold the same objects, and handing the listing on copies nothing.
// Editing copies first when anyone else still holds the listing, so a holder never sees it change.
class ObjectList {
public:
    using value_type = S3ObjectSummary;
    using size_type = std::size_t;
    using const_iterator = std::vector<S3ObjectSummary>::const_iterator;
    using iterator = const_iterator;
    using const_reference = const S3ObjectSummary&;
    using reference = const_reference;

    ObjectList();
    ObjectList(std::vector<S3ObjectSummary> objects); // NOLINT: a listing converts implicitly
    ObjectList(std::initializer_list<S3ObjectSummary> objects);

    const std::vector<S3ObjectSummary>& vector() const { return *objects_; }
    operator const std::vector<S3ObjectSummary>&() const { return *objects_; } // NOLINT
    // The shared copy itself, for work that must keep it alive.
    std::shared_ptr<const std::vector<S3ObjectSummary>> shared() const { return objects_; }

    // The very same copy (not merely equal objects).
    bool isSameListing(const ObjectList& other) const { return objects_ == other.objects_; }

    std::size_t size() const { return objects_->size(); }
    bool empty() const { return objects_->empty(); }
    const_iterator begin() const { return objects_->begin(); }
    const_iterator end() const { return objects_->end(); }
    const S3ObjectSummary& operator[](std::size_t i) const { return (*objects_)[i]; }
    const S3ObjectSummary& at(std::size_t i) const { return objects_->at(i); }
    const S3ObjectSummary& front() const { return objects_->front(); }
    const S3ObjectSummary& back() const { return objects_->back(); }

    // The objects to change in place; a copy is made first while the listing is shared.
    std::vector<S3ObjectSummary>& edit();

    friend bool operator==(const ObjectList& a, const ObjectList& b) {
        return a.objects_ == b.objects_ || *a.objects_ == *b.objects_;
    }
    friend bool operator==(const ObjectList& a, const std::vector<S3ObjectSummary>& b) {
        return *a.objects_ == b;
    }

private:
    std::shared_ptr<std::vector<S3ObjectSummary>> objects_;
};

} // namespace ferrowyn
