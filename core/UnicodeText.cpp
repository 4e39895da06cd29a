#include "core/UnicodeText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <functional>

namespace ferrowyn::core {

bool isValidUtf8(std::string_view text) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string canonicalForm(std::string_view utf8) {
    bool ascii = true;
    for (unsigned char c : utf8)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii || !isValidUtf8(utf8))
        return std::string(utf8);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(utf8);
    icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    icu::UnicodeString normal = nfc->normalize(source, status);
    if (U_FAILURE(status))
        return std::string(utf8);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    return canonicalForm(a) == canonicalForm(b);
}

std::size_t canonicalHash(std::string_view utf8) {
    return std::hash<std::string>{}(canonicalForm(utf8));
}

std::string_view withoutCutCharacter(std::string_view bytes) {
    std::size_t continuation = 0;
    for (std::size_t i = bytes.size(); i > 0 && continuation < 4; --i) {
        const auto byte = static_cast<unsigned char>(bytes[i - 1]);
        if ((byte & 0xC0) == 0x80) {
            ++continuation;
            continue;
        }
        if (byte < 0x80 || byte >= 0xF8) // a whole character, or no UTF-8 lead at all
            return bytes;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return continuation + 1 < length ? bytes.substr(0, i - 1) : bytes;
    }
    return bytes;
}

std::string caseFolded(std::string_view utf8) {
    std::string out(utf8);
    bool ascii = true;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80)
            ascii = false;
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (ascii || !isValidUtf8(utf8))
        return out;
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.foldCase(U_FOLD_CASE_DEFAULT);
    out.clear();
    text.toUTF8String(out);
    return out;
}

} // namespace ferrowyn::core
