// The browser's versioning operations: the versioning switch and the auto-delete rule, the versions
// mode, the single-version actions, and the maintenance runs (clean-up, recovery, bulk actions, purge).
#include "app/jobs/OperationScope.h"
#include "app/browser/S3ViewModel.h"
#include "app/services/CopyFolders.h"
#include "app/services/UserDefaults.h"

#include "app/browser/FileTreeNodeDisplay.h"
#include "app/model/DisplayText.h"
#include "app/services/NotificationManager.h"
#include "app/sharing/ShareLinkLifetime.h"
#include "app/storage/PoolFuture.h"
#include "app/storage/ProcessPools.h"
#include "app/storage/S3Service.h"
#include "app/storage/S3ServiceError.h"
#include "app/transfers/PrivateCopies.h"
#include "app/versions/VersionBrowserModel.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <tuple>
#include <cmath>
#include <set>
#include <unordered_set>

namespace ferrowyn {

namespace fs = std::filesystem;

namespace {

using core::isCancellation;

// The blocking versioning calls: threads of their own, so a long clean-up never holds up listings.
QThreadPool& versionCallsPool() {
    // A function-local static is set up on the first call, and C++ makes concurrent first callers
    // wait for that one set-up, so all versioning calls share a single pool. Work queued here
    // competes with other versioning calls, not with the listings.
    static QThreadPool& pool = makeProcessPool(4);
    return pool;
}

// The closure runs on a pool thread while the calling coroutine is suspended. It should own what
// it uses, above all the shared pointer to the store: that hold keeps the store alive until the
// call returns, even when the model or the connection goes first. An exception thrown by the work
// comes out of the caller's co_await, which is why the callers put their try around the await.
template <typename Work> auto runOff(Work work) {
    return runOnPool(versionCallsPool(), std::move(work));
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Turns a held exception into text for a toast. An S3ServiceError already carries wording for the
// person, so its handler stands first; other standard exceptions are translated by the service,
// and whatever isn't a std::exception gets a fixed text. The pointer must not be null, since
// rethrowing a null exception_ptr is undefined; callers test it first.
QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const S3ServiceError& failure) {
        return qs(failure.userText());
    } catch (const std::exception& failure) {
        // The translation can throw in its turn. Caught here, such a second exception costs only
        // the friendlier wording; let through, it would leave describe in the middle of a caller's
        // error handling, before the toast is shown or the job finished.
        try {
            return qs(S3Service::friendlyErrorMessage(failure).userText());
        } catch (...) {
            return qs(failure.what());
        }
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Calls `record` with the exception held by `error`.
template <typename Record> void withException(const std::exception_ptr& error, Record record) {
    // `record` runs inside the handler, so the pointer it gets is good for the length of the call
    // and must not be kept. It receives nullptr for an exception that isn't a std::exception and
    // has to cope with that. As in describe, `error` must hold something.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        record(&failure);
    } catch (...) {
        record(nullptr);
    }
}

// The domain of the always-versioned provider.
constexpr std::string_view alwaysVersionedDomain = "backblazeb2.com";
// Compared exactly, letter case included. A connection whose provider name is spelled otherwise
// doesn't match by name, and its endpoint then decides.
constexpr std::string_view alwaysVersionedProviderName = "Backblaze B2";
constexpr const char* notConnectedText = "Not connected to this connection.";
// In seconds. It is both the lifetime asked for when a link is signed and the value the toast
// falls back on when the link itself doesn't tell its lifetime, so the two can't drift apart.
constexpr double presignedLinkLifetime = 3600;

std::string trimmedText(std::string_view text) {
    // A fixed set of ASCII blanks, independent of the locale. It also takes negative char values
    // without trouble, where std::isspace would be undefined for them.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    // The emptiness test has to come first, because front() on an empty view is undefined. Text
    // made up of blanks shrinks to nothing here, the second loop then does no work, and an empty
    // string is returned.
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The view points into the caller's string and owns nothing, so it must be used while that string
// lives; the callers pass it straight on to forEndpoint within one expression. An absent endpoint
// stays absent and is not turned into an empty one.
std::optional<std::string_view> endpointOf(const std::optional<std::string>& endpoint) {
    if (!endpoint)
        return std::nullopt;
    return std::string_view(*endpoint);
}

// Turns versioning on or suspends it, and remembers the bucket's new state under `key`. Fails as the
// store does. The versioning switch and bucket creation both go through here.
QCoro::Task<> writeBucketVersioning(std::shared_ptr<S3VersioningStore> store, std::string bucket, bool enable,
                                    QPointer<VersionBrowserModel> browser, std::optional<BucketSelectionKey> key) {
    // The server is asked first and the state is remembered afterwards. A refused change throws
    // out of the co_await, so the browser keeps the state it had and doesn't show one the bucket
    // never took.
    auto work = runOff([store, bucket, enable] { store->setBucketVersioning(bucket, enable); });
    co_await work;
    // By now the model may be gone, which leaves `browser` null, and a caller without a connection
    // passes no key. In both cases the change on the server stands and only the remembering is
    // left out.
    if (browser && key)
        browser->setBucketState(enable ? BucketVersioningState::enabled : BucketVersioningState::suspended, *key);
}

// Writes (or, with none, removes) the application's old-version rule. A rule the server took but could
// not be read back to confirm is a failure.
QCoro::Task<> writeOldVersionsRule(std::shared_ptr<S3VersioningStore> store, std::optional<OldVersionsRule> rule,
                                   std::string bucket) {
    // An empty `rule` travels the same way as a real one and asks the store for removal, so
    // turning auto-delete off is confirmed by reading back just like turning it on.
    auto work = runOff([store, rule, bucket] { return store->setOldVersionsRule(rule, bucket); });
    const OldVersionsRuleWrite written = co_await work;
    // Callers see this like a refused write, though the server may already hold the new rule. The
    // wording tells the person that the confirmation failed, not the write.
    if (written != OldVersionsRuleWrite::verified)
        throw S3ServiceError::unknownError("The server took the rule, but it could not be read back to confirm it.");
}

// The service of `dataSource` when that connection, as given, is the current one: a switch (or the
// prompt) overtaken by another choice of connection must not send the change to that one's bucket of
// the same name.
std::shared_ptr<S3Service> serviceOf(const S3ViewModel& model, const S3BucketSummary& bucket,
                                     const DataSource& dataSource) {
    // The id alone isn't enough: a connection can keep its id and be edited to point somewhere
    // else. So the target is compared too, and the scope must still belong to the connection in
    // use. A null result is not an error; serviceFor goes on to look in the list of connections.
    const OperationScope scope = OperationScope::take(model, bucket);
    if (!scope.connection || scope.connection->id != dataSource.id ||
        !sameTarget(scope.connection->credentials, dataSource.credentials) || !scope.connectionIsCurrent(model))
        return nullptr;
    return scope.service;
}

// The service that reaches `dataSource`'s bucket for a change the person confirmed there: the one in
// use while that connection is current, else one made for the connection as listed, so that another
// connection chosen meanwhile neither receives the change nor stops it. None when the connection was
// removed or now points elsewhere.
QCoro::Task<std::shared_ptr<S3Service>> serviceFor(S3ViewModel& model, S3BucketSummary bucket, DataSource dataSource) {
    if (std::shared_ptr<S3Service> current = serviceOf(model, bucket, dataSource))
        co_return current;
    // `listed` is a reference into the model and `entry` an iterator into that list. No co_await
    // stands between the search and the last use of `entry`, so no other GUI-thread work can
    // change the list under them. A new wait placed in between would break that.
    const std::vector<DataSource>& listed = model.dataSources();
    const auto entry = std::find_if(listed.begin(), listed.end(), [&](const DataSource& candidate) {
        return candidate.id == dataSource.id && sameTarget(candidate.credentials, dataSource.credentials);
    });
    // An empty pointer and not an exception: findVersioningStore passes it on as "no store and no
    // failure", which its callers show as not being connected.
    if (entry == listed.end())
        co_return std::shared_ptr<S3Service>();
    // Uses the credentials of the entry found in the list now, not those of `dataSource`, which
    // was captured before the person was asked. A failure to create the service is thrown from the
    // await below and ends up in findVersioningStore's pair.
    auto creating = model.createServiceWithTimeout(entry->credentials);
    co_return co_await std::move(creating);
}

// The store of the bucket's own connection as serviceFor finds it, or the failure met on the way.
QCoro::Task<std::pair<std::shared_ptr<S3VersioningStore>, std::exception_ptr>>
findVersioningStore(S3ViewModel& model, S3BucketSummary bucket, DataSource dataSource) {
    // Three results are possible: a store without a failure, a failure without a store, or neither
    // when the connection can't be used any more. Both at once can't happen, because `first` is
    // assigned only after the await has returned normally. Callers must test for the "neither"
    // case before they use the store.
    std::pair<std::shared_ptr<S3VersioningStore>, std::exception_ptr> found;
    try {
        auto finding = serviceFor(model, std::move(bucket), std::move(dataSource));
        found.first = co_await std::move(finding);
    } catch (...) {
        found.second = std::current_exception();
    }
    co_return found;
}

// A progress report from a worker thread, applied on the GUI thread while the model lives.
template <typename Apply> void onGuiThread(QPointer<S3ViewModel> self, Apply apply) {
    // A queued call is posted to the event loop of the thread the model lives on and returns at
    // once, so a worker never waits for the GUI. Calls posted by one worker are applied in the
    // order it posted them.
    QMetaObject::invokeMethod(
        self.data(),
        [self, apply] {
            // Tested again when the call runs: the model may have gone between the posting and
            // this moment.
            if (self)
                apply(*self);
        },
        Qt::QueuedConnection);
}

// Shows `message` in the job's progress toast, from any thread; nothing once the job or the model is
// gone. The job is only locked on the GUI thread, so the last hold of it is never a worker's.
void showJobProgress(QPointer<S3ViewModel> self, std::weak_ptr<Job> weak, QString message, std::int64_t done) {
    onGuiThread(self, [weak, message, done](S3ViewModel&) {
        if (const std::shared_ptr<Job> job = weak.lock()) {
            // Keeps the total the job already has, so a worker needs to know only its own count.
            // For a bulk deletion that started with a total of 40, a report of 12 becomes 12 out
            // of 40. The item name is emptied, since these runs report counts and not single
            // items.
            job->report(JobProgress{done, job->progress().total, {}});
            job->showProgress(message);
        }
    });
}

// Asks `alert` through the model's prompter, with its help button and the accessory's link where a
// help page is set. The model is read before the question only.
QCoro::Task<VersionAlertAnswer> askVersionAlert(S3ViewModel& model, VersionAlert alert) {
    // Held weakly because the two closures below are given to the prompter and can be called while
    // the question is open, when the model may already be gone.
    QPointer<S3ViewModel> self(&model);
    const bool hasHelpPage = !model.versioningHelpAddress().isEmpty();
    std::function<void()> help;
    // Without a help address both functions stay empty, and the prompter is handed nothing to
    // call. The anchor and the source are copied into the closure because `alert` itself is moved
    // away at the end.
    if (alert.helpAnchor && hasHelpPage)
        help = [self, anchor = *alert.helpAnchor, source = alert.helpSource] {
            if (self)
                self->openVersioningDocs(anchor, source);
        };
    std::function<void()> warningLink;
    if (alert.accessory && alert.accessory->warningHasLink && hasHelpPage)
        warningLink = [self] {
            if (self)
                self->openVersioningDocs(QStringLiteral("provider-support"), QStringLiteral("auto_delete_warning"));
        };
    // The alert is moved last, after the closures have taken their copies from it and its
    // accessory has been tested.
    auto asking = model.prompter().versionAlert(std::move(alert), std::move(help), std::move(warningLink));
    co_return co_await std::move(asking);
}

// Asks `alert`; true when its first button was chosen. Any other answer is recorded as `cancelEvent`, while
// the model is still there.
QCoro::Task<bool> confirmVersionAlert(S3ViewModel& model, VersionAlert alert, std::string cancelEvent,
                                      AnalyticsProperties cancelProperties = {}) {
    // `model` is a bare reference and may dangle after the wait, so everything past the co_await
    // goes through this pointer.
    QPointer<S3ViewModel> self(&model);
    auto asking = askVersionAlert(model, std::move(alert));
    const VersionAlertAnswer answer = co_await std::move(asking);
    // The answer is dropped when the model has gone, even if it was a yes. The caller gets false
    // and has to test its own pointer as well before it touches a member.
    if (!self)
        co_return false;
    // Button numbers are positions in alert.buttons, so a caller has to put the confirming button
    // first. With "Delete" and "Cancel", Delete answers 0 and goes on, while Cancel answers 1 and
    // is recorded here.
    if (answer.button != 0) {
        self->recordEvent(cancelEvent, cancelProperties);
        co_return false;
    }
    co_return true;
}

} // namespace

// Versioning switch and auto-delete rule.

std::shared_ptr<S3VersioningStore> S3ViewModel::versioningStore() const {
    // The service in use is itself the store. The result is null when there is no service, so
    // callers test it, and it is a shared hold: work started with it keeps its service when
    // another connection is chosen.
    return s3Service_;
}

// Answers from what the versions model remembers and sends no request. No value means the state
// isn't known, which is different from a state of unsupported: versioningUnavailableReason refuses
// only on the latter.
std::optional<BucketVersioningState> S3ViewModel::bucketVersioningState(const std::string& bucket,
                                                                        const core::Uuid& dataSourceId) const {
    return versions_->versioningState(BucketSelectionKey{dataSourceId, bucket});
}

// The pair is needed because two connections can each have a bucket of the same name; by name
// alone, the state of one would be shown for the other. Without a connection or an open bucket
// there is no key.
std::optional<BucketSelectionKey> S3ViewModel::selectedBucketKey() const {
    if (!currentDataSource_.get() || !selectedBucket_.get())
        return std::nullopt;
    return BucketSelectionKey{currentDataSource_.get()->id, selectedBucket_.get()->name};
}

std::optional<BucketVersioningState> S3ViewModel::selectedBucketVersioningState() const {
    return versions_->versioningState(selectedBucketKey());
}

// An empty optional compares unequal to a value, so a state not yet known gives false, as do
// suspended and unsupported.
bool S3ViewModel::isSelectedBucketVersioningEnabled() const {
    return selectedBucketVersioningState() == BucketVersioningState::enabled;
}

// Gives the text for why the switch can't be used, or nothing when it can. What is known of the
// endpoint's provider comes first, then what this bucket is remembered to have answered. A bucket
// whose state is unknown isn't refused, so the person can still try.
std::optional<std::string> S3ViewModel::versioningUnavailableReason(const std::string& bucket,
                                                                    const DataSource& dataSource) const {
    const StorageCapabilities capabilities =
        StorageCapabilities::forEndpoint(endpointOf(dataSource.credentials.endpoint));
    if (capabilities.versioningSupport == VersioningSupport::unsupported)
        return "Not available for " + std::string(capabilities.provider.rawValue());
    if (bucketVersioningState(bucket, dataSource.id) == BucketVersioningState::unsupported)
        return "Not available on this server";
    return std::nullopt;
}

// The provider name settles the matter alone when it matches; otherwise the host of the endpoint
// decides. An absent, blank or unreadable endpoint gives false, so the bucket is then treated as
// one whose versioning can be switched.
bool S3ViewModel::isAlwaysVersionedProvider(const std::optional<std::string>& endpoint,
                                            const std::optional<std::string>& providerName) {
    if (providerName && *providerName == alwaysVersionedProviderName)
        return true;
    if (!endpoint)
        return false;
    std::string text = trimmedText(*endpoint);
    if (text.empty())
        return false;
    // QUrl reads a bare host name as a path and leaves host() empty, which would turn every
    // endpoint typed without a scheme into a "no". The scheme is added only for this parsing.
    if (text.find("://") == std::string::npos)
        text = "https://" + text;
    const QUrl url(qs(text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const std::string host = url.host().toLower().toStdString();
    const std::string domain(alwaysVersionedDomain);
    // The dot in front keeps the match on a label boundary. A host with a label and a dot before
    // the domain is accepted, while one that merely ends in the same letters, such as the domain
    // with "my" written straight before it, is not.
    return host == domain || host.ends_with("." + domain);
}

// The order of the tests counts: a provider without support is reported as such, by its name,
// before the always-on case is considered. Whatever passes both tests is available. Bucket
// creation relies on the middle kind to leave such a bucket's versioning alone.
VersionAvailability S3ViewModel::versioningAvailability(const std::optional<std::string>& endpoint,
                                                        const std::string& providerName) {
    const StorageCapabilities capabilities = StorageCapabilities::forEndpoint(endpointOf(endpoint));
    if (capabilities.versioningSupport == VersioningSupport::unsupported)
        return {VersionAvailability::Kind::unsupported, std::string(capabilities.provider.rawValue())};
    if (isAlwaysVersionedProvider(endpoint, providerName))
        return {VersionAvailability::Kind::alwaysOn, {}};
    return {VersionAvailability::Kind::available, {}};
}

VersionAvailability S3ViewModel::newBucketVersioningAvailability() const {
    const std::optional<DataSource>& current = currentDataSource_.get();
    // With no connection the name is empty and the endpoint absent, so the always-on test can't
    // match and the answer rests on what forEndpoint says for no endpoint.
    if (!current)
        return versioningAvailability(std::nullopt, std::string());
    return versioningAvailability(current->credentials.endpoint, current->providerName);
}

// Asks the server for the state and remembers it. True means enabled or suspended, the two states
// in which a bucket can hold old versions. False covers a plain no as well as no connection, an
// endpoint that isn't to be probed, a failed request and a model gone meanwhile; a caller can't
// tell these apart.
QCoro::Task<bool> S3ViewModel::refreshBucketVersioningState(std::string bucket) {
    // A copy, not a reference: the answer is filed below under the connection that was asked,
    // although another one may be current by then.
    const std::optional<DataSource> current = currentDataSource_.get();
    if (!current)
        co_return false;
    if (StorageCapabilities::forEndpoint(endpointOf(current->credentials.endpoint)).versioningSupport !=
        VersioningSupport::probe)
        co_return false;
    const std::shared_ptr<S3VersioningStore> store = versioningStore();
    if (!store)
        co_return false;
    QPointer<S3ViewModel> self(this);
    try {
        auto work = runOff([store, bucket] { return store->getBucketVersioning(bucket); });
        const BucketVersioningState state = co_await work;
        if (!self)
            co_return false;
        // No test whether the bucket is still the open one is needed here, because the key names
        // the connection and bucket the question was about. refreshSelectedBucketVersioningState
        // differs, since it may also end the versions mode on screen.
        versions_->setBucketState(state, BucketSelectionKey{current->id, bucket});
        co_return BucketVersioningState::isEnabledOrSuspended(state);
    } catch (...) {
        co_return false;
    }
}

// Brings the remembered state of the open bucket up to date and leaves the versions mode when that
// bucket turns out to have no versions. A failed request isn't shown to the person; the earlier
// state stays.
QCoro::Task<> S3ViewModel::refreshSelectedBucketVersioningState() {
    const std::optional<S3BucketSummary> bucket = selectedBucket_.get();
    const std::optional<DataSource> current = currentDataSource_.get();
    const std::optional<BucketSelectionKey> key = selectedBucketKey();
    if (!bucket || !current || !key)
        co_return;
    const std::shared_ptr<S3VersioningStore> store = versioningStore();
    QPointer<S3ViewModel> self(this);
    // Ticket and key are both compared after the wait. The key alone would accept an answer that
    // was asked for during an earlier opening of the same bucket.
    const RequestOrder::Ticket selection = bucketSelections_.newest();
    // An answer for a bucket no longer open (another bucket or connection chosen meanwhile) is dropped.
    const auto stillOpen = [&] { return self && bucketSelections_.isNewest(selection) && selectedBucketKey() == key; };
    if (StorageCapabilities::forEndpoint(endpointOf(current->credentials.endpoint)).versioningSupport !=
            VersioningSupport::probe ||
        !store) {
        // No request is sent on this path and nothing has been awaited, so the selection can't
        // have changed and stillOpen isn't asked.
        versions_->setBucketState(BucketVersioningState::unsupported, *key);
    } else {
        try {
            auto work = runOff([store, name = bucket->name] { return store->getBucketVersioning(name); });
            const BucketVersioningState state = co_await work;
            if (!stillOpen())
                co_return;
            versions_->setBucketState(state, *key);
        } catch (...) {
            // The error itself is swallowed, but the code goes on below with the state remembered
            // before. For a bucket that was left meanwhile it must end here, as the last step acts
            // on what is shown now.
            if (!stillOpen())
                co_return;
        }
    }
    // Reads the remembered state and not a local one, so the same test serves all the ways to get
    // here: unsupported without asking, freshly answered, or kept after a failed request.
    if (versions_->isShowingVersions() &&
        !BucketVersioningState::isEnabledOrSuspended(selectedBucketVersioningState()))
        versions_->exitVersionsMode();
}

QString S3ViewModel::versioningHelpAddress() const {
    return versions_->helpAddress(userDefaults_);
}

// Opens the help page, at `anchor` if one is given. The event is recorded before the address is
// looked at, so a click counts even when no page opens; `source` tells which place it came from.
void S3ViewModel::openVersioningDocs(std::optional<QString> anchor, const QString& source) {
    recordEvent("versioning.docs_open", {{"source", source.toStdString()}});
    QString address = versioningHelpAddress();
    if (address.isEmpty())
        return; // no help page set: nothing is opened
    // The anchor becomes the fragment of the address: "delete-old-versions" is appended as
    // "#delete-old-versions". Without an anchor the page opens at its top.
    if (anchor)
        address += QStringLiteral("#") + *anchor;
    const QUrl url(address, QUrl::StrictMode);
    // An address without a scheme is dropped too. QUrl would accept it as a relative one, and the
    // desktop would be left to decide what to do with it.
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    // A handler set on the model takes the place of the desktop's browser.
    if (openExternalURL_)
        openExternalURL_(url);
    else
        QDesktopServices::openUrl(url);
}

// Asks first and switches connection afterwards, so a cancelled question leaves the view where it
// was. Then the store is looked up for the connection the question was about, and the change is
// written. Arguments are taken by value because the coroutine outlives the call that started it.
QCoro::Task<> S3ViewModel::changeBucketVersioning(S3BucketSummary bucket, DataSource dataSource, bool enable) {
    recordEvent("versioning.toggle_prompt", {{"enable", enable}});
    VersionAlert alert;
    alert.objectName = QStringLiteral("versioningPrompt");
    alert.style = VersionAlert::Style::warning;
    // Named, because the bucket of the menu may not be the one shown.
    const QString name = quotedName(QString::fromStdString(bucket.name));
    if (enable) {
        alert.message = QStringLiteral("Turn on versioning for %1?").arg(name);
        alert.informativeText =
            QStringLiteral("Changed and deleted files keep their previous versions, so you can recover them "
                           "later.\n\nOld versions use storage billed by your provider.\n\nOnce on, versioning "
                           "can be suspended but not turned off.");
        alert.buttons = {QStringLiteral("Turn on"), QStringLiteral("Cancel")};
    } else {
        alert.message = QStringLiteral("Suspend versioning for %1?").arg(name);
        alert.informativeText =
            QStringLiteral("New changes stop creating versions. Existing versions are kept until you delete them.");
        alert.buttons = {QStringLiteral("Suspend"), QStringLiteral("Cancel")};
    }
    alert.helpAnchor = QStringLiteral("turn-versioning-on-or-suspend-it");
    alert.helpSource = QStringLiteral("toggle_dialog");
    QPointer<S3ViewModel> self(this);
    auto confirming = confirmVersionAlert(*this, alert, "versioning.toggle_cancel", {{"enable", enable}});
    const bool confirmed = co_await std::move(confirming);
    if (!self || !confirmed)
        co_return;
    recordEvent("versioning.toggle_confirm", {{"enable", enable}});
    // Only the connection is compared. When it is already current, the open bucket is left as it
    // is, and the change goes by name to the bucket that was asked about.
    if (!currentDataSource_.get() || currentDataSource_.get()->id != dataSource.id) {
        auto switching = switchDataSource(dataSource, bucket);
        co_await std::move(switching);
        if (!self)
            co_return;
    }
    // Looked up again after the switch, without relying on the switch having led there: the person
    // may have chosen yet another connection while it was under way.
    std::shared_ptr<S3VersioningStore> store;
    std::exception_ptr failure;
    auto finding = findVersioningStore(*this, bucket, dataSource);
    std::tie(store, failure) = co_await std::move(finding);
    if (!self)
        co_return;
    // Neither store nor failure means that the connection was removed or points elsewhere now. The
    // person gets a message, but no error is recorded, as nothing was tried.
    if (!store && !failure) {
        notificationManager_->error(QStringLiteral("Couldn't change versioning"),
                                    QString::fromUtf8(notConnectedText));
        co_return;
    }
    try {
        // A failure met while looking for the store skips the write and meets the write's own
        // failure in the common report below, so each attempt is recorded and shown once.
        if (!failure) {
            auto work = writeBucketVersioning(store, bucket.name, enable, versions_,
                                              BucketSelectionKey{dataSource.id, bucket.name});
            co_await std::move(work);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        withException(failure, [&](const std::exception* e) { recordError("versioning.toggle", e, {{"enable", enable}}); });
        notificationManager_->error(QStringLiteral("Couldn't change versioning"), describe(failure));
        co_return;
    }
    notificationManager_->success(enable ? QStringLiteral("Versioning turned on for %1").arg(name)
                                         : QStringLiteral("Versioning suspended for %1").arg(name));
}

// Goes to the bucket's connection before asking, unlike the versioning switch, because the dialog
// opens with the rule the server holds now. The steps are: switch, find the store, read the rule,
// ask, write, then tell the versions model.
QCoro::Task<> S3ViewModel::editAutoDeleteRule(S3BucketSummary bucket, DataSource dataSource) {
    recordEvent("versions.auto_delete_prompt");
    QPointer<S3ViewModel> self(this);
    if (!currentDataSource_.get() || currentDataSource_.get()->id != dataSource.id) {
        auto switching = switchDataSource(dataSource, bucket);
        co_await std::move(switching);
        if (!self)
            co_return;
    }
    std::shared_ptr<S3VersioningStore> store;
    std::optional<OldVersionsRule> rule;
    std::exception_ptr failure;
    auto finding = findVersioningStore(*this, bucket, dataSource);
    std::tie(store, failure) = co_await std::move(finding);
    if (!self)
        co_return;
    if (!store && !failure) {
        notificationManager_->error(QStringLiteral("Couldn't load auto-delete settings"),
                                    QString::fromUtf8(notConnectedText));
        co_return;
    }
    try {
        if (!failure) {
            // An empty result is a normal answer and means that no such rule is set; the dialog
            // then offers to turn it on. A failed read ends the method before the question, since
            // the person would otherwise decide on a wrong starting point.
            auto work = runOff([store, name = bucket.name] { return store->getOldVersionsRule(name); });
            rule = co_await work;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        withException(failure, [&](const std::exception* e) { recordError("versions.auto_delete_load", e); });
        notificationManager_->error(QStringLiteral("Couldn't load auto-delete settings"), describe(failure));
        co_return;
    }
    // Decided by the endpoint of the bucket's own connection, not by the current one. It changes
    // only the wording of the dialog and the final toast and whether the warning appears; the rule
    // is written the same way.
    const bool isAWS = StorageCapabilities::forEndpoint(endpointOf(dataSource.credentials.endpoint)).provider ==
                       S3Provider::aws;

    VersionAlert alert;
    alert.objectName = QStringLiteral("autoDeletePrompt");
    alert.style = VersionAlert::Style::warning;
    alert.message = QStringLiteral("Auto-delete old versions");
    alert.informativeText =
        QStringLiteral("Your provider deletes old versions after the time you pick. Current files stay as they are.");
    VersionAlert::Accessory accessory;
    accessory.dayChoices = autoDeleteDayChoices;
    // Without a rule the day choice is left at the accessory's own default, while the number of
    // versions to keep starts at 0.
    if (rule)
        accessory.preselectedDays = rule->noncurrentDays;
    accessory.preselectedKeep = rule ? rule->keepNewer : 0;
    accessory.showsDeletedFilesCheckbox = false;
    if (!isAWS) {
        accessory.warningText = QStringLiteral("Some servers ignore this rule.");
        accessory.warningHasLink = true;
    }
    accessory.footnote = isAWS ? QStringLiteral("AWS runs this in the background, usually within a day. Deleted "
                                                "files are gone for good once their old versions expire.")
                               : QStringLiteral("Deleted files are gone for good once their old versions expire. "
                                                "Other lifecycle rules stay as they are.");
    alert.accessory = accessory;
    // The positions are read back as numbers below: 0 saves or turns on, 1 cancels, and 2, "Turn
    // off", exists only when a rule was found. A change of the order here needs the same change
    // there.
    alert.buttons = rule ? std::vector<QString>{QStringLiteral("Save"), QStringLiteral("Cancel"),
                                                QStringLiteral("Turn off")}
                         : std::vector<QString>{QStringLiteral("Turn on"), QStringLiteral("Cancel")};
    alert.helpAnchor = QStringLiteral("delete-old-versions");
    alert.helpSource = QStringLiteral("auto_delete_dialog");
    auto asking = askVersionAlert(*this, alert);
    const VersionAlertAnswer answer = co_await std::move(asking);
    if (!self)
        co_return;
    // Stays empty for "Turn off", and the empty value is what asks for removal further on. With a
    // rule of 30 days, button 0 replaces it, button 2 leaves this empty and removes it, and any
    // other answer is a cancel. If no rule was there, 2 counts as a cancel as well.
    std::optional<OldVersionsRule> newRule;
    if (answer.button == 0)
        newRule = OldVersionsRule{answer.selectedDays, answer.selectedKeep};
    else if (!(rule && answer.button == 2)) {
        recordEvent("versions.auto_delete_cancel");
        co_return;
    }
    // For a removal, `enabled` is false and both numbers are sent as 0, so the 0 in `days` is not
    // a rule of zero days.
    recordEvent("versions.auto_delete_confirm",
                {{"enabled", newRule.has_value()},
                 {"days", static_cast<std::int64_t>(newRule ? newRule->noncurrentDays : 0)},
                 {"keep_previous", static_cast<std::int64_t>(newRule ? newRule->keepNewer : 0)}});
    try {
        // Writes through the store the rule was read from, not through the current one. The dialog
        // may have been open for long, and another connection chosen meanwhile doesn't redirect
        // the write.
        auto work = writeOldVersionsRule(store, newRule, bucket.name);
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        withException(failure, [&](const std::exception* e) { recordError("versions.auto_delete", e); });
        notificationManager_->error(QStringLiteral("Couldn't change auto-delete"), describe(failure));
        co_return;
    }
    // Told only after the write was confirmed, so the versions view doesn't work with a rule the
    // server may not have. The store goes along with the bucket's name, since the name doesn't say
    // which connection it belongs to.
    versions_->setAutoDeleteRule(newRule, bucket.name, store);
    if (!newRule) {
        notificationManager_->success(QStringLiteral("Auto-delete turned off"));
        co_return;
    }
    const QString days = dayCountText(newRule->noncurrentDays);
    notificationManager_->success(QStringLiteral("Auto-delete rule saved"),
                                  isAWS ? QStringLiteral("AWS deletes old versions after ") + days
                                        : QStringLiteral("Your server should delete old versions after ") +
                                              days +
                                              QStringLiteral(". Versions view warns you if it doesn't."));
}

// Applies the choices made for a bucket that already exists by now. The returned text names what
// stayed off and is meant to be shown beside the success of the creation. No value means there is
// nothing to tell, which includes versioning not asked for and a provider that settles it itself.
QCoro::Task<std::optional<std::string>>
S3ViewModel::applyNewBucketVersioningOptions(bool enableVersioning, std::optional<int> autoDeleteDays, std::string bucket,
                                             std::shared_ptr<S3VersioningStore> store,
                                             std::optional<DataSource> connection) {
    if (!enableVersioning)
        co_return std::nullopt;
    // The connection the bucket was made on decides, even when another one is current by now.
    const VersionAvailability availability =
        connection ? versioningAvailability(connection->credentials.endpoint, connection->providerName)
                   : versioningAvailability(std::nullopt, std::string());
    if (availability.kind != VersionAvailability::Kind::available)
        co_return std::nullopt; // left as the provider makes it
    if (!store)
        co_return std::string("Versioning is off");
    QPointer<S3ViewModel> self(this);
    try {
        // Stays empty without a connection. writeBucketVersioning then still changes the bucket
        // but has no key to remember its state under.
        std::optional<BucketSelectionKey> key;
        if (connection)
            key = BucketSelectionKey{connection->id, bucket};
        // Versioning goes first, and a failure returns before the rule is tried: a rule for old
        // versions has nothing to work on in a bucket that makes none.
        auto work = writeBucketVersioning(store, bucket, true, versions_, key);
        co_await std::move(work);
    } catch (const std::exception& error) {
        if (self)
            recordError("bucket.create_versioning", &error);
        co_return std::string("Versioning is off");
    }
    if (!self)
        co_return std::nullopt;
    recordEvent("bucket.create_versioning_on");
    if (!autoDeleteDays)
        co_return std::nullopt;
    const AnalyticsProperties properties{{"days", static_cast<std::int64_t>(*autoDeleteDays)}};
    try {
        // The second value is the number of newer old versions to spare. At 0 the age alone
        // decides: with 30 days, each old version falls under the rule once it has been old for
        // that long.
        auto work = writeOldVersionsRule(store, OldVersionsRule{*autoDeleteDays, 0}, bucket);
        co_await std::move(work);
    } catch (const std::exception& error) {
        if (self)
            recordError("bucket.create_auto_delete", &error, properties);
        // Versioning was turned on above and stays on, so the text names the rule alone.
        co_return std::string("Auto-delete old versions is off");
    }
    if (self)
        recordEvent("bucket.create_auto_delete_on", properties);
    co_return std::nullopt;
}

// Takes over the running listing and waits for it before it asks for the state. `selection` is the
// ticket of the bucket opening this belongs to; if a newer opening has been made by the time the
// listing ends, no request is sent.
QCoro::Task<> S3ViewModel::readVersioningOnceListed(QCoro::Task<> listing, RequestOrder::Ticket selection) {
    QPointer<S3ViewModel> self(this);
    try {
        co_await std::move(listing);
    } catch (...) {
        // Also skips the question about versioning: a bucket that couldn't be listed keeps the
        // state remembered for it.
        co_return; // the listing reports its own failure
    }
    // After the listing's requests, so the bucket's contents come first; once per opening, never per folder.
    if (!self || !bucketSelections_.isNewest(selection))
        co_return;
    auto refreshing = refreshSelectedBucketVersioningState();
    co_await std::move(refreshing);
}

// Versions mode.

void S3ViewModel::followSelectionInVersions() {
    // The selection signal covers a change of folder, the buckets signal below a change of the
    // bucket itself. With `this` as context, Qt drops both connections when the model is
    // destroyed.
    connect(this, &S3ViewModel::selectionChanged, this, [this] { reloadVersionsIfPrefixChanged(); });
    connect(this, &S3ViewModel::bucketsChanged, this, [this] {
        const std::optional<BucketSelectionKey> key = selectedBucketKey();
        // followBucket stands first in the condition so that it runs for an empty key too; the
        // versions model has to learn that no bucket is open. With the two tests swapped, it would
        // go on with the bucket that was left.
        if (!versions_->followBucket(key) || !key)
            return;
        if (versions_->isShowingVersions())
            loadVersions(false);
    });
}

void S3ViewModel::toggleVersionsMode() {
    const bool showing = !versions_->isShowingVersions();
    recordEvent("versions.toggle", {{"is_showing", showing}});
    // Set before loading, because loadVersions returns at once while the mode is off. Turned
    // round, switching the mode on would show an empty view.
    versions_->setShowingVersions(showing);
    if (!showing)
        versions_->reset();
    else
        loadVersions(false);
}

// The common gate for loading. Outside the versions mode, or without a bucket or a store, it does
// nothing, so callers such as refreshAfterVersionChange can call it without testing first.
// `loadMore` continues the listing shown; false starts over.
void S3ViewModel::loadVersions(bool loadMore) {
    if (!versions_->isShowingVersions())
        return;
    const std::optional<S3BucketSummary> bucket = selectedBucket_.get();
    const std::shared_ptr<S3VersioningStore> store = versioningStore();
    if (!bucket || !store)
        return;
    // Bucket and folder are read at this moment, and the store is shared with the versions model,
    // so a later change of selection needs a new call. reloadVersionsIfPrefixChanged makes that
    // call for a change of folder.
    versions_->load(store, bucket->name, currentPrefix_.get(), loadMore);
}

void S3ViewModel::loadMoreVersions() {
    recordEvent("versions.load_more");
    loadVersions(true);
}

void S3ViewModel::toggleDeletedOnly() {
    const bool on = !versions_->showDeletedOnly();
    // The filter is set before loading goes on and the subfolders are checked, so that both
    // already work with the new value.
    versions_->setShowDeletedOnly(on);
    recordEvent("versions.deleted_only_toggle", {{"is_on", on}});
    versions_->continueLoading();
    versions_->checkSubfolders();
}

// Called on every change of selection, so it compares folders first; a change that stays within
// the same folder doesn't cost a new listing.
void S3ViewModel::reloadVersionsIfPrefixChanged() {
    if (!versions_->isShowingVersions())
        return;
    // No loaded prefix means nothing was listed yet and leads to a load. An empty prefix is a
    // value of its own, the top of the bucket. With "a/" loaded, moving to "a/b/" reloads, while
    // staying in "a/" doesn't.
    const std::optional<std::string>& loaded = versions_->loadedPrefix();
    if (!loaded || *loaded != currentPrefix_.get())
        loadVersions(false);
}

// Leaves the mode at once and asks for the bucket's state afterwards, without making the caller
// wait for the answer.
void S3ViewModel::closeVersions() {
    versions_->exitVersionsMode();
    // The pointer is passed as an argument and not captured. Arguments are copied into the
    // coroutine's frame, whereas captures live in the closure, a temporary that is gone at the end
    // of this statement, while the coroutine may still be waiting. The returned task is dropped,
    // and QCoro lets the coroutine run on.
    [](QPointer<S3ViewModel> self) -> QCoro::Task<> {
        if (self)
        {
            auto refreshing = self->refreshSelectedBucketVersioningState();
            co_await std::move(refreshing);
        }
    }(this);
}

// Starts the versions listing without waiting for it, then waits for the refresh of the normal
// listing. When this ends, the versions view may still be loading.
QCoro::Task<> S3ViewModel::refreshAfterVersionChange() {
    loadVersions(false);
    auto refreshing = refreshCurrentBucket(false);
    co_await std::move(refreshing);
}

// For runs that can take long: if the person has moved elsewhere meanwhile, what is shown now
// wasn't touched by the run and isn't reloaded.
QCoro::Task<> S3ViewModel::refreshAfterVersionJob(OperationScope scope) {
    if (!scope.isShown(*this))
        co_return;
    auto refreshing = refreshAfterVersionChange();
    co_await std::move(refreshing);
}

// Single versions.

QCoro::Task<std::vector<S3ObjectVersion>> S3ViewModel::loadObjectVersions(S3ObjectSummary object) {
    const std::optional<S3BucketSummary> bucket = selectedBucket_.get();
    const std::shared_ptr<S3VersioningStore> store = versioningStore();
    // Without a bucket or a store the list is empty, as it would be for a file with no versions. A
    // failed request is different: it is thrown to the caller, where the other single-version
    // actions show a toast.
    if (!bucket || !store)
        co_return std::vector<S3ObjectVersion>{};
    auto work = runOff([store, name = bucket->name, key = object.key] { return store->listObjectVersions(name, key); });
    co_return co_await work;
}

// Deletes one version or delete marker after a question. True means the server call went through;
// false stands for a cancel, a failure, which has its own toast, and having no bucket or store.
QCoro::Task<bool> S3ViewModel::deleteVersion(S3ObjectVersion version) {
    recordEvent("version.delete_prompt", {{"is_delete_marker", version.isDeleteMarker}});
    // Bucket and store are taken before the question, and the deletion uses these copies. Were
    // they read after it, a selection changed during the wait would send the deletion to another
    // bucket.
    const std::optional<S3BucketSummary> bucket = selectedBucket_.get();
    const std::shared_ptr<S3VersioningStore> store = versioningStore();
    if (!bucket || !store)
        co_return false;
    VersionAlert alert;
    alert.objectName = QStringLiteral("versionDeletePrompt");
    alert.style = VersionAlert::Style::warning;
    // In S3 a delete marker is an entry with a version ID of its own, so the same call removes it.
    // Only the meaning for the person is the opposite, bringing a file back instead of losing
    // data, hence the separate wording.
    if (version.isDeleteMarker) {
        alert.message = QStringLiteral("Remove delete marker?");
        alert.informativeText = QStringLiteral("The previous version becomes the current file again.");
        alert.buttons = {QStringLiteral("Remove"), QStringLiteral("Cancel")};
    } else {
        alert.message = QStringLiteral("Delete this version permanently?");
        alert.informativeText = QStringLiteral("This version can't be recovered after it's deleted.");
        alert.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
    }
    alert.firstButtonDestructive = true;
    QPointer<S3ViewModel> self(this);
    auto confirming = confirmVersionAlert(*this, alert, "version.delete_cancel");
    const bool confirmed = co_await std::move(confirming);
    if (!self || !confirmed)
        co_return false;
    recordEvent("version.delete_confirm", {{"is_delete_marker", version.isDeleteMarker}});
    std::exception_ptr failure;
    try {
        auto work = runOff([store, version, name = bucket->name] {
            store->deleteVersion(version.key, version.versionId, name);
        });
        co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        withException(failure, [&](const std::exception* e) { recordError("version.delete", e); });
        notificationManager_->error(QStringLiteral("Couldn't delete version"), describe(failure));
        co_return false;
    }
    notificationManager_->success(version.isDeleteMarker ? QStringLiteral("Delete marker removed")
                                                         : QStringLiteral("Version deleted"));
    // Comes before the refresh, so the versions model already knows which file to follow when the
    // new listing arrives.
    versions_->followLatest(version.key);
    {
        auto refreshing = refreshAfterVersionChange();
        co_await std::move(refreshing);
    }
    co_return true;
}

// One parent for all opened versions; openVersion makes a folder of its own below it for each
// opening.
fs::path S3ViewModel::versionsTemporaryFolder() const {
    return userTemporaryFolder("FerrowynVersions");
}

// Fetches the version into a fresh private folder and hands the file to the default application. A
// delete marker has no content, so it ends right after the event.
QCoro::Task<> S3ViewModel::openVersion(S3ObjectVersion version) {
    recordEvent("version.open");
    if (version.isDeleteMarker)
        co_return;
    // Bucket and service are fixed here, before the question, so the copy comes from the bucket in
    // which the person chose the version.
    const OperationScope where = OperationScope::ofSelection(*this);
    if (!where.bucket || !where.service)
        co_return;
    // An old version is opened as the current one is: through a temporary copy, asked first.
    QPointer<S3ViewModel> self(this);
    auto asking = confirmOpenInDefaultApp();
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return;
    // Key and version ID together, so two versions of one file are two different downloads to the
    // job tracker. The leading word keeps opening a version apart from downloading the same one.
    const std::string identifier = "version-open-" + version.key + "#" + version.versionId;
    // A new name for each opening. Two versions of "report.txt" have the same file name, and in a
    // shared folder the second would overwrite the first while an application may still have it
    // open.
    const fs::path folder =
        versionsTemporaryFolder() / QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    // The system's temporary folder may be another one at the next start: the reset finds it here.
    if (userDefaults_)
        CopyFolders::remember(*userDefaults_, versionsTemporaryFolder());
    // Both folders have to exist before the fetch writes into them. A failure here ends with its
    // own toast, since there is no job yet that could report it.
    try {
        makePrivateFolders(versionsTemporaryFolder(), folder);
    } catch (const std::exception& error) {
        recordError("version.open", &error);
        notificationManager_->error(QStringLiteral("Couldn't open version"), qs(error.what()),
                                    qs(identifier));
        co_return;
    }
    // Registered before the download, so the versions model knows of the folder even when the
    // fetch fails or is stopped.
    versions_->keepOpenedFolder(folder);
    const std::string name = version.fileName().empty() ? std::string("file") : version.fileName();
    const fs::path file = folder / name;
    // No last toast: the progress toast goes once the copy is written, and the application opens it.
    auto fetching = fetchVersionToFile(where, version, file, "version.open", QStringLiteral("Opening version"),
                                       QStringLiteral("Couldn't open version"), identifier, std::nullopt);
    const bool fetched = co_await std::move(fetching);
    if (!self || !fetched)
        co_return;
    // Done before the application gets the path. The folder was made private earlier; this covers
    // the file, which the download has created since.
    makePrivateFile(file);
    if (!openFileInDefaultApplication(file))
        notificationManager_->error(QStringLiteral("Failed to open file"),
                                    QStringLiteral("Unable to open the file in the default app."));
}

// Asks for a place and fetches the version there. As with opening, a delete marker ends it at
// once, because there is nothing to save.
QCoro::Task<> S3ViewModel::downloadVersion(S3ObjectVersion version) {
    recordEvent("version.download");
    if (version.isDeleteMarker)
        co_return;
    // Taken before the save panel, which can stay open for any length of time; the download keeps
    // to this bucket whatever is chosen meanwhile.
    const OperationScope where = OperationScope::ofSelection(*this);
    if (!where.bucket || !where.service)
        co_return;
    // The save panel: the file's name, in the Downloads folder.
    SaveFileRequest request;
    request.proposedName = qs(version.fileName());
    request.initialFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
    QPointer<S3ViewModel> self(this);
    auto choosing = prompter().chooseSaveFile(std::move(request));
    const std::optional<fs::path> destination = co_await std::move(choosing);
    if (!self)
        co_return;
    // No path and an empty path both count as a cancel, so an empty destination doesn't reach the
    // download.
    if (!destination || destination->empty()) {
        recordEvent("version.download_cancel");
        co_return;
    }
    const std::string identifier = "version-download-" + version.key + "#" + version.versionId;
    // Shown only when the file was fetched completely. For a stop or a failure fetchVersionToFile
    // builds its own notice, and this one is dropped.
    JobNotice downloaded = JobNotice::of(NotificationType::success, QStringLiteral("Version downloaded"));
    downloaded.reveal = QUrl::fromLocalFile(qs(destination->string()));
    auto fetching = fetchVersionToFile(where, version, *destination, "version.download",
                                       QStringLiteral("Downloading version"), QStringLiteral("Couldn't download version"),
                                       identifier, std::move(downloaded));
    co_await std::move(fetching);
}

// The common download behind opening and saving a version. It runs as a job, shows its progress
// and ends the job with a notice suited to the outcome. True means the file is complete and may be
// used. `eventName` is the base for the error and the cancel event, and an empty `doneNotice` ends
// a successful job without a last toast.
QCoro::Task<bool> S3ViewModel::fetchVersionToFile(OperationScope scope, S3ObjectVersion version, fs::path destination,
                                                  std::string eventName, QString progressTitle,
                                                  QString failureTitle, std::string identifier,
                                                  std::optional<JobNotice> doneNotice) {
    const std::optional<S3BucketSummary> bucket = scope.bucket;
    const std::shared_ptr<S3Service> service = scope.service;
    if (!bucket || !service)
        co_return false;
    QPointer<S3ViewModel> self(this);
    const std::shared_ptr<Job> job =
        jobs_->begin(JobKind::fileDownload, scope, progressTitle, identifier, qs(identifier));
    if (!job)
        co_return false; // the tracker's rule for downloads refused a second run
    const core::CancellationToken token = job->token();
    job->showProgress(QString(), 0.0);
    // The worker gets a weak pointer, so its closure doesn't keep the job alive, and each report
    // is moved to the GUI thread before the job is touched.
    const auto report = [self, weak = std::weak_ptr<Job>(job)](double fraction) {
        onGuiThread(self, [weak, fraction](S3ViewModel&) {
            // A fraction worked out from a total of zero can be NaN (0/0) or infinite, and neither
            // can be shown as progress. The toast then stays as it was.
            if (!std::isfinite(fraction))
                return;
            if (const std::shared_ptr<Job> shown = weak.lock())
                shown->showProgress(QString(), fraction);
        });
    };
    std::exception_ptr failure;
    try {
        // Capturing by value gives the worker its own copies of the version and the destination
        // and its own hold of the service. It needs nothing from this coroutine or the model while
        // it runs.
        auto work = runOff([=] {
            service->downloadObjectToFile(version.key, bucket->name, version.versionId, destination, report, token);
        });
        co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    // A Stop that came after the last byte still keeps the copy from being used.
    const JobOutcome outcome = job->outcomeOf(failure);
    // The job has to be finished on every path, also when the model is gone; only the notice and
    // the events are left out then. The job itself is held by this coroutine and doesn't depend on
    // the model here.
    if (!self) {
        job->finish(outcome);
        co_return false;
    }
    switch (outcome.kind) {
    case JobOutcome::Kind::done:
    case JobOutcome::Kind::doneWithExceptions:
        job->finish(outcome, std::move(doneNotice));
        co_return true;
    case JobOutcome::Kind::stopped: {
        // Two events: one common to downloads, and one for the action, such as
        // "version.open_cancel".
        recordEvent("download.cancel");
        recordEvent(eventName + "_cancel");
        JobNotice cancelled = JobNotice::of(NotificationType::info, QStringLiteral("Download cancelled"));
        cancelled.duration = 3;
        job->finish(outcome, std::move(cancelled));
        co_return false;
    }
    case JobOutcome::Kind::failed:
        withException(outcome.error, [&](const std::exception* e) { recordError(eventName, e); });
        job->finish(outcome, JobNotice::of(NotificationType::error, failureTitle, describe(outcome.error)));
        co_return false;
    }
    // Reached only by a kind the switch doesn't list. A coroutine that ran off its end without
    // giving its value would be undefined behaviour.
    co_return false;
}

// Makes an older version the latest one again. It asks nothing first, unlike deletion. The call
// returns what the copy could not carry over; a non-empty list is still a success, so the result
// is true and only the toast becomes a warning.
QCoro::Task<bool> S3ViewModel::restoreVersion(S3ObjectVersion version) {
    recordEvent("version.restore");
    const std::optional<S3BucketSummary> bucket = selectedBucket_.get();
    const std::shared_ptr<S3VersioningStore> store = versioningStore();
    if (!bucket || !store)
        co_return false;
    QPointer<S3ViewModel> self(this);
    std::exception_ptr failure;
    std::vector<std::string> notKept; // what the restored version lost, as its copy said
    try {
        auto work = runOff([store, version, name = bucket->name] {
            return store->restoreVersion(version.key, version.versionId, name);
        });
        notKept = co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        withException(failure, [&](const std::exception* e) { recordError("version.restore", e); });
        notificationManager_->error(QStringLiteral("Couldn't restore version"), describe(failure));
        co_return false;
    }
    // The version is restored, but the person must learn what it lost; this one stays.
    if (notKept.empty())
        notificationManager_->success(QStringLiteral("Version restored"));
    else
        notificationManager_->warning(QStringLiteral("Version restored"),
                                      QString::fromStdString("Restored, but " + joinedNotKept(notKept) + "."),
                                      NotificationManager::defaultId, 0);
    // Runs for a restore with losses as well, since the file has a new latest version in both
    // cases.
    versions_->followLatest(version.key);
    {
        auto refreshing = refreshAfterVersionChange();
        co_await std::move(refreshing);
    }
    co_return true;
}

// Signs a link to this one version and puts it on the clipboard. The version ID is part of what is
// signed, so the link doesn't move on to a newer upload. A delete marker has no content to link
// to.
QCoro::Task<> S3ViewModel::copyVersionPresignedLink(S3ObjectVersion version) {
    recordEvent("version.copy_presigned_url");
    if (version.isDeleteMarker)
        co_return;
    const std::optional<S3BucketSummary> bucket = selectedBucket_.get();
    const std::shared_ptr<S3VersioningStore> store = versioningStore();
    if (!bucket || !store)
        co_return;
    QPointer<S3ViewModel> self(this);
    std::string link;
    std::exception_ptr failure;
    try {
        auto work = runOff([store, version, name = bucket->name] {
            return store->generateVersionPresignedURL(version.key, version.versionId, name, presignedLinkLifetime);
        });
        link = co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        withException(failure, [&](const std::exception* e) { recordError("version.copy_presigned_url", e); });
        notificationManager_->error(QStringLiteral("Couldn't create link"), describe(failure));
        co_return;
    }
    // Qt's clipboard belongs to the GUI thread, so it is filled here, after the await, and not in
    // the pool's work. A failed signing has returned above and leaves the clipboard's old content
    // alone.
    QGuiApplication::clipboard()->setText(qs(link));
    // Temporary credentials that expire within the hour end the link sooner: the toast says what was signed.
    const auto lifetime = sharelifetime::signedSeconds(link).value_or(std::int64_t(presignedLinkLifetime));
    notificationManager_->success(QStringLiteral("Link copied"),
                                  QStringLiteral("Expires in ") + sharelifetime::text(double(lifetime)));
}

void S3ViewModel::copyVersionID(const S3ObjectVersion& version) {
    recordEvent("version.copy_id");
    QGuiApplication::clipboard()->setText(qs(version.versionId));
    notificationManager_->success(QStringLiteral("Version ID copied"));
}

// Brings a deleted file back. The result is false both for a failure and for a file that wasn't
// deleted; only the toast tells the two apart.
QCoro::Task<bool> S3ViewModel::undeleteFile(std::string key) {
    recordEvent("version.undelete");
    const std::optional<S3BucketSummary> bucket = selectedBucket_.get();
    const std::shared_ptr<S3VersioningStore> store = versioningStore();
    if (!bucket || !store)
        co_return false;
    QPointer<S3ViewModel> self(this);
    bool recovered = false;
    std::exception_ptr failure;
    try {
        auto work = runOff([store, key, name = bucket->name] { return store->recoverDeletedObject(key, name); });
        recovered = co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        withException(failure, [&](const std::exception* e) { recordError("version.undelete", e); });
        notificationManager_->error(QStringLiteral("Couldn't recover file"), describe(failure));
        co_return false;
    }
    if (recovered)
        notificationManager_->success(QStringLiteral("File recovered"));
    else
        notificationManager_->info(QStringLiteral("File isn't deleted"));
    // Also done when the file turned out not to be deleted: what is shown differs from the server
    // then, and the reload brings it up to date.
    versions_->followLatest(key);
    {
        auto refreshing = refreshAfterVersionChange();
        co_await std::move(refreshing);
    }
    co_return recovered;
}

// Maintenance runs.

namespace {

// The versions of `requested` the server still lists, by key; none when a listing fails.
std::optional<int> versionsStillListed(S3VersioningStore& store, const std::string& bucket,
                                       const std::vector<S3ObjectVersion>& requested) {
    // A set, so each key is listed once however many of its versions were requested. Three
    // versions of one file and two of another cost two listings, not five.
    std::set<std::string> keys;
    std::unordered_set<std::string> ids;
    for (const S3ObjectVersion& version : requested) {
        keys.insert(version.key);
        ids.insert(version.id());
    }
    // Counts matches by version id, so other versions of the same files, which were never to be
    // deleted, don't enter the number.
    int left = 0;
    try {
        for (const std::string& key : keys)
            for (const S3ObjectVersion& listed : store.listObjectVersions(bucket, key))
                if (ids.contains(listed.id()))
                    ++left;
    } catch (...) {
        // No partial count is given. Keys not yet listed would look as if all their versions had
        // been removed, and the toast would claim deletions that didn't happen.
        return std::nullopt;
    }
    return left;
}

// One item of a file-by-file run; plain coroutines with their arguments by value, so nothing they
// use lives in a closure that may go before they end.
QCoro::Task<bool> awaitRecovery(std::shared_ptr<S3VersioningStore> store, std::string key, std::string bucket,
                                core::CancellationToken token) {
    auto work = runOff([store, key, bucket, token] { return store->recoverDeletedObject(key, bucket, token); });
    co_return co_await work;
}

// What each restored version lost, by key, as its copy said.
using RestoresNotKept = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Restores one version and notes what it lost. The list is shared with the run that started it,
// which reads it once all items are through.
QCoro::Task<bool> awaitRestore(std::shared_ptr<S3VersioningStore> store, S3ObjectVersion version,
                               std::string bucket, core::CancellationToken token,
                               std::shared_ptr<RestoresNotKept> notKept) {
    auto work = runOff([store, version, bucket, token] {
        return store->restoreVersion(version.key, version.versionId, bucket, token);
    });
    std::vector<std::string> lost = co_await work;
    // Written after the await, not by the pool thread, and runBulkVersionOperation awaits one item
    // at a time, so the list needs no lock. Versions restored in full add no entry; an empty list
    // at the end means nothing was lost.
    if (!lost.empty())
        notKept->emplace_back(version.key, std::move(lost));
    // A restore that returns has made a new latest version, so it counts as a change.
    // awaitRecovery differs: it passes on false for a file that wasn't deleted.
    co_return true;
}

// The outcome of a run that did its work in one call: what it returned when it returned (a Stop that
// came after the work ended changes nothing of what was done), else what the job makes of the error.
JobOutcome outcomeOfRun(const Job& job, const std::exception_ptr& failure, std::int64_t succeeded) {
    // When the call deleted 5 versions and Stop was pressed just after it returned, there is no
    // failure and the outcome is done with 5. If the call threw, `succeeded` is the count known up
    // to then, and the job decides between stopped and failed.
    return failure ? job.outcomeOf(failure, succeeded) : JobOutcome::done(succeeded);
}

} // namespace

// Asks how much to keep, then deletes old versions in a folder or of a list of files. True means
// the person confirmed and a run took place, whatever its outcome; false means it didn't start.
QCoro::Task<bool> S3ViewModel::cleanUpOldVersions(OldVersionsScope scope) {
    recordEvent("versions.cleanup_prompt", {{"scope", scope.label()}, {"count", static_cast<std::int64_t>(scope.count())}});
    const OperationScope where = OperationScope::ofSelection(*this);
    const std::shared_ptr<S3VersioningStore> store = where.service;
    if (!where.bucket || !store)
        co_return false;
    VersionAlert alert;
    alert.objectName = QStringLiteral("cleanupPrompt");
    alert.style = VersionAlert::Style::warning;
    alert.message = cleanupPromptTitle(scope);
    alert.informativeText = QStringLiteral(
        "Current files stay as they are. Old versions you don't keep are deleted permanently and can't be recovered.");
    VersionAlert::Accessory accessory;
    accessory.preselectedKeep = 0;
    // Offered for folders only. The answer is checked against the scope again below before it is
    // used.
    accessory.showsDeletedFilesCheckbox = scope.isFolder();
    alert.accessory = accessory;
    alert.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
    alert.firstButtonDestructive = true;
    alert.helpAnchor = QStringLiteral("delete-old-versions");
    alert.helpSource = QStringLiteral("cleanup_dialog");
    QPointer<S3ViewModel> self(this);
    auto asking = askVersionAlert(*this, alert);
    const VersionAlertAnswer answer = co_await std::move(asking);
    if (!self)
        co_return false;
    if (answer.button != 0) {
        recordEvent("versions.cleanup_cancel", {{"scope", scope.label()}});
        co_return false;
    }
    // A negative number would make no sense as a count of versions to keep and is raised to 0,
    // which keeps no old version.
    const int keep = std::max(0, answer.selectedKeep);
    const bool includeDeleted = scope.isFolder() && answer.includesDeletedFiles;
    recordEvent("versions.cleanup_confirm", {{"scope", scope.label()},
                                             {"count", static_cast<std::int64_t>(scope.count())},
                                             {"keep_previous", static_cast<std::int64_t>(keep)},
                                             {"include_deleted", includeDeleted}});
    const std::shared_ptr<Job> job =
        jobs_->begin(JobKind::versionCleanup, where, QStringLiteral("Deleting old versions"), {},
                     QStringLiteral("versions-cleanup"));
    const core::CancellationToken token = job->token();
    job->showProgress(QStringLiteral("Finding old versions"));

    // The worker writes the count and this coroutine reads it after a failure, hence the atomic.
    // It is shared because the report closure, which goes to the worker, needs it as well.
    auto progress = std::make_shared<std::atomic<int>>(0);
    const S3VersioningStore::CleanupProgressHandler report = [self, weak = std::weak_ptr<Job>(job),
                                                              progress](const OldVersionsCleanup& totals) {
        // Stored directly on the worker, ahead of the queued toast. When the call throws, the last
        // count is therefore already here, even if the toast that shows it hasn't been drawn yet.
        progress->store(totals.deletedVersions);
        showJobProgress(self, weak, QStringLiteral("Deleted ") + versionCountText(totals.deletedVersions),
                        totals.deletedVersions);
    };
    OldVersionsCleanup result;
    std::exception_ptr failure;
    try {
        // The closure owns copies of the scope, the store and the bucket's name, so the run goes
        // on unharmed if the model is destroyed. The folder form takes the choice about deleted
        // files; the list form passes false.
        auto work = runOff([=, bucket = where.bucket->name] {
            if (scope.isFolder())
                return store->deleteOldVersions(bucket, scope.prefix(), keep, includeDeleted, report, token);
            return store->deleteOldVersions(scope.keys(), bucket, keep, false, report, token);
        });
        result = co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    // After a failure `result` was never assigned and still says nothing was deleted, so the count
    // comes from the reports. If 40 were reported before the error, the outcome carries 40 and the
    // message opens with that number.
    const JobOutcome outcome = outcomeOfRun(*job, failure, failure ? progress->load() : result.deletedVersions);
    if (!self) {
        job->finish(outcome);
        co_return true;
    }
    switch (outcome.kind) {
    case JobOutcome::Kind::done:
    case JobOutcome::Kind::doneWithExceptions:
        recordEvent("versions.cleanup_complete",
                    {{"count", static_cast<std::int64_t>(result.deletedVersions)}, {"bytes", result.freedBytes}});
        // Finding nothing to delete is a normal end and gets a neutral notice. The freed size is
        // left out when it is below one byte, so the toast doesn't claim "Freed" with nothing
        // behind it.
        if (result.deletedVersions > 0)
            job->finish(outcome, JobNotice::of(NotificationType::success,
                                          QStringLiteral("Deleted ") + versionCountText(result.deletedVersions),
                                          result.freedBytes >= 1 ? std::optional<QString>(QStringLiteral("Freed ") +
                                                                                          byteCountText(result.freedBytes))
                                                                 : std::nullopt));
        else
            job->finish(outcome, JobNotice::of(NotificationType::info, QStringLiteral("No old versions to delete")));
        break;
    case JobOutcome::Kind::stopped:
        recordEvent("versions.cleanup_stop");
        job->finish(outcome, JobNotice::of(NotificationType::info, QStringLiteral("Cleanup stopped"),
                                      QStringLiteral("Some old versions may already be deleted.")));
        break;
    case JobOutcome::Kind::failed: {
        withException(outcome.error, [&](const std::exception* e) { recordError("versions.cleanup", e); });
        QString message = describe(outcome.error);
        if (const int done = progress->load(); done > 0)
            message = versionCountText(done) + QStringLiteral(" deleted before the failure. ") + message;
        job->finish(outcome, JobNotice::of(NotificationType::error, QStringLiteral("Couldn't delete old versions"), message));
        break;
    }
    }
    // Runs after a stop and a failure too, because part of the versions may be gone by then and
    // the view would go on listing them.
    auto refreshing = refreshAfterVersionJob(where);
    co_await std::move(refreshing);
    co_return true;
}

// Recovers the deleted files below `prefix`; an empty prefix stands for the whole bucket and
// changes the question's wording. The work is one store call that finds and recovers them, with
// its progress reported as it goes.
QCoro::Task<> S3ViewModel::recoverAllDeletedFiles(std::string prefix) {
    const bool isRoot = prefix.empty();
    recordEvent("versions.recover_all_prompt", {{"is_root", isRoot}});
    const OperationScope where = OperationScope::ofSelection(*this);
    const std::shared_ptr<S3VersioningStore> store = where.service;
    if (!where.bucket || !store)
        co_return;
    VersionAlert alert;
    alert.objectName = QStringLiteral("recoverAllPrompt");
    alert.style = VersionAlert::Style::informational;
    alert.message = isRoot ? QStringLiteral("Recover all deleted files?")
                           : QStringLiteral("Recover deleted files in this folder?");
    alert.informativeText = QStringLiteral(
        "Every deleted file here, including in subfolders, is brought back as its last version before deletion.");
    alert.buttons = {QStringLiteral("Recover"), QStringLiteral("Cancel")};
    QPointer<S3ViewModel> self(this);
    auto confirming = confirmVersionAlert(*this, alert, "versions.recover_all_cancel");
    const bool confirmed = co_await std::move(confirming);
    if (!self || !confirmed)
        co_return;
    recordEvent("versions.recover_all_confirm", {{"is_root", isRoot}});
    const std::shared_ptr<Job> job =
        jobs_->begin(JobKind::recoverAll, where, QStringLiteral("Recovering files"), {},
                     QStringLiteral("versions-recover-all"));
    const core::CancellationToken token = job->token();
    job->showProgress(QStringLiteral("Finding deleted files"));
    auto progress = std::make_shared<std::atomic<int>>(0);
    // `n` is the running total and not a step, so it replaces the stored number. It is kept for
    // the failure message, as the return value is lost when the call throws.
    const S3VersioningStore::CountProgressHandler report = [self, weak = std::weak_ptr<Job>(job), progress](int n) {
        progress->store(n);
        showJobProgress(self, weak, QStringLiteral("Recovered ") + fileCountText(n), n);
    };
    int recovered = 0;
    std::exception_ptr failure;
    try {
        auto work = runOff([=, bucket = where.bucket->name] {
            return store->recoverDeletedObjects(bucket, prefix, report, token);
        });
        recovered = co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    // Success takes the number the call returned, a failure the last one reported. If 12 files
    // were recovered before an error, the job is finished with 12 and the toast says so ahead of
    // the error text.
    const JobOutcome outcome = outcomeOfRun(*job, failure, failure ? progress->load() : recovered);
    if (!self) {
        job->finish(outcome);
        co_return;
    }
    switch (outcome.kind) {
    case JobOutcome::Kind::done:
    case JobOutcome::Kind::doneWithExceptions:
        recordEvent("versions.recover_all_complete", {{"count", static_cast<std::int64_t>(recovered)}});
        // No deleted files below the prefix isn't an error; the person is told so, and the job
        // still ends as done.
        if (recovered == 0)
            job->finish(outcome, JobNotice::of(NotificationType::info, QStringLiteral("No deleted files found")));
        else
            job->finish(outcome, JobNotice::of(NotificationType::success,
                                          recovered == 1 ? QStringLiteral("1 file recovered")
                                                         : QString::number(recovered) + QStringLiteral(" files recovered")));
        break;
    case JobOutcome::Kind::stopped:
        recordEvent("versions.recover_all_stop");
        job->finish(outcome, JobNotice::of(NotificationType::info, QStringLiteral("Recovery stopped"),
                                      QStringLiteral("Some files may already be recovered.")));
        break;
    case JobOutcome::Kind::failed: {
        withException(outcome.error, [&](const std::exception* e) { recordError("versions.recover_all", e); });
        QString message = describe(outcome.error);
        if (const int done = progress->load(); done > 0)
            message = fileCountText(done) + QStringLiteral(" recovered before the failure. ") + message;
        job->finish(outcome, JobNotice::of(NotificationType::error, QStringLiteral("Couldn't recover files"), message));
        break;
    }
    }
    auto refreshing = refreshAfterVersionJob(where);
    co_await std::move(refreshing);
}

// Runs `operation` for the items one after another and builds the outcome, but leaves finishing
// the job to the caller. The operation gets an index, since the caller's own list may hold more
// than the strings in `items`; the two lists must therefore agree in order and length. An item
// that fails is noted and the run goes on, while a cancellation ends it.
QCoro::Task<JobOutcome> S3ViewModel::runBulkVersionOperation(
    std::shared_ptr<Job> job, std::vector<std::string> items,
    std::function<QCoro::Task<bool>(std::size_t index, core::CancellationToken)> operation) {
    const core::CancellationToken token = job->token();
    const auto total = static_cast<std::int64_t>(items.size());
    const auto shownCount = [total](std::int64_t done) {
        return QString::number(done) + QStringLiteral(" of ") + QString::number(total);
    };
    job->report(JobProgress{0, total, {}});
    job->showProgress(shownCount(0));
    QPointer<S3ViewModel> self(this);
    std::int64_t succeeded = 0;
    std::vector<JobFailedItem> failed;
    bool stopped = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Tested before each item, so a Stop that arrives between two of them starts no further
        // request.
        if (token.isCancelled()) {
            stopped = true;
            break;
        }
        // While item i is being worked on, i items are done and its name is shown; afterwards the
        // count is i + 1 and the name is emptied. With three items the second one runs at 1 of 3
        // and ends at 2 of 3.
        job->report(JobProgress{std::int64_t(i), total, items[i]});
        std::exception_ptr failure;
        bool changed = false;
        try {
            auto step = operation(i, token);
            changed = co_await std::move(step);
        } catch (...) {
            failure = std::current_exception();
        }
        // No member may be touched any more, so the run ends as stopped with what was done up to
        // the previous item. The callers see their own pointer empty and finish the job without a
        // notice.
        if (!self)
            co_return JobOutcome::stopped(succeeded);
        // A cancellation thrown from inside an item is the Stop itself and not a fault of that
        // item, so it isn't put among the failures, and the item isn't counted as done.
        if (failure && isCancellation(failure)) {
            stopped = true;
            break;
        }
        // An item that neither failed nor changed anything enters neither number. With five files
        // of which three are recovered, one wasn't deleted and one fails, the outcome has 3
        // succeeded and 1 failed, while the toast has counted up to 5 of 5.
        if (failure)
            failed.push_back(JobFailedItem{items[i], failure});
        else if (changed)
            ++succeeded;
        job->report(JobProgress{std::int64_t(i) + 1, total, {}});
        job->showProgress(shownCount(std::int64_t(i) + 1));
    }
    if (!stopped)
        co_return JobOutcome::withExceptions(succeeded, std::move(failed));
    // Failures from before the Stop are added, so finishBulkVersionJob can still report them.
    JobOutcome outcome = JobOutcome::stopped(succeeded);
    outcome.failedItems = std::move(failed);
    co_return outcome;
}

// Records the run and finishes its job with one notice. The order of the cases sets what the
// person sees: failures outrank a stop, a stop outranks success, and a run that changed nothing
// says so. `verb` and `countText` supply the wording for files or for versions.
void S3ViewModel::finishBulkVersionJob(Job& job, JobOutcome outcome, const std::string& baseEvent,
                                       const QString& verb, const QString& failureTitle,
                                       QString (*countText)(std::int64_t)) {
    // Read before `outcome` is moved into finish below, as are the messages in each branch.
    const bool stopped = outcome.kind == JobOutcome::Kind::stopped;
    const auto failedCount = static_cast<std::int64_t>(outcome.failedItems.size());
    recordEvent(baseEvent + "_complete",
                {{"succeeded", outcome.succeeded}, {"failed", failedCount}, {"cancelled", stopped}});
    if (!outcome.failedItems.empty()) {
        // One error stands for all: the last one is recorded and shown, while the outcome handed
        // to the job keeps the whole list. With 3 recovered and 2 failed, the message gives the
        // count of 3, then "2 failed." and this error's text; with none recovered it is the error
        // text alone.
        const std::exception_ptr lastError = outcome.failedItems.back().error;
        withException(lastError, [&](const std::exception* e) { recordError(baseEvent, e); });
        const QString text = describe(lastError);
        const QString message = outcome.succeeded >= 1
                                    ? countText(outcome.succeeded) + QStringLiteral(" ") + verb + QStringLiteral(", ") +
                                          QString::number(failedCount) + QStringLiteral(" failed. ") + text
                                    : text;
        job.finish(std::move(outcome), JobNotice::of(NotificationType::error, failureTitle, message));
    } else if (stopped) {
        // Says how many items were through before the Stop, and does so for zero as well.
        const QString message = countText(outcome.succeeded) + QStringLiteral(" ") + verb;
        job.finish(std::move(outcome), JobNotice::of(NotificationType::info, QStringLiteral("Stopped"), message));
    } else if (outcome.succeeded > 0) {
        const QString title = countText(outcome.succeeded) + QStringLiteral(" ") + verb;
        job.finish(std::move(outcome), JobNotice::of(NotificationType::success, title));
    } else {
        job.finish(std::move(outcome), JobNotice::of(NotificationType::info, QStringLiteral("Nothing to change")));
    }
}

// Recovers the chosen files one by one, without asking first, and reports failures per file.
// recoverAllDeletedFiles differs in that one store call finds and handles all files itself.
QCoro::Task<> S3ViewModel::bulkRecoverFiles(std::vector<std::string> keys) {
    recordEvent("versions.bulk_recover", {{"count", static_cast<std::int64_t>(keys.size())}});
    const OperationScope where = OperationScope::ofSelection(*this);
    const std::shared_ptr<S3VersioningStore> store = where.service;
    if (!where.bucket || !store || keys.empty())
        co_return;
    QPointer<S3ViewModel> self(this);
    const std::shared_ptr<Job> job =
        jobs_->begin(JobKind::bulkRecover, where, QStringLiteral("Recovering files"), {},
                     QStringLiteral("versions-bulk-recover"));
    // The closure keeps copies of the keys and the bucket's name and passes them on by value, so
    // each step owns its data and doesn't depend on the closure once it has started.
    std::function<QCoro::Task<bool>(std::size_t, core::CancellationToken)> recover =
        [store, keys, name = where.bucket->name](std::size_t i, core::CancellationToken token) {
            return awaitRecovery(store, keys[i], name, token);
        };
    auto running = runBulkVersionOperation(job, keys, std::move(recover));
    JobOutcome outcome = co_await std::move(running);
    if (!self) {
        job->finish(std::move(outcome));
        co_return;
    }
    finishBulkVersionJob(*job, std::move(outcome), "versions.bulk_recover", QStringLiteral("recovered"),
                         QStringLiteral("Couldn't recover files"), &fileCountText);
    // The versions model belongs to what is on screen. If another bucket was opened during the
    // run, following these keys there would be wrong, so it is skipped.
    if (where.isShown(*this))
        versions_->followLatest(keys);
    auto refreshing = refreshAfterVersionJob(where);
    co_await std::move(refreshing);
}

// Restores each chosen version after one question for all of them. Restores go one at a time in
// the order given; when two versions of the same file were chosen, the later one in the list ends
// up as the latest.
QCoro::Task<> S3ViewModel::bulkRestoreVersions(std::vector<S3ObjectVersion> versions) {
    recordEvent("versions.bulk_restore_prompt", {{"count", static_cast<std::int64_t>(versions.size())}});
    const OperationScope where = OperationScope::ofSelection(*this);
    const std::shared_ptr<S3VersioningStore> store = where.service;
    if (!where.bucket || !store || versions.empty())
        co_return;
    VersionAlert alert;
    alert.objectName = QStringLiteral("bulkRestorePrompt");
    alert.style = VersionAlert::Style::informational;
    alert.message = QStringLiteral("Restore ") + versionCountText(std::int64_t(versions.size())) + QStringLiteral(" as latest?");
    alert.informativeText = QStringLiteral(
        "Each file gets a new latest version copied from the version you picked. Current versions stay in history.");
    alert.buttons = {QStringLiteral("Restore"), QStringLiteral("Cancel")};
    QPointer<S3ViewModel> self(this);
    auto confirming = confirmVersionAlert(*this, alert, "versions.bulk_restore_cancel");
    const bool confirmed = co_await std::move(confirming);
    if (!self || !confirmed)
        co_return;
    recordEvent("versions.bulk_restore_confirm", {{"count", static_cast<std::int64_t>(versions.size())}});
    const std::shared_ptr<Job> job =
        jobs_->begin(JobKind::bulkRestore, where, QStringLiteral("Restoring versions"), {},
                     QStringLiteral("versions-bulk-restore"));
    // Shared between the steps, which add to it, and this coroutine, which reads it once the run
    // has ended.
    const auto notKept = std::make_shared<RestoresNotKept>();
    std::function<QCoro::Task<bool>(std::size_t, core::CancellationToken)> restore =
        [store, versions, name = where.bucket->name, notKept](std::size_t i, core::CancellationToken token) {
            return awaitRestore(store, versions[i], name, token, notKept);
        };
    // One key per version in the same order, so index i means the same entry in both lists. The
    // keys serve as the item names in the progress and in the failures, and a key occurs twice
    // when two versions of its file were chosen.
    std::vector<std::string> keys;
    for (const S3ObjectVersion& version : versions)
        keys.push_back(version.key);
    auto running = runBulkVersionOperation(job, keys, std::move(restore));
    JobOutcome outcome = co_await std::move(running);
    if (!self) {
        job->finish(std::move(outcome));
        co_return;
    }
    finishBulkVersionJob(*job, std::move(outcome), "versions.bulk_restore", QStringLiteral("restored"),
                         QStringLiteral("Couldn't restore versions"), &versionCountText);
    // Beside the summary, what the restored versions lost; this one stays.
    if (!notKept->empty())
        notificationManager_->warning(
            QStringLiteral("Versions restored"),
            QString::fromStdString("Restored, but " + copiesNotKeptText(*notKept) + "."),
            NotificationManager::defaultId, 0);
    if (where.isShown(*this))
        versions_->followLatest(keys);
    auto refreshing = refreshAfterVersionJob(where);
    co_await std::move(refreshing);
}

// Deletes the chosen versions in one store call, which reports a running count. Since that call
// isn't split into items here, a failure needs a second look at the server to tell how many are
// really gone.
QCoro::Task<> S3ViewModel::bulkDeleteVersions(std::vector<S3ObjectVersion> versions) {
    const auto total = static_cast<std::int64_t>(versions.size());
    recordEvent("versions.bulk_delete_prompt", {{"count", total}});
    const OperationScope where = OperationScope::ofSelection(*this);
    const std::shared_ptr<S3VersioningStore> store = where.service;
    if (!where.bucket || !store || versions.empty())
        co_return;
    VersionAlert alert;
    alert.objectName = QStringLiteral("bulkDeletePrompt");
    alert.style = VersionAlert::Style::warning;
    alert.message = QStringLiteral("Delete ") + versionCountText(total) + QStringLiteral(" permanently?");
    alert.informativeText = QStringLiteral("These versions can't be recovered after they're deleted.");
    alert.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
    alert.firstButtonDestructive = true;
    QPointer<S3ViewModel> self(this);
    auto confirming = confirmVersionAlert(*this, alert, "versions.bulk_delete_cancel");
    const bool confirmed = co_await std::move(confirming);
    if (!self || !confirmed)
        co_return;
    recordEvent("versions.bulk_delete_confirm", {{"count", total}});
    const std::shared_ptr<Job> job =
        jobs_->begin(JobKind::bulkDelete, where, QStringLiteral("Deleting versions"), {},
                     QStringLiteral("versions-bulk-delete"));
    const core::CancellationToken token = job->token();
    // The total is set once at the start. Later reports carry only the count done, and
    // showJobProgress keeps this total.
    job->report(JobProgress{0, total, {}});
    job->showProgress(QStringLiteral("Deleted 0 of ") + QString::number(total));
    const S3VersioningStore::CountProgressHandler report = [self, weak = std::weak_ptr<Job>(job), total](int n) {
        showJobProgress(self, weak,
                        QStringLiteral("Deleted ") + QString::number(n) + QStringLiteral(" of ") + QString::number(total),
                        n);
    };
    std::exception_ptr failure;
    std::optional<int> left;
    try {
        auto work = runOff([=, &left, bucket = where.bucket->name] {
            // The inner try belongs to the worker: the check after a failure makes blocking
            // requests too, one listing per file, and mustn't run on the GUI thread.
            try {
                store->deleteVersions(versions, bucket, report, token);
            } catch (const core::CancellationError&) {
                // After a Stop the server isn't asked again, so the stop takes effect without
                // further requests. `left` stays empty, and the notice says only that some
                // versions may be gone.
                throw;
            } catch (...) {
                // A refused batch may have removed some of its entries: ask the server what is left.
                left = versionsStillListed(*store, bucket, versions);
                // Passes on the store's own error. versionsStillListed catches whatever goes wrong
                // in its listings, so it can't take the place of the first failure.
                throw;
            }
        });
        co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    // With 10 versions requested and 4 still listed after a failure, 6 count as deleted. If the
    // server couldn't be asked, the number is 0, which stands for "not known" here and which the
    // message below words accordingly. Without a failure all of them are counted.
    const JobOutcome outcome = outcomeOfRun(*job, failure, failure ? (left ? total - *left : 0) : total);
    if (!self) {
        job->finish(outcome);
        co_return;
    }
    switch (outcome.kind) {
    case JobOutcome::Kind::done:
    case JobOutcome::Kind::doneWithExceptions:
        job->finish(outcome, JobNotice::of(NotificationType::success, QStringLiteral("Deleted ") + versionCountText(total)));
        break;
    case JobOutcome::Kind::stopped:
        recordEvent("versions.bulk_delete_stop");
        job->finish(outcome, JobNotice::of(NotificationType::info, QStringLiteral("Delete stopped"),
                                      QStringLiteral("Some versions may already be deleted.")));
        break;
    case JobOutcome::Kind::failed: {
        withException(outcome.error, [&](const std::exception* e) { recordError("versions.bulk_delete", e); });
        QString message = describe(outcome.error);
        // The numbers are given only when the listing afterwards succeeded; otherwise the message
        // stays vague on purpose, so that it doesn't claim a count nobody checked.
        if (left)
            message = QString::number(total - *left) + QStringLiteral(" deleted, ") + QString::number(*left) +
                      QStringLiteral(" failed. ") + message;
        else
            message = QStringLiteral("Some versions may already be deleted. ") + message;
        job->finish(outcome, JobNotice::of(NotificationType::error, QStringLiteral("Couldn't delete versions"), message));
        break;
    }
    }
    auto refreshing = refreshAfterVersionJob(where);
    co_await std::move(refreshing);
}

// Removes deleted files for good, with all the versions they still have. `groups` is what the
// person was shown: it shapes the question and fixes which versions a list of files may lose. For
// a folder the store itself finds the deleted files below the prefix.
QCoro::Task<> S3ViewModel::purgeDeletedFiles(OldVersionsScope scope, std::vector<S3ObjectVersionGroup> groups) {
    recordEvent("versions.purge_deleted_prompt",
                {{"scope", scope.label()}, {"count", static_cast<std::int64_t>(scope.count())}});
    const OperationScope where = OperationScope::ofSelection(*this);
    const std::shared_ptr<S3VersioningStore> store = where.service;
    if (!where.bucket || !store)
        co_return;
    VersionAlert alert;
    alert.objectName = QStringLiteral("purgePrompt");
    alert.style = VersionAlert::Style::critical;
    alert.message = purgePromptMessage(scope, groups);
    alert.informativeText = purgePromptInformativeText(scope);
    alert.buttons = {QStringLiteral("Delete permanently"), QStringLiteral("Cancel")};
    alert.firstButtonDestructive = true;
    alert.firstButtonAccessibleName = QStringLiteral("versionsPurgeDeletedConfirmButton");
    // Whether the word has to be typed depends on the scope; the same flag is used when the answer
    // is checked and is recorded with the confirmation.
    alert.requiresTypedWord = purgeNeedsTypedWord(scope);
    QPointer<S3ViewModel> self(this);
    auto asking = askVersionAlert(*this, alert);
    const VersionAlertAnswer answer = co_await std::move(asking);
    if (!self)
        co_return;
    // The typed word is checked again here: an answer without it never confirms.
    if (answer.button != 0 || (alert.requiresTypedWord && !purgeConfirmationMatches(answer.typedText))) {
        recordEvent("versions.purge_deleted_cancel", {{"scope", scope.label()}});
        co_return;
    }
    recordEvent("versions.purge_deleted_confirm", {{"scope", scope.label()},
                                                   {"count", static_cast<std::int64_t>(scope.count())},
                                                   {"typed", alert.requiresTypedWord}});
    const std::shared_ptr<Job> job =
        jobs_->begin(JobKind::purgeDeleted, where, QStringLiteral("Deleting files permanently"), {},
                     QStringLiteral("versions-purge-deleted"));
    const core::CancellationToken token = job->token();
    job->showProgress(QStringLiteral("Finding deleted files"));
    auto progress = std::make_shared<std::atomic<int>>(0);
    // Takes a plain count, because two kinds of reports end here: the clean-up totals of the
    // store's own purge and the bare number from deleteVersions. Both keep the count for the
    // failure message and move the toast on.
    const auto show = [self, weak = std::weak_ptr<Job>(job), progress](int n) {
        progress->store(n);
        showJobProgress(self, weak, QStringLiteral("Deleted ") + versionCountText(n), n);
    };
    // A list of files is purged only of the versions its prompt counted: each key is read again from
    // the server, and only the confirmed entries it still lists are removed, while the file is still
    // deleted. Whatever appeared after the confirmation stays.
    std::unordered_set<std::string> confirmed;
    // Gathers the ids of the versions in all the groups shown. The set is copied into the worker's
    // closure, so nothing added to the groups later can widen it.
    for (const S3ObjectVersionGroup& group : groups)
        for (const S3ObjectVersion& version : group.versions)
            confirmed.insert(version.id());
    OldVersionsCleanup result;
    std::exception_ptr failure;
    try {
        auto work = runOff([=, bucket = where.bucket->name]() -> OldVersionsCleanup {
            const S3VersioningStore::CleanupProgressHandler report = [show](const OldVersionsCleanup& totals) {
                show(totals.deletedVersions);
            };
            // A folder is purged by what the server finds at the time of the run; the confirmed
            // ids play no part in it.
            if (scope.isFolder())
                return store->purgeDeletedFiles(bucket, scope.prefix(), report, token);
            if (confirmed.empty())
                return store->purgeDeletedFiles(scope.keys(), bucket, report, token);
            // If v1, v2 and v3 were confirmed and the server now lists v1, v3 and v4 for a file
            // that is still deleted, v1 and v3 are picked. v2 is already gone and v4 came later,
            // so neither is sent for deletion.
            std::vector<S3ObjectVersion> selected;
            for (const std::string& key : scope.keys()) {
                // Each key costs a listing, so a Stop is looked for before every one of them.
                // Nothing has been deleted in this phase yet.
                core::throwIfCancelled(token);
                const S3ObjectVersionGroup group{key, store->listObjectVersions(bucket, key, token)};
                for (const S3ObjectVersion& version : group.deletedFileVersions())
                    if (confirmed.contains(version.id()))
                        selected.push_back(version);
            }
            // Filled only after deleteVersions has returned. If it throws, this total is lost, and
            // the count for the outcome comes from the progress reports.
            OldVersionsCleanup totals;
            store->deleteVersions(selected, bucket, [show](int n) { show(n); }, token);
            totals.add(selected);
            return totals;
        });
        result = co_await work;
    } catch (...) {
        failure = std::current_exception();
    }
    // On success the count comes from the totals the worker returned, on a stop or failure from
    // the last number reported. That is 0 when the run ended while the files were still being
    // looked up.
    const JobOutcome outcome = outcomeOfRun(*job, failure, failure ? progress->load() : result.deletedVersions);
    if (!self) {
        job->finish(outcome);
        co_return;
    }
    switch (outcome.kind) {
    case JobOutcome::Kind::done:
    case JobOutcome::Kind::doneWithExceptions:
        recordEvent("versions.purge_deleted_complete",
                    {{"count", static_cast<std::int64_t>(result.deletedVersions)}, {"bytes", result.freedBytes}});
        if (result.deletedVersions > 0)
            job->finish(outcome, JobNotice::of(NotificationType::success,
                                          QStringLiteral("Deleted ") + versionCountText(result.deletedVersions) +
                                              QStringLiteral(" permanently"),
                                          result.freedBytes >= 1 ? std::optional<QString>(QStringLiteral("Freed ") +
                                                                                          byteCountText(result.freedBytes))
                                                                 : std::nullopt));
        else
            job->finish(outcome, JobNotice::of(NotificationType::info, QStringLiteral("No deleted files to remove")));
        break;
    case JobOutcome::Kind::stopped:
        recordEvent("versions.purge_deleted_stop");
        job->finish(outcome, JobNotice::of(NotificationType::info, QStringLiteral("Delete stopped"),
                                      QStringLiteral("Some files may already be deleted.")));
        break;
    case JobOutcome::Kind::failed: {
        withException(outcome.error, [&](const std::exception* e) { recordError("versions.purge_deleted", e); });
        QString message = describe(outcome.error);
        // The count is put in front of the error only when something was deleted; a failure before
        // the first deletion shows the error alone.
        if (const int done = progress->load(); done > 0)
            message = versionCountText(done) + QStringLiteral(" deleted before the failure. ") + message;
        job->finish(outcome,
                    JobNotice::of(NotificationType::error, QStringLiteral("Couldn't delete files permanently"), message));
        break;
    }
    }
    // The view is reloaded whatever the outcome, as long as this bucket is still shown, because a
    // stopped or failed purge may have removed some files already.
    auto refreshing = refreshAfterVersionJob(where);
    co_await std::move(refreshing);
}

} // namespace ferrowyn
