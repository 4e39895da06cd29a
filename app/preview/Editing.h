#pragma once

#include "app/model/S3ObjectMetadata.h"
#include "app/model/S3ObjectSummary.h"
#include "app/preview/ExternalEditSession.h"

#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

class QFileSystemWatcher;
class QTimer;

namespace ferrowyn {

// The sessions of external editing, by session ID (connection, bucket and key).
using ExternalEditSessions = std::map<std::string, ExternalEditSession>;

// A text loaded into the quick editor: the object as the server described it when its bytes were read,
// the text shown, how those bytes encode it, why it is shown read-only (none: editable), and what the
// stale check on save compares the server's answer against.
struct QuickEditDocument {
    S3ObjectSummary object;
    std::string text;
    std::optional<std::string> encoding; // the text codec's name
    bool byteOrderMark = false;
    std::optional<std::string> readOnlyReason;
    S3ObjectMetadata originalMetadata;
};

// The editing state of one browser session: the quick editor's object and text, the objects edited in
// other applications (their sessions and the monitor that watches their local copies), and whether the
// preview pane is loading a copy. The view model's editing flows change it through its methods; views
// read it through the getters and follow its signals, each of which carries the new value. A flag or
// value signals only when it changes; loading a text and changing a session always signal. GUI thread only.
class Editing : public QObject {
    Q_OBJECT

public:
    explicit Editing(QObject* parent = nullptr);
    ~Editing() override;

    // Quick edit: the object in the editor (none while nothing is loaded), the text as loaded and as
    // edited, the key being loaded, whether a save runs, and how the loaded bytes decode.
    const std::optional<S3ObjectSummary>& quickEditObject() const { return quickEditObject_; }
    const std::string& quickEditOriginalText() const { return quickEditOriginalText_; }
    const std::string& quickEditText() const { return quickEditText_; }
    const std::optional<std::string>& quickEditLoadingObjectId() const { return quickEditLoadingObjectId_; }
    bool isQuickEditSaving() const { return isQuickEditSaving_; }
    // Why the loaded text is shown read-only (its bytes would not save back as they were); none when editable.
    const std::optional<std::string>& quickEditReadOnlyReason() const { return quickEditReadOnlyReason_; }
    const std::optional<std::string>& quickEditEncoding() const { return quickEditEncoding_; }
    // Whether the text carries a byte-order mark of its encoding on save.
    bool quickEditByteOrderMark() const { return quickEditByteOrderMark_; }
    const std::optional<S3ObjectMetadata>& quickEditOriginalMetadata() const { return quickEditOriginalMetadata_; }
    // An object is loaded and its text differs from the text as loaded.
    bool hasUnsavedQuickEditChanges() const;

    // The editor waits for the bytes of `key`; and stops waiting.
    void startLoadingQuickEdit(std::string key);
    void stopLoadingQuickEdit();
    // Puts a loaded text in the editor, as loaded and as edited.
    void loadQuickEdit(QuickEditDocument document);
    // The text as the user edited it.
    void editQuickEditText(std::string text);
    void startSavingQuickEdit();
    void stopSavingQuickEdit();
    // Empties the editor: no object, no text, nothing loading. A running save's flag stays.
    void clearQuickEdit();

    // The preview pane loads a copy of the object it shows.
    bool isLoadingPreview() const { return isLoadingPreview_; }
    void startLoadingPreview();
    void stopLoadingPreview();

    // External edit sessions.
    const ExternalEditSessions& externalEditSessions() const { return externalEditSessions_; }
    // The session with the ID; null when there is none.
    const ExternalEditSession* externalEditSession(const std::string& id) const;
    // Adds the session, or replaces the one with its ID.
    void addExternalEditSession(ExternalEditSession session);
    // Changes the session with the ID in place; false (and nothing called) when there is none.
    template <typename Change> bool changeExternalEditSession(const std::string& id, Change&& change) {
        const auto it = externalEditSessions_.find(id);
        if (it == externalEditSessions_.end())
            return false;
        std::forward<Change>(change)(it->second);
        emit externalEditSessionsChanged(externalEditSessions_);
        return true;
    }
    void removeExternalEditSession(const std::string& id);
    // Forgets every session at once; no user action does.
    void removeExternalEditSessionsForTesting();

    // The monitor of the local copies: a watcher of the copies and their folders (a change it sees brings
    // the next look forward) and a timer that calls `look` every second to catch what the watcher misses.
    // Starting a running monitor only brings its watched paths up to date.
    void startExternalEditMonitor(std::function<void()> look);
    void stopExternalEditMonitor();
    bool isExternalEditMonitorRunning() const { return externalEditMonitorTimer_ != nullptr; }
    // Watches each session's copy and its folder, and nothing else.
    void watchExternalEditFiles();

    // One look at the sessions at a time. `startPollingExternalEdits` begins a look; a look asked for
    // while one runs calls `pollExternalEditsAgain`, and the running look takes that request when it
    // has gone through the sessions (`takeExternalEditPollAgain`) and goes through them once more.
    bool isPollingExternalEdits() const { return isPollingExternalEdits_; }
    void startPollingExternalEdits();
    void pollExternalEditsAgain() { externalEditPollAgain_ = true; }
    bool takeExternalEditPollAgain() { return std::exchange(externalEditPollAgain_, false); }
    void stopPollingExternalEdits() { isPollingExternalEdits_ = false; }

    // Whether the application is the active one (the upload prompt waits until it is): the check set,
    // else the application's own state.
    bool isApplicationActive() const;
    void setApplicationActiveCheck(std::function<bool()> check) { applicationActiveCheck_ = std::move(check); }

signals:
    void quickEditObjectChanged(const std::optional<S3ObjectSummary>& object);
    void quickEditTextChanged(const std::string& text);
    void quickEditLoadingChanged(const std::optional<std::string>& loadingObjectId);
    void quickEditSavingChanged(bool saving);
    void quickEditReadOnlyReasonChanged(const std::optional<std::string>& reason);
    void previewLoadingChanged(bool loading);
    void externalEditSessionsChanged(const ferrowyn::ExternalEditSessions& sessions);

private:
    void setQuickEditObject(std::optional<S3ObjectSummary> object);
    void setQuickEditText(std::string text);
    void setQuickEditReadOnlyReason(std::optional<std::string> reason);
    void setQuickEditLoadingObjectId(std::optional<std::string> key);
    void setQuickEditSaving(bool saving);
    void setLoadingPreview(bool loading);

    std::optional<S3ObjectSummary> quickEditObject_;
    std::string quickEditOriginalText_;
    std::string quickEditText_;
    std::optional<std::string> quickEditLoadingObjectId_;
    bool isQuickEditSaving_ = false;
    std::optional<std::string> quickEditReadOnlyReason_;
    std::optional<std::string> quickEditEncoding_;
    bool quickEditByteOrderMark_ = false;
    std::optional<S3ObjectMetadata> quickEditOriginalMetadata_;
    bool isLoadingPreview_ = false;

    ExternalEditSessions externalEditSessions_;
    QFileSystemWatcher* externalEditWatcher_ = nullptr; // child; made with the monitor
    QTimer* externalEditMonitorTimer_ = nullptr;        // child; made with the monitor
    bool isPollingExternalEdits_ = false;
    bool externalEditPollAgain_ = false;
    std::function<bool()> applicationActiveCheck_;
};

} // namespace ferrowyn
