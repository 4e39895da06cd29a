#pragma once

#include "app/inspector/InspectorBlocks.h"
#include "app/model/S3ObjectMetadata.h"
#include "app/model/S3ObjectSummary.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QToolButton;

namespace ferrowyn {

class FilePreviewContent;
class S3ViewModel;

// One object of the open bucket: its live preview (or the folder icon), its name and summary line,
// the actions Open, Download, Share and Edit, and the sections "Information" and "Location". For a
// file on a provider with storage classes it asks the server once for the object's metadata, to show
// the current storage class, restore state and ETag; the listed values show until the answer comes.
class ObjectInspector : public InspectorPage {
    Q_OBJECT
public:
    // The share menu's fixed lifetimes, in order.
    static const std::vector<std::pair<QString, double>>& shareLinkPresets();

    ObjectInspector(S3ObjectSummary object, S3ViewModel& viewModel, QWidget* parent = nullptr);

    const S3ObjectSummary& object() const { return object_; }
    // A newer summary of the same key: the rows follow it; what the server told is kept.
    void updateSummary(const S3ObjectSummary& object);
    const std::optional<S3ObjectMetadata>& metadata() const { return metadata_; }
    bool isMetadataLoaded() const { return metadataLoaded_; }

    QString kindText() const;
    QString subtitle() const;
    // The versions section shows for files of buckets whose versioning is on or suspended.
    bool showsVersions() const;
    class FileVersionsDisclosure* versionsDisclosure() const { return versions_; }
    FilePreviewContent* preview() const { return preview_; }
    QToolButton* button(const char* objectName) const;

    void openObject();
    void downloadObject();
    void startQuickEdit();
    void copyShareLink(double seconds);
    void showCustomDurationDialog();
    void showShareHistory();
    void copyPath();

signals:
    void metadataLoaded();
    // Actions the inspector hands on: opening a file in its default application, downloading
    // objects covering `fileCount` files, a share link of a lifetime, the share history, quick edit.
    void openRequested(const S3ObjectSummary& object);
    void downloadRequested(const std::vector<S3ObjectSummary>& objects, qint64 fileCount);
    void shareLinkRequested(const S3ObjectSummary& object, double seconds);
    void shareHistoryRequested();
    void editRequested(const S3ObjectSummary& object);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool isFolder() const;
    void loadMetadata();
    void applyMetadata(std::optional<S3ObjectMetadata> metadata);
    void buildActionBar();
    void buildSections();
    void fitActionBar();
    QToolButton* addAction(const QString& title, const QString& symbol, const QString& help,
                           const char* objectName);

    void updateVersionsSection();

    S3ObjectSummary object_;
    S3ViewModel& viewModel_;
    class FileVersionsDisclosure* versions_ = nullptr;
    std::optional<S3ObjectMetadata> metadata_;
    bool metadataLoaded_ = false;
    // Which read of the details may land: an older answer arriving after a newer one is dropped.
    std::uint64_t metadataRead_ = 0;
    // A folder's summed size and count as last shown; its summary stays the same when its contents change.
    std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> shownFolderFacts_;
    std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> folderFacts() const;
    FilePreviewContent* preview_ = nullptr;
    QWidget* actionBar_ = nullptr;
    QHBoxLayout* actionLayout_ = nullptr;
    QList<QToolButton*> actions_;
    QWidget* sections_ = nullptr;
};

} // namespace ferrowyn
