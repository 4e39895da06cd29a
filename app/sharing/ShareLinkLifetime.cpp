/*
 * Puts a lifetime in seconds into words and classes, and reads the signed lifetime back out of a
 * link. The functions are independent of each other and keep no state.
 */
#include "app/sharing/ShareLinkLifetime.h"

#include "app/services/PresignedURLRecord.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace ferrowyn::sharelifetime {

std::string unit(double seconds) {
    if (seconds < 3600)
        return "minutes";
    if (seconds < 86400)
        return "hours";
    return "days";
}

std::string bucket(double seconds) {
    if (seconds < 3600)
        return "lt_1h";
    // Exactly 86400 s still belongs to this class, although unit and text already count it in
    // days.
    if (seconds <= 86400)
        return "1h_to_24h";
    return "gt_24h";
}

QString text(double seconds) {
    double divisor = 86400;
    const char* word = " days";
    if (seconds < 3600) {
        divisor = 60;
        word = " minutes";
    } else if (seconds < 86400) {
        divisor = 3600;
        word = " hours";
    }
    // The fraction is dropped, not rounded: 5400 s / 3600 = 1.5 gives "1 hour". NaN fails both
    // comparisons above, keeps the day divisor and ends as "0 days".
    const double quotient = std::trunc(seconds / divisor);
    // Links are signed for at most seven days, so only a caller's own figure could leave this range.
    const auto whole = std::isfinite(quotient) && std::fabs(quotient) < 9.0e15
                           ? static_cast<std::int64_t>(quotient)
                           : std::int64_t{0};
    // One of a unit is written without the plural's "s": "1 hour", "2 hours".
    QString unitWord = QString::fromLatin1(word);
    if (whole == 1)
        unitWord.chop(1);
    return QString::number(whole) + unitWord;
}

std::optional<std::int64_t> signedSeconds(const std::string& url) {
    const std::optional<std::string> digits = linkQueryValue(url, "X-Amz-Expires");
    if (!digits || digits->empty())
        return std::nullopt;
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), seconds);
    // The digits must fill the whole value: "3600s" stops early and gives none, as does a number
    // too large for 64 bits.
    if (error != std::errc() || end != digits->data() + digits->size())
        return std::nullopt;
    return seconds;
}

} // namespace ferrowyn::sharelifetime
