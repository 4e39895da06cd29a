/*
 * Lets the user clear cached listings, manage the folder for temporary downloads and wipe the
 * application's data. The settings manager holds the state: controls hand it a changed copy of the
 * settings, and its settingsChanged signal brings the widgets back in line through showSettings.
 * Measuring and emptying the folder run on worker threads that get only a copy of the path, and a
 * watcher brings their results back to the view's thread. Dialogs and the opening of folders go
 * through replaceable callbacks, which the constructor sets before it connects the controls.
 */
#include "app/settings/AdvancedSettingsView.h"

#include "app/services/AppSettingsManager.h"
#include "app/services/ApplicationFolders.h"
#include "app/services/ProductAnalytics.h"
#include "app/services/ShellEvents.h"
#include "app/settings/SettingsPage.h"
#include "app/settings/TemporaryData.h"
#include "app/widgets/DesktopStyles.h"
#include "app/widgets/ShellIcons.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <exception>

namespace ferrowyn {

namespace {

// A path shown from its start, the folder a person recognises, with the whole path in the tool tip.
void showPath(QLineEdit* field, const QString& path) {
    // setText also clears the field's modified flag, so a path put here by the code isn't taken
    // for the user's edit when editingFinished fires.
    field->setText(path);
    field->setCursorPosition(0);
    field->setToolTip(path);
}

QLabel* caption(const QString& text, QWidget* parent) {
    return settingsCaption(text, parent);
}

QToolButton* iconButton(const QString& themeIcon, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(ShellIcons::icon(themeIcon));
    button->setToolTip(tip);
    // The button shows only an icon, so the tool tip doubles as the name that assistive tools read
    // out.
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// The manager is kept by address and must outlive the view. shownBase_ starts at the current base,
// so the first settingsChanged starts a new measurement only if the base really differs.
AdvancedSettingsView::AdvancedSettingsView(AppSettingsManager& manager, Browser browser, QWidget* parent)
    : QWidget(parent), manager_(&manager), browser_(std::move(browser)),
      shownBase_(manager.settings().general.customTempDirectory) {
    // Only a click on the destructive button counts as consent; Cancel, Escape and closing the box
    // all give false.
    confirm_ = [this](const QString& title, const QString& message, const QString& action) {
        QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, this);
        box.addButton(QMessageBox::Cancel);
        QPushButton* destructive = box.addButton(action, QMessageBox::DestructiveRole);
        box.exec();
        return box.clickedButton() == destructive;
    };
    chooseFolder_ = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Choose temporary location"), start);
    };
    openFolder_ = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    reportProblem_ = [this](const QString& message) {
        QMessageBox::warning(this, QStringLiteral("Temporary location"), message);
    };

    QWidget* content = makeSettingsPage(this);
    auto* layout = new QVBoxLayout(content);

    auto* cache = new QGroupBox(QStringLiteral("Cache management"), content);
    auto* cacheLayout = new QVBoxLayout(cache);
    cacheLayout->addWidget(caption(
        QStringLiteral("Cache helps improve app performance by storing frequently accessed data locally."),
        cache));
    cachedConnections_ = new QLabel(cache);
    cachedBuckets_ = new QLabel(cache);
    auto* counts = new QVBoxLayout;
    counts->setSpacing(8);
    counts->addWidget(cachedConnections_);
    counts->addWidget(cachedBuckets_);
    cacheLayout->addLayout(counts);
    auto* clearRow = new QHBoxLayout;
    clearRow->addStretch(1);
    clearCache_ = new QPushButton(QStringLiteral("Clear all cache"), cache);
    clearCache_->setObjectName(QStringLiteral("clearAllCacheButton"));
    clearRow->addWidget(clearCache_);
    cacheLayout->addLayout(clearRow);
    layout->addWidget(cache);

    auto* temporary = new QGroupBox(QStringLiteral("Temporary data"), content);
    auto* temporaryForm = new QFormLayout(temporary);
    auto* sizeRow = new QHBoxLayout;
    size_ = caption(QStringLiteral("Current size: Calculating..."), temporary);
    size_->setWordWrap(false);
    empty_ = new QPushButton(QStringLiteral("Empty directory"), temporary);
    sizeRow->addWidget(size_);
    sizeRow->addStretch(1);
    sizeRow->addWidget(empty_);
    temporaryForm->addRow(sizeRow);
    auto* locationRow = new QHBoxLayout;
    locationRow->setSpacing(8);
    location_ = new QLineEdit(temporary);
    location_->setMinimumWidth(200);
    // The field is skipped by the Tab key and takes the focus only from a click, so moving through
    // the page doesn't land in the path by accident.
    location_->setFocusPolicy(Qt::ClickFocus);
    choose_ = new QPushButton(QStringLiteral("Choose..."), temporary);
    choose_->setObjectName(QStringLiteral("chooseTempLocationButton"));
    openLocation_ = iconButton(QStringLiteral("folder-symbolic"), QStringLiteral("Open current directory"), temporary);
    resetLocation_ = iconButton(QStringLiteral("edit-undo-symbolic"), QStringLiteral("Reset to default"), temporary);
    locationRow->addWidget(location_, 1);
    locationRow->addWidget(choose_);
    locationRow->addWidget(openLocation_);
    locationRow->addWidget(resetLocation_);
    temporaryForm->addRow(QStringLiteral("Temporary location"), locationRow);
    autoClear_ = new QCheckBox(QStringLiteral("Auto-clear temporary data on app exit"), temporary);
    temporaryForm->addRow(autoClear_);
    layout->addWidget(temporary);

    auto* danger = new QGroupBox(QStringLiteral("Danger zone"), content);
    auto* dangerLayout = new QVBoxLayout(danger);
    dangerLayout->addWidget(caption(QStringLiteral("This action will remove all data, including settings, "
                                                   "connections, and cache. The application will quit "
                                                   "immediately after."),
                                    danger));
    auto* dangerRow = new QHBoxLayout;
    dangerRow->addStretch(1);
    clearAllData_ = new QPushButton(QStringLiteral("Clear all data"), danger);
    QPalette destructive = clearAllData_->palette();
    destructive.setColor(QPalette::ButtonText, destructiveRed(destructive));
    clearAllData_->setPalette(destructive);
    dangerRow->addWidget(clearAllData_);
    dangerLayout->addLayout(dangerRow);
    layout->addWidget(danger);
    layout->addStretch(1);
    // Lets the view itself hold the focus. When the focus leaves the location field,
    // editingFinished fires and an edited path is applied.
    setFocusPolicy(Qt::StrongFocus);

    // The widgets are filled before the signals below are connected, so this first fill can't be
    // mistaken for user input. The folder isn't measured here; the size label reads
    // "Calculating..." until showEvent has started a measurement and it has finished.
    showSettings();
    refreshCounts();

    connect(clearCache_, &QPushButton::clicked, this, [this] {
        ShellEvents::track("settings.clear_all_cache_prompt");
        if (!confirm_(
                QStringLiteral("Clear cache"),
                QStringLiteral("This will remove all cached bucket and object data. The app will need to "
                               "fetch fresh data from your S3 connections on next access."),
                QStringLiteral("Clear cache"))) {
            ShellEvents::track("settings.clear_cache_cancel");
            return;
        }
        ShellEvents::track("settings.clear_cache_confirm");
        // The browser's callbacks may be left unset. The counts are read again afterwards in
        // either case, so the labels show what the cache really holds.
        if (browser_.clearCache)
            browser_.clearCache();
        refreshCounts();
    });
    connect(empty_, &QPushButton::clicked, this, [this] {
        ShellEvents::track("settings.empty_temp_directory_prompt");
        if (!confirm_(
                QStringLiteral("Empty temporary directory"),
                QStringLiteral("Are you sure you want to empty the temporary data directory? This action "
                               "cannot be undone."),
                QStringLiteral("Empty"))) {
            ShellEvents::track("settings.empty_temp_directory_cancel");
            return;
        }
        ShellEvents::track("settings.empty_temp_directory_confirm");
        emptyTempDirectory();
    });
    connect(choose_, &QPushButton::clicked, this, [this] {
        ShellEvents::track("settings.choose_temp_folder");
        selectTempFolder();
    });
    connect(openLocation_, &QToolButton::clicked, this, &AdvancedSettingsView::openTempDirectory);
    connect(resetLocation_, &QToolButton::clicked, this, &AdvancedSettingsView::resetTempDirectory);
    connect(location_, &QLineEdit::editingFinished, this, [this] {
        // editingFinished fires on Enter and again when the focus is lost, so the modified flag
        // tells a real edit from a mere visit. It is cleared before the text is applied, because a
        // refusal may open a message box that takes the focus and fires the signal a second time.
        if (location_->isModified()) {
            location_->setModified(false);
            setTempLocationText(location_->text());
        }
    });
    connect(autoClear_, &QCheckBox::toggled, this, [this](bool on) {
        // Settings are replaced as a whole: a copy is taken, one field is changed and the copy is
        // handed back, which leaves the other fields as they were.
        AppSettings settings = manager_->settings();
        settings.general.autoClearTempFilesOnExit = on;
        manager_->setSettings(std::move(settings));
    });
    connect(clearAllData_, &QPushButton::clicked, this, [this] {
        ShellEvents::track("settings.clear_all_data_prompt");
        if (!confirm_(
                QStringLiteral("Clear all data"),
                QStringLiteral("Are you sure you want to clear all data? This action cannot be undone and "
                               "the application will close."),
                QStringLiteral("Clear & quit"))) {
            ShellEvents::track("settings.clear_all_data_cancel");
            return;
        }
        ShellEvents::track("settings.clear_all_data_confirm");
        if (browser_.resetApp)
            browser_.resetApp();
    });
    // Any settings change refreshes the widgets, but the folder is measured again only when its
    // base moved. Toggling the auto-clear box, for example, doesn't cause a new scan.
    connect(manager_, &AppSettingsManager::settingsChanged, this, [this] {
        const std::optional<std::string> base = manager_->settings().general.customTempDirectory;
        showSettings();
        if (base != shownBase_) {
            shownBase_ = base;
            calculateTempDirSize();
        }
    });
}

// Worked out from the current settings on each call and not stored, so callers get the new folder
// as soon as the base changes.
QString AdvancedSettingsView::downloadCachePath() const {
    return ApplicationFolders::downloadCacheFolder(manager_->settings().general);
}

void AdvancedSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshCounts();
    // Files may have come or gone while the tab was hidden, so the size is measured again each
    // time it is shown.
    calculateTempDirSize();
}

void AdvancedSettingsView::showSettings() {
    const GeneralSettings& general = manager_->settings().general;
    // A settings change from elsewhere must not wipe a path the user is still typing. The text is
    // kept only while the field both has the focus and was edited; otherwise the path in use
    // replaces it.
    if (!location_->hasFocus() || !location_->isModified())
        showPath(location_, downloadCachePath());
    resetLocation_->setVisible(general.customTempDirectory.has_value());
    // Without the blocker, setChecked would emit toggled and its handler would write the settings
    // again from within the refresh.
    const QSignalBlocker blocker(autoClear_);
    autoClear_->setChecked(general.autoClearTempFilesOnExit);
}

void AdvancedSettingsView::refreshCounts() {
    // One call delivers both numbers; without a callback the labels show 0 and 0.
    const auto [connections, buckets] =
        browser_.cacheEntryCounts ? browser_.cacheEntryCounts() : std::pair<std::size_t, std::size_t>{0, 0};
    cachedConnections_->setText(QStringLiteral("Cached connections: %1").arg(connections));
    cachedBuckets_->setText(QStringLiteral("Cached buckets: %1").arg(buckets));
}

void AdvancedSettingsView::calculateTempDirSize() {
    // The path is read here, before the work starts, so the worker thread never touches the
    // settings manager.
    const QString folder = downloadCachePath();
    auto* watcher = new QFutureWatcher<std::int64_t>(this);
    // Connected before setFuture, so that even a scan that ends at once is reported. The watcher
    // is a child of the view: if the view goes first, the result is dropped, and the running scan
    // needs only its copied path.
    connect(watcher, &QFutureWatcher<std::int64_t>::finished, this, [this, watcher] {
        size_->setText(QStringLiteral("Current size: ") + TemporaryData::sizeText(watcher->result()));
        // The watcher is the sender of the signal being handled, so its deletion has to wait for
        // the event loop.
        watcher->deleteLater();
        emit tempDirSizeCalculated();
    });
    watcher->setFuture(QtConcurrent::run([folder] { return TemporaryData::folderSize(folder); }));
}

// Asks nothing itself: the confirmation belongs to the button's handler, so other callers empty
// the folder at once.
void AdvancedSettingsView::emptyTempDirectory() {
    ShellEvents::track("settings.empty_temp_directory");
    const QString folder = downloadCachePath();
    auto* watcher = new QFutureWatcher<std::exception_ptr>(this);
    connect(watcher, &QFutureWatcher<std::exception_ptr>::finished, this, [this, watcher] {
        const std::exception_ptr failure = watcher->result();
        watcher->deleteLater();
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                trackError("settings.empty_temp_directory", &error);
                std::printf("Failed to empty temp dir: %s\n", error.what());
                std::fflush(stdout);
            }
        }
        // Runs after failure as well as success, so the label shows what is actually left. This
        // only starts the scan: tempDirectoryEmptied is emitted first, and tempDirSizeCalculated
        // follows when the new size is known.
        calculateTempDirSize();
        emit tempDirectoryEmptied();
    });
    // A failure crosses the thread boundary as an ordinary result: null means success, otherwise
    // the pointer keeps the exception alive until the finished handler rethrows it for reporting.
    watcher->setFuture(QtConcurrent::run([folder]() -> std::exception_ptr {
        try {
            TemporaryData::emptyFolder(folder);
            return nullptr;
        } catch (const std::exception&) {
            return std::current_exception();
        }
    }));
}

void AdvancedSettingsView::openTempDirectory() {
    ShellEvents::track("settings.open_temp_directory");
    const QString folder = downloadCachePath();
    // The folder may not exist yet. mkpath creates it with any missing parents and does no harm
    // when it is already there.
    QDir().mkpath(folder);
    openFolder_(folder);
}

void AdvancedSettingsView::resetTempDirectory() {
    ShellEvents::track("settings.reset_temp_directory");
    setCustomBase(std::nullopt);
    // setCustomBase returns without a signal when the default was already in use; calling this
    // directly measures the folder in that case too.
    calculateTempDirSize();
}

void AdvancedSettingsView::selectTempFolder() {
    ShellEvents::track("settings.select_temp_folder");
    // The picker opens at the location in use (the nearest folder of it that exists), not at the system's.
    QString start = downloadCachePath();
    // Climbs until a folder exists: if only "/data" does, "/data/tmp/FerrowynDownloadCache"
    // becomes "/data/tmp" and then "/data". The last condition ends the loop at the root, whose
    // parent path is itself.
    while (!start.isEmpty() && !QFileInfo(start).isDir() && QFileInfo(start).absolutePath() != start)
        start = QFileInfo(start).absolutePath();
    if (!QFileInfo(start).isDir())
        start = QDir::homePath();
    const QString chosen = chooseFolder_(start);
    // An empty path means that the picker was cancelled, and the setting stays as it is.
    if (chosen.isEmpty())
        return;
    // The choice is checked before it is stored, so a refused folder never becomes the base, not
    // even briefly.
    if (const std::optional<QString> problem = TemporaryData::baseProblem(chosen)) {
        reportProblem_(*problem);
        return;
    }
    setCustomBase(chosen.toStdString());
}

// Text that yields no custom base skips the check and returns the setting to the default. The
// result is false only when a base was refused; text that leaves the setting unchanged still gives
// true.
bool AdvancedSettingsView::setTempLocationText(const QString& text) {
    const std::optional<std::string> base = TemporaryData::customBaseForText(text);
    if (base) {
        if (const std::optional<QString> problem = TemporaryData::baseProblem(QString::fromStdString(*base))) {
            reportProblem_(*problem + QStringLiteral(" The temporary location is unchanged."));
            // Puts the path in use back over the refused text, so the field doesn't show a
            // location that isn't in effect.
            showPath(location_, downloadCachePath());
            return false;
        }
    }
    setCustomBase(base);
    // Needed even when the base didn't change: no signal refreshes the field then, and it would go
    // on showing the text as typed.
    showPath(location_, downloadCachePath());
    return true;
}

void AdvancedSettingsView::setCustomBase(std::optional<std::string> base) {
    AppSettings settings = manager_->settings();
    settings.general.customTempDirectory = std::move(base);
    // A folder is reached by its path on this desktop: no bookmark is kept.
    settings.general.customTempDirectoryBookmark.reset();
    // Equal settings are not written back, which avoids a needless settingsChanged. The bookmark
    // is reset before this comparison, so a leftover bookmark counts as a difference and its
    // removal is stored even if the base is the same.
    if (settings == manager_->settings())
        return;
    manager_->setSettings(std::move(settings));
}

} // namespace ferrowyn
