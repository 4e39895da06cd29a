// The saved connections' secrets at start-up: the list is shown at once, the keyring is read off the GUI
// thread (it may be slow, locked or waiting for the user), and the secrets are joined in when they come.
#include "app/browser/S3ViewModel.h"

#include "app/model/DataSourcePersistence.h"
#include "app/storage/ProcessPools.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>

namespace ferrowyn {

namespace {

// What the keyring read found: the list with its secrets and what went wrong on the way.
struct StoredSecretsRead {
    DataSourcePersistence::LoadResult loaded;
    std::exception_ptr migrationFailure;
};

bool holdsNoSecret(const S3Credentials& c) {
    return c.accessKeyId.empty() && c.secretAccessKey.empty() && (!c.sessionToken || c.sessionToken->empty());
}

// One reader for the process: secrets are read one list at a time.
QThreadPool& secretReadPool() {
    static QThreadPool& pool = makeProcessPool(1, -1);
    return pool;
}

} // namespace

void S3ViewModel::loadDataSourcesSecretsLater() {
    const QString key = scopedDataSourcesKey();
    useLoadedDataSources(
        DataSourcePersistence(*userDefaults_, dataSourceSecretStore_).loadWithoutSecrets(key));

    // The same migration and load as loadDataSources, on the reader's thread.
    auto read = std::make_shared<StoredSecretsRead>();
    auto promise = std::make_shared<QPromise<void>>();
    storedSecretsRead_ = promise->future();
    promise->start();
    secretReadPool().start([promise, read, key, defaults = userDefaults_, store = dataSourceSecretStore_] {
        const DataSourcePersistence persistence(*defaults, store);
        try {
            persistence.migrateLegacyCredentials();
        } catch (const std::exception&) {
            read->migrationFailure = std::current_exception();
        }
        try {
            read->loaded = persistence.load(key);
        } catch (const std::exception&) {
            read->loaded.secretFailure = std::current_exception();
        }
        promise->finish();
    });

    // Joined in only where nothing changed meanwhile: the same workspace, the connection not edited,
    // and still without secrets of its own.
    const RequestOrder::Ticket workspace = connectionStatus_->newestWorkspaceSwitch();
    const std::map<core::Uuid, RequestOrder::Ticket> edits = connectionStatus_->newestEdits();
    storedSecretsApplied_ = storedSecretsRead_.then(this, [this, read, workspace, edits] {
        if (!connectionStatus_->isNewestWorkspaceSwitch(workspace))
            return;
        std::map<core::Uuid, S3Credentials> found;
        for (const DataSource& stored : read->loaded.dataSources) {
            const auto edit = edits.find(stored.id);
            if (!holdsNoSecret(stored.credentials) &&
                isEditCurrent(stored.id, edit == edits.end() ? 0 : edit->second))
                found.emplace(stored.id, stored.credentials);
        }
        const auto join = [&found](DataSource& dataSource) {
            const auto it = found.find(dataSource.id);
            if (it == found.end() || !holdsNoSecret(dataSource.credentials))
                return false;
            dataSource.credentials.accessKeyId = it->second.accessKeyId;
            dataSource.credentials.secretAccessKey = it->second.secretAccessKey;
            dataSource.credentials.sessionToken = it->second.sessionToken;
            return true;
        };
        if (!found.empty()) {
            std::vector<DataSource> list = dataSources_.get();
            bool changed = false;
            for (DataSource& dataSource : list)
                changed = join(dataSource) || changed;
            if (changed)
                dataSources_ = std::move(list);
            if (std::optional<DataSource> current = currentDataSource_.get(); current && join(*current))
                currentDataSource_ = std::move(current);
        }
        reportDataSourceLoad(read->migrationFailure, read->loaded.unreadable.has_value(),
                             read->loaded.secretFailure);
    });
}

bool S3ViewModel::areStoredSecretsPending() const {
    return !storedSecretsApplied_.isFinished();
}

QCoro::Task<> S3ViewModel::storedSecretsLoaded() {
    if (!areStoredSecretsPending())
        co_return;
    QFuture<void> applied = storedSecretsApplied_;
    co_await applied;
}

} // namespace ferrowyn
