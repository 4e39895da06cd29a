#pragma once

#include "ViewModelTestSupport.h"
#include "app/model/DataSourcePersistence.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test {

inline DataSource connection(std::string name, bool pinned = false) {
    DataSource dataSource;
    dataSource.id = core::Uuid::random();
    dataSource.name = std::move(name);
    dataSource.providerName = "MinIO";
    dataSource.credentials.region = "us-east-1";
    dataSource.credentials.profileName = "test"; // keeps no secret
    dataSource.isPinned = pinned;
    return dataSource;
}

// A view model on a defaults file of its own, with its analytics recorded and no system hooks.
class ViewModelTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        path_ = uniqueConfigPath("browser");
        defaults = std::make_unique<UserDefaults>(path_);
        secretStore = memorySecretStore();
    }

    void TearDown() override {
        viewModel.reset();
        GuiTest::TearDown();
    }

    S3ViewModel& makeViewModel() {
        S3ViewModel::Options options = recordingOptions(
            [this](std::string name, const AnalyticsProperties& properties) {
                events.push_back({std::move(name), properties});
            },
            /*recordErrors=*/false);
        options.memoryPressureSource = memoryPressureSource;
        viewModel = std::make_unique<S3ViewModel>(nullptr, S3BackgroundActor::ServiceFactory{}, *defaults,
                                                  *secretStore, options);
        return *viewModel;
    }

    // Stores connections for the workspace the view model would start in.
    void storeDataSources(const std::vector<DataSource>& dataSources, const QString& key) {
        DataSourcePersistence(*defaults, *secretStore).save(dataSources, key);
    }

    // Every save handed over so far, in the file.
    void flush() { viewModel->flushPersistence(); }

    std::vector<std::string> eventNames() const { return eventNamesOf(events); }

    void waitForTree() { QCoro::waitFor(viewModel->waitForTree()); }

    QString path_;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<DataSourceSecretStore> secretStore;
    std::shared_ptr<MemoryPressureSource> memoryPressureSource;
    std::unique_ptr<S3ViewModel> viewModel;
    std::vector<RecordedEvent> events;
};

} // namespace ferrowyn::test
