#pragma once

#include "app/sidebar/SidebarController.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

namespace ferrowyn {

class S3ViewModel;

// The typed-name confirmation of emptying or deleting one bucket: the destructive button is enabled
// only while the field, trimmed, equals the bucket's name exactly.
class BucketConfirmationDialog : public QDialog {
    Q_OBJECT
public:
    BucketConfirmationDialog(SidebarController::ConfirmationKind kind, std::string bucketName,
                             std::optional<std::int64_t> count, const QString& versioningNote,
                             S3ViewModel& viewModel, QWidget* parent = nullptr);

    QLineEdit* confirmationField() const { return field_; }
    QPushButton* destructiveButton() const { return confirm_; }
    QPushButton* copyButton() const { return copy_; }
    static bool matchesTypedName(const QString& typed, const std::string& bucketName);

private:
    void copyBucketName();

    S3ViewModel& viewModel_;
    std::string bucketName_;
    const char* copyEvent_;
    QLineEdit* field_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* copy_ = nullptr;
};

} // namespace ferrowyn
