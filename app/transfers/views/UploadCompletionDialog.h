#pragma once

#include <QDialog>

class QLabel;
class QVBoxLayout;

namespace ferrowyn {

class S3ViewModel;

// The report at the end of a bulk upload batch: a check mark or a warning, the title and message the
// completion composed, and the first ten failed files with their errors.
class UploadCompletionDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int listedFailures = 10;

    UploadCompletionDialog(S3ViewModel& viewModel, const QString& title, const QString& message,
                           QWidget* parent = nullptr);

private:
    void refresh();

    S3ViewModel* viewModel_;
    QLabel* icon_ = nullptr;
    QWidget* failedList_ = nullptr;
    QVBoxLayout* failedLayout_ = nullptr;
};

} // namespace ferrowyn
