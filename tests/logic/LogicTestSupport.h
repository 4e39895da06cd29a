#pragma once

// The view model with no widget: a QCoreApplication, secrets in memory, questions answered by a script,
// and a local S3 server. Everything here links against the logic library alone.

#include "app/browser/S3ViewModel.h"
#include "app/services/UserDefaults.h"
#include "app/storage/S3Service.h"
#include "support/EventLoop.h"
#include "support/MemorySecretStore.h"
#include "support/ObjectKeys.h"
#include "support/S3TestCredentials.h"
#include "support/S3TestServer.h"
#include "support/ScriptedPrompter.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test::logic {

// Ends the application inside main(), before static objects go.
class CoreApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { application.reset(); }
    std::unique_ptr<QCoreApplication> application;
};

// The one QCoreApplication of the test binary, made on first use and kept to the end of the run.
inline QCoreApplication* coreApplication() {
    if (QCoreApplication::instance())
        return QCoreApplication::instance();
    static int argc = 1;
    static char name[] = "test_logic";
    static char* argv[] = {name, nullptr};
    // GoogleTest takes ownership of the environment.
    auto* environment = new CoreApplicationEnvironment;
    ::testing::AddGlobalTestEnvironment(environment);
    environment->application = std::make_unique<QCoreApplication>(argc, argv);
    return environment->application.get();
}

template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// One view model per test, on its own defaults file, with no connection yet: a test connects through
// the view model's own entry point. The server does not check signatures: moto's signature mode refuses
// correct signatures of listings whose prefix holds "/", and moving into a folder lists by prefix.
class ViewModelServerTest : public S3OpenServerTest {
protected:
    void SetUp() override {
        ASSERT_NE(coreApplication(), nullptr);
        static std::atomic<int> counter{0};
        defaults = std::make_unique<UserDefaults>(QString::fromStdString(TempHome::current()->configHome()) +
                                                  "/logic-" + QString::number(counter++) + ".conf");
        secrets = memorySecretStore();
        S3ViewModel::Options options;
        options.useSystemMemoryPressureSource = false;
        options.startLaunchTask = false;
        viewModel = std::make_unique<S3ViewModel>(
            nullptr,
            [](const core::S3Credentials& credentials) { return std::make_shared<S3Service>(credentials); },
            *defaults, *secrets, options);
        prompter = ScriptedPrompter::installOn(*viewModel);
    }

    void TearDown() override {
        viewModel.reset();
        flushDeferredDeletes();
    }

    // A new bucket holding `objects` (key and bytes); a key ending in "/" is a folder.
    std::string makeBucket(const std::vector<std::pair<std::string, std::string>>& objects) {
        const std::string bucket = S3TestServer::uniqueBucketName("logic");
        S3Service service(credentialsFor(server()));
        service.createBucket(bucket);
        for (const auto& [key, bytes] : objects) {
            if (key.ends_with('/'))
                service.createFolder(key.substr(0, key.size() - 1), bucket);
            else
                service.uploadFile(bytes, key, bucket, std::nullopt);
        }
        return bucket;
    }

    // What the server holds, read with a service of its own.
    std::vector<std::string> serverKeys(const std::string& bucket) {
        return sortedKeysOf(S3Service(credentialsFor(server())).listObjects(bucket));
    }
    std::string serverBytes(const std::string& bucket, const std::string& key) {
        return S3Service(credentialsFor(server())).downloadObject(key, bucket, std::nullopt, std::nullopt);
    }

    // Connects as the connection form does: saves a connection to the local server and lists its buckets.
    void connect() {
        ASSERT_TRUE(await(viewModel->addDataSource("Local", credentialsFor(server()), std::nullopt,
                                                   "Custom S3-Compatible")));
    }

    // Opens the bucket as a click on it in the sidebar does, and waits until its listing holds `keys`.
    void open(const std::string& bucket, const std::vector<std::string>& keys) {
        viewModel->selectBucket(S3BucketSummary{bucket, std::nullopt});
        ASSERT_TRUE(
            runEventLoopUntil([&] { return listedKeys() == keys && !viewModel->isLoadingObjects(); }, 60000))
            << ::testing::PrintToString(listedKeys());
    }

    // What the view model shows.
    std::vector<std::string> listedKeys() const { return sortedKeysOf(viewModel->objects()); }
    std::vector<std::string> listedBucketNames() const {
        std::vector<std::string> names;
        for (const S3BucketSummary& bucket : viewModel->buckets())
            names.push_back(bucket.name);
        return names;
    }
    // The listing's entry for `key`, as the view hands it to an entry point.
    std::optional<S3ObjectSummary> listed(const std::string& key) const {
        for (const S3ObjectSummary& object : viewModel->objects())
            if (object.key == key)
                return object;
        return std::nullopt;
    }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<S3ViewModel> viewModel;
    std::shared_ptr<ScriptedPrompter> prompter;
};

} // namespace ferrowyn::test::logic
