#pragma once

#include <QSplitter>

class QVariantAnimation;

namespace ferrowyn {

class UserDefaults;

// The file area beside the preview column: the main pane (at least 360 wide) takes changes of the
// window's width, the side pane (300 to 800 wide) keeps its own and collapses and expands in 0.2 s.
// The pane widths are saved under "FilePreviewSplitView" and restored when the view is made.
class PreviewSplitView : public QSplitter {
    Q_OBJECT
public:
    static constexpr int mainMinimumWidth = 360;
    static constexpr int sideMinimumWidth = 300;
    static constexpr int sideMaximumWidth = 800;
    static constexpr int animationMilliseconds = 200;
    static constexpr const char* autosaveName = "FilePreviewSplitView";

    // `main` and `side` become the two panes; the side pane starts collapsed unless `sideVisible`.
    PreviewSplitView(QWidget* main, QWidget* side, bool sideVisible, UserDefaults& defaults,
                     QWidget* parent = nullptr);

    // Collapses or expands the side pane with the animation; the same value again does nothing, also
    // after the user moved the divider.
    void setSideVisible(bool visible);
    bool isSideVisible() const { return sideVisible_; }
    bool isSideCollapsed() const;
    bool isAnimating() const;

private:
    void animateSide(int from, int to, bool collapseAtEnd);
    void saveWidths();
    void restoreWidths();

    UserDefaults& defaults_;
    bool sideVisible_;
    int sideWidth_ = sideMinimumWidth + 40; // the width to expand to
    QVariantAnimation* animation_;
};

} // namespace ferrowyn
