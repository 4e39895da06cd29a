#pragma once

#include "app/versions/VersionActions.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ferrowyn {

// A question with buttons.
struct Alert {
    enum class Style { informational, warning, critical };
    QString objectName; // names the alert for tests and screenshots
    Style style = Style::warning;
    QString title;
    QString message;
    QStringList buttons;        // the last one is what Escape and closing choose
    int defaultButton = 0;      // what Return chooses; none below zero
    int destructiveButton = -1; // shown in the destructive colour; none below zero
    // A check box under the text ("Don't show this again"); none when empty.
    QString suppressionText;
};

struct AlertAnswer {
    int button = -1; // the index of the button pressed; below zero when closed otherwise
    bool suppressed = false;
};

// A folder to choose.
struct FolderRequest {
    QString title;
    QString acceptLabel;
    std::string initialFolder;
};

// A file to save to.
struct SaveFileRequest {
    QString title;
    std::string initialFolder;
    QString proposedName;
    QString nameFilter;    // "Zip archives (*.zip)"; none when empty
    QString defaultSuffix; // "zip"; none when empty
};

// The one way the browser asks the user something. The session sets the implementation with windows;
// tests set a scripted one. Each question is awaited: nothing nests an event loop inside a running
// flow, and the flow goes on (or not) after the answer, checking its scope as after any await.
class Prompter {
public:
    virtual ~Prompter() = default;

    virtual QCoro::Task<AlertAnswer> alert(Alert alert) = 0;
    // The version browser's alerts, with their clean-up options, typed word and help.
    virtual QCoro::Task<VersionAlertAnswer> versionAlert(VersionAlert alert, std::function<void()> help,
                                                         std::function<void()> warningLink) = 0;
    virtual QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(FolderRequest request) = 0;
    virtual QCoro::Task<std::optional<std::filesystem::path>> chooseSaveFile(SaveFileRequest request) = 0;
};

// The answer when nobody can be asked (no prompter set): every question is declined.
class DecliningPrompter final : public Prompter {
public:
    QCoro::Task<AlertAnswer> alert(Alert) override { co_return AlertAnswer{}; }
    QCoro::Task<VersionAlertAnswer> versionAlert(VersionAlert, std::function<void()>, std::function<void()>) override {
        co_return VersionAlertAnswer{};
    }
    QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(FolderRequest) override { co_return std::nullopt; }
    QCoro::Task<std::optional<std::filesystem::path>> chooseSaveFile(SaveFileRequest) override {
        co_return std::nullopt;
    }
};

} // namespace ferrowyn
