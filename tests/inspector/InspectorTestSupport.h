/*
 * Reads single rows out of an inspector and provides the fixture for tests that talk to a server.
 * The view model's requests pass through a proxy that can count, hold or fail them, while the
 * helpers that store and query objects address the server itself, so they keep working while a
 * request is held and do not alter the counts. The inspector is created by open and not during
 * set-up; select, row and labels need that call first.
 */
#pragma once

// A view model connected to the local S3 server through a holding proxy, with a file inspector over
// it, its analytics and toasts recorded.

#include "app/cache/CacheDataManager.h"
#include "app/inspector/FileInspectorView.h"
#include "app/inspector/ObjectInspector.h"
#include "browser/ViewModelTestSupport.h"
#include "support/HoldingProxy.h"

#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace ferrowyn::test {

// The value of the inspector's row with this label, or none.
inline std::optional<QString> inspectorRow(const FileInspectorView& inspector, const QString& label) {
    // The first row with the label wins, so a label used in two sections would hide the later one.
    for (const auto& [name, value] : inspector.rows())
        if (name == label)
            return value;
    return std::nullopt;
}

inline QStringList inspectorLabels(const FileInspectorView& inspector) {
    QStringList names;
    for (const auto& [name, value] : inspector.rows())
        names << name;
    return names;
}

class InspectorServerTest : public S3ServerTest {
protected:
    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        proxy = std::make_unique<HoldingProxy>(server().endpoint());
        const QString folder = uniqueConfigPath("inspector", "");
        defaults = std::make_unique<UserDefaults>(folder + "/browser.conf");
        secrets = memorySecretStore();
        cache = std::make_unique<CacheDataManager>(folder + "/cache");
        viewModel = std::make_unique<S3ViewModel>(
            nullptr, serverServiceFactory(), *defaults, *secrets,
            recordingOptions([this](std::string name, const AnalyticsProperties& properties) {
                events.push_back({std::move(name), properties});
            }));
        viewModel->setCacheManagerForTesting(cache.get());
        watchToasts(*viewModel, [this](const NotificationItem& item) { toasts.push_back(item.title.toStdString()); });
        // The server's own credentials are kept and just the endpoint is replaced, which sends the
        // view model's traffic through the proxy.
        core::S3Credentials throughProxy = credentialsFor(server());
        throughProxy.endpoint = proxy->endpoint();
        connection = serverConnection("Local", throughProxy);
        makeCurrent(*viewModel, connection);
    }

    void TearDown() override {
        // A fatal failure in SetUp still leads here, possibly before the proxy was made, hence the
        // check. Held requests are released first so that nothing stays waiting, then the
        // inspector goes before the view model it was built on, and deferred deletions run before
        // the proxy disappears.
        if (proxy)
            proxy->releaseAll();
        inspector.reset();
        viewModel.reset();
        flushDeferredDeletes();
        proxy.reset();
    }

    std::string makeBucket() {
        return createBucket(server(), S3TestServer::uniqueBucketName("insp"));
    }

    // Stores an object with the AWS CLI; `extra` are further put-object arguments.
    void put(const std::string& bucket, const std::string& key, const std::string& body,
             std::vector<std::string> extra = {}) {
        // The counter gives each call a file name of its own within the temporary folder, so a
        // second body for the same key does not overwrite the first file.
        const std::string path = files.path().toStdString() + "/body" + std::to_string(bodies++);
        std::ofstream(path, std::ios::binary) << body;
        std::vector<std::string> arguments{"s3api", "put-object", "--bucket", bucket, "--key", key, "--body", path};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto [status, output] = server().aws(arguments);
        ASSERT_EQ(status, 0) << output;
    }

    std::string awsText(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--output", "text"});
        const auto [status, output] = server().aws(arguments);
        EXPECT_EQ(status, 0) << output;
        std::string text = output;
        // The command line tool ends its text with a line break, which would spoil comparisons
        // with a row.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    // The user opens the bucket and waits for its listing.
    void open(const std::string& bucket) {
        viewModel->selectBucket(S3BucketSummary{bucket, std::nullopt});
        // An idle view model with an empty listing does not end the wait, as loading may not have
        // begun yet. The bucket therefore needs at least one object, or the wait fails after 20
        // seconds.
        ASSERT_TRUE(runEventLoopUntil(
            [&] { return !viewModel->isLoadingObjects() && !viewModel->objects().empty(); }, 20000));
        // A second open keeps the inspector, so a test can switch buckets under the same pane.
        if (!inspector)
            inspector = std::make_unique<FileInspectorView>(*viewModel);
        inspector->resize(320, 900);
        inspector->refresh();
    }

    void select(std::set<std::string> keys) {
        viewModel->selectObjectInTree(keys);
        inspector->refresh();
    }

    std::optional<QString> row(const QString& label) const { return inspectorRow(*inspector, label); }
    QStringList labels() const { return inspectorLabels(*inspector); }

    std::size_t countEvents(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& event : events)
            count += event.name == name;
        return count;
    }

    // Members are destroyed in reverse order, so the settings, secrets and cache handed to the
    // view model are declared before it, and the inspector after it.
    std::unique_ptr<HoldingProxy> proxy;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<CacheDataManager> cache;
    std::unique_ptr<S3ViewModel> viewModel;
    std::unique_ptr<FileInspectorView> inspector;
    DataSource connection;
    std::vector<RecordedEvent> events;
    std::vector<std::string> toasts;
    QTemporaryDir files;
    int bodies = 0;
};

} // namespace ferrowyn::test
