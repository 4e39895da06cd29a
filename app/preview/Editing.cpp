/*
 * Keeps the state of the quick editor, the preview pane and the external edit sessions, and tells
 * listeners when it changes. Most public methods go through private setters that compare, store
 * and then emit, so a repeated value stays silent. `loadQuickEdit` bypasses them in order to store
 * the whole document before the first signal. The external edit monitor joins a file watcher and a
 * timer that call the same callback, and `watchExternalEditFiles` matches the watched paths to the
 * sessions.
 */
#include "app/preview/Editing.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QStringList>
#include <QTimer>

namespace ferrowyn {

Editing::Editing(QObject* parent) : QObject(parent) {}

Editing::~Editing() = default;

// Compares contents, not a record of edits: typing a letter and deleting it again leaves nothing
// unsaved.
bool Editing::hasUnsavedQuickEditChanges() const {
    return quickEditObject_ && quickEditText_ != quickEditOriginalText_;
}

// One key is held at a time, so starting with another key replaces the first, and a single stop
// ends the wait whichever key it was for.
void Editing::startLoadingQuickEdit(std::string key) { setQuickEditLoadingObjectId(std::move(key)); }

void Editing::stopLoadingQuickEdit() { setQuickEditLoadingObjectId(std::nullopt); }

void Editing::loadQuickEdit(QuickEditDocument document) {
    // Every field first, then the signals: a listener reads the whole document, never half of it.
    const bool objectChanged = quickEditObject_ != document.object;
    // Both comparisons must run before the assignments below overwrite the old values.
    const bool reasonChanged = quickEditReadOnlyReason_ != document.readOnlyReason;
    quickEditObject_ = std::move(document.object);
    // Copied first and moved on the next line; the other way round, the original would be taken
    // from a moved-from string.
    quickEditOriginalText_ = document.text;
    quickEditText_ = std::move(document.text);
    quickEditEncoding_ = std::move(document.encoding);
    quickEditByteOrderMark_ = document.byteOrderMark;
    quickEditReadOnlyReason_ = std::move(document.readOnlyReason);
    quickEditOriginalMetadata_ = std::move(document.originalMetadata);
    if (objectChanged)
        emit quickEditObjectChanged(quickEditObject_);
    if (reasonChanged)
        emit quickEditReadOnlyReasonChanged(quickEditReadOnlyReason_);
    // Also when only the text as loaded moved: whether there are unsaved changes is read from both.
    emit quickEditTextChanged(quickEditText_);
}

void Editing::editQuickEditText(std::string text) { setQuickEditText(std::move(text)); }

void Editing::startSavingQuickEdit() { setQuickEditSaving(true); }

void Editing::stopSavingQuickEdit() { setQuickEditSaving(false); }

void Editing::clearQuickEdit() {
    // The object goes first, so `hasUnsavedQuickEditChanges` is false for a listener of any signal
    // sent from here on, even while the two texts differ.
    setQuickEditObject(std::nullopt);
    quickEditOriginalText_.clear();
    setQuickEditText(std::string());
    setQuickEditLoadingObjectId(std::nullopt);
    quickEditEncoding_.reset();
    quickEditByteOrderMark_ = false;
    setQuickEditReadOnlyReason(std::nullopt);
    quickEditOriginalMetadata_.reset();
}

void Editing::startLoadingPreview() { setLoadingPreview(true); }

void Editing::stopLoadingPreview() { setLoadingPreview(false); }

// The pointer leads into the map and stays valid while other sessions come and go, but not after
// this one is removed.
const ExternalEditSession* Editing::externalEditSession(const std::string& id) const {
    const auto it = externalEditSessions_.find(id);
    return it == externalEditSessions_.end() ? nullptr : &it->second;
}

void Editing::addExternalEditSession(ExternalEditSession session) {
    // The key is copied out because the session, its own ID included, is moved into the map.
    std::string id = session.id;
    externalEditSessions_[std::move(id)] = std::move(session);
    emit externalEditSessionsChanged(externalEditSessions_);
}

void Editing::removeExternalEditSession(const std::string& id) {
    if (externalEditSessions_.erase(id) > 0)
        emit externalEditSessionsChanged(externalEditSessions_);
}

void Editing::removeExternalEditSessionsForTesting() {
    if (externalEditSessions_.empty())
        return;
    externalEditSessions_.clear();
    emit externalEditSessionsChanged(externalEditSessions_);
}

// Each connection holds its own copy of `look`. While the monitor runs, a different `look` passed
// in is ignored; stop the monitor first to replace it.
void Editing::startExternalEditMonitor(std::function<void()> look) {
    if (!externalEditWatcher_) {
        externalEditWatcher_ = new QFileSystemWatcher(this);
        connect(externalEditWatcher_, &QFileSystemWatcher::fileChanged, this, [look] { look(); });
        connect(externalEditWatcher_, &QFileSystemWatcher::directoryChanged, this, [look] { look(); });
    }
    // Needs the watcher made above, since it returns at once without one.
    watchExternalEditFiles();
    if (!externalEditMonitorTimer_) {
        externalEditMonitorTimer_ = new QTimer(this);
        externalEditMonitorTimer_->setInterval(1000);
        connect(externalEditMonitorTimer_, &QTimer::timeout, this, [look] { look(); });
        externalEditMonitorTimer_->start();
    }
}

// Clearing the pointers lets the next start build both objects afresh, and a null timer is what
// reports the monitor as not running.
void Editing::stopExternalEditMonitor() {
    delete externalEditMonitorTimer_;
    externalEditMonitorTimer_ = nullptr;
    delete externalEditWatcher_;
    externalEditWatcher_ = nullptr;
}

void Editing::watchExternalEditFiles() {
    if (!externalEditWatcher_)
        return;
    // An editor that saves by renaming a new file over the old one drops the file's watch: the folder's
    // watch sees the rename, and the file is watched again here.
    QStringList wanted;
    for (const auto& [id, session] : externalEditSessions_) {
        wanted << QString::fromStdString(session.localFile.string());
        wanted << QString::fromStdString(session.localFile.parent_path().string());
    }
    // Two copies in one folder list that folder twice.
    wanted.removeDuplicates();
    const QStringList watched = externalEditWatcher_->files() + externalEditWatcher_->directories();
    QStringList missing;
    // A path that doesn't exist yet is passed over and picked up by a later call, once it is
    // there.
    for (const QString& path : wanted)
        if (!watched.contains(path) && QFileInfo::exists(path))
            missing << path;
    if (!missing.isEmpty())
        externalEditWatcher_->addPaths(missing);
    // Paths left from sessions that are gone. If x.txt and y.txt in folder a are wanted while a,
    // x.txt and folder b are watched, y.txt is added and b is dropped.
    QStringList gone;
    for (const QString& path : watched)
        if (!wanted.contains(path))
            gone << path;
    if (!gone.isEmpty())
        externalEditWatcher_->removePaths(gone);
}

// Clears a repeat request left from an earlier look, so that it can't cause an extra pass in this
// one.
void Editing::startPollingExternalEdits() {
    isPollingExternalEdits_ = true;
    externalEditPollAgain_ = false;
}

bool Editing::isApplicationActive() const {
    if (applicationActiveCheck_)
        return applicationActiveCheck_();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// The signal passes the member, as the argument has been moved from by then. The other setters
// follow the same pattern.
void Editing::setQuickEditObject(std::optional<S3ObjectSummary> object) {
    if (object == quickEditObject_)
        return;
    quickEditObject_ = std::move(object);
    emit quickEditObjectChanged(quickEditObject_);
}

// The early return also ends an echo: a listener that answers the signal by setting the same text
// again goes no further.
void Editing::setQuickEditText(std::string text) {
    if (text == quickEditText_)
        return;
    quickEditText_ = std::move(text);
    emit quickEditTextChanged(quickEditText_);
}

void Editing::setQuickEditReadOnlyReason(std::optional<std::string> reason) {
    if (reason == quickEditReadOnlyReason_)
        return;
    quickEditReadOnlyReason_ = std::move(reason);
    emit quickEditReadOnlyReasonChanged(quickEditReadOnlyReason_);
}

void Editing::setQuickEditLoadingObjectId(std::optional<std::string> key) {
    if (key == quickEditLoadingObjectId_)
        return;
    quickEditLoadingObjectId_ = std::move(key);
    emit quickEditLoadingChanged(quickEditLoadingObjectId_);
}

// A flag, not a count: two starts followed by one stop leave it false.
void Editing::setQuickEditSaving(bool saving) {
    if (saving == isQuickEditSaving_)
        return;
    isQuickEditSaving_ = saving;
    emit quickEditSavingChanged(isQuickEditSaving_);
}

void Editing::setLoadingPreview(bool loading) {
    if (loading == isLoadingPreview_)
        return;
    isLoadingPreview_ = loading;
    emit previewLoadingChanged(isLoadingPreview_);
}

} // namespace ferrowyn
