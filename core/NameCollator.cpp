#include "core/NameCollator.h"

#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/uloc.h>
#include <unicode/uset.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ferrowyn::core {

NameCollator::NameCollator(Mode mode) {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale maps to ICU's POSIX collation, which orders by code point ("B" before "a"); the
    // root collation is the language-neutral order a browser wants there.
    const std::string_view locale = uloc_getDefault();
    collator_ = ucol_open(locale.starts_with("en_US_POSIX") ? "" : locale.data(), &status);
    if (U_FAILURE(status)) {
        if (collator_)
            ucol_close(collator_);
        collator_ = nullptr;
        return;
    }
    ucol_setStrength(collator_, UCOL_SECONDARY);
    if (mode == Mode::standard)
        ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    if (U_FAILURE(status)) {
        ucol_close(collator_);
        collator_ = nullptr;
        return;
    }
    numeric_ = mode == Mode::standard;
    prepareAsciiTable();
}

void NameCollator::prepareAsciiTable() {
    // A tailoring that joins ASCII letters ("ch" in Czech) rules the table out.
    UErrorCode status = U_ZERO_ERROR;
    USet* contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(collator_, contractions, nullptr, false, &status);
    bool asciiContraction = false;
    for (int32_t i = 0; i < uset_getItemCount(contractions) && !asciiContraction; ++i) {
        UChar32 start = 0, end = 0;
        UChar text[64];
        UErrorCode itemStatus = U_ZERO_ERROR;
        const int32_t length = uset_getItem(contractions, i, &start, &end, text, 64, &itemStatus);
        if (length > 0) {
            bool allAscii = true;
            for (int32_t c = 0; c < length; ++c)
                allAscii = allAscii && text[c] < 128;
            asciiContraction = allAscii;
        }
    }
    uset_close(contractions);
    if (U_FAILURE(status) || asciiContraction)
        return;
    // Printable characters ranked by the collator; characters it ignores or ranks as equal share a rank.
    std::vector<char> printable;
    for (char c = 0x20; c < 0x7f; ++c)
        printable.push_back(c);
    const auto icu = [&](char a, char b) {
        UErrorCode s = U_ZERO_ERROR;
        return ucol_strcollUTF8(collator_, &a, 1, &b, 1, &s);
    };
    std::stable_sort(printable.begin(), printable.end(),
                     [&](char a, char b) { return icu(a, b) == UCOL_LESS; });
    unsigned char rank = 1;
    for (std::size_t i = 0; i < printable.size(); ++i) {
        if (i > 0 && icu(printable[i - 1], printable[i]) != UCOL_EQUAL)
            ++rank;
        asciiRank_[static_cast<unsigned char>(printable[i])] = rank;
    }
    // An ignorable printable character would need ICU's skipping rules: keep ICU for all then.
    for (const char c : printable) {
        UErrorCode s = U_ZERO_ERROR;
        if (ucol_strcollUTF8(collator_, &c, 1, "", 0, &s) == UCOL_EQUAL)
            return;
    }
    asciiFastPath_ = true;
}

int NameCollator::compareAscii(std::string_view a, std::string_view b) const {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (numeric_ && ca >= '0' && ca <= '9' && cb >= '0' && cb <= '9') {
            // Digit runs compare by value; leading zeros do not count.
            std::size_t endA = i, endB = j;
            while (endA < a.size() && a[endA] >= '0' && a[endA] <= '9')
                ++endA;
            while (endB < b.size() && b[endB] >= '0' && b[endB] <= '9')
                ++endB;
            std::size_t startA = i, startB = j;
            while (startA + 1 < endA && a[startA] == '0')
                ++startA;
            while (startB + 1 < endB && b[startB] == '0')
                ++startB;
            const std::size_t lengthA = endA - startA, lengthB = endB - startB;
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            if (const int c = a.substr(startA, lengthA).compare(b.substr(startB, lengthB)); c != 0)
                return c < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        if (asciiRank_[ca] != asciiRank_[cb])
            return asciiRank_[ca] < asciiRank_[cb] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

NameCollator::~NameCollator() {
    if (collator_)
        ucol_close(collator_);
}

namespace {

bool isPrintableAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

} // namespace

int NameCollator::compare(std::string_view a, std::string_view b) const {
    if (asciiFastPath_ && isPrintableAscii(a) && isPrintableAscii(b))
        return compareAscii(a, b);
    return collatorCompare(a, b);
}

int NameCollator::collatorCompare(std::string_view a, std::string_view b) const {
    if (collator_) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = ucol_strcollUTF8(collator_, a.data(), static_cast<int32_t>(a.size()),
                                                         b.data(), static_cast<int32_t>(b.size()), &status);
        if (U_SUCCESS(status))
            return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
    }
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

std::string NameCollator::sortKey(std::string_view name) const {
    if (!collator_)
        return std::string(name);
    UCharIterator iterator;
    uiter_setUTF8(&iterator, name.data(), static_cast<int32_t>(name.size()));
    std::string key;
    uint32_t state[2] = {0, 0};
    uint8_t buffer[256];
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            ucol_nextSortKeyPart(collator_, &iterator, state, buffer, sizeof buffer, &status);
        if (U_FAILURE(status))
            return std::string(name);
        key.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
        if (length < static_cast<int32_t>(sizeof buffer))
            break;
    }
    return key;
}

std::optional<std::string> NameCollator::asciiSortKey(std::string_view name) const {
    std::string key;
    key.reserve(name.size() + 4);
    if (!appendAsciiSortKey(name, key))
        return std::nullopt;
    return key;
}

bool NameCollator::appendAsciiSortKey(std::string_view name, std::string& key) const {
    if (!asciiFastPath_ || !isPrintableAscii(name))
        return false;
    const std::size_t start = key.size();
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        if (numeric_ && c >= '0' && c <= '9') {
            // A digit run: the digits' place among the other characters, then its value as length
            // and digits, leading zeros dropped, as compareAscii orders it.
            std::size_t end = i;
            while (end < name.size() && name[end] >= '0' && name[end] <= '9')
                ++end;
            std::size_t first = i;
            while (first + 1 < end && name[first] == '0')
                ++first;
            if (end - first > 255) {
                key.resize(start);
                return false;
            }
            key += static_cast<char>(asciiRank_[static_cast<unsigned char>('0')]);
            key += static_cast<char>(end - first);
            key.append(name.substr(first, end - first));
            i = end;
            continue;
        }
        key += static_cast<char>(asciiRank_[static_cast<unsigned char>(c)]);
        ++i;
    }
    return true;
}

const NameCollator& NameCollator::shared(Mode mode) {
    static const NameCollator standard(Mode::standard);
    static const NameCollator caseInsensitive(Mode::caseInsensitive);
    return mode == Mode::standard ? standard : caseInsensitive;
}

} // namespace ferrowyn::core
