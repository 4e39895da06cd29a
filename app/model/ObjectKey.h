#pragma once

#include <string>
#include <string_view>

namespace ferrowyn {

// The last non-empty "/"-separated component of a key ("a/b/" -> "b"); empty when there is none.
std::string lastKeyComponent(std::string_view key);
// The same, read in place: valid while the key's text is.
std::string_view lastKeyComponentView(std::string_view key);

} // namespace ferrowyn
