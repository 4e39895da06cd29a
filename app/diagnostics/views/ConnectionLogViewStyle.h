#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

// The text styles, colours and symbols of the diagnostics window.
namespace ferrowyn::diagnosticsstyle {

enum class AttemptState { running, succeeded, failed };
AttemptState attemptState(const std::optional<bool>& isSuccessful);
QColor attemptStateColor(AttemptState state);
// "running", "succeeded", "failed": the value of a status dot's "attemptState" property.
QString attemptStateName(AttemptState state);

QColor successColor();
QColor failureColor();
QColor secondaryColor(const QPalette& palette);

QFont headlineFont(const QFont& base);
QFont title3Font(const QFont& base);
QFont subheadlineFont(const QFont& base);
QFont bodyFont(const QFont& base);
QFont captionFont(const QFont& base);
QFont caption2Font(const QFont& base);
QFont monospaced(const QFont& font);

void setSecondary(QWidget* widget);
void setTextColor(QWidget* widget, const QColor& color);

// A label showing the freedesktop icon `iconName` tinted with `tint`, in a box `box` wide; the
// symbol's own name is kept in the "symbolName" property.
QLabel* symbolLabel(const QString& iconName, const QString& symbolName, const QColor& tint, int box = 16);

// A filled circle of the attempt's state colour, `diameter` across.
QWidget* statusDot(AttemptState state, int diameter);

} // namespace ferrowyn::diagnosticsstyle
