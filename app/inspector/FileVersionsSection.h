#pragma once

#include "app/model/RequestOrder.h"
#include "app/model/S3ObjectSummary.h"
#include "app/storage/S3ObjectVersion.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ferrowyn {

class S3ViewModel;

// Every version and delete marker of one file, newest first, with the per-version actions (open,
// download, restore, copy a link or the ID, delete) and the clean-up of its old versions. It loads
// when it is shown and after an action of its own changed the versions; nothing else reloads it.
class FileVersionsSection : public QWidget {
    Q_OBJECT
public:
    FileVersionsSection(S3ObjectSummary object, S3ViewModel& viewModel, QWidget* parent = nullptr);

    const std::vector<S3ObjectVersion>& versions() const { return versions_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<std::string>& busyVersionId() const { return busyVersionId_; }
    bool isCleaningUp() const { return isCleaningUp_; }
    // More than one entry, and the first is the current version of a file that is not deleted.
    bool canDeleteOldVersions() const;
    // The text shown instead of rows ("No versions found", the error), or empty when rows show.
    QString placeholderText() const;

    void fetchVersions();
    void restore(const S3ObjectVersion& version);
    void remove(const S3ObjectVersion& version);
    void cleanUp();

signals:
    // Each load ends here, with or without rows.
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();
    QWidget* makeRow(const S3ObjectVersion& version);
    void runVersionAction(const S3ObjectVersion& version, bool restore);

    S3ObjectSummary object_;
    S3ViewModel& viewModel_;
    std::vector<S3ObjectVersion> versions_;
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    std::optional<std::string> busyVersionId_;
    bool isCleaningUp_ = false;
    RequestOrder loads_;
    QVBoxLayout* column_ = nullptr;
};

// The inspector's "Versions" disclosure: collapsed by default, its state kept under
// "FileInspectorVersionsExpanded"; the section exists, and loads, only while it is open.
class FileVersionsDisclosure : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* expandedKey = "FileInspectorVersionsExpanded";

    FileVersionsDisclosure(S3ObjectSummary object, S3ViewModel& viewModel, QWidget* parent = nullptr);

    bool isExpanded() const;
    void setExpanded(bool expanded);
    FileVersionsSection* section() const { return section_; }
    QToolButton* toggle() const { return toggle_; }

private:
    void apply(bool expanded);

    S3ObjectSummary object_;
    S3ViewModel& viewModel_;
    QToolButton* toggle_ = nullptr;
    FileVersionsSection* section_ = nullptr;
};

} // namespace ferrowyn
