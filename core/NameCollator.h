#pragma once

#include <optional>
#include <string>
#include <string_view>

struct UCollator;

namespace ferrowyn::core {

// Locale-aware comparison of names as a file browser shows them, on ICU. Comparisons are safe from
// several threads at once. Where no collator can be opened, names compare byte for byte.
class NameCollator {
public:
    enum class Mode {
        // Case-insensitive at the first level, digit runs by their value ("file2" before "file10").
        standard,
        // Case-insensitive, digits as text.
        caseInsensitive,
    };

    explicit NameCollator(Mode mode = Mode::standard);
    ~NameCollator();
    NameCollator(const NameCollator&) = delete;
    NameCollator& operator=(const NameCollator&) = delete;

    // Negative, zero or positive as a sorts before, with or after b.
    int compare(std::string_view a, std::string_view b) const;
    bool less(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }
    // The same answer from ICU alone, without the ASCII table (tests hold the two together).
    int collatorCompare(std::string_view a, std::string_view b) const;

    // A byte string whose plain order is the collation order: for sorting many names, where
    // building each key once is cheaper than collating pairs again and again.
    std::string sortKey(std::string_view name) const;

    // For printable ASCII names where the weight table applies: a byte string whose plain order is
    // compare()'s order among such names; none otherwise.
    std::optional<std::string> asciiSortKey(std::string_view name) const;
    // The same key appended to `key`; false (and `key` as it was) where there is none.
    bool appendAsciiSortKey(std::string_view name, std::string& key) const;

    // Shared collators of the process.
    static const NameCollator& shared(Mode mode);

private:
    // Names of printable ASCII only compare without ICU, by a table of the collator's own first-level
    // weights (and digit runs by value in the standard mode), where the locale has no contraction of
    // ASCII letters; the result is the collator's.
    int compareAscii(std::string_view a, std::string_view b) const;
    void prepareAsciiTable();

    UCollator* collator_ = nullptr;
    bool numeric_ = false;
    bool asciiFastPath_ = false;
    unsigned char asciiRank_[128] = {};
};

} // namespace ferrowyn::core
