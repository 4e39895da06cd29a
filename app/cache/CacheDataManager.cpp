#include "app/cache/CacheDataManager.h"

#include "app/cache/CacheDatabase.h"
#include "app/cache/ObjectRepository.h"

#include <QDir>
#include <QStandardPaths>

namespace ferrowyn {

CacheDataManager::CacheDataManager(const QString& storeFolder, Clock clock)
    : database_(std::make_shared<CacheDatabase>(QDir(storeFolder).filePath(storeFileName).toStdString(),
                                                std::move(clock))) {}

CacheDataManager::~CacheDataManager() = default;

CacheDataManager& CacheDataManager::shared() {
    static CacheDataManager manager(defaultStoreFolder());
    return manager;
}

QString CacheDataManager::defaultStoreFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString CacheDataManager::storeFilePath() const {
    return QString::fromStdString(database_->path());
}

bool CacheDataManager::isStoreLoaded() const {
    return database_->isLoaded();
}

ObjectRepository& CacheDataManager::objectRepository() {
    if (!objectRepository_)
        objectRepository_ = std::make_unique<ObjectRepository>(database_);
    return *objectRepository_;
}

} // namespace ferrowyn
