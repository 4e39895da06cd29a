#pragma once

#include "app/model/DataSource.h"
#include "app/model/S3BucketSummary.h"
#include "core/Uuid.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ferrowyn {

class S3Service; // app/storage: the item only holds it

// The running work behind an upload; whoever starts the upload supplies the implementation.
class UploadTask {
public:
    virtual ~UploadTask() = default;
    virtual void cancel() = 0;

protected:
    UploadTask() = default;
    UploadTask(const UploadTask&) = default;
    UploadTask& operator=(const UploadTask&) = default;
};

// One queued or running upload. The browser keeps these in a list and replaces them by `id`; they are
// never compared field by field. Read and replaced on the GUI thread only.
struct UploadItem {
    enum class State { queued, uploading, finished, failed, cancelled };

    core::Uuid id;
    std::filesystem::path fileURL;         // the local file
    std::optional<std::string> folderName; // set when the file was queued as part of a folder
    double progress = 0;
    bool isUploading = false;
    bool isFinished = false;
    bool isCancelled = false;
    std::optional<std::string> error; // the failure message
    std::shared_ptr<UploadTask> task; // null until the upload starts
    S3BucketSummary targetBucket;
    DataSource targetDataSource;
    std::string targetPrefix;
    // The target connection's service when the item was queued; null when there was none.
    std::shared_ptr<S3Service> targetService;

    // A new item with a fresh identifier, no progress, no error and no task.
    static UploadItem queued(std::filesystem::path fileURL, std::optional<std::string> folderName,
                             S3BucketSummary targetBucket, DataSource targetDataSource,
                             std::string targetPrefix, std::shared_ptr<S3Service> targetService);

    // Cancellation outranks everything, then a running upload, then completion, then a failure.
    State state() const {
        if (isCancelled)
            return State::cancelled;
        if (isUploading)
            return State::uploading;
        if (isFinished)
            return State::finished;
        if (error)
            return State::failed;
        return State::queued;
    }
};

} // namespace ferrowyn
