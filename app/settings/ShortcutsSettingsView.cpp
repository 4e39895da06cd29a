/*
 * Shows one row per rebindable command and makes sure that a key serves one command at a time. A
 * row never writes the record itself: its recorder or its reset button emits assignRequested, and
 * the view's assign() turns the key down, or stores it and clears it from other rows in the same
 * change. The manager's settingsChanged signal then refreshes the rows, except one still
 * recording, which refreshes when it stops. Notes about refused or reassigned keys go through
 * showNote(), so one row at most carries a note.
 */
#include "app/settings/ShortcutsSettingsView.h"

#include "app/services/AppSettingsManager.h"
#include "app/settings/ShortcutRecorder.h"
#include "app/settings/SettingsPage.h"
#include "app/services/ShellEvents.h"
#include "app/widgets/ShellIcons.h"

#include <algorithm>

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrowyn {

namespace {

// The name becomes the row's object name, by which row() finds it, and the label is what the user
// reads. The member pointer lets the same row code read and write any shortcut in the record.
struct RowEntry {
    const char* name;
    const char* label;
    Shortcut ShortcutsSettings::*field;
};

struct SectionEntry {
    const char* title;
    std::vector<RowEntry> rows;
};

// Built once, on the first call. The order here is the order on screen and in rows_, and names
// must be unique across sections because row() returns the first match.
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
          {"viewDetail", "View details", &ShortcutsSettings::viewDetail},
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

// The note sits in the outer layout below the line with title and button, and takes no room while
// hidden. The field pointer is kept so that each refresh reads the record afresh.
ShortcutRow::ShortcutRow(const QString& label, Shortcut ShortcutsSettings::*field, AppSettingsManager& manager,
                         QWidget* parent)
    : QWidget(parent), label_(label), field_(field), manager_(&manager) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(layout);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("shortcutNote"));
    note_->setWordWrap(true);
    note_->hide();
    outer->addWidget(note_);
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
    // Has to be the first page: stopRecording() returns to it by index 0.
    stack_->addWidget(idle);
    stack_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(stack_);

    connect(button_, &QPushButton::clicked, this, [this] {
        ShellEvents::track("shortcuts.record_start");
        startRecording();
    });
    connect(reset_, &QToolButton::clicked, this, [this] {
        ShellEvents::track("shortcuts.reset_single");
        // A default goes through the same assignment as a recorded key, so resetting one row can
        // also take the key from another.
        emit assignRequested(ShortcutsSettings::defaultShortcuts().*field_);
    });
    refresh();
}

// The button is at least 80 pixels wide and otherwise fits its text with 24 to spare: text of 40
// pixels gives 80, text of 100 gives 124. The reset button is enabled only while the shortcut
// differs from its default.
void ShortcutRow::refresh() {
    const Shortcut& current = manager_->settings().shortcuts.*field_;
    button_->setText(current.displayString());
    // Room on both sides of the longest combinations ("Ctrl+Shift+Alt+...") as well.
    button_->setMinimumWidth(std::max(80, button_->fontMetrics().horizontalAdvance(button_->text()) + 24));
    const bool atDefault = current == ShortcutsSettings::defaultShortcuts().*field_;
    reset_->setEnabled(!atDefault);
}

void ShortcutRow::setNote(const QString& text) {
    note_->setText(text);
    note_->setVisible(!text.isEmpty());
}

// A set recorder_ means that a recording is running, so a second start does nothing. A fresh
// recorder is made each time because one ends for good after its first result.
void ShortcutRow::startRecording() {
    if (recorder_)
        return;
    recorder_ = new ShortcutRecorder(stack_);
    recorder_->setObjectName(QStringLiteral("recorder"));
    stack_->addWidget(recorder_);
    connect(recorder_, &ShortcutRecorder::recorded, this, [this](const Shortcut& shortcut) {
        // The assignment comes first, so that the refresh at the end of stopRecording() shows its
        // outcome, whether the key was taken or turned down.
        emit assignRequested(shortcut);
        stopRecording();
        ShellEvents::track("shortcuts.record_complete", {{"key", shortcut.key}});
    });
    connect(recorder_, &ShortcutRecorder::refused, this, [this](const QString& message) {
        stopRecording();
        emit refused(message);
    });
    connect(recorder_, &ShortcutRecorder::cancelled, this, &ShortcutRow::stopRecording);
    stack_->setCurrentWidget(recorder_);
    recorder_->setFocus(Qt::OtherFocusReason);
}

// recorder_ is cleared before the page changes, so a further call set off by the recorder losing
// the focus returns at once. The recorder is deleted later, not here, because this runs inside a
// signal it is still emitting.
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
            connect(row, &ShortcutRow::assignRequested, this,
                    [this, row](const Shortcut& shortcut) { assign(row, shortcut); });
            connect(row, &ShortcutRow::refused, this, [this, row](const QString& message) { showNote(row, message); });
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

    // The whole set is replaced in one change without going through assign(), so no row gives up a
    // key to another on the way.
    connect(resetAll_, &QPushButton::clicked, this, [this] {
        ShellEvents::track("shortcuts.reset_all");
        AppSettings settings = manager_->settings();
        settings.shortcuts = ShortcutsSettings::defaultShortcuts();
        for (ShortcutRow* row : rows_)
            row->setNote({});
        manager_->setSettings(std::move(settings));
    });
    connect(manager_, &AppSettingsManager::settingsChanged, this, [this] {
        // Refreshing a recording row is left to stopRecording(), which does it when the recorder
        // goes away.
        for (ShortcutRow* row : rows_)
            if (!row->isRecording())
                row->refresh();
    });
}

// Clears every note before setting the new one; an empty text therefore just removes whatever note
// was showing.
void ShortcutsSettingsView::showNote(ShortcutRow* row, const QString& text) {
    for (ShortcutRow* each : rows_)
        each->setNote({});
    row->setNote(text);
}

void ShortcutsSettingsView::assign(ShortcutRow* row, const Shortcut& shortcut) {
    // The keys of the commands that cannot be rebound stay theirs: two holders would disable both.
    const QKeySequence bound = shortcut.keySequence();
    // A shortcut without a key sequence matches no fixed command and goes on to be stored. A match
    // leaves the record as it was and only shows the note.
    for (const FixedCommandKey& fixed : fixedCommandKeys()) {
        if (bound.isEmpty() || bound != fixed.keys)
            continue;
        QString command = fixed.title;
        command.remove(QStringLiteral("..."));
        showNote(row, QStringLiteral("%1 is used by %2; choose another key.").arg(shortcut.displayString(), command));
        return;
    }
    AppSettings settings = manager_->settings();
    // The call binds tighter than the member access, so this reads as
    // settings.shortcuts.*(row->field()).
    settings.shortcuts.*row->field() = shortcut;
    // One key, one command: whoever held the key gives it up, in the same saved change.
    QStringList given;
    // If Rename holds the key now given to Refresh, Rename is emptied and the note under Refresh
    // says so, naming Rename twice through %2. The row being assigned is skipped, or it would
    // clear its own new key.
    for (ShortcutRow* other : rows_) {
        Shortcut& held = settings.shortcuts.*other->field();
        if (other == row || !held.sharesKeyWith(shortcut))
            continue;
        held = Shortcut{};
        given << QStringLiteral("%1 was used by %2; %2 now has no shortcut.")
                     .arg(shortcut.displayString(), other->label());
    }
    // With nothing displaced the joined text is empty, which removes an earlier note.
    showNote(row, given.join(QLatin1Char(' ')));
    // The new key and the cleared ones are handed over together, so the record never holds the key
    // twice in between.
    manager_->setSettings(std::move(settings));
}

// Returns null for a name that no row carries.
ShortcutRow* ShortcutsSettingsView::row(const QString& name) const {
    for (ShortcutRow* row : rows_)
        if (row->objectName() == name)
            return row;
    return nullptr;
}

} // namespace ferrowyn
