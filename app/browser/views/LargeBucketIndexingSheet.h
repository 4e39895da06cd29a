#pragma once

#include "app/jobs/Prompter.h"

#include <QDialog>

#include <chrono>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace ferrowyn {

class S3ViewModel;

// The window-modal sheet shown while a large bucket is indexed or loaded in full: the objects and
// bytes indexed so far and the time it has been running, and a Cancel that asks first, through the
// view model's prompter. It reads the view model's indexing progress and closes itself when indexing
// ends; the decision to cancel (which stops the indexing job) goes to `onCancel`.
class LargeBucketIndexingSheet : public QDialog {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    LargeBucketIndexingSheet(S3ViewModel& viewModel, std::function<void()> onCancel,
                             QWidget* parent = nullptr, Clock clock = {});
    ~LargeBucketIndexingSheet() override;

    // Minutes and seconds, two digits each, minutes not capped: 3725 s reads "62:05".
    static QString formatElapsed(std::chrono::seconds elapsed);

    // Whether the "Cancel indexing" question is being asked.
    bool showingCancelWarning() const { return askingToCancel_; }
    // The question the sheet asks before it cancels.
    static Alert cancelWarning();
    static constexpr int cancelIndexingButton = 0;
    static constexpr int keepIndexingButton = 1;
    QPushButton* cancelButton() const { return cancelButton_; }
    // What the statistics row shows; an empty text for a label that is hidden.
    QString countText() const;
    QString sizeText() const;
    QString elapsedText() const;

    // Escape and Cancel: ask before cancelling.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();
    void askToCancel();
    QCoro::Task<> confirmCancel();

    S3ViewModel& viewModel_;
    std::function<void()> onCancel_;
    Clock clock_;
    QLabel* countLabel_ = nullptr;
    QWidget* sizeItem_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QWidget* elapsedItem_ = nullptr;
    QLabel* elapsedLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QTimer* ticker_ = nullptr;
    bool askingToCancel_ = false;
};

} // namespace ferrowyn
