#pragma once

#include "core/Uuid.h"

#include <QWidget>

#include <map>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace ferrowyn {

class S3ViewModel;
class UploadItemRow;
struct UploadItem;

// The upload panel: the uploads of the bucket on show with their state and progress, or the summary
// of a bulk batch, with "Cancel all" while something is pending. Follows the view model; holds no
// state of its own beyond its row widgets.
class UploadView : public QWidget {
    Q_OBJECT
public:
    UploadView(S3ViewModel& viewModel, bool showCloseButton, QWidget* parent = nullptr);

    // The items listed: those whose target bucket has the name of the bucket on show (all of them
    // when no bucket is shown).
    static std::vector<UploadItem> visibleItems(const S3ViewModel& viewModel);
    static bool hasPendingVisibleUploads(const S3ViewModel& viewModel);

private:
    void refresh();

    S3ViewModel* viewModel_;
    QStackedWidget* content_ = nullptr;
    QWidget* rowsHolder_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QLabel* bulkTitle_ = nullptr;
    QLabel* bulkFailed_ = nullptr;
    QProgressBar* bulkBar_ = nullptr;
    QPushButton* cancelAll_ = nullptr;
    QWidget* footer_ = nullptr;
    QWidget* footerSeparator_ = nullptr;
    bool showsCloseButton_ = false;
    std::vector<core::Uuid> rowIds_;
    std::map<core::Uuid, UploadItemRow*> rows_;
};

// One upload of the panel.
class UploadItemRow : public QWidget {
    Q_OBJECT
public:
    UploadItemRow(S3ViewModel& viewModel, QWidget* parent = nullptr);
    void display(const UploadItem& item);

    // "Cancelled", "Uploading...", "Queued", "Failed", "Complete": the first that applies.
    static QString statusText(const UploadItem& item);
    // The file name, after the folder path and "/" when the item has one.
    static QString displayName(const UploadItem& item);

private:
    S3ViewModel* viewModel_;
    core::Uuid itemId_;
    QString fullName_;
    QLabel* name_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* bucket_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QWidget* errorBox_ = nullptr;
    QLabel* errorText_ = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace ferrowyn
