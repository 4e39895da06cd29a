#include "app/model/ArchiveRestoreState.h"

#include <cstdint>
#include <functional>

std::size_t std::hash<ferrowyn::ArchiveRestoreState>::operator()(
    const ferrowyn::ArchiveRestoreState& state) const noexcept {
    std::size_t h = std::hash<int>{}(static_cast<int>(state.kind()));
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    if (state.kind() == ferrowyn::ArchiveRestoreState::Case::restored) {
        mix(state.until() ? 1 : 0);
        if (state.until())
            mix(std::hash<std::int64_t>{}(state.until()->time_since_epoch().count()));
    }
    return h;
}
