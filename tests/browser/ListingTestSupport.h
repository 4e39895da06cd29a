#pragma once

// Shared pieces of the listing tests: a view model on its own defaults file and cache database,
// connected to the local S3 server, with its analytics recorded.

#include "ViewModelTestSupport.h"
#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"
#include "core/S3Client.h"
#include "core/S3Operations.h"
#include "support/KeyFiller.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test::listing {

// A view model with a cache database of its own; connect() makes a connection current.
class ListingFixture {
public:
    ListingFixture() {
        folder_ = uniqueConfigPath("listing", "");
        defaults = std::make_unique<UserDefaults>(folder_ + "/browser.conf");
        secrets = memorySecretStore();
        cache = std::make_unique<CacheDataManager>(folder_ + "/cache", [this] { return now(); });
    }
    virtual ~ListingFixture() {
        viewModel.reset();
        flushDeferredDeletes();
    }

    S3ViewModel& makeViewModel(S3BackgroundActor::ServiceFactory factory = {}) {
        if (!factory)
            factory = serverServiceFactory();
        const S3ViewModel::Options options =
            recordingOptions([this](std::string name, const AnalyticsProperties& properties) {
                events.push_back({std::move(name), properties});
            });
        viewModel = std::make_unique<S3ViewModel>(nullptr, std::move(factory), *defaults, *secrets, options);
        viewModel->setCacheManagerForTesting(cache.get());
        viewModel->setListingClockForTesting([this] { return now(); });
        return *viewModel;
    }

    // Makes `credentials` the current connection with its service set up.
    DataSource connect(const core::S3Credentials& credentials, std::string name = "local",
                       bool configureActor = true) {
        DataSource dataSource = serverConnection(std::move(name), credentials);
        makeCurrent(*viewModel, dataSource, configureActor);
        return dataSource;
    }

    void select(const std::string& bucket, const DataSource& dataSource) {
        viewModel->setSelectedBucketForTesting(S3BucketSummary{bucket, std::nullopt});
        viewModel->setSelectedBucketDataSourceIdForTesting(dataSource.id);
    }

    std::vector<std::string> eventNames() const { return eventNamesOf(events); }

    std::vector<std::string> keysOf(const std::vector<S3ObjectSummary>& objects) const {
        std::vector<std::string> keys;
        for (const auto& object : objects)
            keys.push_back(object.key);
        return keys;
    }

    std::vector<QString> toastTitles() const {
        std::vector<QString> titles;
        for (const auto& item : viewModel->notificationManager()->notifications())
            titles.push_back(item.title);
        return titles;
    }

    // A clock that moves only when a test moves it.
    S3ViewModel::TimePoint now() const { return base_ + clockOffset; }

    S3ViewModel::TimePoint base_ = std::chrono::system_clock::now();
    std::chrono::system_clock::duration clockOffset{};
    QString folder_;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secrets;
    std::unique_ptr<CacheDataManager> cache;
    std::unique_ptr<S3ViewModel> viewModel;
    std::vector<RecordedEvent> events;
};

// One local S3 server per suite, a GUI application and a fresh view model per test.
class ListingServerTest : public S3ServerTest, public ListingFixture {
protected:
    void SetUp() override { ASSERT_NE(guiApplication(), nullptr); }

    std::string makeBucket(const std::vector<std::string>& keys = {}) {
        const std::string bucket = createBucket(server(), S3TestServer::uniqueBucketName("lst"));
        if (!keys.empty()) {
            S3Service service(credentialsFor(server()));
            KeyFiller::put(*service.s3Client(), bucket, keys);
        }
        return bucket;
    }
};

} // namespace ferrowyn::test::listing
