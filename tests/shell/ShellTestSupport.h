#pragma once

#include "app/services/AnalyticsValue.h"
#include "app/services/ShellEvents.h"
#include "app/browser/ShellViewModel.h"
#include "services/GuiTestApplication.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test {

// The shell's analytics calls of one test, in order.
class RecordedEvents {
public:
    RecordedEvents() {
        ShellEvents::setObserver([this](std::string_view name, const AnalyticsProperties& properties) {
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
        for (const auto& event : events)
            n += event.first == name;
        return n;
    }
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
    std::vector<std::string> calls;

    void edit(const std::function<void(ShellViewModelState&)>& change) {
        ShellViewModelState next = state();
        change(next);
        setState(std::move(next));
    }

    QCoro::Task<> refreshCurrentBucket(bool triggeredByUser) override {
        calls.push_back(triggeredByUser ? "refreshCurrentBucket(user)" : "refreshCurrentBucket");
        co_return;
    }
    void setSearchText(const QString& text) override { searchText = text; }
    void setPreviewPanelVisible(bool visible) override {
        calls.push_back("setPreviewPanelVisible");
        edit([&](ShellViewModelState& s) { s.isPreviewPanelVisible = visible; });
    }
    void setSwitchingBucket(bool switching) override {
        edit([&](ShellViewModelState& s) { s.isSwitchingBucket = switching; });
    }
    void closeSelectedBucket() override {
        calls.push_back("closeSelectedBucket");
        edit([](ShellViewModelState& s) {
            s.selectedBucket.reset();
            s.selectedBucketDataSourceId.reset();
        });
    }
    void trimCachesToSelectedBucket() override { calls.push_back("trimCachesToSelectedBucket"); }
    void presentLargeBucketSearchAlert(const S3BucketSummary&, const core::Uuid&) override {
        calls.push_back("presentLargeBucketSearchAlert");
    }
    bool canUploadFiles() const override { return true; }
    void uploadFiles(const QStringList& paths) override {
        calls.push_back("uploadFiles");
        uploaded = paths;
    }
    void clearUploadsIfIdle() override { calls.push_back("clearUploadsIfIdle"); }
    void cancelAllDownloads() override { calls.push_back("cancelAllDownloads"); }
    // What the shell asks through; none set: declined, as with the real browser's default.
    std::shared_ptr<Prompter> prompterSet;
    void setPrompter(std::shared_ptr<Prompter> prompter) { prompterSet = std::move(prompter); }
    Prompter& prompter() override { return prompterSet ? *prompterSet : ShellViewModel::prompter(); }
    QCoro::Task<> promptExternalEditUploadsIfNeeded() override {
        calls.push_back("promptExternalEditUploadsIfNeeded");
        co_return;
    }
    QCoro::Task<> refreshRestoringObjects() override {
        calls.push_back("refreshRestoringObjects");
        co_return;
    }
    void removeDataSource(const DataSource& dataSource) override {
        calls.push_back("removeDataSource:" + dataSource.name);
    }
    void handleSSOExpiredLogin() override { calls.push_back("handleSSOExpiredLogin"); }
    void cancelSSOExpiredAlert() override { calls.push_back("cancelSSOExpiredAlert"); }
    void clearPendingLargeBucketAlert() override { calls.push_back("clearPendingLargeBucketAlert"); }
    void cancelLargeBucketIndexing() override {
        calls.push_back("cancelLargeBucketIndexing");
        edit([](ShellViewModelState& s) { s.isLargeBucketIndexing = false; });
    }
    void presentRestoreSheetForObject(const S3ObjectSummary&, const std::string& source) override {
        calls.push_back("presentRestoreSheetForObject:" + source);
    }
    void dismiss(ViewModelPresentation presentation) override {
        edit([&](ShellViewModelState& s) {
            switch (presentation) {
            case ViewModelPresentation::ssoExpiredAlert:
                s.showSSOExpiredAlert = false;
                break;
            case ViewModelPresentation::largeBucketAlert:
                s.isLargeBucketAlertPresented = false;
                break;
            case ViewModelPresentation::archivedFileBlock:
                s.archivedFileBlock.reset();
                break;
            default:
                break;
            }
        });
    }

    QString searchText;
    QStringList uploaded;
};

inline int countCalls(const FakeViewModel& model, const std::string& call) {
    int n = 0;
    for (const auto& c : model.calls)
        n += c == call;
    return n;
}

} // namespace ferrowyn::test
