#pragma once

#include <QString>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QPushButton;
class QProgressBar;


namespace ferrowyn {

class S3ViewModel;
class VersionBrowserModel;
class VersionsOutlineView;
struct OldVersionsRule;
class ElidedLabel;

// The strip above the versions list: the scope ("All versions" / "Deleted files"), a summary of what
// is loaded, the clean-up menu or "Recover all", and "Done".
class VersionsModeBar : public QWidget {
    Q_OBJECT
public:
    VersionsModeBar(S3ViewModel& viewModel, QWidget* parent = nullptr);
    void refresh();

    // "12+ versions, 2+ deleted, 3.4 MB+ in old versions"; none while nothing is loaded.
    static std::optional<QString> summaryText(const VersionBrowserModel& browser);

private:
    S3ViewModel& viewModel_;
    VersionBrowserModel& browser_;
    QToolButton* all_;
    QToolButton* deleted_;
    ElidedLabel* summary_;
    QToolButton* cleanup_;
    QPushButton* recoverAll_;
    QPushButton* done_;
};

// The toolbar toggle of the versions mode, shown only for buckets whose versioning is on or suspended.
class VersionsToolbarButton : public QToolButton {
    Q_OBJECT
public:
    VersionsToolbarButton(S3ViewModel& viewModel, QWidget* parent = nullptr);
    void refresh();

private:
    S3ViewModel& viewModel_;
    VersionBrowserModel& browser_;
};

// The body of the versions mode: the auto-delete warning, the outline with its loading, error and
// empty states laid over it, and "Load more" while more pages exist.
class VersionsListView : public QWidget {
    Q_OBJECT
public:
    VersionsListView(S3ViewModel& viewModel, QWidget* parent = nullptr);
    void refresh();

    VersionsOutlineView* outline() const { return outline_; }
    VersionsModeBar* modeBar() const { return modeBar_; }

    static QString autoDeleteWarning(int matchCount, const OldVersionsRule& rule, bool hasMore);
    static QString emptyMessage(const VersionBrowserModel& browser);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeOverlay();

    S3ViewModel& viewModel_;
    VersionBrowserModel& browser_;
    VersionsModeBar* modeBar_;
    QWidget* warning_;
    QLabel* warningText_;
    VersionsOutlineView* outline_;
    QLabel* message_;
    QProgressBar* spinner_;
    QWidget* loadMoreRow_;
    QPushButton* loadMore_;
    QProgressBar* loadMoreSpinner_;
};

} // namespace ferrowyn
