#pragma once

#include <QWidget>

class QFormLayout;
class QLabel;

namespace ferrowyn {

class FilePreviewContent;
class S3ViewModel;
struct S3ObjectSummary;

// The pane beside the file list: a summary of what is selected. Several selected objects give the
// selection's counts and size, one object (selected or previewed) its details, nothing the open
// bucket's totals. Read-only; it follows the view model's selection, listing and bucket.
class FileInspectorView : public QWidget {
    Q_OBJECT
public:
    explicit FileInspectorView(S3ViewModel& viewModel, QWidget* parent = nullptr);

    // Which inspector shows: "selection", "object" or "bucket".
    QString mode() const { return mode_; }
    QString titleText() const;
    QString subtitleText() const;
    // The "Information" rows as label/value pairs, in order.
    QList<QPair<QString, QString>> rows() const;

    // Rebuilds the content from the view model; coalesced to once per event-loop turn when scheduled.
    void refresh();

private:
    void scheduleRefresh();
    void showSelection();
    void showObject(const S3ObjectSummary& object);
    void showBucket();
    void addRow(const QString& label, const QString& value);

    S3ViewModel& viewModel_;
    QLabel* symbol_;
    FilePreviewContent* preview_;
    QLabel* title_;
    QLabel* subtitle_;
    QFormLayout* rows_;
    QString mode_;
    bool refreshPending_ = false;
};

} // namespace ferrowyn
