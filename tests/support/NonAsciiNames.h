#pragma once

// File names of every language for the tests of listings that read keys by their shared prefix: half
// are everyday Japanese PDF names, the other half come in pairs that differ inside one character (é and
// è, two neighbouring CJK characters, two combining accents, two emoji, ä and ö) or whose first ends in
// é, so that the bytes two neighbouring keys share end inside a character.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test {

inline std::vector<std::string> nonAsciiNames(std::size_t count) {
    static const char* const documents[] = {"請求書", "見積書", "議事録", "契約書",
                                            "報告書", "提案書", "納品書", "領収書"};
    static const std::pair<const char*, const char*> pairs[] = {
        {"\xC3\xA9.txt", "\xC3\xA8.txt"},                 // é, è
        {"\xE7\x94\xB2.txt", "\xE7\x94\xB3.txt"},         // 甲, 申
        {"e\xCC\x81.txt", "e\xCC\x80.txt"},               // e and a combining acute, a combining grave
        {"\xF0\x9F\x98\x80.txt", "\xF0\x9F\x98\x81.txt"}, // 😀, 😁
        {"\xC3\xA4.txt", "\xC3\xB6.txt"},                 // ä, ö
        {"caf\xC3\xA9", "cag"},                           // the first ends in é
    };
    const auto number = [](std::size_t i) { return std::to_string(1000 + i).substr(1); };
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count / 2; ++i)
        names.push_back(std::string(documents[i % 8]) + "_" + number(i) +
                        "\xE5\xB9\xB4\xE5\xBA\xA6.pdf"); // 年度
    for (std::size_t i = 0; names.size() < count; ++i) {
        const auto& [first, second] = pairs[i % (sizeof pairs / sizeof pairs[0])];
        const std::string stem = "memo-" + number(i) + "-";
        names.push_back(stem + first);
        if (names.size() < count)
            names.push_back(stem + second);
    }
    return names;
}

} // namespace ferrowyn::test
