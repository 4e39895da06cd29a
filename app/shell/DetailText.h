#pragma once

#include <QString>

#include <chrono>

namespace ferrowyn {

class ShellViewModel;

// The texts of the detail column's title bar.
namespace DetailText {

using TimePoint = std::chrono::system_clock::time_point;

// "Updated just now", "Updated 5m ago", "Updated 3h ago", "Updated 2d ago".
QString updatedAgoText(TimePoint date, TimePoint reference);
// "<count> items · <size> · <updated>", empty without an open bucket. `clock` is the minute clock.
QString detailSubtitle(const ShellViewModel& model, TimePoint clock);
// The open bucket's name, else "Ferrowyn".
QString title(const ShellViewModel& model);

inline const QString separator = QStringLiteral(" \u00B7 ");

} // namespace DetailText
} // namespace ferrowyn
