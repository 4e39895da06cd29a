#pragma once

#include <string>

namespace ferrowyn {

// The classified outcome of a connection problem, kept per connection by the browser. The
// diagnostics code adds its type and checks.
struct ConnectionErrorResolution {
    std::string title;
    std::string message;
    std::string suggestedFix;

    bool operator==(const ConnectionErrorResolution&) const = default;
};

} // namespace ferrowyn
