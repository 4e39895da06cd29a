/*
 * Lays a main and a side pane next to each other and slides the side pane open or shut. sideWidth_
 * is the width to come back to: drags and collapses update it, restoreWidths fills it from the
 * stored defaults and saveWidths writes it back. setSideVisible flips sideVisible_ and hands the
 * move to animateSide, which calls setSizes step by step. While a slide runs the side pane's
 * minimum width is 0, and the end of the slide puts it back.
 */
#include "app/preview/views/PreviewSplitView.h"

#include "app/services/UserDefaults.h"

#include <QVariantAnimation>
#include <algorithm>

namespace ferrowyn {

PreviewSplitView::PreviewSplitView(QWidget* main, QWidget* side, bool sideVisible, UserDefaults& defaults,
                                   QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), defaults_(defaults), sideVisible_(sideVisible),
      animation_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("filePreviewSplitView"));
    setAccessibleName(QStringLiteral("filePreviewSplitView"));
    setHandleWidth(1);
    setChildrenCollapsible(false);
    addWidget(main);
    addWidget(side);
    main->setMinimumWidth(mainMinimumWidth);
    side->setMinimumWidth(sideMinimumWidth);
    side->setMaximumWidth(sideMaximumWidth);
    setCollapsible(0, false);
    setCollapsible(1, true);
    // The main pane takes what the window gains or loses; the side pane keeps its width.
    setStretchFactor(0, 1);
    setStretchFactor(1, 0);
    animation_->setDuration(animationMilliseconds);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    restoreWidths();
    side->setVisible(sideVisible_);
    connect(this, &QSplitter::splitterMoved, this, [this] {
        // A divider dragged to the edge collapses the pane and gives 0 here; the last width of 300
        // or more is kept, so a later expansion has a target.
        if (const int width = sizes().value(1); width >= sideMinimumWidth)
            sideWidth_ = width;
        saveWidths();
    });
}

// A widget counts as visible only when its ancestors are, so this is also true before the window
// shows.
bool PreviewSplitView::isSideCollapsed() const {
    return !widget(1)->isVisible() || sizes().value(1) == 0;
}

bool PreviewSplitView::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void PreviewSplitView::setSideVisible(bool visible) {
    if (visible == sideVisible_)
        return;
    sideVisible_ = visible;
    QWidget* side = widget(1);
    if (!isVisible()) { // nothing to animate before the window shows
        side->setVisible(visible);
        return;
    }
    if (visible) {
        side->setMinimumWidth(0);
        side->setVisible(true);
        animateSide(0, sideWidth_, false);
    } else {
        if (const int width = sizes().value(1); width >= sideMinimumWidth)
            sideWidth_ = width;
        side->setMinimumWidth(0);
        animateSide(sizes().value(1), 0, true);
    }
}

void PreviewSplitView::animateSide(int from, int to, bool collapseAtEnd) {
    animation_->stop();
    // Drops the handlers of the slide before: they would pile up, and a collapse cut short would
    // still hide the pane when the next expansion ends.
    animation_->disconnect(this);
    animation_->setStartValue(from);
    animation_->setEndValue(to);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const int total = sizes().value(0) + sizes().value(1);
        const int side = value.toInt();
        setSizes({total - side, side});
    });
    connect(animation_, &QVariantAnimation::finished, this, [this, collapseAtEnd] {
        QWidget* side = widget(1);
        if (collapseAtEnd)
            side->setVisible(false);
        side->setMinimumWidth(sideMinimumWidth);
        saveWidths();
    });
    animation_->start();
}

void PreviewSplitView::saveWidths() {
    defaults_.setValue(QString::fromLatin1(autosaveName), QVariant::fromValue(sideWidth_));
}

void PreviewSplitView::restoreWidths() {
    const QVariant stored = defaults_.value(QString::fromLatin1(autosaveName));
    const int saved = stored.isValid() ? stored.toInt() : sideWidth_;
    // A stored 1200 becomes 800 and a stored 120 becomes 300; with nothing stored the initial 340
    // stays.
    sideWidth_ = std::clamp(saved, sideMinimumWidth, sideMaximumWidth);
    setSizes({mainMinimumWidth * 2, sideWidth_});
}

} // namespace ferrowyn
