// Connections of the browser: workspaces, the connection list, connecting and bucket-list loading.
// What is here is the least the browser's start-up needs; the connection management code completes it.
#include "app/browser/S3ViewModel.h"

#include "app/model/DataSourcePersistence.h"
#include "app/services/UserDefaults.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace ferrowyn {

void S3ViewModel::loadWorkspaces() {
    std::vector<Workspace> loaded;
    if (const auto bytes = userDefaults->data(QString::fromLatin1(workspacesKey))) {
        const auto document = nlohmann::json::parse(bytes->constBegin(), bytes->constEnd(), nullptr, false);
        if (document.is_array()) {
            try {
                for (const auto& item : document)
                    loaded.push_back(Workspace::fromJson(item));
            } catch (const std::exception&) {
                loaded.clear();
            }
        }
    }
    if (loaded.empty()) {
        createDefaultWorkspace();
        return;
    }
    workspaces = loaded;
    std::optional<Workspace> current;
    if (const auto stored = userDefaults->text(QString::fromLatin1(currentWorkspaceIDKey))) {
        if (const auto id = core::Uuid::parse(stored->toStdString()))
            for (const auto& workspace : loaded)
                if (workspace.id == *id)
                    current = workspace;
    }
    setCurrentWorkspace(current ? current : loaded.front());
}

void S3ViewModel::createDefaultWorkspace() {
    const Workspace workspace = Workspace::defaultWorkspace();
    workspaces = std::vector<Workspace>{workspace};
    setCurrentWorkspace(workspace);
    const std::string text = nlohmann::json::array({toJson(workspace)}).dump();
    userDefaults->setData(QString::fromLatin1(workspacesKey),
                          QByteArray(text.data(), qsizetype(text.size())));
    for (const char* base : {dataSourcesKey, expandedDataSourcesKey, showingHiddenBucketsKey,
                             bucketCustomDomainsKey, hiddenBucketsKey, pinnedBucketsKey, largeBucketStatesKey,
                             lastOpenedBucketKey, lastOpenedDataSourceKey}) {
        const QString key = QString::fromLatin1(base);
        if (userDefaults->contains(key))
            userDefaults->setValue(scopedKey(base), userDefaults->value(key));
    }
}

void S3ViewModel::loadDataSources() {
    const DataSourcePersistence persistence(*userDefaults, dataSourceSecretStore);
    try {
        persistence.migrateCredentials(scopedDataSourcesKey());
    } catch (const std::exception&) {
        // The older items stay where they are; the connections load with what the store holds.
    }
    dataSources = persistence.load(scopedDataSourcesKey()).dataSources;
}

QCoro::Task<> S3ViewModel::loadAllBucketLists() {
    co_await restoreLastOpenedBucket();
}

QCoro::Task<> S3ViewModel::switchDataSource(DataSource dataSource, std::optional<S3BucketSummary> bucket) {
    currentDataSource = dataSource;
    providerName = dataSource.providerName;
    credentials = dataSource.credentials;
    if (const auto cached = bucketCache.find(dataSource.id); cached != bucketCache.end())
        buckets = cached->second;
    if (bucket)
        selectBucket(*bucket);
    co_return;
}

} // namespace ferrowyn
