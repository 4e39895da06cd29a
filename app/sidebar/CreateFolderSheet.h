#pragma once

#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectSummary.h"
#include "core/Uuid.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ferrowyn {

class S3ViewModel;

// The sheet that names a new folder in the open bucket, in the current folder or in a given one.
class CreateFolderSheet : public QDialog {
    Q_OBJECT
public:
    CreateFolderSheet(S3ViewModel& viewModel, std::optional<S3BucketSummary> bucket,
                      std::optional<S3ObjectSummary> parentFolder, QWidget* parent = nullptr);

    static bool isFolderNameValid(const QString& typed);

    QLineEdit* nameField() const { return nameField_; }
    QLabel* ruleLabel() const { return rule_; }
    QLabel* errorLabel() const { return error_; }
    QPushButton* createButton() const { return create_; }
    bool isCreating() const { return isCreating_; }
    // Whether the rule text shows as broken (red).
    bool isRuleBroken() const;
    QCoro::Task<> createFolder();

private:
    void refresh();

    S3ViewModel& viewModel_;
    std::optional<S3BucketSummary> bucket_;
    std::optional<S3ObjectSummary> parentFolder_;
    // The open bucket's connection when the sheet opened: the folder goes there or nowhere.
    std::optional<core::Uuid> dataSourceId_;
    bool isCreating_ = false;
    QLineEdit* nameField_ = nullptr;
    QLabel* rule_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* create_ = nullptr;
};

} // namespace ferrowyn
