/*
 * Percent-encodes object keys byte by byte, without regard to characters, so one non-ASCII letter
 * becomes several escapes.
 */
#include "app/storage/URLPathEncoding.h"

namespace ferrowyn {

namespace {

bool isPathCharacter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!$&'()*+,-./:=@_~").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::string urlPathEncoded(std::string_view key) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(key.size());
    for (const char ch : key) {
        // Unsigned first, as a plain char may be negative and would index outside the digit table;
        // byte 0xC3 gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (isPathCharacter(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

} // namespace ferrowyn
