#pragma once

#include <QString>

#include <cstdint>

namespace ferrowyn {

// A count with the locale's grouping ("2,302"): the one count formatter of the window.
QString countText(std::int64_t count);
// "1 item", "2,302 items".
QString itemCountText(std::int64_t count);

} // namespace ferrowyn
