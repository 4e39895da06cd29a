#pragma once

#include <string>
#include <string_view>

namespace ferrowyn {

// The key as the path of a URL: letters, digits, "/" and "!$&'()*+,-.:=@_~" stay as they are; every
// other byte (spaces, "?", "#", "%", the bytes of non-ASCII text) becomes "%" and two upper-case hex
// digits. Folders stay path segments.
std::string urlPathEncoded(std::string_view key);

} // namespace ferrowyn
