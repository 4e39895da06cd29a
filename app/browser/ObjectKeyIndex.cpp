/*
 * Maps keys to listing positions by open addressing with linear probing. `rebuild` must run before
 * `find` can hit, and `find` reads the keys from the listing passed to it.
 */
#include "app/browser/ObjectKeyIndex.h"

#include "app/browser/ObjectList.h"

#include <functional>

namespace ferrowyn {

void ObjectKeyIndex::rebuild(const ObjectList& listing) {
    clear();
    // Positions must stay below the marker for an empty slot.
    if (listing.empty() || listing.size() >= emptySlot)
        return;
    // About three slots for every two objects keeps probing short.
    slots_.assign(listing.size() + listing.size() / 2 + 1, emptySlot);
    for (std::uint32_t position = 0; position < listing.size(); ++position) {
        const std::string& key = listing[position].key;
        std::size_t slot = std::hash<std::string_view>{}(key) % slots_.size();
        while (slots_[slot] != emptySlot && listing[slots_[slot]].key != key)
            slot = (slot + 1) % slots_.size();
        if (slots_[slot] == emptySlot)
            ++count_;
        slots_[slot] = position; // a key listed twice answers with its last object
    }
}

void ObjectKeyIndex::clear() {
    // Swapping with a temporary releases the memory, which `clear()` on the vector would keep.
    std::vector<std::uint32_t>().swap(slots_);
    count_ = 0;
}

const S3ObjectSummary* ObjectKeyIndex::find(const ObjectList& listing, std::string_view key) const {
    if (slots_.empty())
        return nullptr;
    std::size_t slot = std::hash<std::string_view>{}(key) % slots_.size();
    for (std::size_t probes = 0; probes < slots_.size() && slots_[slot] != emptySlot; ++probes) {
        const std::uint32_t position = slots_[slot];
        // The range check comes first because the listing passed in may be shorter than the
        // indexed one.
        if (position < listing.size() && listing[position].key == key)
            return &listing[position];
        slot = (slot + 1) % slots_.size();
    }
    return nullptr;
}

} // namespace ferrowyn
