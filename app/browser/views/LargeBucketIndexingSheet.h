#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <chrono>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace ferrowyn {

class S3ViewModel;

// The window-modal sheet shown while a large bucket is indexed or loaded in full: the objects and
// bytes indexed so far and the time it has been running, and a Cancel that asks first. It reads the
// view model's indexing progress and closes itself when indexing ends; the decision to cancel goes
// to `onCancel`.
class LargeBucketIndexingSheet : public QDialog {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    LargeBucketIndexingSheet(S3ViewModel& viewModel, std::function<void()> onCancel,
                             QWidget* parent = nullptr, Clock clock = {});
    ~LargeBucketIndexingSheet() override;

    // Minutes and seconds, two digits each, minutes not capped: 3725 s reads "62:05".
    static QString formatElapsed(std::chrono::seconds elapsed);

    bool showingCancelWarning() const { return cancelWarning_ && cancelWarning_->isVisible(); }
    // The confirmation while it is shown.
    QMessageBox* cancelWarning() const { return cancelWarning_; }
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
    QPointer<QMessageBox> cancelWarning_;
};

} // namespace ferrowyn
