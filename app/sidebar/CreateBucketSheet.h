#pragma once

#include "app/model/DataSource.h"
#include "app/sidebar/SidebarOperations.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ferrowyn {

class SidebarController;

// The sheet that names a new bucket on one connection, with versioning and auto-delete options.
class CreateBucketSheet : public QDialog {
    Q_OBJECT
public:
    CreateBucketSheet(SidebarController& controller, DataSource dataSource, QWidget* parent = nullptr);

    // The first rule the trimmed name breaks; none for a valid name.
    static std::optional<QString> bucketNameValidationMessage(const QString& trimmedName);
    static QString autoDeleteDaysLabel(int days);

    QLineEdit* nameField() const { return nameField_; }
    QCheckBox* versioningToggle() const { return versioning_; }
    QCheckBox* autoDeleteToggle() const { return autoDelete_; }
    QComboBox* autoDeleteDaysPicker() const { return days_; }
    QPushButton* createButton() const { return create_; }
    QLabel* errorLabel() const { return error_; }
    bool isCreating() const { return isCreating_; }
    // Resolves when the running creation ended (tests).
    QCoro::Task<> createBucket();

private:
    void refresh();
    QString trimmedName() const;
    std::pair<bool, std::optional<int>> requestedVersioningOptions() const;

    SidebarController& controller_;
    DataSource dataSource_;
    NewBucketVersioningAvailability availability_;
    bool isCreating_ = false;
    QLineEdit* nameField_ = nullptr;
    QLabel* validation_ = nullptr;
    QCheckBox* versioning_ = nullptr;
    QWidget* autoDeleteRow_ = nullptr;
    QCheckBox* autoDelete_ = nullptr;
    QComboBox* days_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* create_ = nullptr;
};

} // namespace ferrowyn
