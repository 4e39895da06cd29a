#pragma once

#include "app/storage/ArchiveRestore.h"
#include "app/storageclass/StorageClassTarget.h"

#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;

namespace ferrowyn {

class S3ViewModel;
class StorageClassChoiceRow;

// The sheet that asks for temporary readable copies of archived objects: for how many days and at
// which retrieval speed.
class RestoreArchiveSheet : public QDialog {
    Q_OBJECT

public:
    RestoreArchiveSheet(StorageClassTarget target, S3ViewModel& viewModel, QWidget* parent = nullptr);

    std::size_t archivedCount() const;
    // Some object needs a day count (any class other than Intelligent-Tiering).
    bool requiresDays() const;
    std::vector<ArchiveRestoreTier> availableTiers() const;
    std::optional<std::string> tierTimingStorageClass() const;
    QString summaryText() const;
    QString restoreButtonLabel() const;

    int days() const { return days_; }
    void setDays(int days);
    ArchiveRestoreTier tier() const { return tier_; }
    void setTier(ArchiveRestoreTier tier);
    bool isWorking() const { return isWorking_; }
    void submitRestore();

private:
    void ensureAvailableTier();
    void refresh();

    StorageClassTarget target_;
    S3ViewModel& viewModel_;
    int days_ = 7;
    ArchiveRestoreTier tier_ = ArchiveRestoreTier::standard;
    bool isWorking_ = false;
    std::vector<std::pair<ArchiveRestoreTier, StorageClassChoiceRow*>> rows_;
    QSpinBox* daysField_ = nullptr;
    QWidget* working_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* restore_ = nullptr;
};

} // namespace ferrowyn
