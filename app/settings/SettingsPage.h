#pragma once

class QLabel;
class QString;
class QWidget;

namespace ferrowyn {

// Fills a settings tab with a frameless scroll area, its scroll bars laid over the content, and returns the
// widget inside it, which takes the tab's sections.
QWidget* makeSettingsPage(QWidget* tab);

// A note under a setting: smaller, in the secondary colour, wrapped.
QLabel* settingsCaption(const QString& text, QWidget* parent);

} // namespace ferrowyn
