/*
 * Builds the controls of one settings tab and keeps them in step with the manager's settings
 * record. An edit goes from a control's signal into update(), which changes a copy of the record
 * and hands it to the manager. When the manager signals settingsChanged, trackChanges() compares
 * the record with watched_ to record events, then showSettings() writes the values back into the
 * controls without starting another edit. The automatic update switch stays outside this loop: it
 * is read from and written to the updater directly.
 */
#include "app/settings/GeneralSettingsView.h"

#include "app/services/AnalyticsConfiguration.h"
#include "app/services/AppSettingsManager.h"
#include "app/settings/SettingsPage.h"
#include "app/services/ShellEvents.h"
#include "app/services/UpdateChecker.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ferrowyn {

namespace {

// Held in 64 bits so that products with an int are 64-bit too: 2048 * 1048576 is 2147483648, one
// more than a 32-bit int can hold.
constexpr std::int64_t mebibyte = 1048576;

// The empty string after the switch is reached only by a value that is none of the three kinds.
QString themeLabel(AppTheme::Kind kind) {
    switch (kind) {
    case AppTheme::system: return QStringLiteral("System");
    case AppTheme::light: return QStringLiteral("Light");
    case AppTheme::dark: return QStringLiteral("Dark");
    }
    return {};
}

} // namespace

// Rounds down: 1572864 bytes (one and a half mebibytes) give 1, 10485760 give 10. Anything below
// one mebibyte, zero and negative sizes included, gives 1, and the upper bound keeps the result
// within an int before the cast.
int GeneralSettingsView::chunkSizeInMegabytes(std::int64_t bytes) {
    if (bytes < mebibyte)
        return 1;
    return static_cast<int>(std::min<std::int64_t>(bytes / mebibyte, 1 << 30));
}

// Counts below 1 are raised to 1 before the product, so 0 stores 1048576 and 8 stores 8388608. It
// undoes chunkSizeInMegabytes() only for whole mebibytes: 1572864 is shown as 1, and 1 stores
// 1048576.
std::int64_t GeneralSettingsView::chunkSizeInBytes(int megabytes) {
    return std::max(megabytes, 1) * mebibyte;
}

// watched_ starts as a copy of the current record, so the first change is measured against the
// values the tab opened with. The controls are built first, then filled, and connected last.
GeneralSettingsView::GeneralSettingsView(AppSettingsManager& manager, UpdaterController* updater, QWidget* parent)
    : QWidget(parent), manager_(&manager), updater_(updater), watched_(manager.settings()) {
    // An empty string is what QFileDialog returns on cancel, and selectDownloadFolder() takes it
    // as no change.
    chooseFolder_ = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Choose download folder"), start);
    };
    reportProblem_ = [this](const QString& message) {
        QMessageBox::warning(this, QStringLiteral("Download folder"), message);
    };
    // The sections below are children of the returned widget, not of the tab itself; otherwise
    // they would not scroll.
    QWidget* content = makeSettingsPage(this);
    auto* layout = new QVBoxLayout(content);

    auto* download = new QGroupBox(QStringLiteral("Download"), content);
    auto* downloadForm = new QFormLayout(download);
    selectFolderDialog_ = new QCheckBox(QStringLiteral("Show select folder dialog when downloading"), download);
    downloadForm->addRow(selectFolderDialog_);
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(8);
    downloadFolder_ = new QLineEdit(download);
    downloadFolder_->setMinimumWidth(200);
    downloadFolder_->setObjectName(QStringLiteral("downloadFolderField"));
    choose_ = new QPushButton(QStringLiteral("Choose..."), download);
    folderRow->addWidget(downloadFolder_, 1);
    folderRow->addWidget(choose_);
    downloadForm->addRow(QStringLiteral("Default download folder"), folderRow);
    layout->addWidget(download);

    auto* upload = new QGroupBox(QStringLiteral("Upload"), content);
    auto* uploadLayout = new QHBoxLayout(upload);
    chunkSize_ = new QSpinBox(upload);
    // A stored size above 512 MB is shown as 512. Because showSettings() blocks the box's signals,
    // the larger value stays in the record until the user changes the number.
    chunkSize_->setRange(1, 512);
    chunkSize_->setSingleStep(1);
    chunkSize_->setSuffix(QStringLiteral(" MB per chunk"));
    chunkSize_->setObjectName(QStringLiteral("chunkSizeStepper"));
    uploadLayout->addWidget(chunkSize_);
    uploadLayout->addStretch(1);
    layout->addWidget(upload);

    auto* others = new QGroupBox(QStringLiteral("Others"), content);
    auto* othersForm = new QFormLayout(others);
    auto* themeRow = new QHBoxLayout;
    auto* themeGroup = new QButtonGroup(this);
    // The kind is both the index into themes_ and the button's id in the group, so the kinds must
    // be 0, 1 and 2. All three slots have to be filled here, since the array has no initial values
    // and showSettings() walks through the whole of it.
    for (AppTheme::Kind kind : AppTheme::allCases()) {
        auto* button = new QRadioButton(themeLabel(kind), others);
        themes_[kind] = button;
        themeGroup->addButton(button, kind);
        themeRow->addWidget(button);
    }
    themeRow->addStretch(1);
    othersForm->addRow(QStringLiteral("Appearance"), themeRow);
    openWarning_ = new QCheckBox(QStringLiteral("Show warning before opening or previewing file"), others);
    workspaceSwitcher_ = new QCheckBox(QStringLiteral("Show workspace selection"), others);
    analytics_ = new QCheckBox(QStringLiteral("Enable anonymous usage analytics"), others);
    automaticUpdates_ = new QCheckBox(QStringLiteral("Automatically check for updates"), others);
    othersForm->addRow(openWarning_);
    othersForm->addRow(workspaceSwitcher_);
    othersForm->addRow(analytics_);
    // The switches keep their defaults, but nothing leaves the machine while no address is set: the
    // notes say so.
    analyticsNote_ = settingsCaption(QStringLiteral("Nothing is sent until an analytics address is set."), others);
    analyticsNote_->setObjectName(QStringLiteral("analyticsNotConfiguredNote"));
    analyticsNote_->setVisible(!currentAnalyticsConfiguration()->canSend());
    othersForm->addRow(analyticsNote_);
    othersForm->addRow(automaticUpdates_);
    updatesNote_ =
        settingsCaption(QStringLiteral("Nothing is checked until an update feed address is set."), others);
    updatesNote_->setObjectName(QStringLiteral("updatesNotConfiguredNote"));
    // The tests run from left to right, so a missing updater or delegate shows the note without
    // being dereferenced. An address of blanks alone counts as empty.
    updatesNote_->setVisible(!updater_ || !updater_->delegate() ||
                             updater_->delegate()->feedURLString().trimmed().isEmpty());
    othersForm->addRow(updatesNote_);
    layout->addWidget(others);
    layout->addStretch(1);

    // Filled before any signal is connected, so opening the tab writes nothing to the record.
    showSettings();
    {
        // showSettings() leaves this switch out because its value is not in the record. Without an
        // updater it is unchecked and disabled.
        const QSignalBlocker blocker(automaticUpdates_);
        automaticUpdates_->setChecked(updater_ && updater_->automaticallyChecksForUpdates());
        automaticUpdates_->setEnabled(updater_ != nullptr);
    }
    // No field takes the keyboard focus when the tab opens.
    setFocusPolicy(Qt::StrongFocus);
    // ClickFocus leaves the field out of the Tab order; it is entered with the mouse.
    downloadFolder_->setFocusPolicy(Qt::ClickFocus);

    connect(selectFolderDialog_, &QCheckBox::toggled, this,
            [this](bool on) { update([on](AppSettings& s) { s.general.showSelectFolderDialog = on; }); });
    // Only a full path is taken ("~" is the home folder); a relative one would land wherever the
    // program was started, so it is refused when the field is left.
    connect(downloadFolder_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited comes from the user's typing and not from setText(), so showSettings() cannot
        // trigger it. Each keystroke that leaves a full path is stored at once; other text is left
        // for editingFinished to deal with.
        if (const auto folder = GeneralSettings::fullFolderPath(text.toStdString()))
            update([folder](AppSettings& s) { s.general.defaultDownloadFolder = *folder; });
    });
    connect(downloadFolder_, &QLineEdit::editingFinished, this, [this] {
        // The typed text is read before the stored path replaces it. With "/data/in" stored,
        // typing "downloads" over it stores nothing; on leaving, the field returns to "/data/in"
        // and the message quotes "downloads". Restoring comes first because a message box takes
        // the focus, which can raise editingFinished again.
        const QString typed = downloadFolder_->text();
        const QString stored = QString::fromStdString(manager_->settings().general.defaultDownloadFolder);
        downloadFolder_->setText(stored);
        if (!GeneralSettings::fullFolderPath(typed.toStdString()))
            reportProblem_(QStringLiteral("\u201c%1\u201d is not a full path. The download folder is unchanged.").arg(typed));
    });
    connect(choose_, &QPushButton::clicked, this, [this] {
        ShellEvents::track("settings.choose_download_folder");
        selectDownloadFolder();
    });
    connect(chunkSize_, &QSpinBox::valueChanged, this, [this](int megabytes) {
        update([megabytes](AppSettings& s) { s.fileOperations.uploadChunkSize = chunkSizeInBytes(megabytes); });
    });
    // A change of theme arrives as two signals, one for the button switched off and one for the
    // button switched on. Only the second carries the new theme.
    connect(themeGroup, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            update([id](AppSettings& s) { s.general.theme = AppTheme(static_cast<AppTheme::Kind>(id)); });
    });
    connect(openWarning_, &QCheckBox::toggled, this,
            [this](bool on) { update([on](AppSettings& s) { s.general.showOpenWarning = on; }); });
    connect(workspaceSwitcher_, &QCheckBox::toggled, this,
            [this](bool on) { update([on](AppSettings& s) { s.general.showWorkspaceSwitcher = on; }); });
    connect(analytics_, &QCheckBox::toggled, this,
            [this](bool on) { update([on](AppSettings& s) { s.general.analyticsEnabled = on; }); });
    // The event is recorded here because trackChanges() sees only the settings record.
    connect(automaticUpdates_, &QCheckBox::toggled, this, [this](bool on) {
        if (updater_)
            updater_->setAutomaticallyChecksForUpdates(on);
        ShellEvents::track("settings.toggle_auto_updates", {{"enabled", on}});
    });
    // This also runs for changes made elsewhere through the same manager, which is why events come
    // from comparing records and not from the controls.
    connect(manager_, &AppSettingsManager::settingsChanged, this, [this] {
        trackChanges();
        showSettings();
    });
}

QRadioButton* GeneralSettingsView::themeButton(AppTheme theme) const {
    return themes_[theme.kind()];
}

// The change is made on a copy and compared with the record as a whole, so an edit that alters
// nothing never reaches setSettings().
void GeneralSettingsView::update(const std::function<void(AppSettings&)>& change) {
    AppSettings settings = manager_->settings();
    change(settings);
    if (settings == manager_->settings())
        return;
    manager_->setSettings(std::move(settings));
}

// The blockers last until the function returns. Without them, showing a stored 1572864 bytes as 1
// could make the spin box write 1048576 back.
void GeneralSettingsView::showSettings() {
    const AppSettings& settings = manager_->settings();
    const QSignalBlocker b1(selectFolderDialog_), b2(chunkSize_), b3(openWarning_), b4(workspaceSwitcher_),
        b5(analytics_);
    selectFolderDialog_->setChecked(settings.general.showSelectFolderDialog);
    const QString folder = QString::fromStdString(settings.general.defaultDownloadFolder);
    // setText() moves the cursor to the end, so it is skipped when the text already matches;
    // otherwise typing in the middle of a path would lose its place.
    if (downloadFolder_->text() != folder)
        downloadFolder_->setText(folder);
    chunkSize_->setValue(chunkSizeInMegabytes(settings.fileOperations.uploadChunkSize));
    // An exclusive button group does not let its checked button be unchecked directly. The old
    // button therefore goes off when the new one is checked, whichever the loop reaches first.
    for (QRadioButton* button : themes_) {
        const QSignalBlocker blocker(button);
        button->setChecked(button == themes_[settings.general.theme.kind()]);
    }
    openWarning_->setChecked(settings.general.showOpenWarning);
    workspaceSwitcher_->setChecked(settings.general.showWorkspaceSwitcher);
    analytics_->setChecked(settings.general.analyticsEnabled);
}

// Several values may differ after one signal, and each compared one gets its own event. The
// download folder and the workspace switch are not compared here.
void GeneralSettingsView::trackChanges() {
    const AppSettings& now = manager_->settings();
    const GeneralSettings& before = watched_.general;
    if (now.general.showSelectFolderDialog != before.showSelectFolderDialog)
        ShellEvents::track("settings.toggle_select_folder_dialog", {{"enabled", now.general.showSelectFolderDialog}});
    if (now.general.showOpenWarning != before.showOpenWarning)
        ShellEvents::track("settings.toggle_open_warning", {{"enabled", now.general.showOpenWarning}});
    if (now.general.analyticsEnabled != before.analyticsEnabled)
        ShellEvents::track("settings.toggle_analytics", {{"enabled", now.general.analyticsEnabled}});
    if (now.fileOperations.uploadChunkSize != watched_.fileOperations.uploadChunkSize)
        ShellEvents::track("settings.change_upload_chunk_size", {{"bytes", now.fileOperations.uploadChunkSize}});
    if (!(now.general.theme == before.theme))
        ShellEvents::track("settings.change_theme", {{"theme", now.general.theme.rawValue()}});
    // Has to come last, because before refers into watched_ and would otherwise show the new
    // values.
    watched_ = now;
}

// A stored folder that no longer exists is not passed on; the chooser gets an empty start instead.
// An unset chooser counts as a cancelled one.
void GeneralSettingsView::selectDownloadFolder() {
    ShellEvents::track("settings.select_download_folder");
    const QString current = QString::fromStdString(manager_->settings().general.defaultDownloadFolder);
    const QString start = QFileInfo::exists(current) ? current : QString();
    const QString chosen = chooseFolder_ ? chooseFolder_(start) : QString();
    if (chosen.isEmpty())
        return;
    // Path and bookmark change in one step, so a bookmark of the previous folder never stays
    // beside the new path.
    update([chosen](AppSettings& s) {
        s.general.defaultDownloadFolder = chosen.toStdString();
        // Folders are reached by path on this desktop; no bookmark is kept.
        s.general.defaultDownloadFolderBookmark.reset();
    });
}

} // namespace ferrowyn
