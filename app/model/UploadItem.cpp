#include "app/model/UploadItem.h"

#include <utility>

namespace ferrowyn {

UploadItem UploadItem::queued(std::filesystem::path fileURL, std::optional<std::string> folderName,
                              S3BucketSummary targetBucket, DataSource targetDataSource,
                              std::string targetPrefix, std::shared_ptr<S3Service> targetService) {
    return UploadItem{
        .id = core::Uuid::random(),
        .fileURL = std::move(fileURL),
        .folderName = std::move(folderName),
        .error = std::nullopt,
        .task = nullptr,
        .targetBucket = std::move(targetBucket),
        .targetDataSource = std::move(targetDataSource),
        .targetPrefix = std::move(targetPrefix),
        .targetService = std::move(targetService),
    };
}

} // namespace ferrowyn
