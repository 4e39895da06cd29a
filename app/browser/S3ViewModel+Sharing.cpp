// Sharing: presigned links with a chosen lifetime and their history, object URLs, custom-domain URLs
// and file names copied to the clipboard.
#include "app/browser/S3ViewModel.h"
#include "app/browser/CapturedEvent.h"

#include "app/services/AppSettingsManager.h"
#include "app/services/NotificationManager.h"
#include "app/services/ProductAnalytics.h"
#include "app/sharing/Clipboard.h"
#include "app/sharing/ShareLinkLifetime.h"
#include "app/storage/PoolFuture.h"
#include "app/storage/URLPathEncoding.h"

#include <QPointer>
#include <QThreadPool>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <chrono>
#include <utility>

namespace ferrowyn {

namespace {

// QString::fromStdString reads the bytes as UTF-8, so keys and names with non-ASCII characters
// reach the clipboard intact.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Analytics gets the unit and bucket of a lifetime, not the number of seconds. The copy, failure
// and success events of a share link all build their base properties here, so they can be
// compared.
AnalyticsProperties lifetimeProperties(double seconds) {
    return {{"duration_unit", sharelifetime::unit(seconds)}, {"duration_bucket", sharelifetime::bucket(seconds)}};
}

// The separator is written before each text but the first: no texts give an empty string, one text
// stands alone, and "a" with "b" gives "a, b".
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += texts[i];
    }
    return out;
}

} // namespace

// The object is taken by value because the coroutine goes on after the caller's statement has
// ended; a reference could dangle once signing suspends it. The order is: record the request, take
// what the link depends on, sign on the pool, then copy, store and report.
QCoro::Task<> S3ViewModel::copyShareLink(S3ObjectSummary object, double seconds) {
    recordEvent("share_link.copy", lifetimeProperties(seconds));
    // A copy, not a reference: the selection can change while the link is being signed, and the
    // history record must still name the bucket that was signed for.
    const std::optional<S3BucketSummary> bucket = selectedBucket_.get();
    if (!bucket)
        co_return;
    const std::shared_ptr<S3Service> service = s3Service_;
    if (!service)
        co_return;
    // The link is signed by this connection; the history names it whatever is current once signed.
    const std::optional<DataSource> connection = currentDataSource_.get();

    // What the link is signed for: a longer lifetime would make a link that fails when used, and the
    // history must not promise more than the link gives.
    const auto asked = std::chrono::seconds(S3Service::signedLifetime(seconds));
    // The view model can be destroyed while the pool signs. This guard is tested after the await,
    // before a member is touched again.
    QPointer<S3ViewModel> self(this);
    std::string url;
    // The exception is kept rather than handled in the catch block, so that the check of self
    // comes before any error reporting that needs members.
    std::exception_ptr failure;
    try {
        auto signing =
            runOnPool(*QThreadPool::globalInstance(), [service, key = object.key, b = bucket->name, asked] {
                return service->generatePresignedURL(key, b, static_cast<double>(asked.count()));
            });
        url = co_await signing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure) {
        // This text stays only when the exception is not a std::exception; otherwise the service's
        // own description replaces it.
        std::string description = "Failed to generate presigned URL";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            description = S3Service::localizedDescription(error);
            recordError("share_link.copy", &error, lifetimeProperties(seconds));
        } catch (...) {
            recordError("share_link.copy", nullptr, lifetimeProperties(seconds));
        }
        // The failure event carries the lifetime that was asked for, plus an error kind worked out
        // from the same description the toast shows.
        AnalyticsProperties failed = lifetimeProperties(seconds);
        failed["provider"] = analyticsProviderName(connection);
        failed["error_kind"] = errorKind(description);
        sendCaptured(captureEvent_, "share_link.failed", failed);
        notificationManager_->error(QStringLiteral("Failed to generate link"), qs(description),
                                    NotificationManager::defaultId, 0);
        co_return;
    }

    // The clipboard is filled before the history is touched, so a history that cannot be saved
    // does not cost the person the link.
    copyToClipboard(qs(url));
    // Shorter than asked when the connection's temporary credentials expire sooner: the record and the
    // toast tell the lifetime the link was signed for.
    const std::chrono::seconds lifetime(sharelifetime::signedSeconds(url).value_or(asked.count()));
    const double signedSeconds = static_cast<double>(lifetime.count());
    const QString lifetimeText = sharelifetime::text(signedSeconds);
    if (settingsManager_) {
        // The clock is read once, so the expiry lies exactly one lifetime after the creation time.
        const auto now = Clock::now();
        PresignedURLRecord record;
        record.id = core::Uuid::random();
        record.url = url;
        record.fileName = object.fileName();
        record.bucketName = bucket->name;
        record.key = object.key;
        if (connection)
            record.connectionName = connection->name;
        record.createdAt = now;
        record.expirationDate = now + lifetime;
        record.duration = signedSeconds;
        // The settings are changed as a copy: take them, put the new record at the front so the
        // newest link comes first, hand the whole back, then save.
        AppSettings settings = settingsManager_->settings();
        settings.sharedLinks.insert(settings.sharedLinks.begin(), std::move(record));
        settingsManager_->setSettings(std::move(settings));
        try {
            settingsManager_->save();
        } catch (const std::exception&) {
            // The record stays in the running settings; the settings code reports what it cannot store.
        }
    } else {
        notificationManager_->error(
            QStringLiteral("Internal error"),
            QStringLiteral("Settings manager not available. Link not saved to history."),
            NotificationManager::defaultId, 0);
    }
    // The success event tells the lifetime asked for, like the other two events, even when the
    // signed one is shorter.
    AnalyticsProperties created = lifetimeProperties(seconds);
    created["provider"] = analyticsProviderName(connection);
    sendCaptured(captureEvent_, "share_link.created", created);
    std::optional<QString> limit;
    // Equal lifetimes leave the note empty. With 3600 asked and 900 signed, the toast explains why
    // the link is shorter.
    if (lifetime < asked)
        limit = QStringLiteral("Limited to when this connection's temporary credentials expire.");
    notificationManager_->success(QStringLiteral("Share URL copied (valid for ") + lifetimeText +
                                      QStringLiteral(")"),
                                  limit, std::nullopt, NotificationManager::defaultId, 3);
}

// Nothing is signed here; the object is only handed to the dialog's request.
void S3ViewModel::openShareLinkDialog(const S3ObjectSummary& object) {
    recordEvent("share_link.custom_duration_sheet_open");
    present(PresignedURLRequest{object});
}

// An empty string means there is no service or no selected bucket, as this function has no other
// way to report it.
std::string S3ViewModel::objectURL(const S3ObjectSummary& object) const {
    const auto& bucket = selectedBucket_.get();
    if (!s3Service_ || !bucket)
        return {};
    return s3Service_->publicURL(object.key, bucket->name);
}

// No value means that no bucket is selected or that the bucket has no custom domain; an empty
// domain counts as none.
std::optional<std::string> S3ViewModel::customDomainURL(const S3ObjectSummary& object) const {
    const auto& bucket = selectedBucket_.get();
    if (!bucket)
        return std::nullopt;
    std::optional<std::string> domain = effectiveCustomDomainURL(bucket->name);
    if (!domain || domain->empty())
        return std::nullopt;
    // One trailing slash is dropped because the join adds its own: "host/" and the key "a.txt"
    // give "host/a.txt", not "host//a.txt".
    if (domain->ends_with('/'))
        domain->pop_back();
    return *domain + "/" + urlPathEncoded(object.key);
}

void S3ViewModel::copyObjectURL(const S3ObjectSummary& object) {
    recordEvent("copy.object_url", {{"is_folder", object.key.ends_with('/')}});
    copyToClipboard(qs(objectURL(object)));
    if (notificationManager_)
        notificationManager_->success(QStringLiteral("URL copied"), std::nullopt, std::nullopt,
                                      NotificationManager::defaultId, 3);
}

// The URLs keep the order of the objects and go to the clipboard as one comma-separated text, with
// a single toast for them all.
void S3ViewModel::copyObjectURLs(const std::vector<S3ObjectSummary>& objects) {
    recordEvent("copy.object_urls", {{"item_count", static_cast<std::int64_t>(objects.size())}});
    std::vector<std::string> urls;
    for (const auto& object : objects)
        urls.push_back(objectURL(object));
    copyToClipboard(qs(joined(urls)));
    if (notificationManager_)
        notificationManager_->success(QStringLiteral("URLs copied"), std::nullopt, std::nullopt,
                                      NotificationManager::defaultId, 3);
}

// The event is recorded before the domain is looked up, so it counts attempts too. Without a
// domain the clipboard keeps what it held and no toast appears.
void S3ViewModel::copyCustomDomainURL(const S3ObjectSummary& object) {
    recordEvent("copy.custom_domain_url", {{"is_folder", object.key.ends_with('/')}});
    const std::optional<std::string> url = customDomainURL(object);
    if (!url)
        return;
    copyToClipboard(qs(*url));
    if (notificationManager_)
        notificationManager_->success(QStringLiteral("URL copied"), std::nullopt, std::nullopt,
                                      NotificationManager::defaultId, 3);
}

void S3ViewModel::copyFileName(const S3ObjectSummary& object) {
    recordEvent("copy.file_name", {{"is_folder", object.key.ends_with('/')}});
    copyToClipboard(qs(object.fileName()));
    if (notificationManager_)
        notificationManager_->success(QStringLiteral("File name copied"), std::nullopt, std::nullopt,
                                      NotificationManager::defaultId, 3);
}

// Names are joined as the URLs are, in the order given. Objects from different folders can share a
// name, and duplicates are kept.
void S3ViewModel::copyFileNames(const std::vector<S3ObjectSummary>& objects) {
    recordEvent("copy.file_names", {{"item_count", static_cast<std::int64_t>(objects.size())}});
    std::vector<std::string> names;
    for (const auto& object : objects)
        names.push_back(object.fileName());
    copyToClipboard(qs(joined(names)));
    if (notificationManager_)
        notificationManager_->success(QStringLiteral("File names copied"), std::nullopt, std::nullopt,
                                      NotificationManager::defaultId, 3);
}

} // namespace ferrowyn
