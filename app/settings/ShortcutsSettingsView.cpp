#include "app/settings/ShortcutsSettingsView.h"

#include "app/services/AppSettingsManager.h"
#include "app/settings/ShortcutRecorder.h"
#include "app/settings/SettingsPage.h"
#include "app/shell/ShellEvents.h"
#include "app/shell/ShellIcons.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrowyn {

namespace {

struct RowEntry {
    const char* name;
    const char* label;
    Shortcut ShortcutsSettings::*field;
};

struct SectionEntry {
    const char* title;
    std::vector<RowEntry> rows;
};

const std::vector<SectionEntry>& sections() {
    static const std::vector<SectionEntry> all{
        {"Global shortcuts",
         {{"refresh", "Refresh", &ShortcutsSettings::refresh},
          {"toggleSidebar", "Toggle sidebar", &ShortcutsSettings::toggleSidebar},
          {"togglePreview", "Toggle preview panel", &ShortcutsSettings::togglePreview},
          {"filterBuckets", "Focus bucket filter", &ShortcutsSettings::filterBuckets},
          {"searchFiles", "Search files", &ShortcutsSettings::searchFiles}}},
        {"File shortcuts",
         {{"open", "Open", &ShortcutsSettings::open},
          {"edit", "Edit file", &ShortcutsSettings::edit},
          {"preview", "Preview", &ShortcutsSettings::preview},
          {"viewDetail", "View detail", &ShortcutsSettings::viewDetail},
          {"createFolder", "Create folder", &ShortcutsSettings::createFolder},
          {"upload", "Upload", &ShortcutsSettings::upload},
          {"download", "Download", &ShortcutsSettings::download},
          {"rename", "Rename", &ShortcutsSettings::rename},
          {"delete", "Delete", &ShortcutsSettings::delete_}}},
        {"Copy shortcuts",
         {{"copyFileName", "Copy file name", &ShortcutsSettings::copyFileName},
          {"copyURL", "Copy URL", &ShortcutsSettings::copyURL},
          {"copyCustomDomainURL", "Copy URL custom domain", &ShortcutsSettings::copyCustomDomainURL}}},
    };
    return all;
}

} // namespace

ShortcutRow::ShortcutRow(const QString& label, Shortcut ShortcutsSettings::*field, AppSettingsManager& manager,
                         QWidget* parent)
    : QWidget(parent), field_(field), manager_(&manager) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(label, this);
    layout->addWidget(title);
    layout->addStretch(1);
    stack_ = new QStackedWidget(this);
    auto* idle = new QWidget(stack_);
    auto* idleLayout = new QHBoxLayout(idle);
    idleLayout->setContentsMargins(0, 0, 0, 0);
    button_ = new QPushButton(idle);
    button_->setMinimumWidth(80);
    button_->setObjectName(QStringLiteral("shortcutButton"));
    reset_ = new QToolButton(idle);
    reset_->setObjectName(QStringLiteral("resetButton"));
    reset_->setAutoRaise(true);
    reset_->setIcon(ShellIcons::icon(QStringLiteral("edit-undo-symbolic")));
    reset_->setToolTip(QStringLiteral("Reset to default"));
    reset_->setAccessibleName(QStringLiteral("Reset to default"));
    idleLayout->addWidget(button_);
    idleLayout->addWidget(reset_);
    stack_->addWidget(idle);
    stack_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(stack_);

    connect(button_, &QPushButton::clicked, this, [this] {
        ShellEvents::track("shortcuts.record_start");
        startRecording();
    });
    connect(reset_, &QToolButton::clicked, this, [this] {
        ShellEvents::track("shortcuts.reset_single");
        write(ShortcutsSettings::defaultShortcuts().*field_);
    });
    refresh();
}

void ShortcutRow::refresh() {
    const Shortcut& current = manager_->settings().shortcuts.*field_;
    button_->setText(current.displayString());
    const bool atDefault = current == ShortcutsSettings::defaultShortcuts().*field_;
    reset_->setEnabled(!atDefault);
}

void ShortcutRow::write(const Shortcut& shortcut) {
    AppSettings settings = manager_->settings();
    settings.shortcuts.*field_ = shortcut;
    manager_->setSettings(std::move(settings));
}

void ShortcutRow::startRecording() {
    if (recorder_)
        return;
    recorder_ = new ShortcutRecorder(stack_);
    recorder_->setObjectName(QStringLiteral("recorder"));
    stack_->addWidget(recorder_);
    connect(recorder_, &ShortcutRecorder::recorded, this, [this](const Shortcut& shortcut) {
        write(shortcut);
        stopRecording();
        ShellEvents::track("shortcuts.record_complete", {{"key", shortcut.key}});
    });
    connect(recorder_, &ShortcutRecorder::cancelled, this, &ShortcutRow::stopRecording);
    stack_->setCurrentWidget(recorder_);
    recorder_->setFocus(Qt::OtherFocusReason);
}

void ShortcutRow::stopRecording() {
    if (!recorder_)
        return;
    ShortcutRecorder* recorder = recorder_;
    recorder_ = nullptr;
    stack_->setCurrentIndex(0);
    stack_->removeWidget(recorder);
    recorder->deleteLater();
    refresh();
}

ShortcutsSettingsView::ShortcutsSettingsView(AppSettingsManager& manager, QWidget* parent)
    : QWidget(parent), manager_(&manager) {
    QWidget* content = makeSettingsPage(this);
    auto* layout = new QVBoxLayout(content);
    for (const SectionEntry& section : sections()) {
        auto* group = new QGroupBox(QString::fromUtf8(section.title), content);
        auto* rows = new QVBoxLayout(group);
        for (const RowEntry& entry : section.rows) {
            auto* row = new ShortcutRow(QString::fromUtf8(entry.label), entry.field, manager, group);
            row->setObjectName(QString::fromLatin1(entry.name));
            rows->addWidget(row);
            rows_.push_back(row);
        }
        layout->addWidget(group);
    }
    auto* resetGroup = new QGroupBox(content);
    auto* resetLayout = new QHBoxLayout(resetGroup);
    resetAll_ = new QPushButton(QStringLiteral("Reset all to defaults"), resetGroup);
    resetAll_->setObjectName(QStringLiteral("resetAllButton"));
    resetLayout->addWidget(resetAll_);
    resetLayout->addStretch(1);
    layout->addWidget(resetGroup);
    layout->addStretch(1);

    connect(resetAll_, &QPushButton::clicked, this, [this] {
        ShellEvents::track("shortcuts.reset_all");
        AppSettings settings = manager_->settings();
        settings.shortcuts = ShortcutsSettings::defaultShortcuts();
        manager_->setSettings(std::move(settings));
    });
    connect(manager_, &AppSettingsManager::settingsChanged, this, [this] {
        for (ShortcutRow* row : rows_)
            if (!row->isRecording())
                row->refresh();
    });
}

ShortcutRow* ShortcutsSettingsView::row(const QString& name) const {
    for (ShortcutRow* row : rows_)
        if (row->objectName() == name)
            return row;
    return nullptr;
}

} // namespace ferrowyn
