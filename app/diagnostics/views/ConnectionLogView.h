#pragma once

#include "app/diagnostics/ConnectionDiagnosticsText.h"
#include "app/services/AnalyticsValue.h"
#include "core/Uuid.h"

#include <QDialog>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QButtonGroup;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QWidget;

namespace ferrowyn {

class ConnectionLogManager;
class NotificationManager;
struct ConnectionAttempt;
struct ConnectionLogRequest;
struct ConnectionDiagnosticCheck;
struct S3RequestFailureRecord;

// The diagnostics window: the connection log's attempts, newest first, searchable and filtered, in day
// groups on the left; the selected attempt's diagnosis, failures, provider profile and raw requests on
// the right. It keeps only selection, search and filter state of its own.
class ConnectionLogView : public QDialog {
    Q_OBJECT

public:
    enum class StatusFilter { all, failed, success };
    static QString rawValue(StatusFilter filter); // "All", "Failed", "Success"

    struct DayGroup {
        QString title; // "Today", "Yesterday" or "Earlier"
        std::vector<core::Uuid> attempts;
    };

    using EventRecorder = std::function<void(std::string_view name, const AnalyticsProperties& properties)>;
    // Asks where to save a text file and calls `chosen` with the path, or never when cancelled.
    using SaveLocationChooser = std::function<void(QWidget* parent, const QString& proposedName,
                                                   std::function<void(const QString&)> chosen)>;
    using ContextProvider = std::function<ConnectionDiagnosticsText::Context()>;

    static constexpr const char* exportAllFileName = "ferrowyn-connection-diagnostics.txt";
    // The property that names a widget's symbol (read by tests and tools).
    static constexpr const char* symbolProperty = "symbolName";

    // Opened for one saved connection with its name, or without one from the connection form.
    ConnectionLogView(ConnectionLogManager& log, NotificationManager* notifications,
                      std::optional<QString> initialConnectionName, QWidget* parent = nullptr);
    ~ConnectionLogView() override;

    // Seams: analytics (trackEvent by default), the save dialog, and the locale, zone and clock.
    void setEventRecorder(EventRecorder recorder);
    void setSaveLocationChooser(SaveLocationChooser chooser);
    void setContextProvider(ContextProvider provider);

    // View state.
    const std::optional<core::Uuid>& selectedAttemptID() const { return selectedAttemptID_; }
    const std::optional<core::Uuid>& selectedRequestID() const { return selectedRequestID_; }
    const QString& searchText() const { return searchText_; }
    StatusFilter statusFilter() const { return statusFilter_; }
    bool rawDetailsExpanded() const { return rawDetailsExpanded_; }
    bool showingClearAlert() const { return showingClearAlert_; }
    const std::optional<QString>& initialConnectionName() const { return initialConnectionName_; }

    // The stored attempt with the selected id, if any.
    const ConnectionAttempt* selectedAttempt() const;
    // The selected request of the attempt, else its first request; null without requests.
    const ConnectionLogRequest* selectedRequest(const ConnectionAttempt& attempt) const;

    // Selection rules.
    static std::optional<core::Uuid> preferredAttempt(const std::vector<ConnectionAttempt>& attempts,
                                                      const std::optional<QString>& connectionName);
    void ensureAttemptSelection();
    void ensureRequestSelection();
    void refreshSelection();

    // List contents.
    std::vector<core::Uuid> filteredAttempts() const;
    static bool attemptMatches(const ConnectionAttempt& attempt, StatusFilter filter, const QString& query);
    std::vector<DayGroup> groupedAttempts() const;
    static QString dayGroupTitle(std::chrono::system_clock::time_point time,
                                 const ConnectionDiagnosticsText::Context& context);
    static QString rowTimeLabel(std::chrono::system_clock::time_point time,
                                const ConnectionDiagnosticsText::Context& context);
    // The connection name as a row shows it: without "Test: ".
    static QString rowName(const ConnectionAttempt& attempt);

    // Derived texts of captured requests.
    static QString statusText(std::optional<int> statusCode);
    static QString durationText(std::optional<double> seconds);

    // The diagnostics text of one attempt, with this window's locale, zone and clock.
    std::string diagnosticsText(const ConnectionAttempt& attempt) const;

    // User actions, each recording its event first.
    void setSearchText(const QString& text);
    void setStatusFilter(StatusFilter filter);
    void setRawDetailsExpanded(bool expanded);
    void selectAttempt(const core::Uuid& id);
    void selectRequest(const core::Uuid& id);
    void exportAll();
    void promptClearAll();
    void confirmClearAll();
    void cancelClearAll();
    void copyAttemptDiagnostics(const ConnectionAttempt& attempt);
    void exportAttempt(const ConnectionAttempt& attempt);

    // "connection-diagnostic-" + the first 8 characters of the id + ".txt".
    static QString attemptFileName(const ConnectionAttempt& attempt);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildSidebar(QWidget* sidebar);
    void rebuildList();
    void syncListSelection();
    void rebuildDetail();
    void updateFooter();
    void onAttemptsChanged();
    void setSelectedAttemptID(std::optional<core::Uuid> id);
    void record(std::string_view name, const AnalyticsProperties& properties = {});
    void saveText(const QString& proposedName, std::string text);
    ConnectionDiagnosticsText::Context context() const;

    // The attempt panel and its parts.
    QWidget* attemptPanel(const ConnectionAttempt& attempt);
    QWidget* checkRow(const ConnectionDiagnosticCheck& check);
    QWidget* requestFailureRow(const S3RequestFailureRecord& record);
    QWidget* noSelectionPlaceholder();
    QWidget* rawDetailsContent(const ConnectionAttempt& attempt);
    QWidget* requestRow(const ConnectionLogRequest& request, const ConnectionAttempt& attempt);
    QWidget* requestDetail(const ConnectionLogRequest& request);
    QWidget* detailCard(const QString& title, QWidget* content);
    QWidget* labeledValueRow(const QString& label, const QString& value, int labelWidth);
    QWidget* headersBlock(const QString& title, const std::map<std::string, std::string>& headers);
    QWidget* bodyBlock(const QString& title, const QString& text);

    ConnectionLogManager& log_;
    NotificationManager* notifications_;
    std::optional<core::Uuid> selectedAttemptID_;
    std::optional<core::Uuid> selectedRequestID_;
    QString searchText_;
    StatusFilter statusFilter_ = StatusFilter::all;
    bool rawDetailsExpanded_ = true;
    bool showingClearAlert_ = false;
    std::optional<QString> initialConnectionName_;
    bool shownOnce_ = false;

    EventRecorder recorder_;
    SaveLocationChooser chooser_;
    ContextProvider contextProvider_;

    QLineEdit* searchField_ = nullptr;
    QButtonGroup* filterGroup_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    QListWidget* list_ = nullptr;
    QWidget* emptyLog_ = nullptr;
    QWidget* emptyMatches_ = nullptr;
    QPushButton* exportAllButton_ = nullptr;
    QPushButton* clearAllButton_ = nullptr;
    QStackedWidget* detailStack_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QWidget* panel_ = nullptr;
    QScrollArea* panelScroll_ = nullptr;
    QMessageBox* clearAlert_ = nullptr;
};

} // namespace ferrowyn
