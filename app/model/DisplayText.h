#pragma once

#include <QLocale>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// How sizes and dates read wherever the application shows them.
namespace ferrowyn {

inline constexpr const char* emDash = "\u2014";

// The date shown as a dash: earlier than any date an object can carry.
std::chrono::system_clock::time_point distantPast();

// A byte count in the desktop's file style ("1.5 MB", "0 bytes").
QString byteCountText(std::int64_t bytes);
// A count with the locale's grouping ("2,302"): the one count formatter of the window.
QString countText(std::int64_t count);
// "1 item", "2,302 items".
QString itemCountText(std::int64_t count);
// A name as the window's texts quote it: “name”, the one quote style.
QString quotedName(const QString& name);
// Short date and short time in the user's locale; a dash for none or the distant past.
QString dateText(std::optional<std::chrono::system_clock::time_point> date);
// The locale's long date without the weekday and with abbreviated month names: the medium style.
QString mediumDateFormat(const QLocale& locale);

} // namespace ferrowyn
