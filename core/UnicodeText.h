#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrowyn::core {

// Texts that the user sees compare by Unicode canonical equivalence: "é" written as one code point
// equals "e" followed by the combining acute accent.
std::string canonicalForm(std::string_view utf8); // NFC; invalid UTF-8 is returned unchanged
bool canonicallyEqual(std::string_view a, std::string_view b);
// A hash that agrees with canonicallyEqual.
std::size_t canonicalHash(std::string_view utf8);
bool isValidUtf8(std::string_view text);
// Full Unicode case folding ("Straße" -> "strasse"), for case-insensitive matching. Invalid UTF-8
// has only its ASCII letters folded.
std::string caseFolded(std::string_view utf8);
// The bytes less a UTF-8 sequence that their end cuts short: what is left of a text cut at any byte
// ends at a character boundary. A key's prefix or start-after sent to a server must be whole UTF-8,
// which the server decodes; bytes that are not UTF-8 at all are left as they are.
std::string_view withoutCutCharacter(std::string_view bytes);

} // namespace ferrowyn::core
