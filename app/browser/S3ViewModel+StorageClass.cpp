// Storage classes and archive restore of the browser: the sheets' targets, refused reads of archived
// objects, single and bulk restores and class changes, and the one-line text of a storage failure.

#include "app/browser/S3ViewModel.h"
#include "app/jobs/OperationScope.h"

#include "app/services/NotificationManager.h"
#include "app/services/ProductAnalytics.h"
#include "app/storage/PoolFuture.h"
#include "app/storage/S3Service.h"
#include "core/ByteSizes.h"
#include "core/Cancellation.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cctype>
#include <set>

namespace ferrowyn {

namespace {

using core::isCancellation;

using Case = ArchiveRestoreState::Case;

// The filters, skip rules and alerts below all derive an object's state here, from its class,
// restore flag and expiry, so that they agree on what counts as archived.
ArchiveRestoreState stateOf(const S3ObjectSummary& object) {
    return archiveRestoreState(object.storageClass, object.restoreInProgress, object.restoreExpiryDate,
                               std::nullopt);
}

// Classes are compared in this form, never as the raw text, and a missing class is passed on as
// missing for the capabilities code to name.
std::string normalized(const std::optional<std::string>& storageClass) {
    return StorageCapabilities::normalizedStorageClassID(storageClass);
}

// The reason a report gives for a file changed without all it had.
constexpr std::string_view changedButText = "Changed, but ";

// Only exactly one is singular: 0 gives "0 files", 1 gives "1 file", 2 gives "2 files".
std::string filesText(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

std::string trimmed(std::string_view text) {
    // The cast is needed because std::isspace is undefined for negative values, which a plain char
    // can hold for bytes of non-ASCII text.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // Only the view shrinks until the copy at the end. Both loops test for empty first, so a text
    // of blanks ends as an empty string.
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The tag of an error without a kind of its own: the HTTP status of the server's answer it came from,
// else `fallback`. Digits in its message are never read as a status.
std::string answerTag(std::optional<int> status, std::string_view fallback) {
    // A status of 403 gives "[403]" whatever the fallback is; without a status, the fallback
    // "AUTH" gives "[AUTH]".
    return "[" + (status ? std::to_string(*status) : std::string(fallback)) + "]";
}

// Turns a service error into one line, the message followed by a bracketed tag for its kind. The
// optional status is what an outer error already knew when this function calls itself for a
// wrapped one.
std::string taggedText(const S3ServiceError& error, std::optional<int> status = std::nullopt) {
    // The outermost status wins: an inner error is asked for its own only when the errors around
    // it had none.
    if (!status)
        status = error.responseStatus();
    std::string message;
    std::string tag;
    switch (error.kind()) {
    // An archived object's error is returned as its own description, without trimming and without
    // a tag.
    case S3ServiceError::Kind::objectArchived:
        return error.errorDescription();
    case S3ServiceError::Kind::wrapped:
        // A wrapper has no text of its own here. The inner error gives message and tag, while the
        // status found so far goes down with it, so an authentication error inside can still show
        // the server's status.
        return taggedText(*std::get<S3ServiceError::Wrapped>(error.value()).inner, status);
    case S3ServiceError::Kind::invalidResponse:
        message = std::get<S3ServiceError::InvalidResponse>(error.value()).message;
        tag = "[INVALID_RESPONSE]";
        break;
    case S3ServiceError::Kind::httpError: {
        const auto& http = std::get<S3ServiceError::HttpError>(error.value());
        // A server answer without a message still needs words: an empty message with status 503
        // becomes "HTTP error 503 [HTTP 503]".
        message = http.message.empty() ? "HTTP error " + std::to_string(http.statusCode) : http.message;
        tag = "[HTTP " + std::to_string(http.statusCode) + "]";
        break;
    }
    case S3ServiceError::Kind::parsingError:
        message = std::get<S3ServiceError::ParsingError>(error.value()).message;
        tag = "[PARSING]";
        break;
    case S3ServiceError::Kind::networkError:
        message = std::get<S3ServiceError::NetworkError>(error.value()).message;
        tag = "[NETWORK]";
        break;
    case S3ServiceError::Kind::authenticationError:
        message = std::get<S3ServiceError::AuthenticationError>(error.value()).message;
        tag = answerTag(status, "AUTH");
        break;
    case S3ServiceError::Kind::unknownError:
        message = std::get<S3ServiceError::UnknownError>(error.value()).message;
        tag = answerTag(status, "UNKNOWN");
        break;
    case S3ServiceError::Kind::validationError:
        message = std::get<S3ServiceError::ValidationError>(error.value()).message;
        tag = "[VALIDATION]";
        break;
    }
    message = trimmed(message);
    // A message that was blank leaves the tag as the whole text, so the result is not empty for
    // these kinds.
    if (message.empty())
        return tag;
    // A message that already holds its tag is left as it is, so text that has been tagged before
    // does not get the tag twice.
    if (message.find(tag) != std::string::npos)
        return message;
    return message + " " + tag;
}

// Sets the state a just-accepted restore leaves, without asking the server again. The old expiry
// is cleared because it would describe an earlier restored copy.
S3ObjectSummary markedRestoring(S3ObjectSummary object) {
    object.restoreInProgress = true;
    object.restoreExpiryDate.reset();
    return object;
}

// The summary with what a metadata read told; key, size and modification time stay.
S3ObjectSummary updatedWith(S3ObjectSummary object, const S3ObjectMetadata& metadata) {
    // A field the server did not report leaves the listed value in place; absence is not read as a
    // change.
    if (metadata.storageClass)
        object.storageClass = metadata.storageClass;
    if (metadata.eTag)
        object.eTag = metadata.eTag;
    // The expiry is cleared before the state is looked at, so only a restored object carries one
    // and a lapsed date cannot survive a refresh.
    object.restoreExpiryDate.reset();
    switch (metadata.restore.kind()) {
    case Case::restored:
        object.restoreInProgress = false;
        object.restoreExpiryDate = metadata.restore.until();
        break;
    case Case::restoring:
        object.restoreInProgress = true;
        break;
    // Objects that are archived or were never archived get an unset flag rather than false. False
    // is kept for a finished restore, and the two compare as different summaries.
    default:
        object.restoreInProgress.reset();
        break;
    }
    return object;
}

// Used after a class change, where the server's modification time counts as well; updatedWith
// alone leaves the listed time standing.
S3ObjectSummary changedSummary(const S3ObjectSummary& object, const S3ObjectMetadata& metadata) {
    S3ObjectSummary changed = updatedWith(object, metadata);
    if (metadata.lastModified)
        changed.lastModified = metadata.lastModified;
    return changed;
}

// S3 takes no day count when restoring from Intelligent-Tiering, since the object moves back to an
// access tier instead of getting a temporary copy. Seven days asked for such an object become no
// value; for another class they stay seven.
std::optional<int> restoreDays(const S3ObjectSummary& object, std::optional<int> days) {
    return normalized(object.storageClass) == "INTELLIGENT_TIERING" ? std::nullopt : days;
}

// A stop that cut a request off may have come after the server acted: what it holds then decides
// whether the object counts as done. Gives the object as done, or rethrows the stop.
S3ObjectSummary settledAfterStop(const S3ObjectSummary& object, S3StorageClassStore& store,
                                 const std::string& bucket,
                                 const std::function<std::optional<S3ObjectSummary>(const S3ObjectMetadata&)>& done) {
    // Stays empty unless the metadata was read and the caller's test found the work done. Both a
    // failed read and a negative test therefore end in the cancellation thrown below.
    std::optional<S3ObjectSummary> settled;
    try {
        // The metadata read belongs to S3Service and not to the store interface, so with another
        // kind of store nothing can be checked and the stop stands. The read is given no stop
        // token, because the one at hand has already been stopped.
        if (auto* service = dynamic_cast<S3Service*>(&store))
            settled = done(service->getObjectMetadata(object.key, bucket));
    } catch (const std::exception&) {
        // Unknown: counted as not done, as the stop says.
    }
    if (!settled)
        throw core::CancellationError();
    return *settled;
}

std::int64_t totalSize(const std::vector<S3ObjectSummary>& objects) {
    std::int64_t total = 0;
    for (const S3ObjectSummary& object : objects)
        total = core::addSizes(total, object.size);
    return total;
}

} // namespace

// Errors.

std::string S3ViewModel::taggedErrorText(const std::exception& error) {
    // Service errors keep their kind and status. Other exceptions are first translated by the
    // service's friendlyErrorMessage and then go through the same tagging, so both read alike.
    if (const auto* service = dynamic_cast<const S3ServiceError*>(&error))
        return taggedText(*service);
    return taggedText(S3Service::friendlyErrorMessage(error));
}

// Puts the caller's context before the tagged text with one space between, and leaves the space
// out when either side is empty. "Unable to restore this file." with "Denied [HTTP 403]" gives
// "Unable to restore this file. Denied [HTTP 403]"; batches pass an empty context to get the error
// alone.
std::string S3ViewModel::userFacingErrorMessage(const std::exception& error, std::string_view context) {
    const std::string text = taggedErrorText(error);
    const std::string head = trimmed(context);
    if (head.empty())
        return text;
    if (text.empty())
        return head;
    return head + " " + text;
}

// Queries.

std::vector<S3ObjectSummary> S3ViewModel::fileObjects(const std::vector<S3ObjectSummary>& objects) {
    // Keys that end in a slash stand for folders and are left out, since restores and class
    // changes work on files. The order of the rest is kept.
    std::vector<S3ObjectSummary> files;
    std::copy_if(objects.begin(), objects.end(), std::back_inserter(files),
                 [](const S3ObjectSummary& object) { return !object.key.ends_with('/'); });
    return files;
}

std::vector<S3ObjectSummary> S3ViewModel::archivedObjects(const std::vector<S3ObjectSummary>& objects) const {
    std::vector<S3ObjectSummary> archived;
    // fileObjects returns a fresh list that lives as long as the loop, so its elements can be
    // moved out without touching the caller's objects. Objects already being restored are not
    // included.
    for (S3ObjectSummary& object : fileObjects(objects))
        if (stateOf(object).kind() == Case::archived)
            archived.push_back(std::move(object));
    return archived;
}

// With a single class there is nothing to change to, so at least two are needed.
bool S3ViewModel::canChangeStorageClass() const {
    return storageCapabilities().storageClasses.size() > 1;
}

// The service keeps ownership. The pointer is null without a service and must not be held past a
// change of connection.
S3StorageClassStore* S3ViewModel::storageClassStore() const {
    return s3Service_.get();
}

StorageClassPresentation S3ViewModel::storageClassPresentationFor(const S3ObjectSummary& object) const {
    return storageClassPresentation(object, currentProvider());
}

bool S3ViewModel::isArchivedOrRestoring(const S3ObjectSummary& object) {
    // The namespace is spelled out because the member has the same name and hides the free
    // function; without it this would call itself forever.
    return ferrowyn::isArchivedOrRestoring(object);
}

// Sheets and reports.

void S3ViewModel::openRestoreSheet(const std::vector<S3ObjectSummary>& objects, const std::string& source) {
    // Folders are dropped first, and a selection of folders alone opens no sheet and records no
    // event.
    std::vector<S3ObjectSummary> files = fileObjects(objects);
    if (files.empty())
        return;
    // The event names the class of the first file only, even when the selection mixes classes; the
    // empty check above makes front() valid.
    recordEvent("object.restore_archive_sheet_open",
                {{"source", source},
                 {"item_count", static_cast<std::int64_t>(files.size())},
                 {"storage_class", normalized(files.front().storageClass)}});
    // The restore sheet can follow the archived-file alert or a refused class change, so whichever
    // of the two is open is closed before the new sheet is presented.
    closePresentation(PresentationKind::archivedFileAlert);
    closePresentation(PresentationKind::storageClassSheet);
    // Each opening gets a new identifier, so two openings for the same files are still distinct
    // targets.
    present(RestoreSheetRequest{StorageClassTarget{core::Uuid::random(), std::move(files)}});
}

void S3ViewModel::openChangeStorageClassSheet(const std::vector<S3ObjectSummary>& objects) {
    std::vector<S3ObjectSummary> files = fileObjects(objects);
    if (files.empty())
        return;
    // True as soon as one file is archived or still being restored, though the other files may be
    // ready for a change.
    const bool anyArchived = std::any_of(files.begin(), files.end(), &S3ViewModel::isArchivedOrRestoring);
    recordEvent("storage_class.change_sheet_open", {{"item_count", static_cast<std::int64_t>(files.size())},
                                                    {"storage_class", normalized(files.front().storageClass)},
                                                    {"is_archived", anyArchived}});
    present(StorageClassSheetRequest{StorageClassTarget{core::Uuid::random(), std::move(files)}});
}

// Only a cancel records this event; the confirm methods close the sheet themselves, so a confirmed
// restore is not counted as cancelled.
void S3ViewModel::cancelRestoreSheet() {
    recordEvent("object.restore_archive_cancel");
    closePresentation(PresentationKind::restoreSheet);
}

// As with the restore sheet, confirming a change does not pass through here.
void S3ViewModel::cancelChangeStorageClassSheet() {
    recordEvent("storage_class.change_cancel");
    closePresentation(PresentationKind::storageClassSheet);
}

// Reached both from the button of a finished batch's toast and directly for downloads that were
// skipped. The report is passed on whole, so it does not depend on the batch still existing.
void S3ViewModel::showStorageClassReport(const StorageClassBatchReport& report) {
    recordEvent("storage_class.report_show", {{"count", static_cast<std::int64_t>(report.entries.size())}});
    present(StorageClassReportRequest{report});
}

void S3ViewModel::dismissStorageClassReport() {
    closePresentation(PresentationKind::storageClassReport);
}

// Blocked reads.

QCoro::Task<bool> S3ViewModel::ensureNotArchived(S3ObjectSummary object, std::string action) {
    // An object listed as readable passes at once without a request. Should the listing be out of
    // date, the read itself is refused and blockIfArchivedError deals with it.
    if (!isArchivedOrRestoring(object))
        co_return true;
    // Taken before the await, so that what is on show afterwards can be compared with what was on
    // show when the read was asked for.
    const OperationScope scope = OperationScope::take(*this, selectedBucket_.get());
    QPointer<S3ViewModel> self(this);
    // The listing may be older than the restore: an object listed as restoring can be readable by
    // now, so the server is asked before the person is turned away.
    const S3ObjectSummary refreshed = co_await refreshedObject(object);
    // With the view model gone the answer is no, so the caller does not go on to read.
    if (!self)
        co_return false;
    // The answer is for the bucket that was on show. The caller reads from the bucket it took at its
    // start; after a switch no alert is shown over the bucket now on show, whose object of the same
    // key this is not.
    if (!scope.bucket || !scope.isShown(*this, scope.bucket->name))
        co_return !isArchivedOrRestoring(refreshed);
    if (isArchivedOrRestoring(refreshed)) {
        // The refreshed object is shown, not the listed one, so an archive whose restore has begun
        // since is described as being restored.
        showArchivedBlock(refreshed, action);
        co_return false;
    }
    co_return true;
}

// The second line of defence, for a read the server refused although the listing allowed it. True
// means the alert is up and the caller has nothing more to tell; false leaves the error to the
// caller.
bool S3ViewModel::blockIfArchivedError(const std::exception& error, const S3ObjectSummary& object,
                                       const std::string& action) {
    if (!isObjectArchivedError(error))
        return false;
    showArchivedBlock(object, action);
    return true;
}

void S3ViewModel::showArchivedBlock(const S3ObjectSummary& object, const std::string& action) {
    recordEvent("object.archived_blocked",
                {{"action", action}, {"storage_class", normalized(object.storageClass)}});
    const ArchivedFileBlock block{object, action};
    // The last value decides whether a restore is offered: the provider must support it, and the
    // object must not already be in the middle of one.
    present(ArchivedFileAlertRequest{object, action, archivedBlockMessage(block),
                                     storageCapabilities().archiveRestore &&
                                         stateOf(object).kind() != Case::restoring});
}

std::string S3ViewModel::archivedBlockMessage(const ArchivedFileBlock& block) const {
    const std::string id = normalized(block.object.storageClass);
    // The provider's own title for the class is preferred; the normalized identifier stands in
    // when the provider lists no such class.
    const auto option = StorageCapabilities::option(id, currentProvider());
    const std::string name = option ? option->title : id;
    if (stateOf(block.object).kind() == Case::restoring)
        return "This file is being restored from " + name + ". Try again when the restore finishes.";
    // The action is put into the sentence as a verb, so it must fit after "you": "download" gives
    // "Restore it before you download it."
    return "This file is in " + name + ". Restore it before you " + block.action + " it.";
}

void S3ViewModel::reportSkippedArchivedDownloads(const std::vector<S3ObjectSummary>& objects) {
    // No job is involved and the objects are not tested again: each one passed in becomes an
    // entry, so the caller must pass only archived ones.
    StorageClassBatchReport report;
    report.title = "Skipped archived files";
    report.message = "Restore these files before you download them.";
    for (const S3ObjectSummary& object : objects)
        report.entries.push_back({object, "Archived - restore first"});
    showStorageClassReport(report);
}

QCoro::Task<S3ObjectSummary> S3ViewModel::refreshedObject(S3ObjectSummary object) {
    // The answer belongs to the bucket that was asked, whatever is selected when it comes.
    const auto bucket = selectedBucket_.get();
    // Taken before the await together with the bucket, so the update goes to the pair that was
    // selected when the request was made.
    const auto connection = currentDataSource_.get();
    QPointer<S3ViewModel> self(this);
    const std::optional<S3ObjectMetadata> metadata = co_await fetchObjectMetadata(object);
    // A failed read gives the object back as it came. For ensureNotArchived this means that an
    // object listed as archived stays blocked.
    if (!metadata || !self)
        co_return object;
    S3ObjectSummary updated = updatedWith(object, *metadata);
    // An update is sent only when the server told something new. It is not awaited, since a QCoro
    // task starts running when it is called and the caller needs only the returned summary.
    if (updated != object && bucket && connection)
        applyObjectUpdate({updated}, *bucket, *connection);
    co_return updated;
}

QCoro::Task<> S3ViewModel::applyRefreshedObject(S3ObjectSummary object) {
    // Without both a bucket and a connection there is no place to file the object under, so
    // nothing is updated.
    const auto bucket = selectedBucket_.get();
    const auto connection = currentDataSource_.get();
    if (!bucket || !connection)
        co_return;
    applyObjectUpdate({object}, *bucket, *connection);
}

QCoro::Task<> S3ViewModel::refreshRestoringObjects() {
    // Providers without archive restore have no state to follow, so no requests are made.
    if (!storageCapabilities().archiveRestore)
        co_return;
    // The objects are those of the bucket on show now: each is read from that bucket and lands in its
    // listing and caches, whatever is opened meanwhile.
    const OperationScope scope = OperationScope::take(*this, selectedBucket_.get());
    if (!scope.service || !scope.bucket || !scope.connection)
        co_return;
    std::vector<S3ObjectSummary> restoring;
    std::set<std::string> seen;
    // Collects at most 20 restoring objects so that one refresh stays small. The key goes into the
    // set as the last test, so a key present in both lists is taken once, and a key rejected for
    // its state is not marked as seen.
    const auto take = [&](const std::vector<S3ObjectSummary>& list) {
        for (const S3ObjectSummary& object : list)
            if (restoring.size() < 20 && stateOf(object).kind() == Case::restoring &&
                seen.insert(object.key).second)
                restoring.push_back(object);
    };
    // The listing comes before the paged objects, so its objects get the places first when there
    // are more than 20.
    take(objects_.get());
    take(largeBuckets_->pagedObjects());
    QPointer<S3ViewModel> self(this);
    // Objects are read one after another, not all at once, so a switch of bucket is noticed before
    // the next request.
    for (const S3ObjectSummary& object : restoring) {
        // No more requests once another bucket or connection is on show.
        if (!self || !scope.isShown(*this, scope.bucket->name))
            co_return;
        std::optional<S3ObjectMetadata> metadata;
        try {
            // The lambda holds copies of the service, key and bucket name, so the pool thread does
            // not touch the view model or the list being walked.
            QFuture<S3ObjectMetadata> request =
                runOnPool(*QThreadPool::globalInstance(), [service = scope.service, key = object.key,
                                                           name = scope.bucket->name, cancel = lifetime_] {
                    return service->getObjectMetadata(key, name, cancel);
                });
            metadata = co_await std::move(request);
        } catch (const core::CancellationError&) {
            // A cancelled request ends the whole round, while another failure only skips its
            // object.
            co_return;
        } catch (const std::exception& error) {
            // The failure is recorded without a toast, because this refresh runs without the
            // person having asked for each object.
            if (self)
                self->recordError("object.metadata_fetch", &error);
        } catch (...) {
            if (self)
                self->recordError("object.metadata_fetch", nullptr);
        }
        if (!self)
            co_return;
        // Skips an object whose read failed, and also results for a connection that was removed
        // while the request ran.
        if (!metadata || !scope.connectionExists(*this))
            continue;
        const S3ObjectSummary updated = updatedWith(object, *metadata);
        // Most restores take hours, so an unchanged answer is common; skipping it avoids needless
        // work on the listing and caches.
        if (updated != object) {
            std::vector<S3ObjectSummary> changed{updated};
            // Here the update is awaited, so one object's result has landed before the next one is
            // requested.
            auto applying = applyObjectUpdate(std::move(changed), *scope.bucket, *scope.connection);
            co_await std::move(applying);
        }
    }
}

// Single restore and change.

QCoro::Task<bool> S3ViewModel::confirmRestore(S3ObjectSummary object, std::optional<int> days,
                                              ArchiveRestoreTier tier) {
    // Service, bucket and connection are copied before the await. The person may open something
    // else meanwhile, and the result must still go where the request went.
    const std::shared_ptr<S3Service> service = s3Service_;
    const auto bucket = selectedBucket_.get();
    const auto connection = currentDataSource_.get();
    if (!service || !bucket)
        co_return false;
    // Zero days in the event stands for no day count given; the request itself keeps the missing
    // value.
    recordEvent("object.restore_archive_confirm", {{"tier", std::string(tier.rawValue())},
                                                   {"days", static_cast<std::int64_t>(days.value_or(0))},
                                                   {"item_count", std::int64_t{1}},
                                                   {"storage_class", normalized(object.storageClass)}});
    // The day count is settled before the request, so the pool lambda needs only the final value.
    const std::optional<int> sent = restoreDays(object, days);
    QPointer<S3ViewModel> self(this);
    std::exception_ptr failure;
    try {
        // Made before the await: the request outlives any temporary of the await expression.
        QFuture<void> request =
            runOnPool(*QThreadPool::globalInstance(),
                      [service, key = object.key, name = bucket->name, sent, tier, cancel = lifetime_] {
                          service->restoreArchivedObject(key, name, sent, tier, cancel);
                      });
        co_await std::move(request);
    } catch (...) {
        // Kept for later, so that the check for a destroyed view model and for a cancellation
        // comes before any reporting.
        failure = std::current_exception();
    }
    // A cancellation is no failure: the caller gets false, but there is no toast and no recorded
    // error.
    if (!self || (failure && isCancellation(failure)))
        co_return false;
    if (!failure) {
        // The server's acceptance only means that the restore has begun, so the object is marked
        // as restoring here instead of being read again.
        if (connection)
            applyObjectUpdate({markedRestoring(object)}, *bucket, *connection);
        closePresentation(PresentationKind::restoreSheet);
        notificationManager_->success(QStringLiteral("Restore started"),
                                      QString::fromUtf8(tier.readyTimeDescription(object.storageClass)));
        co_return true;
    }
    // Rethrown to get back the typed error, which the recording and the message text need. The
    // sheet is closed only on success, so after a failure it is still there for another try.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        recordError("object.restore_archive_confirm", &error);
        notificationManager_->error(
            QStringLiteral("Restore failed"),
            QString::fromStdString(userFacingErrorMessage(error, "Unable to restore this file.")));
    }
    co_return false;
}

// The single-object change follows the same path as the single restore: copy the context, run on
// the pool, then apply or explain. It differs in using the metadata the server returns and in
// sending refused archives to the restore sheet.
QCoro::Task<bool> S3ViewModel::confirmStorageClassChange(S3ObjectSummary object, std::string storageClass) {
    const std::shared_ptr<S3Service> service = s3Service_;
    const auto bucket = selectedBucket_.get();
    const auto connection = currentDataSource_.get();
    if (!service || !bucket)
        co_return false;
    recordEvent("storage_class.change_confirm", {{"from", normalized(object.storageClass)},
                                                 {"to", storageClass},
                                                 {"item_count", std::int64_t{1}},
                                                 {"size_bucket", sizeBucket(object.size)}});
    QPointer<S3ViewModel> self(this);
    std::exception_ptr failure;
    // Declared outside the try block because the success path reads it after the block; it is
    // meaningful only when no failure was stored.
    S3ObjectMetadata metadata;
    try {
        QFuture<S3ObjectMetadata> request =
            runOnPool(*QThreadPool::globalInstance(),
                      [service, key = object.key, name = bucket->name, storageClass, cancel = lifetime_] {
                          return service->changeStorageClass(key, name, storageClass, cancel);
                      });
        metadata = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || (failure && isCancellation(failure)))
        co_return false;
    if (!failure) {
        // The change returns the object's new metadata, so the listing gets the new class, tag and
        // modification time without a second read.
        if (connection)
            applyObjectUpdate({changedSummary(object, metadata)}, *bucket, *connection);
        closePresentation(PresentationKind::storageClassSheet);
        const std::string id = normalized(storageClass);
        // The title is looked up after the await from the provider current by then; the identifier
        // is used when that provider does not list the class.
        const auto option = StorageCapabilities::option(id, currentProvider());
        const std::string now = "Now " + (option ? option->title : id);
        // The change is made, but the person must learn what the object lost with it; this one stays.
        if (metadata.notKept.empty())
            notificationManager_->success(QStringLiteral("Storage class changed"),
                                          QString::fromStdString(now));
        else
            notificationManager_->warning(
                QStringLiteral("Storage class changed"),
                QString::fromStdString(now + ", but " + joinedNotKept(metadata.notKept) + "."),
                NotificationManager::defaultId, 0);
        co_return true;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        recordError("storage_class.change_confirm", &error);
        // The object may have been archived since it was listed. Instead of a dead end, the person
        // gets the restore sheet for it, and opening that also closes the class sheet.
        if (isObjectArchivedError(error)) {
            openRestoreSheet({object}, "change_class");
        } else {
            notificationManager_->error(
                QStringLiteral("Couldn't change storage class"),
                QString::fromStdString(userFacingErrorMessage(error, "Unable to change the storage class.")));
        }
    }
    co_return false;
}

// Batches.

namespace {

// The kinds that runStorageClassBatch is started with. cancelStorageClassBatch uses this so that
// it cannot stop some other kind of job.
bool isStorageClassBatch(JobKind kind) {
    return kind == JobKind::storageClassChange || kind == JobKind::archiveRestore;
}

// What a batch that could not go on says, by kind.
QString batchFailureTitle(JobKind kind) {
    return kind == JobKind::archiveRestore ? QStringLiteral("Restore failed")
                                           : QStringLiteral("Couldn't change storage class");
}

} // namespace

// Asks about both kinds together. The confirm methods use the overload for one kind instead, as a
// restore and a class change may run side by side.
bool S3ViewModel::isStorageClassBatchRunning() const {
    return jobs_->isRunning({JobKind::storageClassChange, JobKind::archiveRestore});
}

bool S3ViewModel::isStorageClassBatchRunning(JobKind kind) const {
    return jobs_->isRunning({kind});
}

// Returns as soon as the batch is started; progress and result come as toasts. What makes it a
// restore is in the functions handed over: a rule that leaves objects out, the request for one
// object, and the text for the finished count.
void S3ViewModel::confirmRestore(const std::vector<S3ObjectSummary>& objects, std::optional<int> days,
                                 ArchiveRestoreTier tier) {
    // A second restore while one runs starts nothing; a class change may run beside it.
    if (isStorageClassBatchRunning(JobKind::archiveRestore))
        return;
    recordEvent("object.restore_archive_confirm",
                {{"tier", std::string(tier.rawValue())},
                 {"days", static_cast<std::int64_t>(days.value_or(0))},
                 {"item_count", static_cast<std::int64_t>(objects.size())}});
    // Closed before the batch begins, so the sheet does not cover the progress toast and cannot be
    // confirmed again.
    closePresentation(PresentationKind::restoreSheet);
    runStorageClassBatch(
        JobKind::archiveRestore, objects, "Restoring", "object.restore_archive_bulk",
        [](const S3ObjectSummary& object) -> std::optional<std::string> {
            // Returns a reason to skip or nothing to go ahead. Objects that were never archived
            // and restored ones can both be read already, and a restore in progress needs no
            // second request.
            switch (stateOf(object).kind()) {
            case Case::none:
            case Case::restored:
                return "Not archived";
            case Case::restoring:
                return "Restore in progress";
            case Case::archived:
                return std::nullopt;
            }
            return std::nullopt;
        },
        [days, tier](const S3ObjectSummary& object, S3StorageClassStore& store, const std::string& bucket,
                     const core::CancellationToken& cancel, std::vector<std::string>&) {
            try {
                // The day count is decided per object, so a mixed selection sends days for
                // archived classes and none for Intelligent-Tiering.
                store.restoreArchivedObject(object.key, bucket, restoreDays(object, days), tier, cancel);
            } catch (const core::CancellationError&) {
                return settledAfterStop(object, store, bucket,
                                        [&](const S3ObjectMetadata& held) -> std::optional<S3ObjectSummary> {
                                            // Still archived means the request did not take, so
                                            // the stop is rethrown. In another state the object
                                            // counts as done and takes the state the server
                                            // reported.
                                            if (held.restore.kind() == Case::archived)
                                                return std::nullopt;
                                            return updatedWith(object, held);
                                        });
            }
            // The normal way out: the server accepted the request, so the object is marked as
            // restoring without a read.
            return markedRestoring(object);
        },
        [](std::size_t n) { return "Restore started for " + filesText(n); });
}

void S3ViewModel::confirmStorageClassChange(const std::vector<S3ObjectSummary>& objects,
                                            const std::string& storageClass) {
    // A second change while one runs starts nothing; a restore may run beside it.
    if (isStorageClassBatchRunning(JobKind::storageClassChange))
        return;
    // The size bucket is that of all the objects together, including those the skip rule will
    // leave out later.
    recordEvent("storage_class.change_confirm", {{"to", storageClass},
                                                 {"item_count", static_cast<std::int64_t>(objects.size())},
                                                 {"size_bucket", sizeBucket(totalSize(objects))}});
    closePresentation(PresentationKind::storageClassSheet);
    // The normalized form is for comparing and for the title; the class as it was chosen is what
    // goes to the server.
    const std::string target = normalized(storageClass);
    const auto option = StorageCapabilities::option(target, currentProvider());
    const std::string name = option ? option->title : target;
    runStorageClassBatch(
        JobKind::storageClassChange, objects, "Changing class", "storage_class.change_bulk",
        [target](const S3ObjectSummary& object) -> std::optional<std::string> {
            // An object without a listed class is not taken to be in the target class, even if the
            // normalized form would match; it goes on to the request.
            if (object.storageClass && normalized(object.storageClass) == target)
                return "Already in this class";
            // Objects that were never archived and objects with a restored copy can be read, so
            // both go on to the change.
            switch (stateOf(object).kind()) {
            case Case::archived:
                return "Archived - restore first";
            case Case::restoring:
                return "Restore in progress";
            default:
                return std::nullopt;
            }
        },
        [storageClass, target](const S3ObjectSummary& object, S3StorageClassStore& store,
                               const std::string& bucket, const core::CancellationToken& cancel,
                               std::vector<std::string>& notKept) {
            try {
                // The list of what was not kept leaves through the reference parameter, because
                // the summary has no place for it; the batch turns it into a report entry.
                S3ObjectMetadata changed = store.changeStorageClass(object.key, bucket, storageClass, cancel);
                notKept = std::move(changed.notKept);
                return changedSummary(object, changed);
            } catch (const core::CancellationError&) {
                return settledAfterStop(object, store, bucket,
                                        [&](const S3ObjectMetadata& held) -> std::optional<S3ObjectSummary> {
                                            // After a stop, the class the server holds decides: if
                                            // it is the target the change was made and counts,
                                            // otherwise the stop stands.
                                            if (normalized(held.storageClass) != target)
                                                return std::nullopt;
                                            return changedSummary(object, held);
                                        });
            }
        },
        [name](std::size_t n) { return "Changed " + filesText(n) + " to " + name; });
}

void S3ViewModel::cancelStorageClassBatch(JobKind kind) {
    // With no job of this kind to find, the overload receives null and stops nothing.
    cancelStorageClassBatch(jobs_->find(kind));
}

// Takes null without harm, which matters because a progress toast can be clicked after its job has
// ended and its weak pointer has expired. The event records the click whether or not something was
// stopped.
void S3ViewModel::cancelStorageClassBatch(const std::shared_ptr<Job>& batch) {
    recordEvent("storage_class.batch_cancel");
    if (batch && isStorageClassBatch(batch->kind()))
        batch->stop();
}

// Runs one batch from start to final toast and returns its job at once, or null when there is no
// full scope or no job could be begun. Objects are handled in order, one request at a time;
// changes are gathered and applied together at the end, while skips, failures and losses are
// gathered for the report.
std::shared_ptr<Job> S3ViewModel::runStorageClassBatch(
    JobKind kind, std::vector<S3ObjectSummary> objects, std::string progressTitle, std::string failureEvent,
    std::function<std::optional<std::string>(const S3ObjectSummary&)> skipRule,
    StorageClassBatchOperation operation, std::function<std::string(std::size_t)> summary) {
    // The batch acts on the bucket on show now, through the service of its connection; its results land
    // in that bucket whatever is opened meanwhile.
    OperationScope scope = OperationScope::take(*this, selectedBucket_.get());
    if (!scope.service || !scope.bucket || !scope.connection)
        return nullptr;
    // Each batch's toasts have an identifier of their own: the report toast of an earlier batch stays
    // beside the progress of a later one.
    const QString noticeBase = QStringLiteral("storage-class-batch-") +
                               QString::fromStdString(core::Uuid::random().toString()).toUpper();
    std::shared_ptr<Job> job =
        jobs_->begin(kind, std::move(scope), QString::fromStdString(progressTitle), {}, noticeBase);
    if (!job)
        return nullptr;
    QPointer<S3ViewModel> weak(this);
    // Everything is passed as a parameter rather than captured: the lambda object is gone when
    // this statement ends, and a coroutine's captures go with it, whereas its parameters live in
    // its frame until it finishes.
    [](QPointer<S3ViewModel> weak, std::shared_ptr<Job> job, std::vector<S3ObjectSummary> objects,
       std::string progressTitle, std::string failureEvent,
       std::function<std::optional<std::string>(const S3ObjectSummary&)> skipRule,
       StorageClassBatchOperation operation,
       std::function<std::string(std::size_t)> summary) -> QCoro::Task<> {
        const OperationScope scope = job->scope();
        const core::CancellationToken stop = job->token();
        const std::shared_ptr<S3Service> service = scope.service;
        const S3BucketSummary bucket = *scope.bucket;
        const DataSource connection = *scope.connection;
        // Weak, so that the callback kept by the progress toast does not hold the job in memory.
        const std::weak_ptr<Job> batch = job;
        // Holds what is to be applied and counted, while the entries below hold what needs
        // explaining. An object that was changed but lost something appears in both.
        std::vector<S3ObjectSummary> changed;
        std::vector<StorageClassBatchReport::Entry> entries;
        // What the server refused, by object: the exceptions of the outcome.
        std::vector<JobFailedItem> refused;
        // The last refusal of a single object, which does not end the batch; the pointer below is
        // for a failure of the batch itself.
        std::exception_ptr lastError;
        std::exception_ptr broken;
        // Counts the objects that are settled, whether changed, skipped or refused. After the
        // loop, a value below the count means the batch was cut short.
        std::size_t index = 0;
        const std::size_t count = objects.size();
        try {
            // A stop is noticed here between two objects. During a request it is the token that
            // cuts the work off.
            while (index < count && !job->requestsStopped()) {
                // The reference stays valid across the await because the list lives in the
                // coroutine's frame and is not changed; the pool lambda still takes its own copy.
                const S3ObjectSummary& object = objects[index];
                // Progress tells what is finished while the toast names the file in hand: for the
                // third of 10 files this reports 2 of 10, the toast says "3/10", and its bar
                // stands at 0.2.
                job->report({static_cast<std::int64_t>(index), static_cast<std::int64_t>(count), object.key});
                // The progress toast names the file in hand among all; its Stop stops this batch only.
                weak->notificationManager_->progress(
                    QString::fromStdString(progressTitle + " " + std::to_string(index + 1) + "/" +
                                           std::to_string(count)),
                    std::nullopt, static_cast<double>(index) / static_cast<double>(count), false, {},
                    [weak, batch] {
                        if (weak)
                            weak->cancelStorageClassBatch(batch.lock());
                    },
                    job->noticeId(), 0);
                // A skipped object costs no request, but the index still moves on, so a batch with
                // skips can end as complete.
                if (std::optional<std::string> reason = skipRule(object)) {
                    entries.push_back({object, std::move(*reason)});
                    ++index;
                    continue;
                }
                std::exception_ptr failure;
                try {
                    // The operation runs on a pool thread with copies and its own list for losses,
                    // and must not touch the view model. The captured service stays alive even if
                    // the connection is closed meanwhile.
                    QFuture<std::pair<S3ObjectSummary, std::vector<std::string>>> request =
                        runOnPool(*QThreadPool::globalInstance(), [service, operation, object,
                                                                   name = bucket.name, stop] {
                            std::vector<std::string> notKept;
                            S3ObjectSummary result = operation(object, *service, name, stop, notKept);
                            return std::pair{std::move(result), std::move(notKept)};
                        });
                    // The entry below copies the result before it is moved into the changed list,
                    // so the order of the two matters.
                    auto [result, notKept] = co_await std::move(request);
                    // Done, but not whole: the report names what the server did not keep.
                    if (!notKept.empty())
                        entries.push_back({result, std::string(changedButText) + joinedNotKept(notKept)});
                    changed.push_back(std::move(result));
                } catch (...) {
                    failure = std::current_exception();
                }
                if (!weak)
                    co_return;
                // A request cut off by the stop ends the batch; it is no failure of the object. An
                // answer the server gave is the object's, stop or not.
                if (failure && isCancellation(failure))
                    break;
                // A refused object is noted in three places: an entry for the report, its
                // exception for the job's outcome, and the last error for recording. The batch
                // then goes on with the next object.
                if (failure) {
                    std::string reason;
                    try {
                        std::rethrow_exception(failure);
                    } catch (const std::exception& error) {
                        // The head "Failed - " is more than wording: the report counts failures by
                        // it, so it must stay the same as the prefix searched for at the end.
                        reason = isObjectArchivedError(error)
                                     ? "Archived - restore first"
                                     : "Failed - " + userFacingErrorMessage(error, "");
                    } catch (...) {
                        reason = "Failed - Unknown error";
                    }
                    entries.push_back({object, std::move(reason)});
                    refused.push_back({object.key, failure});
                    lastError = failure;
                }
                // Reached only once the object is settled. A cancelled request leaves the loop
                // before this line, so its object is not counted.
                ++index;
            }
            // What was done lands in the batch's own bucket and its caches, and in the listing only
            // while that bucket is on show.
            auto applying = weak->applyObjectUpdate(changed, bucket, connection);
            // Also reached after a stop, so the objects done until then are applied too. A failure
            // of the update itself counts as a failure of the batch.
            co_await std::move(applying);
        } catch (...) {
            // Catches what the handling of single objects did not, such as a failure while
            // applying the results.
            broken = std::current_exception();
        }
        if (!weak)
            co_return;
        // A plain reference is enough from here on: nothing below awaits, so the view model cannot
        // be destroyed in between by other work on this thread.
        S3ViewModel& self = *weak;
        const std::size_t n = changed.size();
        if (broken) {
            // The batch itself could not go on: the failure ends it, with what was done before.
            const JobOutcome outcome = job->outcomeOf(broken, static_cast<std::int64_t>(n));
            std::string message = "Unknown error";
            try {
                std::rethrow_exception(broken);
            } catch (const std::exception& error) {
                self.recordError(failureEvent, &error);
                message = userFacingErrorMessage(error, "");
            } catch (...) {
                self.recordError(failureEvent, nullptr);
            }
            // The outcome decides the tone: a stop is told as information with the number of files
            // done, another failure as an error under the title for its kind.
            if (outcome.kind == JobOutcome::Kind::stopped)
                job->finish(outcome, JobNotice{NotificationType::info,
                                               QString::fromStdString("Cancelled after " + filesText(n)),
                                               std::nullopt, std::nullopt, 3});
            else
                job->finish(outcome, JobNotice{NotificationType::error, batchFailureTitle(job->kind()),
                                               QString::fromStdString(message), std::nullopt, 0});
            co_return;
        }
        // Only the last refusal is recorded, once for the batch, so that a hundred refused files
        // do not make a hundred error records.
        if (lastError) {
            try {
                std::rethrow_exception(lastError);
            } catch (const std::exception& error) {
                self.recordError(failureEvent, &error,
                                 {{"failed_count", static_cast<std::int64_t>(entries.size())}});
            } catch (...) {
                self.recordError(failureEvent, nullptr,
                                 {{"failed_count", static_cast<std::int64_t>(entries.size())}});
            }
        }
        // Stopped before its last file: what was done before the stop is kept and counted. A stop that
        // came after the last file changes nothing of a batch that is done.
        const bool cutShort = index != count;
        // The refusals go into the outcome only when the batch ran to its end; a stopped batch
        // gives just the number of files done.
        const JobOutcome outcome =
            cutShort ? JobOutcome::stopped(static_cast<std::int64_t>(n))
                     : JobOutcome::withExceptions(static_cast<std::int64_t>(n), std::move(refused));
        const std::string title = cutShort ? "Cancelled after " + filesText(n) : summary(n);
        // No entries means nothing was skipped, refused or lost, so a short toast is enough and no
        // report is built.
        if (entries.empty()) {
            // The last toast of the batch replaces its progress toast.
            job->finish(outcome, JobNotice{cutShort ? NotificationType::info : NotificationType::success,
                                           QString::fromStdString(title), std::nullopt, std::nullopt, 3});
            co_return;
        }
        StorageClassBatchReport report;
        report.title = title;
        // Failed is failed: only the objects the rules left out are "skipped". Changed files that lost
        // something are counted apart.
        const auto countOf = [&](std::string_view prefix) {
            return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                          [&](const StorageClassBatchReport::Entry& entry) {
                                                              return entry.reason.starts_with(prefix);
                                                          }));
        };
        const std::size_t failed = countOf("Failed - ");
        const std::size_t notWhole = countOf(changedButText);
        // What neither prefix claims counts as skipped. With 7 entries, 2 failed and 1 not whole,
        // 4 are skipped.
        const std::size_t skipped = entries.size() - failed - notWhole;
        // Only the counts above zero are named: 4 skipped alone gives "4 files skipped", 2 failed
        // alone gives "2 files failed", and both give "4 files skipped, 2 failed". With neither,
        // the message stays empty for the next step.
        if (failed == 0 && skipped > 0)
            report.message = filesText(skipped) + " skipped";
        else if (skipped == 0 && failed > 0)
            report.message = filesText(failed) + " failed";
        else if (skipped > 0)
            report.message = filesText(skipped) + " skipped, " + std::to_string(failed) + " failed";
        // Incomplete changes are put in front of what was built above: with 1 of them the example
        // becomes "1 file changed without all it had, 4 files skipped, 2 failed".
        if (notWhole > 0)
            report.message =
                filesText(notWhole) +
                (notWhole == 1 ? " changed without all it had" : " changed without all they had") +
                (report.message.empty() ? "" : ", " + report.message);
        report.entries = std::move(entries);
        // The report's toast has a button that opens the report, which a job's last notice has no room
        // for: it is shown under the job's identifier once the job has ended (and its progress toast
        // is gone).
        const QString id = job->noticeId();
        // Finished without a notice of its own, and before the report's toast is shown, because
        // both use the same identifier.
        job->finish(outcome);
        NotificationItem item;
        item.id = id;
        item.type = NotificationType::warning;
        item.title = QString::fromStdString(report.title);
        item.message = QString::fromStdString(report.message);
        item.duration = 0;
        item.timestamp = std::chrono::system_clock::now();
        item.showInfoIcon = true;
        // The report is copied into the callback, since the button may be pressed long after this
        // coroutine has ended, and the view model is tested because it may be gone by then.
        item.onInfoClick = [weak, report] {
            if (weak)
                weak->showStorageClassReport(report);
        };
        self.notificationManager_->show(std::move(item));
    }(weak, job, std::move(objects), std::move(progressTitle), std::move(failureEvent), std::move(skipRule),
                                                        std::move(operation), std::move(summary));
    // The coroutine has already run up to its first suspension by now, so the caller may receive a
    // job that has made progress or, when there was nothing to wait for, has ended.
    return job;
}

} // namespace ferrowyn
