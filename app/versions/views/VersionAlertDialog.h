#pragma once

#include "app/versions/VersionActions.h"

#include <QMessageBox>

#include <functional>

class QLineEdit;
class QPushButton;

namespace ferrowyn {

class VersionCleanupAccessoryView;

// The modal prompt of a version action: message, informative text, buttons with the confirming one
// first, an optional help button, the clean-up accessory or the typed confirmation of a purge.
class VersionAlertDialog : public QMessageBox {
    Q_OBJECT
public:
    // `help`: what the help button does (none: no help button); `warningLink`: the accessory's link.
    VersionAlertDialog(const VersionAlert& alert, std::function<void()> help, std::function<void()> warningLink,
                       QWidget* parent = nullptr);

    VersionAlertAnswer answer() const;
    QPushButton* confirmButton() const { return buttons_.empty() ? nullptr : buttons_.front(); }
    QPushButton* helpButton() const { return help_; }
    QLineEdit* confirmationField() const { return field_; }
    VersionCleanupAccessoryView* accessory() const { return accessory_; }

private:
    std::vector<QPushButton*> buttons_;
    QPushButton* help_ = nullptr;
    QLineEdit* field_ = nullptr;
    VersionCleanupAccessoryView* accessory_ = nullptr;
};

} // namespace ferrowyn
