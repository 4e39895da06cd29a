#pragma once

#include "app/model/S3ObjectSummary.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace ferrowyn {

class S3ViewModel;

// Fills the preview pane when the object cannot be read: archived (with an offer to restore) or
// being restored (with a check again that reloads the preview once the object was read again).
class ArchivedPreviewBlockedView : public QWidget {
    Q_OBJECT

public:
    ArchivedPreviewBlockedView(S3ViewModel& viewModel, std::function<void()> onRetry,
                               QWidget* parent = nullptr);

    void setObject(const S3ObjectSummary& object);
    QString headline() const;
    QString message() const;
    void checkAgain();

private:
    S3ViewModel& viewModel_;
    std::function<void()> onRetry_;
    S3ObjectSummary object_;
    QLabel* headline_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* restore_ = nullptr;
    QPushButton* checkAgain_ = nullptr;
};

} // namespace ferrowyn
