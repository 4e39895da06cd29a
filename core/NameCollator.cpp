#include "core/NameCollator.h"

#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/uloc.h>

#include <cstdint>
#include <cstring>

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
    }
}

NameCollator::~NameCollator() {
    if (collator_)
        ucol_close(collator_);
}

int NameCollator::compare(std::string_view a, std::string_view b) const {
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

const NameCollator& NameCollator::shared(Mode mode) {
    static const NameCollator standard(Mode::standard);
    static const NameCollator caseInsensitive(Mode::caseInsensitive);
    return mode == Mode::standard ? standard : caseInsensitive;
}

} // namespace ferrowyn::core
