/*
 * Gives shell tests two recorders: one collects analytics events through the global observer, the
 * other stands in for the browser's view model. The fake answers the getters from a single State,
 * which tests change through edit so that the window is signalled and reads the new values.
 * Requests from the window go the other way: most are logged as strings in calls, and some also
 * change the State and signal, as a real browser's would. Nothing here does real work, so the
 * coroutines finish at once.
 */
#pragma once

#include "app/services/AnalyticsValue.h"
#include "app/services/ShellEvents.h"
#include "app/browser/ShellViewModel.h"
#include "services/GuiTestApplication.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test {

// The shell's analytics calls of one test, in order.
class RecordedEvents {
public:
    // The observer holds this object's address, so the recorder must stay where it was built until
    // its destructor clears the observer. The destructor clears it whoever set it last, so keep
    // one recorder alive at a time.
    RecordedEvents() {
        ShellEvents::setObserver([this](std::string_view name, const AnalyticsProperties& properties) {
            // The name is copied, since a string_view may point to text that is gone after the
            // call.
            events.emplace_back(std::string(name), properties);
        });
    }
    ~RecordedEvents() { ShellEvents::setObserver({}); }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& event : events)
            out.push_back(event.first);
        return out;
    }
    int count(const std::string& name) const {
        int n = 0;
        // The comparison adds 1 for an exact match and 0 otherwise.
        for (const auto& event : events)
            n += event.first == name;
        return n;
    }
    // Searches from the newest event back and gives nullptr if the name never occurred. The
    // pointer leads into events, so a later event can make it dangle when the vector grows; read
    // it before triggering more.
    const AnalyticsProperties* last(const std::string& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name)
                return &it->second;
        return nullptr;
    }

    std::vector<std::pair<std::string, AnalyticsProperties>> events;
};

// A browser that records what the window asks of it and changes its state as the real one would.
class FakeViewModel : public ShellViewModel {
public:
    // What the window reads, under the getters' names.
    struct State {
        // The defaults describe a browser that is disconnected, idle and has no bucket selected,
        // so a test sets just the fields it cares about.
        bool isConnected = false;
        bool isLoadingObjects = false;
        bool isSwitchingBucket = false;
        bool isAwaitingCachedListing = false;
        std::optional<S3BucketSummary> selectedBucket;
        std::optional<core::Uuid> selectedBucketDataSourceId;
        std::optional<DataSource> currentDataSource;
        std::set<core::Uuid> bucketLoadErrorRequiresLoginDataSourceIds;
        bool isListingFailed = false;
        std::int64_t objectCount = 0;
        std::int64_t objectsTotalSize = 0;
        std::optional<BucketMetrics> openBucketMetrics;
        std::optional<TimePoint> openBucketLastUpdated;
        bool isOpenListingPartial = false;
        bool isShowingVersions = false;
        std::optional<std::string> activeMoveBucketName;
        bool isSelectedBucketMoveBlocked = false;
        bool shouldPromptLargeBucketSearch = false;
        bool isUploading = false;
        bool isLoadingPreview = false;
        bool isLargeBucketIndexing = false;
        bool isPreviewPanelVisible = false;
        bool hasActiveDownloads = false;
        bool hasZipDownload = false;
        QString quitText;
    };

    // One entry per logged request, in order. Some carry a detail: a refresh by the user ends in
    // "(user)", and removing a source named Work gives "removeDataSource:Work".
    std::vector<std::string> calls;

    const State& state() const { return state_; }
    // The values to change without a change signal (for the texts read from them).
    State& values() { return state_; }
    // The change is complete before the signal goes out, so directly connected slots read the new
    // state and have run by the time edit returns. Put fields that belong together into one edit;
    // two edits would show listeners the state in between.
    void edit(const std::function<void(State&)>& change) {
        change(state_);
        emit stateChanged();
    }
    // Raises a sheet or alert as the view model's flows do.
    void request(const PresentationRequest& request) { emit presentationRequested(request); }

    bool isConnected() const override { return state_.isConnected; }
    bool isLoadingObjects() const override { return state_.isLoadingObjects; }
    bool isSwitchingBucket() const override { return state_.isSwitchingBucket; }
    bool isAwaitingCachedListing() const override { return state_.isAwaitingCachedListing; }
    std::optional<S3BucketSummary> selectedBucket() const override { return state_.selectedBucket; }
    std::optional<core::Uuid> selectedBucketDataSourceId() const override {
        return state_.selectedBucketDataSourceId;
    }
    std::optional<DataSource> currentDataSource() const override { return state_.currentDataSource; }
    std::set<core::Uuid> bucketLoadErrorRequiresLoginDataSourceIds() const override {
        return state_.bucketLoadErrorRequiresLoginDataSourceIds;
    }
    bool isListingFailed() const override { return state_.isListingFailed; }
    std::int64_t objectCount() const override { return state_.objectCount; }
    std::int64_t objectsTotalSize() const override { return state_.objectsTotalSize; }
    std::optional<BucketMetrics> openBucketMetrics() const override { return state_.openBucketMetrics; }
    std::optional<TimePoint> openBucketLastUpdated() const override { return state_.openBucketLastUpdated; }
    bool isOpenListingPartial() const override { return state_.isOpenListingPartial; }
    bool isShowingVersions() const override { return state_.isShowingVersions; }
    std::optional<std::string> activeMoveBucketName() const override { return state_.activeMoveBucketName; }
    bool isSelectedBucketMoveBlocked() const override { return state_.isSelectedBucketMoveBlocked; }
    bool shouldPromptLargeBucketSearch() const override { return state_.shouldPromptLargeBucketSearch; }
    bool isUploading() const override { return state_.isUploading; }
    bool isLoadingPreview() const override { return state_.isLoadingPreview; }
    bool isLargeBucketIndexing() const override { return state_.isLargeBucketIndexing; }
    bool isPreviewPanelVisible() const override { return state_.isPreviewPanelVisible; }
    bool hasActiveDownloads() const override { return state_.hasActiveDownloads; }
    bool hasZipDownload() const override { return state_.hasZipDownload; }
    QString quitText() const override { return state_.quitText; }

    // A QCoro task starts running when called, so the entry is logged even if the caller never
    // awaits the result.
    QCoro::Task<> refreshCurrentBucket(bool triggeredByUser) override {
        calls.push_back(triggeredByUser ? "refreshCurrentBucket(user)" : "refreshCurrentBucket");
        co_return;
    }
    // Neither logged nor signalled; tests read searchText, which holds the latest text.
    void setSearchText(const QString& text) override { searchText = text; }
    // Logged before the edit, so a slot reacting to the signal already finds the call in the list.
    void setPreviewPanelVisible(bool visible) override {
        calls.push_back("setPreviewPanelVisible");
        edit([&](State& s) { s.isPreviewPanelVisible = visible; });
    }
    // Leaves no entry in calls; the flag in the state is the trace to check.
    void setSwitchingBucket(bool switching) override {
        edit([&](State& s) { s.isSwitchingBucket = switching; });
    }
    // Clears the bucket and its data source id together, so no listener sees one without the
    // other. The connection and current data source stay as they were.
    void closeSelectedBucket() override {
        calls.push_back("closeSelectedBucket");
        edit([](State& s) {
            s.selectedBucket.reset();
            s.selectedBucketDataSourceId.reset();
        });
    }
    void trimCachesToSelectedBucket() override { calls.push_back("trimCachesToSelectedBucket"); }
    void presentLargeBucketSearchAlert(const S3BucketSummary&, const core::Uuid&) override {
        calls.push_back("presentLargeBucketSearchAlert");
    }
    bool canUploadFiles() const override { return true; }
    // Keeps the paths of the latest upload alone, while calls counts every one. The upload flag is
    // not touched, so a test that wants a running upload sets isUploading itself.
    void uploadFiles(const QStringList& paths) override {
        calls.push_back("uploadFiles");
        uploaded = paths;
    }
    void clearUploadsIfIdle() override { calls.push_back("clearUploadsIfIdle"); }
    void cancelAllDownloads() override { calls.push_back("cancelAllDownloads"); }
    // What the shell asks through; none set: declined, as with the real browser's default.
    std::shared_ptr<Prompter> prompterSet;
    void setPrompter(std::shared_ptr<Prompter> prompter) { prompterSet = std::move(prompter); }
    // The reference stays valid while prompterSet holds the object; setting another prompter may
    // destroy the old one.
    Prompter& prompter() override { return prompterSet ? *prompterSet : ShellViewModel::prompter(); }
    QCoro::Task<> promptExternalEditUploadsIfNeeded() override {
        calls.push_back("promptExternalEditUploadsIfNeeded");
        co_return;
    }
    QCoro::Task<> refreshRestoringObjects() override {
        calls.push_back("refreshRestoringObjects");
        co_return;
    }
    // Records the request but leaves the state alone: a removed source remains the current one
    // until the test edits it.
    void removeDataSource(const DataSource& dataSource) override {
        calls.push_back("removeDataSource:" + dataSource.name);
    }
    // The set of sources that need a login is kept, so the expired-login state lasts until a test
    // clears it.
    void handleSSOExpiredLogin() override { calls.push_back("handleSSOExpiredLogin"); }
    void cancelSSOExpiredAlert() override { calls.push_back("cancelSSOExpiredAlert"); }
    void clearPendingLargeBucketAlert() override { calls.push_back("clearPendingLargeBucketAlert"); }
    // Indexing stops at once here, and the signal lets the window drop whatever it shows for it.
    void cancelLargeBucketIndexing() override {
        calls.push_back("cancelLargeBucketIndexing");
        edit([](State& s) { s.isLargeBucketIndexing = false; });
    }
    // The object is ignored; the source goes into the entry so a test can tell where the sheet was
    // asked for.
    void presentRestoreSheetForObject(const S3ObjectSummary&, const std::string& source) override {
        calls.push_back("presentRestoreSheetForObject:" + source);
    }
    QString searchText;
    QStringList uploaded;

private:
    State state_;
};

// Matches whole entries, so a suffix counts: "refreshCurrentBucket" does not include
// "refreshCurrentBucket(user)", and "removeDataSource" without a name finds nothing.
inline int countCalls(const FakeViewModel& model, const std::string& call) {
    int n = 0;
    for (const auto& c : model.calls)
        n += c == call;
    return n;
}

} // namespace ferrowyn::test
