#pragma once

#include "app/services/AppcastFeed.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace ferrowyn {

class UserDefaults;
namespace core {
struct HttpRequest;
}

// Whether the last completed update check found a valid update. One per process.
class UpdateManager : public QObject {
    Q_OBJECT
public:
    static UpdateManager& shared();

    bool isUpdateAvailable() const { return isUpdateAvailable_; }
    void setUpdateAvailable(bool available);

signals:
    void isUpdateAvailableChanged(bool available);

private:
    UpdateManager() = default;
    bool isUpdateAvailable_ = false;
};

// The application's answers to the update checker: where the feed is, which channels it may take
// (none beyond the default), and what a finished check found.
class UpdaterDelegate : public QObject {
    Q_OBJECT
public:
    // Settings key of the feed address; empty by default, and nothing is fetched while it is empty.
    static constexpr const char* feedURLKey = "updateFeedURL";

    explicit UpdaterDelegate(UserDefaults& defaults, QObject* parent = nullptr);

    QString feedURLString() const;
    QSet<QString> allowedChannels() const { return {}; }
    // Whether the checker looks for updates by itself at launch; on unless switched off.
    static constexpr const char* automaticChecksKey = "automaticallyChecksForUpdates";
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    // Both may be called from any thread; the flag changes on the next turn of the GUI thread.
    void didFindValidUpdate(const AppcastItem& item);
    void didNotFindUpdate();

    static void setUpdateAvailable(bool available);

private:
    UserDefaults* defaults_;
};

// What a check ended with, for the user.
struct UpdateCheckResult {
    enum class Kind { notConfigured, upToDate, updateAvailable, failed };
    Kind kind = Kind::notConfigured;
    std::optional<AppcastItem> update;
    QString failure; // for failed: what went wrong, without the feed address's secrets

    QString title() const;
    QString message(const QString& currentVersion) const;
};

// Reads the feed with our own transport and compares versions. It never downloads or installs
// anything: an available update is shown with its address for the user to open.
class UpdaterController : public QObject {
    Q_OBJECT
public:
    // Fetches the feed body; throws on a transport failure. Replaceable for tests.
    using Fetcher = std::function<QByteArray(const core::HttpRequest& request)>;

    // The real fetch: our HTTP transport, 2xx answers only, at most 4 MB.
    static Fetcher transportFetcher();

    UpdaterController(bool startUpdater, UpdaterDelegate* delegate, QObject* parent = nullptr);

    bool isStarted() const { return started_; }
    UpdaterDelegate* delegate() const { return delegate_; }
    void setFetcher(Fetcher fetcher) { fetcher_ = std::move(fetcher); }
    void setCurrentVersion(QString version) { currentVersion_ = std::move(version); }
    const QString& currentVersion() const { return currentVersion_; }

    // The request for a feed address: https, or http to this computer only; none otherwise.
    static std::optional<core::HttpRequest> feedRequest(const QString& address);
    // Runs the whole check synchronously (the work of the background thread).
    static UpdateCheckResult runCheck(const QString& address, const QString& currentVersion,
                                      const Fetcher& fetcher);

    // User-initiated: checks in the background, then tells the user what it found.
    void checkForUpdates();
    // Quiet: checks in the background and only updates the flag (started controllers, at launch).
    void checkInBackground();
    // The delegate's automatic-check switch (on without a delegate).
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    bool isChecking() const { return checking_; }

signals:
    // Every finished check; a user-initiated one is answered to the user by the update prompt
    // (app/services/views/UpdatePrompt.h).
    void checkFinished(const ferrowyn::UpdateCheckResult& result, bool userInitiated);

private:
    void startCheck(bool userInitiated);
    void finishCheck(const UpdateCheckResult& result, bool userInitiated);

    UpdaterDelegate* delegate_;
    bool started_ = false;
    bool checking_ = false;
    Fetcher fetcher_;
    QString currentVersion_;
};

} // namespace ferrowyn
