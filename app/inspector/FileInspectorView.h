#pragma once

#include "app/model/S3ObjectSummary.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

class InspectorPage;
class ObjectInspector;
class S3ViewModel;

// The pane beside the file list. It follows the view model's selection: in the versions mode the one chosen
// entry of a file's history gives its details; otherwise two or more selected objects
// give the selection's summary, one object (selected or previewed) its object inspector, nothing the
// open bucket's inspector. The object inspector of one object stays while that object is shown, so
// what the server told about it is asked once; any other object gets a fresh one.
class FileInspectorView : public QWidget {
    Q_OBJECT
public:
    explicit FileInspectorView(S3ViewModel& viewModel, QWidget* parent = nullptr);

    // Which inspector shows: "version", "selection", "object" or "bucket".
    QString mode() const { return mode_; }
    QString titleText() const;
    QString subtitleText() const;
    // The rows of every section as label/value pairs, in order.
    QList<QPair<QString, QString>> rows() const;
    InspectorPage* page() const { return page_; }
    ObjectInspector* objectInspector() const;

    // Rebuilds the content from the view model; coalesced to once per event-loop turn when scheduled.
    void refresh();

signals:
    void openRequested(const S3ObjectSummary& object);
    void downloadRequested(const std::vector<S3ObjectSummary>& objects, qint64 fileCount);
    void shareLinkRequested(const S3ObjectSummary& object, double seconds);
    void shareHistoryRequested();
    void editRequested(const S3ObjectSummary& object);

private:
    // What identifies one object inspector: connection, bucket and key.
    struct Identity {
        std::string connection;
        std::string bucket;
        std::string key;
        bool operator==(const Identity&) const = default;
    };

    void scheduleRefresh();
    std::optional<S3ObjectSummary> inspectedObject() const;
    Identity identityOf(const S3ObjectSummary& object) const;
    void showPage(InspectorPage* page, const QString& mode);

    S3ViewModel& viewModel_;
    InspectorPage* page_ = nullptr;
    std::optional<Identity> objectIdentity_;
    QString mode_;
    bool refreshPending_ = false;
};

} // namespace ferrowyn
