#pragma once

#include "app/services/ShortcutsSettings.h"
#include "app/settings/ShortcutRecorder.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QToolButton;
class QStackedWidget;

namespace ferrowyn {

class AppSettingsManager;

// One line of the Shortcuts tab: the label, the shortcut's button (a click starts recording) and a
// reset button that is enabled only while the shortcut differs from its default. A new value is not
// written by the row itself: it asks for it with `assignRequested` and the tab decides.
class ShortcutRow : public QWidget {
    Q_OBJECT
public:
    ShortcutRow(const QString& label, Shortcut ShortcutsSettings::*field, AppSettingsManager& manager,
                QWidget* parent = nullptr);

    QPushButton* shortcutButton() const { return button_; }
    QToolButton* resetButton() const { return reset_; }
    ShortcutRecorder* recorder() const { return recorder_; }
    QLabel* note() const { return note_; }
    bool isRecording() const { return recorder_ != nullptr; }
    QString label() const { return label_; }
    Shortcut ShortcutsSettings::*field() const { return field_; }

    // A line under the row; hidden when empty.
    void setNote(const QString& text);

    void startRecording();
    // Shows the current value.
    void refresh();

signals:
    void assignRequested(const Shortcut& shortcut);
    // The recorder refused the key pressed; the shortcut stays.
    void refused(const QString& message);

private:
    void stopRecording();

    QString label_;
    Shortcut ShortcutsSettings::*field_;
    AppSettingsManager* manager_;
    QStackedWidget* stack_;
    QPushButton* button_;
    QToolButton* reset_;
    QLabel* note_;
    QPointer<ShortcutRecorder> recorder_;
};

// The Shortcuts tab: the seventeen shortcuts in three sections and "Reset all to defaults". Every
// change goes straight into the manager's settings record. A key that another command holds is taken
// from it: that command is left without a shortcut and the row that took the key says so. A key of a
// command that cannot be rebound (Quit, Preferences, Add Connection) is refused, and so is a key that
// would not bind itself; the row says so and keeps its shortcut.
class ShortcutsSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutsSettingsView(AppSettingsManager& manager, QWidget* parent = nullptr);

    // The row of a field by its stored name ("refresh", "delete", ...).
    ShortcutRow* row(const QString& name) const;
    QPushButton* resetAllButton() const { return resetAll_; }

private:
    void assign(ShortcutRow* row, const Shortcut& shortcut);
    void showNote(ShortcutRow* row, const QString& text);

    AppSettingsManager* manager_;
    std::vector<ShortcutRow*> rows_;
    QPushButton* resetAll_;
};

} // namespace ferrowyn
