#pragma once

#include "app/model/S3ObjectSummary.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace ferrowyn {

class S3ViewModel;

// The live preview of one object of the open bucket, embedded by the object inspector. Showing another
// object (or none) abandons every piece of work started for the previous one.
class FilePreviewContent : public QWidget {
    Q_OBJECT
public:
    explicit FilePreviewContent(S3ViewModel& viewModel, QWidget* parent = nullptr);
    ~FilePreviewContent() override;

    void setObject(const std::optional<S3ObjectSummary>& object);
    const std::optional<S3ObjectSummary>& object() const { return object_; }

private:
    S3ViewModel& viewModel_;
    std::optional<S3ObjectSummary> object_;
    QLabel* placeholder_ = nullptr;
};

} // namespace ferrowyn
