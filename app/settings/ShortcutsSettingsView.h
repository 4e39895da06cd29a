#pragma once

#include "app/services/ShortcutsSettings.h"
#include "app/settings/ShortcutRecorder.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QPushButton;
class QToolButton;
class QStackedWidget;

namespace ferrowyn {

class AppSettingsManager;

// One line of the Shortcuts tab: the label, the shortcut's button (a click starts recording) and a
// reset button that is enabled only while the shortcut differs from its default.
class ShortcutRow : public QWidget {
    Q_OBJECT
public:
    ShortcutRow(const QString& label, Shortcut ShortcutsSettings::*field, AppSettingsManager& manager,
                QWidget* parent = nullptr);

    QPushButton* shortcutButton() const { return button_; }
    QToolButton* resetButton() const { return reset_; }
    ShortcutRecorder* recorder() const { return recorder_; }
    bool isRecording() const { return recorder_ != nullptr; }

    void startRecording();
    // Shows the current value.
    void refresh();

private:
    void write(const Shortcut& shortcut);
    void stopRecording();

    Shortcut ShortcutsSettings::*field_;
    AppSettingsManager* manager_;
    QStackedWidget* stack_;
    QPushButton* button_;
    QToolButton* reset_;
    QPointer<ShortcutRecorder> recorder_;
};

// The Shortcuts tab: the seventeen shortcuts in three sections and "Reset all to defaults". Every
// change goes straight into the manager's settings record.
class ShortcutsSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutsSettingsView(AppSettingsManager& manager, QWidget* parent = nullptr);

    // The row of a field by its stored name ("refresh", "delete", ...).
    ShortcutRow* row(const QString& name) const;
    QPushButton* resetAllButton() const { return resetAll_; }

private:
    AppSettingsManager* manager_;
    std::vector<ShortcutRow*> rows_;
    QPushButton* resetAll_;
};

} // namespace ferrowyn
