#pragma once

#include "app/services/AnalyticsValue.h"
#include "app/services/PresignedURLRecord.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ferrowyn {

class AppSettingsManager;

// One record of the shared-link history: where the link points, the link itself (opened in the
// browser on a click), when it expires or that it has expired, and buttons that copy it and remove it
// from the history.
class SharedLinkRow : public QWidget {
    Q_OBJECT
public:
    using EventTracker = std::function<void(std::string_view name, const AnalyticsProperties& properties)>;

    SharedLinkRow(PresignedURLRecord link, std::function<void()> onDelete, EventTracker track,
                  QWidget* parent = nullptr);

    // The connection name, bucket name and key (else file name) that are present, joined by " / ".
    static QString locationText(const PresignedURLRecord& link);
    // The lifetime in its largest whole unit: "1 minute", "2 hours", "7 days".
    static QString durationText(double seconds);
    // "Expired (...)" once `expirationDate` has passed `now`, else "Expires: <date> (...)".
    static QString expiryText(const PresignedURLRecord& link, std::chrono::system_clock::time_point now);

    const PresignedURLRecord& link() const { return link_; }
    bool isCopied() const { return isCopied_; }

    void openLink();
    void copyLink();

private:
    void showCopied();

    PresignedURLRecord link_;
    std::function<void()> onDelete_;
    EventTracker track_;
    QToolButton* copyButton_ = nullptr;
    bool isCopied_ = false;
};

// The Shared Links history: every share link made so far, newest first, searchable, each opened,
// copied or removed again; the whole history can be cleared. Removing a record never revokes its
// link, and the tab says so. It edits the `sharedLinks` list of the settings record and saves it
// after every change.
class SharedLinksSettingsView : public QWidget {
    Q_OBJECT
public:
    using EventTracker = SharedLinkRow::EventTracker;

    // Without a tracker, events go to the application's analytics.
    explicit SharedLinksSettingsView(AppSettingsManager& settings, EventTracker track = {},
                                     QWidget* parent = nullptr);

    // Any of file name, bucket name, key, connection name and link contains the search text, ignoring
    // case as the user's language does.
    static bool matches(const PresignedURLRecord& link, const QString& searchText);
    // The records that match, in stored order; all of them for an empty search.
    static std::vector<PresignedURLRecord> filteredLinks(const std::vector<PresignedURLRecord>& links,
                                                         const QString& searchText);

    void clearHistory();
    void deleteLink(const core::Uuid& id);
    // The rows shown, in order.
    QList<SharedLinkRow*> rows() const;

private:
    void setLinks(std::vector<PresignedURLRecord> links);
    void refresh(bool force = false);
    void searchChanged(const QString& text);

    AppSettingsManager& settings_;
    EventTracker track_;
    std::vector<PresignedURLRecord> shown_;
    QString searchText_;
    QPushButton* clearButton_ = nullptr;
    QWidget* note_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QStackedWidget* box_ = nullptr;
    QWidget* listPage_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
};

} // namespace ferrowyn
