// Downloads of files, folders, selections and whole buckets as jobs, what quitting asks of them, and
// opening objects in their default application through the download cache.
#include "app/browser/S3ViewModel.h"

#include "app/model/DisplayText.h"
#include "app/model/S3Error.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/ApplicationFolders.h"
#include "app/services/CopyFolders.h"
#include "app/services/FilePickerFolder.h"
#include "app/services/NotificationManager.h"
#include "app/services/ProductAnalytics.h"
#include "app/storage/ArchiveRestore.h"
#include "app/storage/PoolFuture.h"
#include "app/storage/ProcessPools.h"
#include "app/storage/S3BackgroundActor.h"
#include "app/storage/S3ListingPosition.h"
#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"
#include "app/storageclass/StorageClassPresentation.h"
#include "app/transfers/DefaultApplication.h"
#include "app/transfers/DistinctLocalNames.h"
#include "app/transfers/PrivateCopies.h"
#include "app/transfers/SafeLocalPath.h"
#include "app/transfers/ZipArchiver.h"
#include "core/NameCollator.h"
#include "core/S3Downloader.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <system_error>

namespace ferrowyn {

namespace {

using core::isCancellation;

namespace fs = std::filesystem;

// Both download runs write this text to processingStatus_ and hasActiveDownloads compares against
// it, so the writers and the reader must keep using this one constant.
constexpr const char* downloadingStatus = "Downloading";
constexpr const char* externalEditCacheFolderName = "FerrowynExternalEditCache";

// The downloads of every run share this pool, so each run can keep its window of files in flight
// without waiting behind the browser's listings.
QThreadPool& downloadThreadPool() {
    // The static reference is initialised once, on the first call, and serves the process from
    // then on. Cache lookups, the zip archiver and the removal of staging folders are queued here
    // too, so they compete with object downloads for its threads.
    static QThreadPool& pool = makeProcessPool(16);
    return pool;
}

// A key that ends in a slash stands for a folder throughout these methods: "photos/" is one,
// "photos" is not. The empty key is tested first because back() on an empty string is undefined.
bool endsWithSlash(const std::string& key) {
    return !key.empty() && key.back() == '/';
}

// Downloads begun without a key all share the default toast identifier.
QString toastId(const std::optional<std::string>& key) {
    return key ? QString::fromStdString(*key) : NotificationManager::defaultId;
}

// The text shown for a failure: the system's own words for a file-system error.
std::string descriptionOf(const std::exception& error) {
    // A std::filesystem::filesystem_error is a std::system_error, so it lands here as well. Its
    // code's message is the bare reason, such as "Permission denied", without the prefix and path
    // that what() would add.
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return system->code().message();
    if (const auto* service = dynamic_cast<const S3ServiceError*>(&error))
        return service->errorDescription();
    return S3Service::localizedDescription(error);
}

std::string descriptionOf(const std::exception_ptr& error) {
    // An exception_ptr can only be looked into by rethrowing it. It must not be null here:
    // rethrowing a null pointer is undefined behaviour.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return descriptionOf(e);
    } catch (...) {
        return "Unknown error";
    }
}

// Calls `use` with the error as a std::exception (a stand-in for anything else).
template <typename Use> void withException(const std::exception_ptr& error, Use use) {
    // `use` runs inside the handler, so the reference it gets is valid during the call and must
    // not be kept. An exception thrown by `use` itself leaves this function, since the catch (...)
    // beside it does not cover a sibling handler.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        use(e);
    } catch (...) {
        const std::runtime_error unknown("Unknown error");
        use(unknown);
    }
}

// A hook set on the model takes the event in place of the global analytics; one event never goes
// to both.
void capture(const S3ViewModel& model, std::string_view event, const AnalyticsProperties& properties) {
    if (model.captureEvent())
        model.captureEvent()(event, properties);
    else
        captureAnalyticsEvent(event, properties);
}

// The failure under `event` (with its suffix) and "download.failed" with the error's kind.
void recordDownloadFailure(const S3ViewModel& model, std::string_view event, const std::exception& error,
                           const AnalyticsProperties& properties) {
    model.recordError(event, &error, properties);
    // The properties are copied so that the error kind is added to "download.failed" alone and the
    // caller can go on using its own set for later events.
    AnalyticsProperties failed = properties;
    failed["error_kind"] = errorKind(descriptionOf(error));
    capture(model, "download.failed", failed);
}

// The default download folder and whether to ask for one; without settings, ~/Downloads unasked.
// A folder that is no full path is never used (it would be taken relative to wherever the program was
// started): `problem` says why, and the panel opens where the file pickers do.
struct DownloadFolderSetting {
    // The folder is empty whenever `problem` is set. Callers give up on the problem only when
    // `ask` is false, because otherwise the panel supplies the folder and the unusable setting no
    // longer matters.
    std::string folder;
    bool ask = false;
    std::optional<std::string> problem;
};

DownloadFolderSetting downloadFolderSetting(const AppSettingsManager* settings) {
    if (!settings)
        return {GeneralSettings::homeFolder() + "/Downloads", false, std::nullopt};
    // With settings present there are two results: an accepted folder without a problem, or an
    // empty folder with the text that explains why. `ask` is passed on in both, so a bad setting
    // together with asking still leads to a panel.
    const GeneralSettings& general = settings->settings().general;
    if (const auto folder = GeneralSettings::fullFolderPath(general.defaultDownloadFolder))
        return {*folder, general.showSelectFolderDialog, std::nullopt};
    return {std::string(), general.showSelectFolderDialog,
            "The download folder \u201c" + general.defaultDownloadFolder +
                "\u201d is not a full path. Choose a folder in Settings."};
}

// The division rounds down, so 100 appears only when everything is done: 2 of 3 gives 66 and 199
// of 200 gives 99. A total of zero gives 0 instead of dividing by it.
int percentOf(std::size_t done, std::size_t total) {
    return total == 0 ? 0 : static_cast<int>((100 * done) / total);
}

// Gives each file of a run its own local path (two keys such as "a/x" and "a//x" would otherwise land
// on one file) and notes the ones that had to be renamed.
std::vector<std::string> distinctPaths(const std::vector<std::pair<std::string, std::string>>& keyAndPath,
                                       std::vector<RenamedEntry>& renamed) {
    // One set of claimed names serves the whole run, since a clash can only be noticed against the
    // paths given out before. The result has the same order and length as the input, and callers
    // look it up with the index of the key.
    DistinctLocalNames names;
    std::vector<std::string> paths;
    paths.reserve(keyAndPath.size());
    for (const auto& [key, path] : keyAndPath) {
        std::string local = names.claim(path);
        // The claimed path is compared with joinedParts(path), not with the raw path, so a
        // difference that joining the parts makes by itself is not reported to the user as a
        // renaming.
        if (local != joinedParts(path))
            renamed.emplace_back(key, local);
        paths.push_back(std::move(local));
    }
    return paths;
}

bool somethingAt(const fs::path& path) {
    // symlink_status does not follow a link, so a link whose target is missing still counts as
    // something that will be replaced. When the status cannot be read the answer is false, and
    // nothing is thrown.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// What the completion adds to its toast: the files that replaced older ones and the renamed ones.
QString completionNotes(std::size_t replaced, const std::vector<RenamedEntry>& renamed) {
    // The result is empty when nothing was replaced or renamed; callers test for that before they
    // add a message or a line break.
    QStringList notes;
    if (replaced > 0)
        notes << QString::fromStdString(replacedText(replaced));
    if (!renamed.empty())
        notes << QString::fromStdString(renamedText(renamed));
    return notes.join(QLatin1Char('\n'));
}

// Before a run adds its staging files to a folder, the ones a killed download left there go.
class StaleStagingSweep {
public:
    void operator()(const fs::path& folder) {
        // insert() reports true only for a folder not met before, so files a/1, a/2 and b/1 lead
        // to one sweep of a and one of b. Folders are compared by their spelling as paths, without
        // asking the file system.
        if (swept_.insert(folder).second)
            core::removeStaleStagingFiles(folder);
    }

private:
    std::set<fs::path> swept_;
};

void createFolders(const fs::path& folder) {
    // A folder that exists already is no error for create_directories. A real failure is thrown,
    // so that the callers' single catch handles it together with the errors of the path checks.
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw fs::filesystem_error("Cannot create the folder", folder, error);
}

// Downloads the files of one job with up to `limit` in flight. `prepare` (GUI thread) gives the local
// file of the next one and may throw to end the run; `finished` (GUI thread) hears each outcome in the
// order they arrive and answers whether the run goes on. The first failure ends the run: no new file
// starts, the job stops its own requests in flight (their staging files vanish with them) while its
// outcome stays that failure, and the failure is rethrown; the files already written stay. A stop of
// the job ends it with core::CancellationError.
QCoro::Task<> runDownloadWindow(QPointer<S3ViewModel> self, std::shared_ptr<Job> job,
                                std::shared_ptr<S3Service> service, std::string bucket,
                                std::vector<std::string> keys, std::size_t limit,
                                std::function<fs::path(std::size_t)> prepare,
                                std::function<S3Service::ProgressHandler(std::size_t)> progressFor,
                                std::function<bool(std::size_t, std::exception_ptr)> finished) {
    // Each file's outcome comes back to this thread through `context`, in the order they end; the run
    // waits on `waiter` while none is there.
    struct Outcomes {
        // It is created on the thread that starts the run, which makes that thread the one where
        // the queued outcomes are handled.
        QObject context;
        // Each entry holds the index into `keys` and the error, which is null for a file that was
        // written.
        std::deque<std::pair<std::size_t, std::exception_ptr>> arrived;
        std::shared_ptr<QPromise<void>> waiter;
    };
    // Shared ownership lets a pool task deliver its outcome even when the coroutine's own frame
    // has gone: each task and each queued call holds a reference.
    const auto outcomes = std::make_shared<Outcomes>();
    const core::CancellationToken stop = job->token();
    std::size_t inFlight = 0;
    std::exception_ptr failure;
    std::size_t next = 0;
    // With a limit of 0 the loop below would start nothing, find nothing in flight and return as
    // if all files had been written.
    limit = std::max<std::size_t>(limit, 1);
    while (true) {
        // This fills the window. With a limit of 3 and five keys, files 0, 1 and 2 start at once,
        // and file 3 starts after the first outcome has been taken in. Once there is a failure
        // nothing new is started and the outer loop only waits for what is left.
        while (!failure && inFlight < limit && next < keys.size()) {
            try {
                // The stop is looked at before `prepare`, so a stopped job makes no further
                // folders on disk.
                core::throwIfCancelled(stop);
                const fs::path target = prepare(next);
                S3Service::ProgressHandler progress = progressFor ? progressFor(next) : nullptr;
                // The task takes copies of everything, including the index, because `next` has
                // moved on by the time it runs. The counters below change only after start() has
                // returned, so a `prepare` that throws leaves no file counted as in flight.
                downloadThreadPool().start([outcomes, service, key = keys[next], bucket, target, progress,
                                            stop, index = next] {
                    // No exception may leave a task of a QThreadPool, so whatever the download
                    // throws is carried to the GUI thread as a value.
                    std::exception_ptr error;
                    try {
                        service->downloadObjectToFile(key, bucket, std::nullopt, target, progress, stop);
                    } catch (...) {
                        error = std::current_exception();
                    }
                    // The queued call is what makes a lock unnecessary: `arrived` and `waiter` are
                    // read and changed on the thread of `context` alone, never on the pool's.
                    QMetaObject::invokeMethod(
                        &outcomes->context,
                        [outcomes, index, error] {
                            outcomes->arrived.emplace_back(index, error);
                            // Moving the waiter out leaves it null. A second outcome that arrives
                            // before the run has resumed therefore only joins the queue and does
                            // not finish the same promise twice.
                            if (const std::shared_ptr<QPromise<void>> waiter = std::move(outcomes->waiter))
                                waiter->finish();
                        },
                        Qt::QueuedConnection);
                });
                ++inFlight;
                ++next;
            } catch (...) {
                // A stop, a path that was refused or a folder that could not be made ends up here.
                // It is kept for later, because files already in flight have to end before the run
                // may return.
                failure = std::current_exception();
            }
        }
        // The run leaves the loop only when no file is in flight: either all keys are through, or
        // a failure stopped new ones and the rest have ended. Neither callback is called after
        // that.
        if (inFlight == 0)
            break;
        // The files in flight end; what they would have written is discarded. After the user's stop
        // the failure is only its echo, and the outcome stays "stopped".
        if (failure && !job->requestsStopped())
            job->failAndStop(failure);
        // Outcomes may have queued up while the run was busy, in which case it does not wait at
        // all. Each wait needs a new promise, since a QPromise can be finished only once.
        while (outcomes->arrived.empty()) {
            outcomes->waiter = std::make_shared<QPromise<void>>();
            QFuture<void> wake = outcomes->waiter->future();
            outcomes->waiter->start();
            co_await wake;
        }
        // The binding copies the pair, so index and error stay valid after pop_front() removes the
        // entry.
        const auto [index, error] = outcomes->arrived.front();
        outcomes->arrived.pop_front();
        --inFlight;
        // Without the model neither callback may run, since they reach into it. The token ends the
        // other downloads, and the failure set here keeps the loop from starting more while it
        // waits for them.
        if (!self) {
            stop.cancel();
            failure = failure ? failure : std::make_exception_ptr(core::CancellationError());
            continue;
        }
        // Outcomes after the first failure are counted down but not reported, so a file that still
        // completes then is missing from the caller's count.
        if (failure)
            continue;
        // The callback decides whether an error is fatal: true with an error, as for a skipped
        // archived file, lets the run go on. False without an error ends it like a stop.
        if (!finished(index, error))
            failure = error ? error : std::make_exception_ptr(core::CancellationError());
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Where a download panel opens: the download folder of the settings; when it has not been made yet,
// the folder last chosen in a download panel, else the nearest folder above the setting that exists;
// never the folder of the last upload, nor the process's working folder.
std::string startFolder(const std::string& initialFolder) {
    // The error_code overloads answer false for a folder that cannot be examined, so an unreadable
    // or missing place is passed over instead of throwing.
    std::error_code error;
    const bool fullPath = !initialFolder.empty() && fs::path(initialFolder).is_absolute();
    if (fullPath && fs::is_directory(initialFolder, error))
        return initialFolder;
    if (const QString last = FilePickerFolder::lastDownloadFolder(); !last.isEmpty())
        return last.toStdString();
    if (fullPath) {
        // If /home/me/Downloads/s3 does not exist but /home/me/Downloads does, the panel opens in
        // the latter. Normalising first resolves "." and ".." by text, so that each parent_path()
        // really goes one level up.
        for (fs::path folder = fs::path(initialFolder).lexically_normal(); !folder.empty();
             folder = folder.parent_path()) {
            if (fs::is_directory(folder, error))
                return folder.string();
            // The parent of a root path is that root again, so without this check the loop would
            // never end when even the root cannot be read as a directory.
            if (folder == folder.root_path())
                break;
        }
    }
    return FilePickerFolder::start().toStdString();
}

// The folder panel: "Choose download destination", opened where the default folder is.
QCoro::Task<std::optional<fs::path>> pickDownloadFolder(const S3ViewModel& model, std::string initialFolder) {
    // `model` is used only up to the point where the panel is shown. It may be destroyed while the
    // panel is open, and callers check their own QPointer after the wait.
    auto asking = model.prompter().chooseFolder(FolderRequest{QStringLiteral("Choose download destination"),
                                                              QStringLiteral("Choose"), startFolder(initialFolder)});
    std::optional<fs::path> chosen = co_await std::move(asking);
    // A cancelled panel returns nullopt and leaves the folder remembered from the last choice as
    // it was.
    if (chosen)
        FilePickerFolder::rememberDownload(QString::fromStdString(chosen->string()));
    co_return chosen;
}

// The save panel of a bucket's zip archive, proposing the bucket's name with ".zip".
QCoro::Task<std::optional<fs::path>> pickZipFile(const S3ViewModel& model, S3BucketSummary bucket,
                                                 std::string initialFolder) {
    // The caller uses the returned path twice: as the archive's destination, and its parent as the
    // base folder.
    auto asking = model.prompter().chooseSaveFile(
        SaveFileRequest{QStringLiteral("Save zip file"), startFolder(initialFolder),
                        QString::fromStdString(bucket.name) + QStringLiteral(".zip"),
                        QStringLiteral("Zip archives (*.zip)"), QStringLiteral("zip")});
    std::optional<fs::path> chosen = co_await std::move(asking);
    if (chosen)
        FilePickerFolder::rememberDownload(QString::fromStdString(chosen->string()));
    co_return chosen;
}

// The kinds of download job, which quitting asks about.
constexpr std::initializer_list<JobKind> downloadKinds{JobKind::fileDownload, JobKind::folderDownload,
                                                       JobKind::bucketDownload, JobKind::zipDownload};

// Sorts a folder's files by key as a file browser shows them (numbers by value).
void sortByKey(std::vector<S3ObjectSummary>& files) {
    // The collator is static, so it is built once and the comparison can use it without a capture.
    // Being stable, the sort leaves keys that compare equal in the order of the listing.
    static const core::NameCollator collator(core::NameCollator::Mode::standard);
    std::stable_sort(files.begin(), files.end(), [](const S3ObjectSummary& a, const S3ObjectSummary& b) {
        return collator.less(a.key, b.key);
    });
}

} // namespace

// The download list

std::vector<S3ViewModel::DownloadItem>
S3ViewModel::makeDownloadItems(const std::vector<S3ObjectSummary>& items) const {
    // Folders are expanded from the object listing the model holds at this moment, without asking
    // the server. They are handled before single files, so when both "a/" and "a/b.txt" are
    // selected the file is listed once, with its path below the folder.
    std::vector<DownloadItem> list;
    std::set<std::string> seen;
    const ObjectList& listing = objects_.get();
    for (const S3ObjectSummary& folder : items) {
        if (!endsWithSlash(folder.key))
            continue;
        const std::string folderName = folder.fileName();
        std::vector<S3ObjectSummary> files;
        // The folder's key ends in a slash, so the prefix "docs/2024/" does not match
        // "docs/2024-old/x". Keys that end in a slash themselves are left out, as there is no file
        // content to write for them.
        for (const S3ObjectSummary& object : listing)
            if (object.key.starts_with(folder.key) && !endsWithSlash(object.key))
                files.push_back(object);
        sortByKey(files);
        for (const S3ObjectSummary& file : files) {
            if (seen.contains(file.key))
                continue;
            // What follows the folder's key is kept with its sub-folders: for "docs/2024/", the
            // key "docs/2024/q1/a.pdf" leaves "q1/a.pdf", which then goes under the folder's own
            // name. The parents above the selected folder are not recreated.
            std::string below =
                file.key.starts_with(folder.key) ? file.key.substr(folder.key.size()) : file.fileName();
            if (below.empty())
                continue;
            list.push_back({file, folderName + "/" + below});
            // Overlapping folders, such as "a/" and "a/b/", would otherwise yield the same file
            // twice; the folder that comes first in the selection decides its path.
            seen.insert(file.key);
        }
    }
    for (const S3ObjectSummary& file : items) {
        if (endsWithSlash(file.key) || seen.contains(file.key))
            continue;
        // Single files lose their folders, so "a/x.txt" and "b/x.txt" both ask for "x.txt" here.
        // The clash is settled later by distinctPaths.
        list.push_back({file, file.fileName()});
        seen.insert(file.key);
    }
    return list;
}

// Files, folders and selections

QCoro::Task<> S3ViewModel::downloadFolder(S3ObjectSummary folder) {
    // A folder is downloaded as a selection of one item; makeDownloadItems expands it, so only the
    // kind of the job differs.
    auto running = downloadObjects({std::move(folder)}, std::nullopt, std::nullopt, JobKind::folderDownload);
    co_await std::move(running);
}

QCoro::Task<> S3ViewModel::downloadObjects(std::vector<S3ObjectSummary> items,
                                           std::optional<std::int64_t> totalCount,
                                           std::optional<std::string> downloadKey, JobKind kind) {
    // The coroutine can outlive the model, so `self` is checked after each wait before a member is
    // touched again.
    QPointer<S3ViewModel> self(this);
    // The download reads from the bucket it was asked in, whatever is shown when the checks answer.
    const OperationScope scope = OperationScope::ofSelection(*this);
    const std::vector<DownloadItem> list = makeDownloadItems(items);
    const std::size_t n = list.size();
    // This total only shapes the title and decides whether a count is shown; the work and the
    // percentages use n. With a given total of 5 and three files found, the title says 5 files
    // while the count runs to 3/3.
    const std::int64_t displayedTotal = totalCount.value_or(static_cast<std::int64_t>(n));
    const QString manyTitle = QStringLiteral("Downloading %1 files").arg(displayedTotal);
    // The job begins before the checks and the panel, so it can be stopped while they are open. In
    // return, every way out below that still has the model must finish it.
    const std::shared_ptr<Job> job =
        jobs_->begin(kind, scope, displayedTotal >= 2 ? manyTitle : QStringLiteral("Downloading"),
                     downloadKey.value_or(std::string()), toastId(downloadKey));
    const core::CancellationToken stop = job->token();
    connect(job.get(), &Job::stopRequested, this, [this] { recordEvent("download.cancel"); });
    recordEvent("download.start", {{"item_count", static_cast<std::int64_t>(n)}});
    if (n == 0) {
        // This happens, for example, with a selected folder that has no files in the listing: the
        // job ends as done and no notice is given.
        job->finish(JobOutcome::done());
        co_return;
    }
    // Only a lone file is checked for archiving beforehand. In a larger selection archived files
    // are recognised by the error of their own download and skipped.
    if (n == 1) {
        auto checking = ensureNotArchived(list.front().object, "download");
        const bool readable = co_await std::move(checking);
        if (!self)
            co_return;
        if (!readable) {
            job->finish(JobOutcome::stopped());
            co_return;
        }
    }
    const std::shared_ptr<S3Service> service = scope.service;
    const std::optional<S3BucketSummary> bucket = scope.bucket;
    if (!service || !bucket) {
        job->finish(JobOutcome::failed(std::make_exception_ptr(S3Error::invalidResponse())),
                    downloadFailureNotice(S3Error::invalidResponse()));
        co_return;
    }

    const auto [folderPath, askForFolder, folderProblem] = downloadFolderSetting(settingsManager_);
    // An unusable folder setting matters only when nobody is going to be asked for a folder.
    if (!askForFolder && folderProblem) {
        errorMessage_ = *folderProblem;
        job->finish(JobOutcome::failed(std::make_exception_ptr(std::runtime_error(*folderProblem))),
                    JobNotice::of(NotificationType::error, QStringLiteral("Download failed"),
                              QString::fromStdString(*folderProblem)));
        co_return;
    }
    AnalyticsProperties properties{{"provider", analyticsProviderName(scope.connection)},
                                   {"item_count", static_cast<std::int64_t>(n)},
                                   {"destination_mode", askForFolder ? "selected_folder" : "default_folder"}};
    fs::path destinationFolder = folderPath;
    if (askForFolder) {
        auto asking = pickDownloadFolder(*this, folderPath);
        const std::optional<fs::path> chosen = co_await std::move(asking);
        if (!self)
            co_return;
        // The job may have been stopped while the panel was open; a folder chosen after that is
        // not used.
        if (!chosen || stop.isCancelled()) {
            job->finish(JobOutcome::stopped());
            co_return;
        }
        destinationFolder = *chosen;
    }
    // One file is not enough: it must also have been selected itself. A folder "docs" that holds
    // just a.txt gives the relative path "docs/a.txt", which differs from the file name, so it is
    // handled as a folder and keeps its sub-folder.
    const bool singleFile = n == 1 && list.front().relativePath == list.front().object.fileName();
    const fs::path target = singleFile ? destinationFolder / list.front().relativePath : destinationFolder;
    capture(*this, "download.started", properties);

    // The access folder is the target's parent in single-file mode.
    const fs::path baseFolder = singleFile ? target.parent_path() : target;
    fs::path destination;
    // The folder is made before any of the shared processing fields are set, so a failure here has
    // nothing to reset. In single-file mode the final path is settled now; the other files get
    // theirs as each one is prepared.
    try {
        destination = singleFile ? safeLocalURL(baseFolder, target.filename().string()) : baseFolder;
        createFolders(baseFolder);
    } catch (const std::exception& error) {
        recordDownloadFailure(*this, "download.start", error, properties);
        const std::string text = "Failed to create destination directory: " + descriptionOf(error);
        errorMessage_ = text;
        job->finish(JobOutcome::failed(std::current_exception()),
                    JobNotice::of(NotificationType::error, QStringLiteral("Download failed"), QString::fromStdString(text)));
        co_return;
    }

    // These fields are shared by all downloads, and the run that started last overwrites them.
    // That is why they are cleared at the end only when no other download is running.
    isProcessingFiles_ = true;
    processingProgress_ = 0.0;
    processingStatus_ = std::string(downloadingStatus);
    processingTotalFiles_ = static_cast<std::int64_t>(n);
    processingCompletedFiles_ = 0;
    if (displayedTotal >= 2 || singleFile)
        job->showProgress(QStringLiteral("Starting download"), 0.0);

    // From here on `list`, keys, localPaths and `replacing` are all read with the same index, the
    // one runDownloadWindow hands to its callbacks; none of them may be reordered or filtered on
    // its own.
    std::vector<std::string> keys;
    std::vector<std::pair<std::string, std::string>> keyAndPath;
    for (const DownloadItem& item : list) {
        keys.push_back(item.object.key);
        keyAndPath.emplace_back(item.object.key, item.relativePath);
    }
    std::vector<RenamedEntry> renamed;
    const std::vector<std::string> localPaths = distinctPaths(keyAndPath, renamed);
    // An existing file of the same name is replaced, and the completion says how many were.
    std::vector<bool> replacing(n, false);
    std::size_t replaced = 0;
    StaleStagingSweep sweep;
    std::vector<S3ObjectSummary> skipped;
    std::vector<JobFailedItem> skippedItems; // the same, with the server's answer
    std::size_t completed = 0;
    // After one of three files this shows "33% (1/3)" with a fraction of about 0.33. The division
    // is sound because an empty list returned earlier.
    const auto showCount = [&] {
        if (displayedTotal >= 2)
            job->showProgress(QStringLiteral("%1% (%2/%3)").arg(percentOf(completed, n)).arg(completed).arg(n),
                              static_cast<double>(completed) / static_cast<double>(n));
    };
    std::exception_ptr failure;
    try {
        // The callbacks refer to locals of this frame. That holds because the window is awaited in
        // this function and calls them only before it ends, and no longer once the model is gone.
        auto window = runDownloadWindow(
            self, job, service, bucket->name, keys, transfers_->downloadsInFlight(),
            [&](std::size_t i) {
                showCount();
                const fs::path file = singleFile ? destination : safeLocalURL(baseFolder, localPaths[i]);
                createFolders(file.parent_path());
                sweep(file.parent_path());
                // This must be noted before the download starts: afterwards the new file is in
                // place itself and would look like one that was replaced.
                replacing[i] = somethingAt(file);
                return file;
            },
            [&](std::size_t) -> S3Service::ProgressHandler {
                // Progress within a file is passed on only when there is a single one; with
                // several in flight their percentages would overwrite each other in the job's one
                // toast.
                if (!singleFile)
                    return nullptr;
                return percentShownBy(job);
            },
            [&](std::size_t i, std::exception_ptr error) {
                if (error) {
                    // In a selection an archived file is put aside and the run goes on. For a lone
                    // file the same error ends the run, and the failed case below shows the
                    // archive message.
                    if (n >= 2 && isObjectArchivedError(error)) {
                        skipped.push_back(list[i].object);
                        skippedItems.push_back({list[i].object.key, error});
                        return true;
                    }
                    return false;
                }
                // Only files that were written are counted, so skipped ones keep the figure below
                // 100: with 2 of 10 skipped the count stops at 80% (8/10).
                ++completed;
                if (replacing[i])
                    ++replaced;
                processingCompletedFiles_ = static_cast<std::int64_t>(completed);
                processingProgress_ = static_cast<double>(completed) / static_cast<double>(n);
                showCount();
                return true;
            });
        co_await std::move(window);
    } catch (...) {
        // A stop and a real failure both arrive as exceptions; the job's outcomeOf below tells
        // them apart.
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    const JobOutcome outcome = job->outcomeOf(failure, static_cast<std::int64_t>(completed));
    switch (outcome.kind) {
    case JobOutcome::Kind::done:
    case JobOutcome::Kind::doneWithExceptions: {
        const QString notes = completionNotes(replaced, renamed);
        if (skipped.empty()) {
            JobNotice notice;
            notice.type = NotificationType::success;
            notice.title = singleFile ? QStringLiteral("File downloaded") : QStringLiteral("Files downloaded");
            if (!notes.isEmpty())
                notice.message = notes;
            notice.reveal = QUrl::fromLocalFile(QString::fromStdString((singleFile ? destination : baseFolder).string()));
            notice.duration = 3;
            job->finish(outcome, notice);
        } else {
            // The toast of skipped archived files opens their report: shown under the job's own
            // identifier once the job has ended.
            const std::size_t s = skipped.size();
            // A run that got here without a failure has either written or skipped each file, so
            // the difference is the number written. With n = 5 and s = 2 the toast says 3 files
            // were downloaded and 2 skipped.
            const std::size_t k = n - s;
            recordEvent("object.archived_skipped", {{"count", static_cast<std::int64_t>(s)}});
            const QString id = job->noticeId();
            job->finish(JobOutcome::withExceptions(static_cast<std::int64_t>(k), std::move(skippedItems)));
            NotificationItem toast;
            toast.id = id;
            toast.type = NotificationType::warning;
            toast.title = k >= 1 ? QStringLiteral("Downloaded %1 %2").arg(k).arg(k == 1 ? "file" : "files")
                                 : QStringLiteral("No files downloaded");
            toast.message = QStringLiteral("%1 %2 skipped - archived").arg(s).arg(s == 1 ? "file" : "files");
            toast.duration = 0;
            if (k >= 1)
                toast.finderURL = QUrl::fromLocalFile(QString::fromStdString(baseFolder.string()));
            if (!notes.isEmpty())
                toast.message = *toast.message + QLatin1Char('\n') + notes;
            toast.showInfoIcon = true;
            // The toast can stay longer than this coroutine and even the model, so the handler
            // owns a copy of the list and checks `self` before it opens the report.
            toast.onInfoClick = [self, skipped] {
                if (self)
                    self->showSkippedArchivedReport(skipped);
            };
            notificationManager_->show(toast);
        }
        capture(*this, "download.completed", properties);
        break;
    }
    case JobOutcome::Kind::stopped:
        job->finish(outcome, downloadCancelledNotice());
        break;
    case JobOutcome::Kind::failed:
        // The job ends without a notice of its own here, since the archive message takes the place
        // of the failure toast.
        if (n == 1 && isObjectArchivedError(outcome.error)) {
            job->finish(outcome);
            showArchivedBlock(list.front().object, "download");
            break;
        }
        // The failure is recorded first. downloadFailureNotice then also sets errorMessage_, so
        // building the notice has an effect beyond the toast.
        withException(outcome.error, [&](const std::exception& error) {
            recordDownloadFailure(*this, "download.complete", error, properties);
            job->finish(outcome, downloadFailureNotice(error));
            // One listed file the server answered 404 for: it is gone from its bucket.
            if (n == 1 && isNotFoundError(error) && scope.connection && scope.connectionExists(*this))
                markObjectGone(list.front().object, *bucket, *scope.connection);
        });
        break;
    }
    // This comes after the job has been finished, so that the run does not find itself among the
    // running ones and leave the shared fields set.
    if (runningDownloads().empty()) {
        isProcessingFiles_ = false;
        processingProgress_ = 0.0;
        processingStatus_ = std::string();
        processingTotalFiles_ = 0;
        processingCompletedFiles_ = 0;
    }
}

// Toasts

void S3ViewModel::showDownloadProgress(Job& job, const QString& title, std::optional<QString> message,
                                       std::optional<double> fraction) {
    // A late update, such as one queued before the end, would otherwise put a progress toast over
    // the job's final notice, as both use the same identifier.
    if (job.isFinished())
        return;
    // The cancel action of the toast may be used after the job is gone; the QPointer turns that
    // into nothing happening.
    QPointer<Job> stopping(&job);
    notificationManager_->progress(
        title, std::move(message), fraction, false, {},
        [stopping] {
            if (stopping)
                stopping->stop();
        },
        job.noticeId(), 0);
}

JobNotice S3ViewModel::downloadCancelledNotice() {
    return JobNotice::of(NotificationType::info, QStringLiteral("Download cancelled"), std::nullopt, 3);
}

JobNotice S3ViewModel::downloadFailureNotice(const std::exception& error) {
    const std::string text = descriptionOf(error);
    // The model's error message names the failed action, while the toast carries that in its title
    // and shows only the reason.
    errorMessage_ = "Failed to download file: " + text;
    return JobNotice::of(NotificationType::error, QStringLiteral("Download failed"), QString::fromStdString(text));
}

// It goes straight to the notification manager because the bucket download calls it before its job
// has begun, when there is no job to finish with a notice.
void S3ViewModel::showDownloadDestinationFailure(const std::exception& error) {
    const std::string text = "Failed to create destination directory: " + descriptionOf(error);
    errorMessage_ = text;
    notificationManager_->error(QStringLiteral("Download failed"), QString::fromStdString(text),
                                NotificationManager::defaultId, 0);
}

void S3ViewModel::showSkippedArchivedReport(const std::vector<S3ObjectSummary>& skipped) {
    reportSkippedArchivedDownloads(skipped);
}

// Whole buckets

void S3ViewModel::downloadBucket(S3BucketSummary bucket, bool asZip) {
    // The lambda takes everything as parameters because those are copied into the coroutine's
    // frame, whereas captures would vanish with the temporary lambda at the end of this statement.
    // The returned task is dropped and the download goes on by itself.
    [](QPointer<S3ViewModel> self, S3BucketSummary bucket, bool asZip) -> QCoro::Task<> {
        if (!self)
            co_return;
        auto running = self->performBucketDownload(std::move(bucket), asZip);
        co_await std::move(running);
    }(QPointer<S3ViewModel>(this), std::move(bucket), asZip);
}

QCoro::Task<> S3ViewModel::performBucketDownload(S3BucketSummary bucket, bool asZip) {
    QPointer<S3ViewModel> self(this);
    // The key is both the toast's identifier and the mark by which an earlier download of the
    // bucket is found. The format is not part of it, so a zip download and a folder download of
    // one bucket replace each other.
    const std::string key = "bucket-" + bucket.name;
    // The bucket of the connection on show now, wherever the user goes while it runs.
    const OperationScope scope = OperationScope::take(*this, bucket);
    recordEvent("download.start", {{"scope", "bucket"}, {"format", asZip ? "zip" : "folder"}});
    const std::shared_ptr<S3Service> service = scope.service;
    if (!service) {
        errorMessage_ = std::string("Not connected to any S3 connection.");
        notificationManager_->error(QStringLiteral("Download failed"),
                                    QStringLiteral("Not connected to any S3 connection."),
                                    QString::fromStdString(key), 0);
        co_return;
    }
    const auto [folderPath, askForFolder, folderProblem] = downloadFolderSetting(settingsManager_);
    if (!askForFolder && folderProblem) {
        errorMessage_ = *folderProblem;
        notificationManager_->error(QStringLiteral("Download failed"), QString::fromStdString(*folderProblem),
                                    NotificationManager::defaultId, 0);
        co_return;
    }
    AnalyticsProperties properties{{"provider", analyticsProviderName(scope.connection)},
                                   {"scope", "bucket"},
                                   {"format", asZip ? "zip" : "folder"},
                                   {"destination_mode", askForFolder
                                                            ? (asZip ? "selected_file" : "selected_folder")
                                                            : "default_folder"}};

    fs::path baseFolder = folderPath;
    // It is set only by the save panel, and later decides whether an existing archive is replaced
    // or a second one is placed beside it.
    std::optional<fs::path> chosenZip;
    if (askForFolder) {
        std::optional<fs::path> chosen;
        if (asZip) {
            auto asking = pickZipFile(*this, bucket, folderPath);
            chosen = co_await std::move(asking);
            if (chosen) {
                chosenZip = chosen;
                // For a chosen /home/me/b.zip the archive goes to exactly that path and the base
                // folder becomes /home/me. The job has not begun yet, so a cancelled panel leaves
                // nothing to finish.
                chosen = chosen->parent_path();
            }
        } else {
            auto asking = pickDownloadFolder(*this, folderPath);
            chosen = co_await std::move(asking);
        }
        if (!self || !chosen)
            co_return;
        baseFolder = *chosen;
    }

    // The session's temporary folder is set for zip downloads alone, and the code below uses its
    // presence to tell staged files from files written straight to their destination.
    ActiveDownloadSession session;
    session.isZip = asZip;
    fs::path downloadFolder;
    try {
        if (asZip) {
            const fs::path stagingRoot = makeZipStagingFolder();
            // The staging root is noted as soon as it exists, before the next steps, which may
            // throw; the handler below can then remove it.
            session.temporaryFolder = stagingRoot;
            downloadFolder = safeLocalURL(stagingRoot, bucket.name);
            makePrivateFolders(stagingRoot, downloadFolder);
            session.zipDestination = chosenZip ? *chosenZip : safeLocalURL(baseFolder, bucket.name + ".zip");
        } else {
            // The folder is made under the bucket's name, and one that is already there is written
            // into. Files replaced in it are counted and named in the final notice.
            downloadFolder = safeLocalURL(baseFolder, bucket.name);
            createFolders(downloadFolder);
        }
    } catch (const std::exception& error) {
        // Errors of the clean-up are dropped so that the user hears about the failure that caused
        // it.
        if (session.temporaryFolder) {
            std::error_code ignored;
            fs::remove_all(*session.temporaryFolder, ignored);
        }
        recordDownloadFailure(*this, "download.start", error, properties);
        showDownloadDestinationFailure(error);
        co_return;
    }

    // A download of the same bucket started earlier gives way to this one.
    for (const std::shared_ptr<Job>& earlier :
         jobs_->runningOf({JobKind::bucketDownload, JobKind::zipDownload}))
        if (earlier->key() == key)
            earlier->stop();
    const QString title = QStringLiteral("Downloading %1").arg(QString::fromStdString(bucket.name));
    // The new job begins after the loop above. Begun earlier, it would be found under the same key
    // and stop itself.
    const std::shared_ptr<Job> job = jobs_->begin(asZip ? JobKind::zipDownload : JobKind::bucketDownload,
                                                  scope, title, key, QString::fromStdString(key));
    const core::CancellationToken stop = job->token();
    // Registered this way, cancelAllDownloads can end the archiver and delete the staging folder
    // without waiting for this run to resume. The entry is taken out again once the job is
    // finished.
    transfers_->addDownloadSession(job.get(), session);
    // A stop also ends the archiver, whose process takes no token.
    connect(job.get(), &Job::stopRequested, this, [this, holder = session.zipProcessHolder] {
        recordEvent("download.cancel");
        holder->cancel();
    });
    capture(*this, "download.started", properties);

    isProcessingFiles_ = true;
    processingProgress_ = 0.0;
    processingStatus_ = std::string(downloadingStatus);
    // The number of files is unknown until the listing is complete, so the total stays 0 until
    // then.
    processingTotalFiles_ = 0;
    processingCompletedFiles_ = 0;
    job->showProgress(QStringLiteral("Listing files"), 0.0);

    const auto context = std::make_shared<S3BackgroundOperationContext>(service);
    std::vector<S3ObjectSummary> files;
    std::size_t completed = 0;
    std::size_t replaced = 0;
    std::vector<RenamedEntry> renamed;
    std::optional<std::string> keptArchive;
    std::exception_ptr failure;
    try {
        std::optional<std::string> token;
        core::S3ListingMarkers seen;
        while (true) {
            core::throwIfCancelled(stop);
            QFuture<S3ObjectsPage> listing = context->listObjectsPage(bucket.name, token, stop);
            S3ObjectsPage page = co_await listing;
            if (!self)
                co_return;
            // Keys ending in a slash have no content to save; local folders come from the paths of
            // the files. A folder of the bucket without files therefore gets no counterpart on
            // disk.
            for (S3ObjectSummary& object : page.objects)
                if (!object.key.empty() && !endsWithSlash(object.key))
                    files.push_back(std::move(object));
            if (!page.continuationToken)
                break;
            // Each further token is checked against the positions of earlier pages before it is
            // used. Nothing else bounds this loop: a server that kept repeating one token would be
            // asked again and again while `files` grew.
            checkNewListingPosition(seen, page.continuationToken);
            job->showProgress(QStringLiteral("Found %1 files").arg(files.size()), 0.0);
            token = page.continuationToken;
        }
        const std::size_t n = files.size();
        // The count of files found is used for the completion event; a failure replaces it with
        // the number completed.
        properties["item_count"] = static_cast<std::int64_t>(n);
        // An empty bucket skips both the downloads and the archiver, so no zip is made and the
        // notice says there were no files.
        if (n > 0) {
            processingTotalFiles_ = static_cast<std::int64_t>(n);
            job->showProgress(QStringLiteral("0% (0/%1)").arg(n), 0.0);
            std::vector<std::string> keys;
            std::vector<std::pair<std::string, std::string>> keyAndPath;
            for (const S3ObjectSummary& file : files) {
                keys.push_back(file.key);
                // The whole key serves as the relative path, so the bucket's folders are rebuilt
                // below its own folder, unlike a selection, where the parents are dropped.
                keyAndPath.emplace_back(file.key, file.key);
            }
            const std::vector<std::string> localPaths = distinctPaths(keyAndPath, renamed);
            std::vector<bool> replacing(n, false);
            StaleStagingSweep sweep;
            auto window = runDownloadWindow(
                self, job, service, bucket.name, keys, transfers_->downloadsInFlight(),
                [&](std::size_t i) {
                    const fs::path file = safeLocalURL(downloadFolder, localPaths[i]);
                    // Staged files get private folders up to the staging root; a folder download
                    // makes ordinary ones at the user's destination.
                    if (session.temporaryFolder)
                        makePrivateFolders(*session.temporaryFolder, file.parent_path());
                    else
                        createFolders(file.parent_path());
                    sweep(file.parent_path());
                    replacing[i] = somethingAt(file);
                    return file;
                },
                {},
                [&](std::size_t i, std::exception_ptr error) {
                    // Here any error ends the run, an archived object's included; the skipping
                    // done for selections does not apply to whole buckets.
                    if (error)
                        return false;
                    // The path must be built from the same folder and the same entry of localPaths
                    // as in the preparation above, so that it names the file just written.
                    if (session.temporaryFolder) // staged for the archive: a copy, the user's alone
                        makePrivateFile(safeLocalURL(downloadFolder, localPaths[i]));
                    ++completed;
                    if (replacing[i])
                        ++replaced;
                    const double fraction = static_cast<double>(completed) / static_cast<double>(n);
                    processingCompletedFiles_ = static_cast<std::int64_t>(completed);
                    // For a zip the downloads fill only the first 0.9 of the bar, and the
                    // archiving step sets 0.95. With 10 of 20 files done the bar is at 0.45, while
                    // the text still says 50%, the share of files.
                    processingProgress_ = asZip ? fraction * 0.9 : fraction;
                    job->showProgress(
                        QStringLiteral("%1% (%2/%3)").arg(percentOf(completed, n)).arg(completed).arg(n),
                        asZip ? fraction * 0.9 : fraction);
                    return true;
                });
            co_await std::move(window);
            if (!self)
                co_return;
            if (asZip) {
                // A stop that comes after the last file has been written is caught here, before
                // the archiver is started.
                core::throwIfCancelled(stop);
                processingProgress_ = 0.95;
                showDownloadProgress(
                    *job, QStringLiteral("Creating zip"),
                    QStringLiteral("%1 (%2 files)").arg(QString::fromStdString(bucket.name)).arg(n), 0.95);
                // The archive is first written inside the staging root, next to the folder being
                // packed, so whatever is left of it after a failure goes when that root is
                // removed.
                const fs::path archiveFile = *session.temporaryFolder / "archive.zip";
                // A destination chosen in the save panel was asked about there; an archive of the same
                // name in the download folder is kept, as the folder download keeps a folder there.
                const ExistingArchive existing =
                    chosenZip ? ExistingArchive::replace : ExistingArchive::keepBoth;
                // The worker reports the archive's final path through this. It is shared because
                // the worker may still write to it after this frame has gone, and it is read only
                // once the archiving has been awaited.
                const auto placed = std::make_shared<fs::path>();
                // Named first: a temporary holding a lambda inside co_await is destroyed twice by GCC 12.
                QFuture<std::vector<RenamedEntry>> archiving = runOnPool<std::vector<RenamedEntry>>(
                    downloadThreadPool(), [downloadFolder, archiveFile, holder = session.zipProcessHolder,
                                           destination = *session.zipDestination, existing, placed] {
                        return createZipArchive(downloadFolder, archiveFile, *holder, destination, existing,
                                                placed.get());
                    });
                const std::vector<RenamedEntry> inArchive = co_await archiving;
                if (!self)
                    co_return;
                // A stop while the archive was made: the archiver was ended, whatever it answered.
                core::throwIfCancelled(stop);
                // Names changed on disk and names changed inside the archive are reported together
                // in one note.
                renamed.insert(renamed.end(), inArchive.begin(), inArchive.end());
                // With keepBoth the archive may land under another name than the one asked for.
                // The destination is then updated, so that the notice explains it and offers the
                // file that was really written.
                if (!placed->empty() && *placed != *session.zipDestination) {
                    keptArchive = keptArchiveText(*session.zipDestination, *placed);
                    session.zipDestination = *placed;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    const JobOutcome outcome = job->outcomeOf(failure, static_cast<std::int64_t>(completed));
    // Stopped by a newer download of the same bucket: that one owns the bucket's toasts now, and this
    // one ends without a word.
    const std::vector<std::shared_ptr<Job>> ofBucket =
        jobs_->runningOf({JobKind::bucketDownload, JobKind::zipDownload});
    // Serial numbers tell newer from older, so this job does not mistake itself, or an earlier one
    // still winding down, for its successor.
    const bool givenWay = outcome.kind == JobOutcome::Kind::stopped &&
                          std::any_of(ofBucket.begin(), ofBucket.end(), [&](const std::shared_ptr<Job>& other) {
                              return other->key() == key && other->serial() > job->serial();
                          });
    if (givenWay) {
        job->finish(outcome);
    } else if (outcome.kind == JobOutcome::Kind::done) {
        // An empty list means the bucket held nothing to save, which is told apart from a finished
        // download though the outcome is the same.
        if (files.empty()) {
            job->finish(outcome, JobNotice::of(NotificationType::info, QStringLiteral("No files to download"),
                                               std::nullopt, 3));
        } else {
            // Names the bucket and offers where it went: the archive, or the folder made for it.
            QString message = QString::fromStdString(bucket.name);
            if (keptArchive)
                message += QLatin1Char('\n') + QString::fromStdString(*keptArchive);
            if (const QString notes = completionNotes(replaced, renamed); !notes.isEmpty())
                message += QLatin1Char('\n') + notes;
            job->finish(outcome,
                        JobNotice::of(NotificationType::success, QStringLiteral("Bucket downloaded"), message, 3,
                                      QUrl::fromLocalFile(QString::fromStdString(
                                          (asZip && session.zipDestination ? *session.zipDestination : downloadFolder)
                                              .string()))));
        }
        capture(*this, "download.completed", properties);
    } else if (outcome.kind == JobOutcome::Kind::stopped) {
        job->finish(outcome, downloadCancelledNotice());
    } else {
        // For a failure the event carries how many files were completed in place of how many were
        // found.
        properties["item_count"] = static_cast<std::int64_t>(completed);
        withException(outcome.error, [&](const std::exception& error) {
            recordDownloadFailure(*this, "download.complete", error, properties);
            const std::string text = descriptionOf(error);
            errorMessage_ = "Failed to download bucket: " + text;
            job->finish(outcome, JobNotice::of(NotificationType::error, QStringLiteral("Download failed"),
                                           QString::fromStdString(text)));
        });
    }
    // The session is taken out after the job has been finished, so a later quit no longer acts on
    // its archiver or staging folder.
    transfers_->removeDownloadSession(job.get());
    if (runningDownloads().empty()) {
        isProcessingFiles_ = false;
        processingProgress_ = 0.0;
        processingStatus_ = std::string();
        processingTotalFiles_ = 0;
        processingCompletedFiles_ = 0;
    }
    // Removing thousands of staged files takes a while: off the GUI thread, and the run does not wait.
    if (session.temporaryFolder)
        downloadThreadPool().start([folder = *session.temporaryFolder] {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        });
}

void S3ViewModel::removeStaleDownloadStagingFiles() {
    // The setting is read here on the calling thread, and the pool task gets only a copy of the
    // path, so it never touches the settings manager.
    const std::string setting = downloadFolderSetting(settingsManager_).folder;
    downloadThreadPool().start([folder = fs::path(setting)] {
        // The folder is empty when the setting is not a full path; only this sweep is left out
        // then, and the other two still run.
        if (!folder.empty())
            core::removeStaleStagingFiles(folder);
        // Every folder a download of a process that is gone wrote in, sub-folders included.
        core::removeRecordedStaleStagingFiles();
        // The zip staging of processes that are gone; this one has none yet, and another running
        // instance's is its download in progress.
        removeZipStagingFolders(false);
    });
}

// The running downloads

std::vector<std::shared_ptr<Job>> S3ViewModel::runningDownloads() const {
    return jobs_->runningOf(downloadKinds);
}

bool S3ViewModel::hasActiveDownloads() const {
    if (jobs_->quitNeedsConfirmation())
        return true;
    // Beyond what the jobs say, the processing fields count too, but only while their status is
    // the text that download runs write.
    if (!isProcessingFiles_.get())
        return false;
    return processingStatus_.get() == downloadingStatus;
}

bool S3ViewModel::hasZipDownload() const {
    return jobs_->zipDownloadRuns();
}

void S3ViewModel::cancelDownload(std::optional<std::string> downloadKey) {
    if (!downloadKey) {
        // Without a key all four kinds of download are stopped, not only those that were started
        // without one.
        jobs_->stopAll(downloadKinds);
        return;
    }
    // The newest download known by the key.
    std::shared_ptr<Job> newest;
    // Two jobs can share a key for a while, as when a stopped bucket download is still winding
    // down next to its successor. The higher serial number picks the one the user sees.
    for (const std::shared_ptr<Job>& job : runningDownloads())
        if (job->key() == *downloadKey && (!newest || job->serial() > newest->serial()))
            newest = job;
    if (newest)
        newest->stop();
}

void S3ViewModel::cancelAllDownloads() {
    // The jobs are stopped first, so that no run starts further files in the staging folders that
    // are deleted next.
    jobs_->stopForQuit();
    // The process may end next: the archivers stop and the staging folders go now, not when the runs
    // unwind.
    for (const auto& [job, session] : transfers_->activeDownloadSessions())
        cleanUpDownloadSession(session);
    removeStaleZipFolders();
}

// It may run before the download's own clean-up does the same. That is harmless: remove_all treats
// a folder that is already gone as done, and other errors are dropped.
void S3ViewModel::cleanUpDownloadSession(const ActiveDownloadSession& session) {
    if (session.zipProcessHolder)
        session.zipProcessHolder->cancel();
    if (session.temporaryFolder) {
        std::error_code ignored;
        fs::remove_all(*session.temporaryFolder, ignored);
    }
}

void S3ViewModel::removeStaleZipFolders() {
    removeZipStagingFolders(true);
}

// Local cache folders

fs::path S3ViewModel::localCacheURL(std::string_view folderName) const {
    // A custom folder from the settings comes first, then the platform's shared cache location,
    // and the system's temporary folder only when the platform names none. Nothing is created
    // here.
    if (settingsManager_) {
        const std::optional<std::string>& custom = settingsManager_->settings().general.customTempDirectory;
        if (custom && !custom->empty())
            return fs::path(*custom) / folderName;
    }
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!caches.isEmpty())
        return fs::path(caches.toStdString()) / folderName;
    return fs::temp_directory_path() / folderName;
}

fs::path S3ViewModel::copyFolder(std::string_view folderName) const {
    // The path is the same as that of localCacheURL, but the folder is also remembered. It is
    // therefore meant for callers about to write there, while working out a path uses
    // localCacheURL.
    const fs::path folder = localCacheURL(folderName);
    if (userDefaults_)
        CopyFolders::remember(*userDefaults_, folder);
    return folder;
}

namespace {

fs::path cacheFileOf(const S3ViewModel& model, std::string_view folderName, const S3ObjectSummary& object,
                     const OperationScope& scope) {
    const std::optional<DataSource>& connection = scope.connection;
    const std::optional<S3BucketSummary>& bucket = scope.bucket;
    // Connection and bucket are levels of the path, so the same key in two buckets or two
    // connections gets two files: "a.txt" in the bucket "photos" goes to the cache folder, then
    // the connection's id, then photos/a.txt.
    const fs::path folder = model.localCacheURL(folderName) /
                            (connection ? connection->id.toString() : "Unknown") /
                            (bucket ? bucket->name : "Unknown");
    return safeLocalURL(folder, object.key);
}

} // namespace

fs::path S3ViewModel::downloadCacheFileURL(const S3ObjectSummary& object) const {
    // The selection is read at the moment of the call. Coroutines pass the scope they started with
    // instead, since the user may move to another bucket while they wait.
    return downloadCacheFileURL(object, OperationScope::ofSelection(*this));
}

fs::path S3ViewModel::externalEditCacheFileURL(const S3ObjectSummary& object) const {
    return externalEditCacheFileURL(object, OperationScope::ofSelection(*this));
}

fs::path S3ViewModel::downloadCacheFileURL(const S3ObjectSummary& object, const OperationScope& scope) const {
    return cacheFileOf(*this, ApplicationFolders::downloadCacheFolderName, object, scope);
}

fs::path S3ViewModel::externalEditCacheFileURL(const S3ObjectSummary& object, const OperationScope& scope) const {
    return cacheFileOf(*this, externalEditCacheFolderName, object, scope);
}

void S3ViewModel::rememberDownloadCacheCopy(const fs::path& file, const std::optional<std::string>& eTag) {
    const std::optional<std::string> tag = normalizedETag(eTag);
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // The time is read only if the size could be, because a successful second call would clear the
    // first error and hide it.
    const auto modified = error ? fs::file_time_type() : fs::last_write_time(file, error);
    // Without an ETag, a size and a time the copy cannot be matched later. An older record is
    // dropped as well, so that the next opening downloads the object again.
    if (!tag || tag->empty() || error) {
        transfers_->forgetDownloadCacheCopy(file);
        return;
    }
    transfers_->recordDownloadCacheCopy(file, {*tag, static_cast<std::int64_t>(size), modified});
}

// Opening in the default application

QCoro::Task<> S3ViewModel::openInDefaultApp(S3ObjectSummary object) {
    auto opening = openInDefaultApp(std::move(object), OperationScope::ofSelection(*this));
    co_await std::move(opening);
}

QCoro::Task<> S3ViewModel::openInDefaultApp(S3ObjectSummary object, OperationScope scope) {
    QPointer<S3ViewModel> self(this);
    // The event is recorded before the folder check, so an attempt to open a folder is counted
    // too, although nothing else follows.
    recordEvent("file.open", {{"is_folder", endsWithSlash(object.key)}});
    if (endsWithSlash(object.key))
        co_return;
    // The archive check reads the bucket on show; an object of another one is refused by its download
    // when it is archived.
    const auto nameOf = [](const std::optional<S3BucketSummary>& bucket) {
        return bucket ? std::optional<std::string>(bucket->name) : std::nullopt;
    };
    const auto idOf = [](const std::optional<DataSource>& connection) {
        return connection ? std::optional<core::Uuid>(connection->id) : std::nullopt;
    };
    // Names and ids are compared, not whole records, so other details may differ. Two missing
    // values count as equal.
    const bool onShow = nameOf(scope.bucket) == nameOf(selectedBucket_.get()) &&
                        idOf(scope.connection) == idOf(currentDataSource_.get());
    // The archive check is awaited only for what is on show, and `self` is tested after it, since
    // the model may have gone in the meantime.
    if (onShow && (!(co_await ensureNotArchived(object, "open")) || !self))
        co_return;
    auto asking = confirmOpenInDefaultApp();
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return;
    auto opening = downloadAndOpenInDefaultApp(std::move(object), scope);
    co_await std::move(opening);
}

QCoro::Task<bool> S3ViewModel::confirmOpenInDefaultApp() {
    auto asking = confirmTemporaryDownload(
        QStringLiteral("Open file"),
        QStringLiteral("This will download the file to a temporary directory and then open it with the "
                       "default application.\n\nYou can change this behavior later in Settings > General."),
        QStringLiteral("Open"));
    co_return co_await std::move(asking);
}

QCoro::Task<bool> S3ViewModel::confirmPreview() {
    auto asking = confirmTemporaryDownload(
        QStringLiteral("Preview file"),
        QStringLiteral("This will download the file to a temporary directory and then show a "
                       "preview.\n\nYou can change this behavior later in Settings > General."),
        QStringLiteral("Preview"));
    co_return co_await std::move(asking);
}

QCoro::Task<bool> S3ViewModel::confirmTemporaryDownload(QString title, QString message, QString confirmTitle) {
    // With the warning switched off the answer is yes without a dialog. Without a settings manager
    // the question is asked each time, as there is nowhere to remember the choice.
    if (settingsManager_ && !settingsManager_->settings().general.showOpenWarning)
        co_return true;
    QPointer<S3ViewModel> self(this);
    Alert alert;
    alert.objectName = QStringLiteral("temporaryDownloadAlert");
    alert.style = Alert::Style::informational;
    alert.title = title;
    alert.message = message;
    // The order matters: the answer is read as an index, and button 0 is the confirming one.
    alert.buttons = {confirmTitle, QStringLiteral("Cancel")};
    alert.suppressionText = QStringLiteral("Do not show this message again");
    auto asking = prompter().alert(std::move(alert));
    const AlertAnswer answer = co_await std::move(asking);
    if (!self)
        co_return false;
    // The tick counts whichever button was pressed. The settings are read again after the dialog
    // has closed, so changes made while it was open are kept.
    if (answer.suppressed && settingsManager_) {
        AppSettings settings = settingsManager_->settings();
        settings.general.showOpenWarning = false;
        settingsManager_->setSettings(settings);
        settingsManager_->save();
    }
    co_return answer.button == 0;
}

// A copy that is still current is returned as it is; otherwise the object is fetched as a job. A
// stop, or the model going away during the check, is thrown as a CancellationError, and a failed
// download is rethrown for the caller to report.
QCoro::Task<LocalObjectCopy> S3ViewModel::downloadToLocalCache(S3ObjectSummary object, QString progressTitle,
                                                              OperationScope scope) {
    QPointer<S3ViewModel> self(this);
    const std::shared_ptr<S3Service> service = scope.service;
    if (!scope.bucket || !scope.connection || !service)
        throw S3Error::invalidResponse();
    const std::string bucketName = scope.bucket->name;
    const fs::path file = downloadCacheFileURL(object, scope);
    // The copy there is reused only while it is the file this run wrote and the server still holds
    // the bytes it was written from: a copy of the same size may be an older version.
    if (const DownloadCacheRecord* record = transfers_->downloadCacheRecord(file)) {
        std::error_code error;
        // File type, size and time must all match the record, so a copy changed or removed since
        // it was written is fetched again. `error` is tested after each read because the next call
        // overwrites it.
        const bool unchanged = fs::is_regular_file(file, error) &&
                               static_cast<std::int64_t>(fs::file_size(file, error)) == record->size &&
                               !error && fs::last_write_time(file, error) == record->modified && !error;
        if (unchanged) {
            // Copied: the record may change while the server is asked.
            const std::string recordedETag = record->eTag;
            std::optional<S3ObjectMetadata> current;
            try {
                QFuture<S3ObjectMetadata> asking = runOnPool(
                    downloadThreadPool(), [service, key = object.key, bucketName] {
                        return service->getObjectMetadata(key, bucketName);
                    });
                current = co_await asking;
            } catch (const std::exception&) {
                // A state that cannot be read is no proof the copy is current: it is downloaded again.
            }
            if (!self)
                throw core::CancellationError();
            // The recorded tag was normalised when it was stored, so the server's answer is
            // normalised before the two are compared. An answer without a tag never matches and
            // leads to a new download.
            if (current && normalizedETag(current->eTag) == recordedETag)
                co_return LocalObjectCopy{file, *current, false};
        }
    }
    // The download itself is the job: a copy reused as it is was no download.
    const std::shared_ptr<Job> job = jobs_->begin(JobKind::fileDownload, scope, progressTitle, std::string(),
                                                  NotificationManager::defaultId);
    const core::CancellationToken stop = job->token();
    job->showProgress(QStringLiteral("Downloading..."), 0.0);
    std::exception_ptr failure;
    std::optional<S3ObjectMetadata> metadata;
    try {
        // Making the folders belongs inside the try: a failure here has to finish the job that has
        // just begun, like a failure of the transfer.
        makePrivateFolders(copyFolder(ApplicationFolders::downloadCacheFolderName), file.parent_path());
        S3Service::ProgressHandler progress = percentShownBy(job);
        // Two opens of the same object write the same file; each writes its own staging file and the
        // last complete one is renamed into place, so neither sees a half-written copy.
        QFuture<S3ObjectMetadata> downloading =
            runOnPool(downloadThreadPool(), [service, key = object.key, bucketName, file, progress, stop] {
                return service->downloadObjectToFile(key, bucketName, std::nullopt, file, progress, stop);
            });
        metadata = co_await downloading;
        makePrivateFile(file);
    } catch (...) {
        failure = std::current_exception();
    }
    const JobOutcome outcome = job->outcomeOf(failure, failure ? 0 : 1);
    // With the model gone no notice can be built and no record kept, but the job is still finished
    // and the caller still gets the file or the error.
    if (!self) {
        job->finish(outcome);
        if (failure)
            std::rethrow_exception(failure);
        co_return LocalObjectCopy{file, *metadata};
    }
    switch (outcome.kind) {
    case JobOutcome::Kind::done:
    case JobOutcome::Kind::doneWithExceptions:
        // The tag comes from the answer to this very download, so the record describes the bytes
        // now on disk and not what the listing said earlier.
        rememberDownloadCacheCopy(file, metadata->eTag);
        job->finish(outcome, JobNotice::of(NotificationType::success, QStringLiteral("File downloaded"), std::nullopt, 3));
        co_return LocalObjectCopy{file, *metadata};
    case JobOutcome::Kind::stopped:
        job->finish(outcome, downloadCancelledNotice());
        // The thrown cancellation keeps the caller from opening anything; it recognises the type
        // and stays silent, because the notice above has already told the user.
        throw core::CancellationError();
    case JobOutcome::Kind::failed:
        // The caller tells what failed, in its own words.
        job->finish(outcome);
        break;
    }
    // Only the failed case gets this far; the others have returned or thrown.
    std::rethrow_exception(outcome.error);
}

bool S3ViewModel::openFileInDefaultApplication(const fs::path& file) {
    // A function set on the model takes over the opening completely, and its answer is returned
    // unchanged.
    if (openLocalFile_)
        return openLocalFile_(file);
    QPointer<S3ViewModel> self(this);
    // The callback holds a QPointer, so a reason reported after the model is gone is dropped.
    return openWithDefaultApplication(file, [self](const QString& reason) {
        if (self && self->notificationManager_)
            self->notificationManager_->error(QStringLiteral("Failed to open file"), reason,
                                              NotificationManager::defaultId, 0);
    });
}

QCoro::Task<> S3ViewModel::downloadAndOpenInDefaultApp(S3ObjectSummary object, OperationScope scope) {
    QPointer<S3ViewModel> self(this);
    // The scope is moved into the download below, so a copy is kept for the failure path, which
    // needs the bucket and connection the object came from.
    const OperationScope asked = scope;
    std::exception_ptr failure;
    try {
        auto downloading = downloadToLocalCache(object, QStringLiteral("Opening file"), std::move(scope));
        const LocalObjectCopy copy = co_await std::move(downloading);
        const fs::path& file = copy.file;
        if (!self)
            co_return;
        const bool opened = openFileInDefaultApplication(file);
        // A refused opening is thrown so that it takes the same path as a failed download:
        // recorded first, then shown.
        if (!opened)
            throw std::runtime_error("Unable to open the file in the default app.");
        // The download's own toast said only half of it: the file is now with its application. A copy
        // reused as it was opens without one.
        if (copy.fetched)
            notificationManager_->success(
                QStringLiteral("File opened"),
                QStringLiteral("%1 opened in its application")
                    .arg(quotedName(QString::fromStdString(file.filename().string()))),
                std::nullopt, NotificationManager::defaultId, 3);
    } catch (...) {
        failure = std::current_exception();
    }
    // A stop of the download said so in its own toast.
    if (!failure || !self || isCancellation(failure))
        co_return;
    withException(failure, [&](const std::exception& error) {
        recordError("file.open", &error, {{"is_folder", endsWithSlash(object.key)}});
        // The object is marked as gone only for a 404, and only while the connection it came from
        // still exists.
        if (isNotFoundError(error) && asked.connection && asked.bucket && asked.connectionExists(*this))
            markObjectGone(object, *asked.bucket, *asked.connection);
    });
    // An archived object gets its own message in place of the general error toast, though the
    // failure has been recorded by then.
    if (isObjectArchivedError(failure)) {
        showArchivedBlock(object, "open");
        co_return;
    }
    notificationManager_->error(QStringLiteral("Failed to open file"),
                                QString::fromStdString(descriptionOf(failure)),
                                NotificationManager::defaultId, 0);
}

} // namespace ferrowyn
