#pragma once

#include "app/jobs/Prompter.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrowyn::test {

// The prompter of tests: each question is answered at once by the handler set for its sort (unset:
// declined) and kept, so a test can read what was asked.
class ScriptedPrompter final : public Prompter {
public:
    std::function<AlertAnswer(const Alert&)> onAlert;
    std::function<VersionAlertAnswer(const VersionAlert&)> onVersionAlert;
    std::function<std::optional<std::filesystem::path>(const FolderRequest&)> onFolder;
    std::function<std::optional<std::filesystem::path>(const SaveFileRequest&)> onSaveFile;

    std::vector<Alert> alerts;
    std::vector<VersionAlert> versionAlerts;
    std::vector<FolderRequest> folderRequests;
    std::vector<SaveFileRequest> saveFileRequests;

    // Answers every alert with the button at `index`.
    void answerAlerts(int index, bool suppressed = false) {
        onAlert = [index, suppressed](const Alert&) { return AlertAnswer{index, suppressed}; };
    }
    void answerVersionAlerts(VersionAlertAnswer answer) {
        onVersionAlert = [answer](const VersionAlert&) { return answer; };
    }
    void answerFolder(std::optional<std::filesystem::path> folder) {
        onFolder = [folder](const FolderRequest&) { return folder; };
    }
    void answerSaveFile(std::optional<std::filesystem::path> file) {
        onSaveFile = [file](const SaveFileRequest&) { return file; };
    }

    QCoro::Task<AlertAnswer> alert(Alert alert) override {
        alerts.push_back(alert);
        co_return onAlert ? onAlert(alerts.back()) : AlertAnswer{};
    }
    QCoro::Task<VersionAlertAnswer> versionAlert(VersionAlert alert, std::function<void()>,
                                                 std::function<void()>) override {
        versionAlerts.push_back(alert);
        co_return onVersionAlert ? onVersionAlert(versionAlerts.back()) : VersionAlertAnswer{};
    }
    QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(FolderRequest request) override {
        folderRequests.push_back(request);
        co_return onFolder ? onFolder(folderRequests.back()) : std::nullopt;
    }
    QCoro::Task<std::optional<std::filesystem::path>> chooseSaveFile(SaveFileRequest request) override {
        saveFileRequests.push_back(request);
        co_return onSaveFile ? onSaveFile(saveFileRequests.back()) : std::nullopt;
    }

    // Makes one and sets it as the prompter of `model` (any type with setPrompter).
    template <typename Model> static std::shared_ptr<ScriptedPrompter> installOn(Model& model) {
        auto prompter = std::make_shared<ScriptedPrompter>();
        model.setPrompter(prompter);
        return prompter;
    }
};

} // namespace ferrowyn::test
