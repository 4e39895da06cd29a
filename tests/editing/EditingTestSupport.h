#pragma once

// The quick editor and external editing over the local S3 server: the inspector fixture (a view model
// through a holding proxy, its events and toasts recorded), with the editing alerts answered by the test.

#include "app/services/NotificationManager.h"
#include "inspector/InspectorTestSupport.h"
#include "support/PresentationRecorder.h"
#include "support/ScriptedPrompter.h"

#include <QStringList>

#include <deque>
#include <fstream>
#include <iterator>

namespace ferrowyn::test {

class EditingServerTest : public InspectorServerTest {
protected:
    void SetUp() override {
        InspectorServerTest::SetUp();
        shown = std::make_unique<PresentationRecorder>(*viewModel);
        prompter = ScriptedPrompter::installOn(*viewModel);
        prompter->onAlert = [this](const ferrowyn::Alert& alert) {
            // The question before a temporary copy is opened, answered "Open".
            if (alert.objectName == QStringLiteral("temporaryDownloadAlert")) {
                temporaryDownloadQuestions.push_back(alert.title);
                return AlertAnswer{0, false};
            }
            alerts.push_back({alert.title, alert.message, alert.buttons});
            EXPECT_EQ(alert.objectName, QStringLiteral("editAlert"));
            if (answers.empty())
                return AlertAnswer{int(alert.buttons.size()) - 1};
            const int answer = answers.front();
            answers.pop_front();
            return AlertAnswer{answer};
        };
        viewModel->setOpenLocalFileForTesting([this](const std::filesystem::path& file) {
            opened.push_back(file);
            return true;
        });
        viewModel->setApplicationActiveCheck([this] { return applicationActive; });
    }

    std::string serverBody(const std::string& bucket, const std::string& key) {
        const std::string path = files.path().toStdString() + "/read-back";
        const auto [status, output] = server().aws({"s3api", "get-object", "--bucket", bucket, "--key", key, path});
        EXPECT_EQ(status, 0) << output;
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Opens the object in the quick editor and waits for its text.
    void quickEdit(const std::string& key) {
        const auto summary = viewModel->objectSummaryForKey(key);
        ASSERT_TRUE(summary) << key;
        viewModel->openQuickEdit(*summary);
        ASSERT_TRUE(runEventLoopUntil([&] { return !viewModel->editing().quickEditLoadingObjectId(); }, 20000));
    }

    bool save() { return run(viewModel->saveQuickEdit()); }

    std::optional<S3ObjectSummary> listed(const std::string& key) const {
        for (const auto& item : viewModel->objects())
            if (item.key == key)
                return item;
        return std::nullopt;
    }

    struct Alert {
        QString title;
        QString message;
        QStringList buttons;
    };
    std::vector<Alert> alerts;
    std::deque<int> answers;
    std::shared_ptr<ScriptedPrompter> prompter;
    // The sheets and alerts the view model raised.
    std::unique_ptr<PresentationRecorder> shown;
    std::vector<std::filesystem::path> opened;
    QStringList temporaryDownloadQuestions;
    bool applicationActive = true;
};

} // namespace ferrowyn::test
