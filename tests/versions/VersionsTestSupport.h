#pragma once

// A browser view model connected to the local S3 server with versioned buckets: every toast recorded
// by identifier, the prompts answered by the test through the scripted prompter, the server read back
// with the AWS CLI.

#include "app/versions/VersionBrowserModel.h"
#include "browser/OperationsTestSupport.h"
#include "support/HoldingProxy.h"
#include "support/ScriptedPrompter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace ferrowyn::test::versions {

struct ShownToast {
    std::string id;
    NotificationType type;
    std::string title;
    std::string message;
};

// Spins the event loop until `done` holds; false after `timeoutMs`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

class VersionsTest : public ops::OperationsTest {
protected:
    void SetUp() override {
        ops::OperationsTest::SetUp();
        QObject::connect(
            viewModel->notificationManager(), &NotificationManager::notificationsChanged, [this] {
                for (const NotificationItem& item : viewModel->notificationManager()->notifications()) {
                    ShownToast toast{item.id.toStdString(), item.type, item.title.toStdString(),
                                     item.message.value_or("").toStdString()};
                    const auto last = lastById.find(toast.id);
                    if (last == lastById.end() || last->second.title != toast.title ||
                        last->second.message != toast.message || last->second.type != toast.type) {
                        lastById[toast.id] = toast;
                        shown.push_back(toast);
                    }
                }
            });
        prompter = ScriptedPrompter::installOn(*viewModel);
        prompter->onVersionAlert = [this](const VersionAlert& alert) {
            alerts.push_back(alert);
            if (answers.empty())
                return VersionAlertAnswer{1};
            std::function<VersionAlertAnswer(const VersionAlert&)> answer = answers.front();
            answers.pop_front();
            return answer(alert);
        };
        viewModel->setOpenLocalFileForTesting([this](const std::filesystem::path& file) {
            opened.push_back(file);
            return true;
        });
        // The question before a temporary copy is opened, answered "Open".
        prompter->onAlert = [this](const Alert& alert) {
            if (alert.objectName != QStringLiteral("temporaryDownloadAlert"))
                return AlertAnswer{};
            temporaryDownloadQuestions.push_back(alert.title);
            return AlertAnswer{0, false};
        };
    }

    // A bucket with versioning on, opened in the browser at the root. Set up through the application's
    // own client, like every fill: the AWS CLI stays the independent reader.
    std::string makeVersionedBucket(const std::string& prefix = "ver") {
        const std::string bucket = makeBucket(prefix);
        viewModel->s3Service()->setBucketVersioning(bucket, true);
        open(bucket, {});
        return bucket;
    }

    // The browser talks to the server through `proxy`, the bucket open at the root.
    void openThrough(HoldingProxy& proxy, const std::string& bucket) {
        DataSource viaProxy = connection;
        viaProxy.credentials.endpoint = proxy.endpoint();
        makeCurrent(*viewModel, viaProxy, false);
        open(bucket, {});
    }

    std::string aws(const std::vector<std::string>& arguments) {
        const auto [status, output] = server().aws(arguments);
        EXPECT_EQ(status, 0) << output;
        return output;
    }

    void put(const std::string& bucket, const std::string& key, const std::string& bytes) {
        viewModel->s3Service()->uploadFile(bytes, key, bucket, std::nullopt);
    }
    void remove(const std::string& bucket, const std::string& key) {
        viewModel->s3Service()->deleteFile(key, bucket);
    }
    std::vector<S3ObjectVersion> history(const std::string& bucket, const std::string& key) {
        return viewModel->s3Service()->listObjectVersions(bucket, key);
    }
    // The current bytes of the key, read with the AWS CLI.
    std::string currentBytes(const std::string& bucket, const std::string& key) {
        const std::string file = TempHome::current()->configHome() + "/get-" + std::to_string(++reads);
        aws({"s3api", "get-object", "--bucket", bucket, "--key", key, file});
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // The next prompt is answered with `button` (and the accessory values given).
    void answer(int button, int keep = 0, bool includeDeleted = false, QString typed = {}, int days = 30) {
        answers.push_back([=](const VersionAlert&) {
            VersionAlertAnswer result;
            result.button = button;
            result.selectedKeep = keep;
            result.selectedDays = days;
            result.includesDeletedFiles = includeDeleted;
            result.typedText = typed;
            return result;
        });
    }

    const ShownToast* toastWithId(const std::string& id) const {
        const auto found = lastById.find(id);
        return found == lastById.end() ? nullptr : &found->second;
    }
    bool recorded(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    // The prompter of the view model: version alerts answered from `answers`, the open question "Open",
    // the rest declined.
    std::shared_ptr<ScriptedPrompter> prompter;
    std::vector<ShownToast> shown;
    std::map<std::string, ShownToast> lastById;
    std::vector<VersionAlert> alerts;
    std::deque<std::function<VersionAlertAnswer(const VersionAlert&)>> answers;
    std::vector<std::filesystem::path> opened;
    QStringList temporaryDownloadQuestions;
    int reads = 0;
};

} // namespace ferrowyn::test::versions
