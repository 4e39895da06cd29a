#pragma once

#include "app/services/NotificationItem.h"

#include <QImage>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;

namespace ferrowyn {

// One toast card: kind icon (a spinner for progress), bold title, secondary message, optional progress
// bar and one or two small round buttons chosen by the toast's kind and callbacks. The card is 340 px
// wide, paints its own rounded chrome from the palette and accepts input only inside its rounded shape
// (see inputRegion); its shadow is painted by whoever places it, below it.
class NotificationView : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        std::function<void()> onDismiss;
        std::function<void()> onCopy;
        std::function<void()> onOpenFinder;
        std::function<void()> onInfo;
    };

    static constexpr int cardWidth = 340;

    NotificationView(NotificationItem notification, Callbacks callbacks, qreal cornerRadius,
                     QWidget* parent = nullptr);
    ~NotificationView() override;

    const NotificationItem& notification() const { return notification_; }
    // Shows another state of the same toast in place.
    void setNotification(NotificationItem notification);
    qreal cornerRadius() const { return cornerRadius_; }

    // Pixels that belong to the rounded shape, in the card's own coordinates.
    QRegion inputRegion() const;
    // Draws the card's soft shadow for a card whose top-left corner is at the given point.
    void paintShadow(QPainter& painter, QPoint topLeft);

    qreal cardOpacity() const { return opacity_; }
    void setCardOpacity(qreal opacity);

    // Records the user's use of a toast button before its action runs; the application routes it to
    // product analytics. Unset, nothing is recorded.
    static void setEventRecorder(std::function<void(const QString& name)> recorder);
    // Headless tests switch every toast animation off so that each change is complete at once.
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();

    QSize sizeHint() const override;

signals:
    void cardOpacityChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    NotificationItem notification_;
    Callbacks callbacks_;
    qreal cornerRadius_;
    qreal opacity_ = 1;
    QWidget* content_ = nullptr;
    QGraphicsOpacityEffect* opacityEffect_ = nullptr;
    QImage shadow_;
    QSize shadowSize_;
};

} // namespace ferrowyn
