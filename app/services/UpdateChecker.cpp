/*
 * Checks an update feed for a newer version and publishes the answer. UpdaterController starts a
 * check, runs the fetch, parse and comparison on a pool thread through runCheck(), and gets the
 * result back through a future watcher. A definite answer goes to the delegate, which queues the
 * change of the shared UpdateManager flag for a later event-loop turn; then checkFinished is
 * emitted. A failed or unconfigured check leaves the flag as it was. One check runs at a time per
 * controller, guarded by checking_.
 */
#include "app/services/UpdateChecker.h"

#include "app/services/UserDefaults.h"
#include "core/HttpTransport.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

namespace ferrowyn {

namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (host == u"::1" || host == u"[::1]")
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.front() != u"127")
        return false;
    for (const QString& part : parts) {
        bool number = false;
        const int value = part.toInt(&number);
        if (!number || value < 0 || value > 255)
            return false;
    }
    return true;
}

// Feeds are small; anything this large is not a feed.
constexpr std::size_t maxFeedBytes = 4 * 1024 * 1024;

// Collects the body in memory and turns each failure into an exception whose text runCheck() puts
// into the result.
QByteArray fetchWithTransport(const core::HttpRequest& request) {
    static core::HttpTransport transport(core::HttpTransportSettings{});
    core::HttpTransferHooks hooks;
    std::string body;
    hooks.onResponseHeaders = [](const core::HttpResponse&) { return true; };
    hooks.onBody = [&body](const char* data, std::size_t size) {
        // Tested before appending, so the body never grows past the limit; one of exactly 4194304
        // bytes still passes.
        if (body.size() + size > maxFeedBytes)
            return false;
        body.append(data, size);
        return true;
    };
    core::HttpTransferOutcome outcome;
    try {
        outcome = transport.perform(request, hooks);
    } catch (const core::CancellationError&) {
        // The body hook's size limit is the only reason this function has to stop a transfer, so a
        // cancellation is reported as an oversized feed.
        throw std::runtime_error("the update feed is too large");
    }
    if (outcome.failed())
        throw std::runtime_error(outcome.transportMessage.empty() ? "the update feed could not be reached"
                                                                  : outcome.transportMessage);
    if (outcome.response.status < 200 || outcome.response.status >= 300)
        throw std::runtime_error("the update server answered with HTTP status " +
                                 std::to_string(outcome.response.status));
    return QByteArray::fromStdString(body);
}

} // namespace

UpdateManager& UpdateManager::shared() {
    static UpdateManager* instance = new UpdateManager; // kept for the life of the process
    return *instance;
}

void UpdateManager::setUpdateAvailable(bool available) {
    // Repeated checks with the same answer emit no signal.
    if (available == isUpdateAvailable_)
        return;
    isUpdateAvailable_ = available;
    emit isUpdateAvailableChanged(available);
}

UpdaterDelegate::UpdaterDelegate(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(&defaults) {}

QString UpdaterDelegate::feedURLString() const {
    // A missing value, or one not stored as text, becomes an empty address, which turns checking
    // off.
    return defaults_->text(QString::fromLatin1(feedURLKey)).value_or(QString()).trimmed();
}

bool UpdaterDelegate::automaticallyChecksForUpdates() const {
    // An invalid variant means the switch was never stored. Calling toBool() on it directly would
    // give false and lose the default of on.
    const QVariant stored = defaults_->value(QString::fromLatin1(automaticChecksKey));
    return stored.isValid() ? stored.toBool() : true;
}

void UpdaterDelegate::setAutomaticallyChecksForUpdates(bool on) {
    defaults_->setValue(QString::fromLatin1(automaticChecksKey), on);
    try {
        // Writes now instead of waiting for the deferred write.
        defaults_->sync();
    } catch (const UserDefaults::WriteError&) {
        // Kept in the defaults database; written with the next write that succeeds.
    }
}

void UpdaterDelegate::setUpdateAvailable(bool available) {
    UpdateManager::shared().setUpdateAvailable(available);
}

void UpdaterDelegate::didFindValidUpdate(const AppcastItem&) {
    // The queued call runs in the thread UpdateManager belongs to, so the flag and its signal stay
    // there whichever thread reports.
    QMetaObject::invokeMethod(
        &UpdateManager::shared(), [] { setUpdateAvailable(true); }, Qt::QueuedConnection);
}

void UpdaterDelegate::didNotFindUpdate() {
    QMetaObject::invokeMethod(
        &UpdateManager::shared(), [] { setUpdateAvailable(false); }, Qt::QueuedConnection);
}

QString UpdateCheckResult::title() const {
    switch (kind) {
    case Kind::notConfigured:
        return QStringLiteral("Update checking is off");
    case Kind::upToDate:
        return QStringLiteral("You're up to date!");
    case Kind::updateAvailable:
        return QStringLiteral("A new version of Ferrowyn is available");
    case Kind::failed:
        break;
    }
    return QStringLiteral("Update check failed");
}

QString UpdateCheckResult::message(const QString& currentVersion) const {
    switch (kind) {
    case Kind::notConfigured:
        return QStringLiteral("No update feed address is set, so Ferrowyn does not look for updates.");
    case Kind::upToDate:
        return QStringLiteral("Ferrowyn %1 is currently the newest version available.").arg(currentVersion);
    case Kind::updateAvailable: {
        // Falls back to the internal version when the feed gives no display version. The update is
        // present for this kind, since runCheck() sets both together.
        const QString shown =
            update->shortVersionString.isEmpty() ? update->version : update->shortVersionString;
        // Both values go in with one arg() call: chained calls would also replace a "%2" occurring
        // inside the first value.
        QString text = QStringLiteral("Ferrowyn %1 is available. You have %2.").arg(shown, currentVersion);
        if (!update->downloadURL.isEmpty())
            text += QStringLiteral("\n\nDownload it from %1").arg(update->downloadURL);
        return text;
    }
    case Kind::failed:
        break;
    }
    return QStringLiteral("An error occurred while checking for updates: %1").arg(failure);
}

UpdaterController::Fetcher UpdaterController::transportFetcher() {
    return fetchWithTransport;
}

UpdaterController::UpdaterController(bool startUpdater, UpdaterDelegate* delegate, QObject* parent)
    : QObject(parent), delegate_(delegate), started_(startUpdater), fetcher_(fetchWithTransport),
      currentVersion_(QCoreApplication::applicationVersion()) {
    // The zero timer waits for the event loop, so the owner can still call setFetcher() or
    // setCurrentVersion() after construction. With this as context, nothing fires once the
    // controller is gone.
    if (started_)
        QTimer::singleShot(0, this, [this] {
            if (automaticallyChecksForUpdates())
                checkInBackground();
        });
}

bool UpdaterController::automaticallyChecksForUpdates() const {
    return delegate_ ? delegate_->automaticallyChecksForUpdates() : true;
}

void UpdaterController::setAutomaticallyChecksForUpdates(bool on) {
    if (delegate_)
        delegate_->setAutomaticallyChecksForUpdates(on);
}

std::optional<core::HttpRequest> UpdaterController::feedRequest(const QString& address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    // An address with a user name, password or fragment is refused, as is one without a host.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasFragment())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https" && !(scheme == u"http" && isLoopbackHost(url.host())))
        return std::nullopt;
    core::HttpRequest request;
    request.scheme = scheme.toStdString();
    const QString host = url.host(QUrl::FullyEncoded);
    // QUrl gives an IPv6 host without brackets, so "::1" becomes "[::1]" here.
    request.host = host.contains(QLatin1Char(':')) ? "[" + host.toStdString() + "]" : host.toStdString();
    // port() is -1 when the address names none, and the request then keeps its default.
    if (url.port() > 0)
        request.port = static_cast<std::uint16_t>(url.port());
    // Path and query are handed over decoded: "/a%20b" becomes "/a b".
    request.path = url.path(QUrl::FullyDecoded).toStdString();
    if (request.path.empty())
        request.path = "/";
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        request.query.emplace_back(name.toStdString(), value.toStdString());
    request.headers.set("Accept", "application/rss+xml, application/xml, text/xml");
    return request;
}

UpdateCheckResult UpdaterController::runCheck(const QString& address, const QString& currentVersion,
                                              const Fetcher& fetcher) {
    UpdateCheckResult result;
    // The result starts as notConfigured, so a blank address returns it unchanged without calling
    // the fetcher.
    if (address.trimmed().isEmpty())
        return result;
    const auto request = feedRequest(address);
    if (!request) {
        result.kind = UpdateCheckResult::Kind::failed;
        result.failure = QStringLiteral("the update feed address is not an https address");
        return result;
    }
    try {
        // Errors thrown while fetching, parsing or comparing end in the handler below as a failed
        // result. No newer item means up to date.
        const auto items = AppcastFeed::parse(fetcher(*request));
        result.update = AppcastFeed::newestUpdate(items, currentVersion);
        result.kind =
            result.update ? UpdateCheckResult::Kind::updateAvailable : UpdateCheckResult::Kind::upToDate;
    } catch (const std::exception& error) {
        result.kind = UpdateCheckResult::Kind::failed;
        result.failure = QString::fromUtf8(error.what());
    }
    return result;
}

void UpdaterController::checkForUpdates() {
    startCheck(true);
}

void UpdaterController::checkInBackground() {
    startCheck(false);
}

void UpdaterController::startCheck(bool userInitiated) {
    const QString address = delegate_->feedURLString();
    if (checking_)
        return; // the running check answers this request too
    if (address.isEmpty()) {
        // Nothing is sent without an address.
        finishCheck(UpdateCheckResult{}, userInitiated);
        return;
    }
    checking_ = true;
    auto* watcher = new QFutureWatcher<UpdateCheckResult>(this);
    // Connected before setFuture(), so a check that finishes quickly is not missed.
    connect(watcher, &QFutureWatcher<UpdateCheckResult>::finished, this, [this, watcher, userInitiated] {
        // Deferred because the watcher is still emitting this signal; its result stays readable
        // below.
        watcher->deleteLater();
        checking_ = false;
        const UpdateCheckResult result = watcher->result();
        if (result.kind == UpdateCheckResult::Kind::updateAvailable)
            delegate_->didFindValidUpdate(*result.update);
        else if (result.kind == UpdateCheckResult::Kind::upToDate)
            delegate_->didNotFindUpdate();
        finishCheck(result, userInitiated);
    });
    // The task holds copies and does not capture the controller, so later setter calls do not
    // affect a running check and it may outlive the controller.
    watcher->setFuture(QtConcurrent::run([address, version = currentVersion_, fetcher = fetcher_] {
        return runCheck(address, version, fetcher);
    }));
}

// Both the unconfigured and the completed path end here; receivers tell a quiet check from a
// requested one by userInitiated.
void UpdaterController::finishCheck(const UpdateCheckResult& result, bool userInitiated) {
    emit checkFinished(result, userInitiated);
}

} // namespace ferrowyn
