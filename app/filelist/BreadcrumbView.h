#pragma once

#include <QWidget>

class QHBoxLayout;
class QToolButton;

namespace ferrowyn {

class S3ViewModel;

// The path bar above the file table: the bucket, one button per folder level of the current prefix,
// and a go-up button at the trailing end. Rebuilt from the view model on every change.
class BreadcrumbView : public QWidget {
    Q_OBJECT
public:
    explicit BreadcrumbView(S3ViewModel* viewModel, QWidget* parent = nullptr);

    void rebuild();
    // The buttons in order: root, segments, then go-up when present.
    QList<QToolButton*> buttons() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    S3ViewModel* viewModel_;
    QHBoxLayout* row_;
};

} // namespace ferrowyn
