/*
 * Lets the user read and change a small text object of a bucket in an editor sheet and uploads the
 * result. Opening downloads the bytes together with their metadata, decodes them and hands a
 * document to editing_, which also holds the marks for a running load and a running save. Saving
 * compares the server's present metadata with the document's, encodes and uploads the text, then
 * brings the download copy, listings and caches up to date. Switching objects or closing first
 * passes through a shared prompt to save or discard. The coroutines may outlive the view model, so
 * they test a QPointer before touching it again after a wait.
 */
#include "app/browser/S3ViewModel.h"

#include "app/browser/EditStorageCalls.h"
#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"
#include "app/browser/PreviewDataFetch.h"
#include "app/preview/PreviewDecoding.h"
#include "app/preview/PreviewKind.h"
#include "app/services/ApplicationFolders.h"
#include "app/services/NotificationManager.h"
#include "app/transfers/PrivateCopies.h"
#include "app/transfers/SafeLocalPath.h"
#include "app/storage/PoolFuture.h"
#include "app/storage/ProcessPools.h"
#include "app/model/S3Error.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ferrowyn {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t quickEditLimit = 10485760; // 10 MB
// These lifetimes are in seconds. Seven days dates a listing held in memory; the year and the hour
// are passed on with rows stored for indexed buckets.
constexpr double sevenDays = 604800;
constexpr double oneYear = 31536000;
constexpr double oneHour = 3600;

// An error of the quick editor: its code and the text the user reads.
class QuickEditError : public std::runtime_error {
public:
    QuickEditError(int code, const std::string& text) : std::runtime_error(text), code(code) {}
    int code;
};

QuickEditError tooLarge() { return {1, "Edit supports files up to 10 MB."}; }
QuickEditError notText() { return {2, "Unable to decode the file content as text."}; }
QuickEditError notEncodable() { return {3, "Unable to encode the edited text for upload."}; }

// The editor's own errors already carry text for the user, so it is joined to the context: "Unable
// to open editor. Edit supports files up to 10 MB." Other exceptions get their wording from
// userFacingErrorMessage.
std::string messageOf(const std::exception& error, std::string_view context) {
    if (dynamic_cast<const QuickEditError*>(&error))
        return std::string(context) + " " + error.what();
    return S3ViewModel::userFacingErrorMessage(error, context);
}

// Rethrows the kept exception so that its real type is available again to the dynamic_cast in
// messageOf. The reference given to use is valid only during that call. The pointer must not be
// null, which callers ensure by testing it first; something thrown that is not a std::exception
// arrives as "Unknown error".
template <typename Use> void withException(const std::exception_ptr& failure, Use use) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        use(error);
    } catch (...) {
        const std::runtime_error unknown("Unknown error");
        use(unknown);
    }
}

// Builds metadata from a listed object when the server's own is not at hand. The ETag stays unset,
// so a later comparison with it rests on size and date alone.
S3ObjectMetadata substituteMetadata(const S3ObjectSummary& object) {
    S3ObjectMetadata metadata;
    metadata.size = object.size;
    metadata.lastModified = object.lastModified;
    metadata.storageClass = object.storageClass;
    return metadata;
}

// The object as the server now describes it; key and ETag stay as listed.
S3ObjectSummary refreshed(S3ObjectSummary object, const S3ObjectMetadata& metadata) {
    object.size = metadata.size;
    // The size is taken over in any case, but a missing date or storage class in the answer must
    // not wipe out the listed one.
    if (metadata.lastModified)
        object.lastModified = metadata.lastModified;
    if (metadata.storageClass)
        object.storageClass = metadata.storageClass;
    return object;
}

// The save's storage calls, off the GUI thread. Never destroyed, like the storage pool.
QThreadPool& quickEditPool() {
    static QThreadPool& pool = makeProcessPool(QThread::idealThreadCount());
    return pool;
}

} // namespace

// The size limit is inclusive: a text object of 10485760 bytes can be edited, one byte more
// cannot. The size tested here is the listed one, so openQuickEdit tests again with the size the
// server reports.
bool S3ViewModel::canQuickEdit(const S3ObjectSummary& object) const {
    return !object.key.ends_with('/') && previewKind(object) == PreviewKind::text && object.size <= quickEditLimit;
}

// True only when the edited object is the whole selection. An empty set, or the edited key
// together with a second one, counts as a different selection.
bool S3ViewModel::isQuickEditSelection(const std::set<std::string>& keys) const {
    const std::optional<S3ObjectSummary>& edited = editing_->quickEditObject();
    return edited && keys.size() == 1 && *keys.begin() == edited->key;
}

bool S3ViewModel::hasUnsavedQuickEditChanges() const { return editing_->hasUnsavedQuickEditChanges(); }

// Callers pass the default button first and Cancel last. Three buttons such as Save, Discard,
// Cancel mark index 1 as destructive; with two, such as Overwrite and Cancel, nothing is marked.
Alert S3ViewModel::editAlert(QString title, QString message, QStringList buttons) {
    Alert alert;
    alert.objectName = QStringLiteral("editAlert");
    alert.style = Alert::Style::warning;
    alert.title = std::move(title);
    alert.message = std::move(message);
    // The buttons between the default and Cancel give up what was typed or kept ("Discard").
    if (buttons.size() > 2)
        alert.destructiveButton = 1;
    alert.buttons = std::move(buttons);
    return alert;
}

QCoro::Task<int> S3ViewModel::askEditAlert(QString title, QString message, QStringList buttons) {
    // Worked out before the list is moved into the alert. With three buttons this is 2, and an
    // answer outside 0 to 2 also becomes 2, so callers see only indexes of real buttons.
    const int cancel = int(buttons.size()) - 1;
    auto asking = prompter().alert(editAlert(std::move(title), std::move(message), std::move(buttons)));
    const AlertAnswer answer = co_await std::move(asking);
    // Closed without a button: Cancel.
    co_return answer.button < 0 || answer.button > cancel ? cancel : answer.button;
}

// Opening

QCoro::Task<> S3ViewModel::openQuickEdit(S3ObjectSummary object) {
    if (!canQuickEdit(object))
        co_return;
    // A second request for the key being loaded would download it twice, and a new document during
    // a save would replace the one being uploaded.
    if (editing_->quickEditLoadingObjectId() == object.key || editing_->isQuickEditSaving())
        co_return;
    // The view model can be destroyed while this coroutine waits; the pointer then turns null. The
    // object is taken by value for a similar reason: a caller's reference might not last through
    // the waits.
    QPointer<S3ViewModel> self(this);
    auto confirming = confirmQuickEditSelectionChange({object.key});
    if (!co_await std::move(confirming) || !self)
        co_return;
    // The object is already in the editor, so only its sheet is shown again. Downloading here
    // would replace text the user has typed.
    if (editing_->quickEditObject() && editing_->quickEditObject()->key == object.key) {
        openQuickEditSheet(*editing_->quickEditObject());
        co_return;
    }
    // Taken after the prompt, because the user may have spent time there. The download uses this
    // service and bucket, and the scope later tells whether they are still the ones shown.
    const OperationScope scope = OperationScope::ofSelection(*this);
    const std::optional<S3BucketSummary> bucket = scope.bucket;
    if (!bucket)
        co_return;
    recordEvent("file.quick_edit_open", {{"size", object.size}});
    editing_->startLoadingQuickEdit(object.key);
    openQuickEditSheet(object);

    // The bytes and what the server says of them come from one answer: the stale check on save
    // compares against exactly the text shown.
    QFuture<std::pair<std::string, S3ObjectMetadata>> reading =
        runOnPool(quickEditPool(), [service = scope.service, key = object.key, name = bucket->name] {
            // Runs on a pool thread and therefore works on copies, not on the view model. A
            // missing service is thrown as an error so that it takes the same route as a failed
            // download.
            if (!service)
                throw S3Error::invalidResponse();
            return service->downloadObjectWithMetadata(key, name);
        });
    // The exception is kept and reported further down, after the checks on the view model and the
    // scope. A failed download for a bucket the user has left thus raises no notification.
    std::exception_ptr failure;
    std::string bytes;
    std::optional<S3ObjectMetadata> metadata;
    try {
        auto answer = co_await reading;
        bytes = std::move(answer.first);
        metadata = std::move(answer.second);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!scope.isShown(*this)) {
        // The browser moved to another bucket meanwhile: the text would be saved into the wrong one.
        if (editing_->quickEditLoadingObjectId() == object.key) {
            // Only the load that is still the current one may clean up. The sheet stays open if a
            // document is loaded, since it is then in use for that document.
            if (!editing_->quickEditObject())
                closeQuickEditSheet();
            editing_->stopLoadingQuickEdit();
        }
        co_return;
    }
    std::optional<DecodedText> decoded;
    std::optional<QString> readOnlyReason;
    S3ObjectSummary edited = metadata ? refreshed(object, *metadata) : object;
    if (!failure) {
        try {
            decoded = decodeTextWithEncoding(bytes);
            if (!decoded)
                throw notText();
            // Bytes that would not save back as they were open read-only: a save could only change what
            // the user never touched.
            readOnlyReason = textRoundTripProblem(bytes, *decoded);
            // The listing may be out of date: an object listed at 1 MB can have been replaced by
            // one of 20 MB before the download. The size from the server decides here.
            if (edited.size > quickEditLimit)
                throw tooLarge();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        withException(failure, [&](const std::exception& error) {
            recordError("file.quick_edit_open", &error);
            notificationManager_->error(QStringLiteral("Edit unavailable"),
                                        QString::fromStdString(messageOf(error, "Unable to open editor.")),
                                        NotificationManager::defaultId, 0);
        });
        closeQuickEditSheet();
        editing_->stopLoadingQuickEdit();
        co_return;
    }
    // A lone surrogate has no UTF-8 form: it shows as U+FFFD, never as a question mark the file lacks.
    QString shown = decoded->text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // A high surrogate followed by a low one is a valid pair and is stepped over as a whole.
        // For example, D83D DE00 stays, while D83D at the end of the text or before a letter is
        // replaced.
        if (shown[i].isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate())
            ++i;
        else if (shown[i].isSurrogate())
            shown[i] = QChar(QChar::ReplacementCharacter);
    }
    // Besides the text, the document keeps what a save needs: encoding and byte order mark to
    // write the same format again, and the original metadata to notice that the remote object
    // changed meanwhile.
    QuickEditDocument document;
    document.object = edited;
    document.text = shown.toStdString();
    document.encoding = decoded->encoding;
    document.byteOrderMark = decoded->byteOrderMark;
    document.readOnlyReason =
        readOnlyReason ? std::optional<std::string>(readOnlyReason->toStdString()) : std::nullopt;
    document.originalMetadata = metadata ? *metadata : substituteMetadata(edited);
    editing_->loadQuickEdit(std::move(document));
    selectedObject_ = edited;
    // The load is marked as finished only after the document is in place, so there is no moment in
    // between with neither a load nor a document.
    editing_->stopLoadingQuickEdit();
}

// Selection, prompts and closing

QCoro::Task<bool> S3ViewModel::confirmQuickEditSelectionChange(std::set<std::string> keys) {
    if (keys == selectedObjectIds_.get())
        co_return true;
    if (editing_->isQuickEditSaving()) {
        // The tree may already show the new choice. Putting back the current selection keeps it in
        // step with the object being saved.
        selectObjectInTree(selectedObjectIds_.get());
        co_return false;
    }
    if (isQuickEditSelection(keys) || !editing_->quickEditObject()) {
        selectObjectInTree(keys);
        co_return true;
    }
    // Without unsaved changes the prompt function closes the editor and asks nothing, so the event
    // is recorded only when the user will really see a question.
    if (hasUnsavedQuickEditChanges())
        recordEvent("file.quick_edit_selection_prompt");
    // Copied before the prompt, because the selection may change while it is open. If the user
    // cancels or the save fails, the tree returns to this state.
    const std::set<std::string> previous = selectedObjectIds_.get();
    QPointer<S3ViewModel> self(this);
    auto prompting = promptToSaveQuickEditChanges(QStringLiteral("Unsaved changes"),
                                                  QStringLiteral("Save changes before switching files?"),
                                                  QStringLiteral("Save & switch"));
    const bool proceed = co_await std::move(prompting);
    if (!self)
        co_return false;
    selectObjectInTree(proceed ? keys : previous);
    co_return proceed;
}

// True means the caller may go on: nothing was loaded, nothing was unsaved, the save succeeded or
// the text was discarded. False means the user cancelled, the save did not go through or the view
// model is gone.
QCoro::Task<bool> S3ViewModel::promptToSaveQuickEditChanges(QString title, QString message, QString saveTitle) {
    if (!editing_->quickEditObject())
        co_return true;
    if (!hasUnsavedQuickEditChanges()) {
        resetQuickEditState();
        co_return true;
    }
    QPointer<S3ViewModel> self(this);
    auto asking = askEditAlert(title, message, {saveTitle, QStringLiteral("Discard"), QStringLiteral("Cancel")});
    const int answer = co_await std::move(asking);
    if (!self)
        co_return false;
    // The indexes follow the button list above. The result of the save is passed on, so a failed
    // upload also stops the switch or close that led here.
    if (answer == 0) {
        auto saving = saveQuickEdit();
        co_return co_await std::move(saving);
    }
    if (answer == 1) {
        recordEvent("file.quick_edit_discard");
        resetQuickEditState();
        co_return true;
    }
    co_return false;
}

QCoro::Task<> S3ViewModel::requestCloseQuickEdit() {
    recordEvent("file.quick_edit_close");
    if (!editing_->quickEditObject()) {
        resetQuickEditState();
        co_return;
    }
    auto prompting = promptToSaveQuickEditChanges(QStringLiteral("Unsaved changes"),
                                                  QStringLiteral("Save changes before closing the editor?"),
                                                  QStringLiteral("Save & close"));
    // The result is not needed: on true the editor has already been closed along the way, and on
    // false it is meant to stay open.
    co_await std::move(prompting);
}

QCoro::Task<> S3ViewModel::openQuickEditInDefaultApp() {
    // A copy, because both the prompt and the reset below clear the document before the object is
    // needed again.
    const std::optional<S3ObjectSummary> edited = editing_->quickEditObject();
    if (!edited)
        co_return;
    recordEvent("file.quick_edit_open_default_app", {{"size", edited->size}});
    QPointer<S3ViewModel> self(this);
    if (hasUnsavedQuickEditChanges()) {
        auto prompting = promptToSaveQuickEditChanges(QStringLiteral("Unsaved changes"),
                                                      QStringLiteral("Save changes before opening in default app?"),
                                                      QStringLiteral("Save & open"));
        if (!co_await std::move(prompting) || !self)
            co_return;
    } else {
        resetQuickEditState();
    }
    S3ObjectSummary target = *edited;
    // A save just made changes size and date, so the listed entry is preferred to the copy taken
    // at the start.
    if (auto listed = objectSummaryForKey(edited->key))
        target = *listed;
    else if (selectedObject_.get())
        target = *selectedObject_.get();
    auto opening = openInExternalEditor(std::move(target));
    co_await std::move(opening);
}

void S3ViewModel::updateQuickEditText(std::string text) {
    if (editing_->quickEditReadOnlyReason())
        return;
    // The event marks the step from unchanged to changed. Typing ten characters into a fresh
    // document records it once, not ten times.
    const bool wasDirty = hasUnsavedQuickEditChanges();
    editing_->editQuickEditText(std::move(text));
    if (!wasDirty && hasUnsavedQuickEditChanges())
        recordEvent("file.quick_edit_change");
}

void S3ViewModel::openQuickEditSheet(const S3ObjectSummary& object) {
    if (isQuickEditSheetOpen_)
        return;
    // Set before the signal and the presentation, so that listeners find the sheet open and a
    // nested call returns at once.
    isQuickEditSheetOpen_ = true;
    emit previewChanged();
    present(QuickEditRequest{object});
}

void S3ViewModel::closeQuickEditSheet() {
    if (!isQuickEditSheetOpen_)
        return;
    isQuickEditSheetOpen_ = false;
    emit previewChanged();
    closePresentation(PresentationKind::quickEdit);
}

void S3ViewModel::setQuickEditSheetOpenForTesting(bool open) {
    if (!open) {
        closeQuickEditSheet();
        return;
    }
    // The loaded document comes first, then the object being loaded, of which only the key is
    // known. With neither, the sheet opens for an empty summary.
    S3ObjectSummary object;
    if (editing_->quickEditObject())
        object = *editing_->quickEditObject();
    else if (editing_->quickEditLoadingObjectId())
        object.key = *editing_->quickEditLoadingObjectId();
    openQuickEditSheet(object);
}

// Asks no question. Callers must have dealt with unsaved text before, by uploading it or letting
// the user discard it.
void S3ViewModel::resetQuickEditState() {
    closeQuickEditSheet();
    editing_->clearQuickEdit();
}

// Saving

QCoro::Task<bool> S3ViewModel::saveQuickEdit() {
    // Copies of object, bucket and connection are taken up front, since the selection can change
    // during the waits. The save then finishes for the place where it began.
    const std::optional<S3ObjectSummary> edited = editing_->quickEditObject();
    const std::optional<S3BucketSummary> bucket = selectedBucket_.get();
    const std::optional<DataSource> dataSource = currentDataSource_.get();
    if (!edited || !bucket || !dataSource)
        co_return false;
    if (isMoveBlockingBucket(bucket->name, dataSource->id)) {
        recordEvent("file.quick_edit_save_blocked");
        notificationManager_->warning(QStringLiteral("Wait for the move to finish"), std::nullopt,
                                      NotificationManager::defaultId, 4);
        co_return false;
    }
    // A read-only text is never written back, whatever the editor holds.
    if (editing_->quickEditReadOnlyReason())
        co_return false;
    // Nothing to save counts as success, so a caller waiting to close or switch can proceed.
    if (!hasUnsavedQuickEditChanges())
        co_return true;
    if (editing_->isQuickEditSaving())
        co_return false;
    recordEvent("file.quick_edit_save");
    // While this mark is set, opening, a further save and a change of selection are refused. Each
    // later exit with a living view model must therefore call stopSavingQuickEdit, or the editor
    // stays blocked.
    editing_->startSavingQuickEdit();
    QPointer<S3ViewModel> self(this);
    // The service of the connection the text came from, kept for the whole save.
    const std::shared_ptr<S3Service> service =
        backgroundActor_ ? backgroundActor_->currentService() : nullptr;
    // Used before and after the upload. It holds only copies and does not touch the view model, so
    // the second call is possible even if that has been destroyed meanwhile.
    const auto head = [service, key = edited->key, name = bucket->name] {
        return objectMetadataOnPool(quickEditPool(), service, key, name);
    };

    std::optional<S3ObjectMetadata> current;
    try {
        QFuture<S3ObjectMetadata> asking = head();
        current = co_await std::move(asking);
    } catch (...) {
        // A state that cannot be read is no known change: the save goes ahead.
    }
    if (!self)
        co_return false;
    // The user is asked only if the server's state was read and differs from the one recorded on
    // opening. Declining ends the save and leaves the text in the editor.
    if (current && isRemoteObjectChanged(*current, editing_->quickEditOriginalMetadata())) {
        auto confirming = confirmOverwriteRemoteChange();
        const bool overwrite = co_await std::move(confirming);
        if (!self)
            co_return false;
        if (!overwrite) {
            editing_->stopSavingQuickEdit();
            co_return false;
        }
        recordEvent("file.quick_edit_stale_confirm");
    }

    std::exception_ptr failure;
    try {
        // The text as it is now; typing during the upload stays in the editor only.
        const std::optional<std::string> bytes =
            encodeText(QString::fromStdString(editing_->quickEditText()),
                       editing_->quickEditEncoding().value_or("UTF-8"), editing_->quickEditByteOrderMark());
        // Text that the document's encoding cannot express ends here, before anything has been
        // sent.
        if (!bytes)
            throw notEncodable();
        // The bytes are copied into the task because they are needed again afterwards for the size
        // and the download copy.
        QFuture<void> uploading =
            runOnPool<void>(quickEditPool(), [service, data = *bytes, key = edited->key, name = bucket->name] {
                if (!service)
                    throw S3Error::invalidResponse();
                service->uploadFile(data, key, name, std::nullopt);
            });
        co_await std::move(uploading);
        // Asks for the object's new ETag, date and size, which the upload does not return here. By
        // now the upload has succeeded, so a failure of this request must not turn the save into
        // an error.
        S3ObjectMetadata after;
        try {
            QFuture<S3ObjectMetadata> asking = head();
            after = co_await std::move(asking);
        } catch (...) {
            // The size is that of the bytes sent and the date comes from the local clock. Without
            // an ETag, the download copy is noted without one.
            after = substituteMetadata(*edited);
            after.size = std::int64_t(bytes->size());
            after.lastModified = Clock::now();
        }
        if (!self)
            co_return false;
        const S3ObjectSummary updated = refreshed(*edited, after);
        // Connection and bucket are named explicitly, because the ones on show may have changed
        // during the upload.
        writeDownloadCacheCopy(updated, *bytes, dataSource->id, bucket->name, after);
        auto applying = applyUpdatedObject(updated, *bucket, *dataSource);
        co_await std::move(applying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        withException(failure, [&](const std::exception& error) {
            recordError("file.quick_edit_save", &error);
            notificationManager_->error(QStringLiteral("Save failed"),
                                        QString::fromStdString(messageOf(error, "Unable to save changes.")),
                                        NotificationManager::defaultId, 0);
        });
        // The document and its sheet are left as they are, so the user can try again with the same
        // text.
        editing_->stopSavingQuickEdit();
        co_return false;
    }
    notificationManager_->success(QStringLiteral("Changes uploaded"), std::nullopt, std::nullopt,
                                  NotificationManager::defaultId, 3);
    // The save mark is cleared last: a call made while the sheet closes cannot start another save.
    resetQuickEditState();
    editing_->stopSavingQuickEdit();
    co_return true;
}

// Makes ETags comparable whether or not they come in quotes: "9b2c" with quotes and 9b2c without
// give the same result. Quotes go first, then blanks inside them. An ETag of just two quotes
// becomes an empty string, which still counts as present, unlike a missing one.
std::optional<std::string> S3ViewModel::normalizedETag(const std::optional<std::string>& eTag) {
    if (!eTag)
        return std::nullopt;
    std::string_view text(*eTag);
    while (!text.empty() && text.front() == '"')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '"')
        text.remove_suffix(1);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Without a recorded state there is nothing to compare, so the answer is no change. Different
// ETags settle the matter at once, but equal or missing ones do not: size and date are still
// compared.
bool S3ViewModel::isRemoteObjectChanged(const S3ObjectMetadata& current, const std::optional<S3ObjectMetadata>& recorded) {
    if (!recorded)
        return false;
    const auto now = normalizedETag(current.eTag);
    const auto then = normalizedETag(recorded->eTag);
    if (now && then && *now != *then)
        return true;
    if (current.size != recorded->size)
        return true;
    // The earlier time is subtracted from the later, so the direction does not matter. Dates 400
    // ms apart count as the same, as do exactly 500 ms; 600 ms is a change.
    if (current.lastModified && recorded->lastModified) {
        const auto difference = current.lastModified > recorded->lastModified
                                    ? *current.lastModified - *recorded->lastModified
                                    : *recorded->lastModified - *current.lastModified;
        return difference > std::chrono::milliseconds(500);
    }
    // Reached when at least one date is missing. A date on one side only is a change, none on
    // either side is not.
    return current.lastModified.has_value() != recorded->lastModified.has_value();
}

QCoro::Task<bool> S3ViewModel::confirmOverwriteRemoteChange() {
    recordEvent("file.quick_edit_stale_prompt");
    auto asking = askEditAlert(QStringLiteral("File changed remotely"),
                               QStringLiteral("The remote file has changed since you opened it. Overwrite it with "
                                              "your current changes?"),
                               {QStringLiteral("Overwrite"), QStringLiteral("Cancel")});
    // Index 0 is Overwrite. Closing the alert without a button yields Cancel, so the remote object
    // is overwritten only on an explicit choice.
    co_return co_await std::move(asking) == 0;
}

void S3ViewModel::writeDownloadCacheCopy(const S3ObjectSummary& object, const std::string& bytes) {
    const std::optional<DataSource>& connection = currentDataSource_.get();
    const std::optional<S3BucketSummary>& bucket = selectedBucket_.get();
    // With a connection and a bucket selected, the copy goes to their folder through the overload
    // below, without an ETag. Otherwise it is written to the general path and not noted.
    if (connection && bucket)
        return writeDownloadCacheCopy(object, bytes, connection->id, bucket->name);
    const fs::path file = downloadCacheFileURL(object);
    makePrivateFolders(copyFolder(ApplicationFolders::downloadCacheFolderName), file.parent_path());
    writePrivateFile(file, bytes);
}

void S3ViewModel::writeDownloadCacheCopy(const S3ObjectSummary& object, const std::string& bytes,
                                         const core::Uuid& dataSourceId, const std::string& bucketName,
                                         const std::optional<S3ObjectMetadata>& metadata) {
    // Connection and bucket are part of the path, so the same key in two buckets gives two
    // separate files.
    const fs::path folder = localCacheURL(ApplicationFolders::downloadCacheFolderName) / dataSourceId.toString() /
                            bucketName;
    const fs::path file = safeLocalURL(folder, object.key);
    makePrivateFolders(copyFolder(ApplicationFolders::downloadCacheFolderName), file.parent_path());
    writePrivateFile(file, bytes);
    // Noted after the write, so that an exception while writing leaves no note of a new copy.
    rememberDownloadCacheCopy(file, metadata ? metadata->eTag : std::nullopt);
}

// Applying an updated object

QCoro::Task<> S3ViewModel::applyUpdatedObject(S3ObjectSummary object, S3BucketSummary bucket, DataSource dataSource) {
    auto applying = applyObjectUpdate({std::move(object)}, std::move(bucket), std::move(dataSource));
    co_await std::move(applying);
}

QCoro::Task<> S3ViewModel::applyObjectUpdate(std::vector<S3ObjectSummary> updated, S3BucketSummary bucket,
                                             DataSource dataSource) {
    // Replaces the first entry with the same key and reports whether there was one. Objects not in
    // the list are not added, so its length and order stay the same.
    const auto replaceIn = [&](std::vector<S3ObjectSummary>& list) {
        bool changed = false;
        for (const S3ObjectSummary& object : updated) {
            const auto it = std::find_if(list.begin(), list.end(),
                                         [&](const S3ObjectSummary& listed) { return listed.key == object.key; });
            if (it != list.end()) {
                *it = object;
                changed = true;
            }
        }
        return changed;
    };
    // A listing of the bucket asked for before the change may still answer with the old state.
    for (const S3ObjectSummary& object : updated)
        noteLocalChange(bucket.name, dataSource.id, object);
    const std::string cacheKey = bucketCacheKey(dataSource.id, bucket.name);
    const bool indexed = isLargeBucketIndexed(bucket.name, dataSource.id);
    // The listing, selection and preview on show belong to the bucket shown; an object of another bucket
    // goes only into that bucket's own caches.
    const bool shown = currentDataSource_.get() && currentDataSource_.get()->id == dataSource.id &&
                       isStillSelected(bucket.name, dataSource.id);
    if (shown) {
        objects_.modify([&](ObjectList& listing) { replaceIn(listing.edit()); });
        // The page is edited as a copy and shown again only if a row was replaced. The total count
        // can be kept because no rows are added or removed.
        std::vector<S3ObjectSummary> paged = largeBuckets_->pagedObjects();
        if (replaceIn(paged))
            largeBuckets_->showPage(std::move(paged), largeBuckets_->totalCount());
        for (const S3ObjectSummary& object : updated) {
            if (selectedObject_.get() && selectedObject_.get()->key == object.key)
                selectedObject_ = object;
            if (previewObject_.get() && previewObject_.get()->key == object.key)
                previewObject_ = object;
        }
        cachedObjectsById_.clear(); // rebuilt from the listing on the next look-up
    }
    if (!indexed) {
        // A bucket that is not indexed has its listing in memory. If shown, the listing edited
        // above is stored; if only cached, the cached one is edited in place.
        const TimePoint now = listingNow();
        if (shown) {
            objectCache_[cacheKey] = objects_.get();
        } else if (const auto it = objectCache_.find(cacheKey); it != objectCache_.end()) {
            replaceIn(it->second.edit());
        } else {
            // Nothing of that bucket is held in memory: its stored listing is from before the change.
            forgetStoredListing(bucket.name, dataSource.id);
            co_return;
        }
        // The changed listing counts as fresh from now and expires 604800 seconds later. This must
        // be set before the cache is persisted below.
        objectCacheMetadata_[cacheKey] = CacheMetadata{
            now, now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sevenDays)),
            dataSource.id};
        persistObjectCache(bucket.name, dataSource.id);
        if (shown) {
            updateBucketMetricsFromObjects(objects_.get(), bucket.name, dataSource.id);
            rebuildFileTree();
        } else {
            updateBucketMetricsFromObjects(objectCache_[cacheKey], bucket.name, dataSource.id);
        }
        co_return;
    }
    // Indexed buckets keep their rows in the object repository instead. Rows of a large bucket are
    // given a year, those of other buckets an hour.
    const double lifetime = isLargeBucket(bucket.name, dataSource.id) ? oneYear : oneHour;
    QPointer<S3ViewModel> self(this);
    try {
        QFuture<void> upserting = cacheData().objectRepository().upsertObjects(updated, bucket.name, dataSource.id, lifetime);
        co_await std::move(upserting);
    } catch (...) {
        // The next listing brings the row.
    }
    // The selection is checked anew, since the user may have moved on during the write and the
    // earlier value of shown may no longer hold. The page is reloaded even if the write failed.
    if (self && isStillSelected(bucket.name, dataSource.id)) {
        auto reloading = reloadDatabasePage();
        co_await std::move(reloading);
    }
}

} // namespace ferrowyn
