#pragma once

#include "app/storageclass/StorageClassTarget.h"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace ferrowyn {

class S3ViewModel;
class StorageClassChoiceRow;

// The sheet that moves one or many objects to another storage class of the current provider, or,
// when every object is archived or being restored, asks to restore them first.
class ChangeStorageClassSheet : public QDialog {
    Q_OBJECT

public:
    // `isVersioningEnabled`: whether the selected bucket keeps versions (none: it does not).
    ChangeStorageClassSheet(StorageClassTarget target, S3ViewModel& viewModel,
                            std::function<bool()> isVersioningEnabled = {}, QWidget* parent = nullptr);

    // The class every object is in, when they share one (normalised).
    std::optional<std::string> currentClass() const;
    // Objects that are archived or whose restore runs.
    std::size_t blockedCount() const;
    QString summaryText() const;
    std::vector<QString> notes() const;
    QString blockedMessage() const;
    bool showsRestoreFirst() const;

    void select(const std::string& id);
    void confirm();
    bool isWorking() const { return isWorking_; }

private:
    void refresh();

    StorageClassTarget target_;
    S3ViewModel& viewModel_;
    std::function<bool()> isVersioningEnabled_;
    std::optional<std::string> selection_;
    bool isWorking_ = false;
    std::vector<std::pair<std::string, StorageClassChoiceRow*>> rows_;
    QWidget* classPanel_ = nullptr;
    QWidget* restorePanel_ = nullptr;
    QVBoxLayout* notesColumn_ = nullptr;
    QWidget* working_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* change_ = nullptr;
};

} // namespace ferrowyn
