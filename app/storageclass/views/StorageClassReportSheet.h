#pragma once

#include "app/storageclass/StorageClassTarget.h"

#include <QDialog>

class QTreeWidget;

namespace ferrowyn {

class S3ViewModel;

// The files a bulk restore or class change skipped or failed, or a download left out, each with why.
class StorageClassReportSheet : public QDialog {
    Q_OBJECT

public:
    StorageClassReportSheet(StorageClassBatchReport report, S3ViewModel& viewModel,
                            QWidget* parent = nullptr);

    const StorageClassBatchReport& report() const { return report_; }
    QTreeWidget* list() const { return list_; }

private:
    StorageClassBatchReport report_;
    QTreeWidget* list_ = nullptr;
};

} // namespace ferrowyn
