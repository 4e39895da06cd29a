#pragma once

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

    // A byte string whose plain order is the collation order: for sorting many names, where
    // building each key once is cheaper than collating pairs again and again.
    std::string sortKey(std::string_view name) const;

    // Shared collators of the process.
    static const NameCollator& shared(Mode mode);

private:
    UCollator* collator_ = nullptr;
};

} // namespace ferrowyn::core
