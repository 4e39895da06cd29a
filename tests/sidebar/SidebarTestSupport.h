#pragma once

// A browser view model with two connections, each on a server of its own, and the sidebar over it.

#include "app/sidebar/SidebarController.h"
#include "browser/ViewModelTestSupport.h"

#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ferrowyn::test::sidebar {

inline S3BucketSummary bucketNamed(std::string name) {
    return S3BucketSummary{std::move(name), std::nullopt};
}

// Two connections: "Production" on the suite's server and "Staging" on a second one, a local server
// whatever server the run is set to, so that the two are apart.
class SidebarTest : public S3OpenServerTest {
public:
    static void SetUpTestSuite() {
        S3OpenServerTest::SetUpTestSuite();
        second_ = S3TestServer::startLocal(S3TestServer::Mode::open);
    }
    static void TearDownTestSuite() {
        second_.reset();
        S3OpenServerTest::TearDownTestSuite();
    }

protected:
    static S3TestServer& secondServer() { return *second_; }

    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        defaultsPath = uniqueConfigPath("sidebar");
        defaults = std::make_unique<UserDefaults>(defaultsPath);
        secrets = memorySecretStore();
        viewModel = makeViewModel(*defaults);
        production = connectionTo("Production", server());
        staging = connectionTo("Staging", secondServer());
        viewModel->setDataSourcesForTesting(std::vector<DataSource>{production, staging});
        ASSERT_TRUE(viewModel->persistDataSources());
        // Switching and refreshing go through the view model's own connect flow.
        controller = std::make_unique<SidebarController>(*viewModel, SidebarOperations{});
        watchToasts(*viewModel, [this](const NotificationItem& item) {
            const std::string text =
                item.title.toStdString() + ": " + item.message.value_or("").toStdString();
            if (toasts.empty() || toasts.back() != text)
                toasts.push_back(text);
        });
    }

    void TearDown() override {
        controller.reset();
        viewModel.reset();
        flushDeferredDeletes();
    }

    std::unique_ptr<S3ViewModel> makeViewModel(UserDefaults& store) {
        return std::make_unique<S3ViewModel>(
            nullptr, serverServiceFactory(), store, *secrets,
            recordingOptions(
                [this](std::string name, const AnalyticsProperties&) { events.push_back(name); }));
    }

    static DataSource connectionTo(std::string name, const S3TestServer& server) {
        return serverConnection(std::move(name), credentialsFor(server));
    }

    static bool bucketExists(const S3TestServer& on, const std::string& name) {
        return on.aws({"s3api", "head-bucket", "--bucket", name}).first == 0;
    }

    QCoro::Task<> switchDirectly(DataSource dataSource) {
        viewModel->setCurrentDataSourceForTesting(dataSource);
        auto service = std::make_shared<S3Service>(dataSource.credentials);
        try {
            std::vector<S3BucketSummary> list = service->listBuckets();
            viewModel->bucketCacheForTesting()[dataSource.id] = list;
            viewModel->setBucketsForTesting(list);
            viewModel->setS3ServiceForTesting(service);
            viewModel->setCredentialsForTesting(dataSource.credentials);
            viewModel->setIsConnectedForTesting(true);
            viewModel->modifyExpandedDataSourcesForTesting(
                [&](std::set<core::Uuid>& ids) { ids.insert(dataSource.id); });
        } catch (const std::exception& error) {
            viewModel->s3ServiceForTesting().reset();
            viewModel->setIsConnectedForTesting(false);
            viewModel->connectionStatus().setLoadError(dataSource.id, error.what(), std::nullopt, false);
        }
        co_return;
    }

    static QCoro::Task<> noSwitch(DataSource, std::optional<S3BucketSummary>) { co_return; }
    // For tests of state alone: selecting rows opens nothing, since no switch connects.
    void stayOffline() { controller->operations().switchDataSource = &SidebarTest::noSwitch; }

    // Makes the connection current and loads its list from its server.
    void connectTo(const DataSource& connection) {
        run(viewModel->switchDataSource(connection, std::nullopt));
        ASSERT_TRUE(controller->isConnectedTo(connection.id)) << connection.name;
    }

    // Loads both connections' lists from their servers.
    void loadBothLists() {
        for (const DataSource* connection : {&production, &staging})
            viewModel->bucketCacheForTesting()[connection->id] =
                S3Service(connection->credentials).listBuckets();
    }

    bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 20000); }

    static std::vector<std::string> namesOf(const std::vector<S3BucketSummary>& buckets) {
        std::vector<std::string> names;
        for (const auto& bucket : buckets)
            names.push_back(bucket.name);
        return names;
    }

    static std::unique_ptr<S3TestServer> second_;
    QString defaultsPath;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<S3ViewModel> viewModel;
    std::unique_ptr<SidebarController> controller;
    DataSource production;
    DataSource staging;
    std::vector<std::string> events;
    std::vector<std::string> toasts;
};

inline std::unique_ptr<S3TestServer> SidebarTest::second_;

// Titles of a menu description, with "---" for separators and a submenu as "Title[...]".
inline std::vector<std::string> titles(const MenuDescription& menu) {
    std::vector<std::string> out;
    for (const MenuItemDescription& item : menu) {
        if (item.kind == MenuItemDescription::Kind::separator) {
            out.push_back("---");
            continue;
        }
        std::string text = item.title.toStdString();
        if (!item.symbolName.isEmpty())
            text += " (" + item.symbolName.toStdString() + ")";
        if (!item.enabled)
            text += " [disabled]";
        if (item.kind == MenuItemDescription::Kind::submenu) {
            text += "[";
            for (const std::string& child : titles(item.children))
                text += child + ";";
            text += "]";
        }
        out.push_back(text);
    }
    return out;
}

inline const MenuItemDescription* findItem(const MenuDescription& menu, const QString& title) {
    for (const MenuItemDescription& item : menu) {
        if (item.title == title)
            return &item;
        if (const MenuItemDescription* child = findItem(item.children, title))
            return child;
    }
    return nullptr;
}

} // namespace ferrowyn::test::sidebar
