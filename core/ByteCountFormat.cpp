#include "core/ByteCountFormat.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>

namespace ferrowyn::core {

namespace {

icu::Locale localeFor(std::string_view localeId) {
    if (localeId.empty())
        return icu::Locale::getDefault();
    return icu::Locale(std::string(localeId).c_str());
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Plain digits for when ICU cannot format; never expected with the data ICU ships.
std::string fallback(double value, int fractionDigits) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.*f", fractionDigits, value);
    return buffer.data();
}

// The formatter of a locale and a number of fraction digits (-1: a whole count, as the locale writes
// it). Making one costs far more than formatting with it (the locale's symbols are loaded and its
// pattern compiled), and a table asks for a size on every row it paints: each thread keeps those it
// has made. ICU's formatters are immutable once made.
const icu::number::LocalizedNumberFormatter& formatterFor(std::string_view localeId, int maxFractionDigits) {
    struct Made {
        std::string locale;
        int maxFractionDigits;
        icu::number::LocalizedNumberFormatter formatter;
    };
    thread_local std::deque<Made> made; // a deque: what it handed out stays where it is
    const icu::Locale locale = localeFor(localeId);
    const std::string name = locale.getName();
    for (const Made& entry : made)
        if (entry.maxFractionDigits == maxFractionDigits && entry.locale == name)
            return entry.formatter;
    icu::number::LocalizedNumberFormatter formatter =
        maxFractionDigits < 0 ? icu::number::NumberFormatter::withLocale(locale)
                              : icu::number::NumberFormatter::withLocale(locale)
                                    .precision(icu::number::Precision::maxFraction(maxFractionDigits))
                                    .roundingMode(UNUM_ROUND_HALFUP);
    made.push_back({name, maxFractionDigits, std::move(formatter)});
    return made.back().formatter;
}

std::string formatNumber(double value, int maxFractionDigits, std::string_view localeId) {
    UErrorCode status = U_ZERO_ERROR;
    const auto& formatter = formatterFor(localeId, maxFractionDigits);
    icu::UnicodeString text = formatter.formatDouble(value, status).toString(status);
    if (U_FAILURE(status))
        return fallback(value, maxFractionDigits);
    return toUtf8(text);
}

struct Unit {
    const char* name;
    int fractionDigits;
};

constexpr std::array<Unit, 7> units{{
    {"bytes", 0},
    {"KB", 0},
    {"MB", 1},
    {"GB", 2},
    {"TB", 2},
    {"PB", 2},
    {"EB", 2},
}};

double roundedHalfUp(double value, int fractionDigits) {
    const double scale = std::pow(10.0, fractionDigits);
    return std::round(value * scale) / scale;
}

std::string formatInUnits(std::int64_t bytes, std::string_view localeId, double base) {
    if (bytes == 1 || bytes == -1)
        return formatNumber(static_cast<double>(bytes), 0, localeId) + " byte";
    const double magnitude = std::fabs(static_cast<double>(bytes));
    std::size_t unit = 0;
    double scaled = magnitude;
    while (unit + 1 < units.size() && scaled >= base) {
        scaled /= base;
        ++unit;
    }
    // 999,999 bytes would round to "1,000 KB"; show it in the next unit instead.
    if (unit > 0 && unit + 1 < units.size() && roundedHalfUp(scaled, units[unit].fractionDigits) >= base) {
        scaled /= base;
        ++unit;
    }
    const double value = bytes < 0 ? -scaled : scaled;
    return formatNumber(value, units[unit].fractionDigits, localeId) + " " + units[unit].name;
}

} // namespace

std::string formatByteCount(std::int64_t bytes, std::string_view localeId) {
    return formatInUnits(bytes, localeId, 1000.0);
}

std::string formatBinaryByteCount(std::int64_t bytes, std::string_view localeId) {
    return formatInUnits(bytes, localeId, 1024.0);
}

std::string formatDecimalCount(std::int64_t count, std::string_view localeId) {
    UErrorCode status = U_ZERO_ERROR;
    const auto& formatter = formatterFor(localeId, -1);
    icu::UnicodeString text = formatter.formatInt(count, status).toString(status);
    if (U_FAILURE(status))
        return std::to_string(count);
    return toUtf8(text);
}

} // namespace ferrowyn::core
