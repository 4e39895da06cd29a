#pragma once

#include "app/model/S3ObjectSummary.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace ferrowyn {

class ObjectList;

// Finds an object of the listing by its key. It holds positions into the listing it was built from,
// not copies (a few bytes an object where a map of summaries took hundreds), and every hit is checked
// against the listing it is asked about, so an index left behind by a change can only miss, never
// answer with another object. The view model drops it whenever the listing changes and builds it
// again when it is next needed.
class ObjectKeyIndex {
public:
    void rebuild(const ObjectList& listing);
    void clear();
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // The last listed object with this key, or null.
    const S3ObjectSummary* find(const ObjectList& listing, std::string_view key) const;

private:
    static constexpr std::uint32_t emptySlot = UINT32_MAX;
    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

} // namespace ferrowyn
