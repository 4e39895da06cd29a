#pragma once

#include "app/services/NotificationManager.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace ferrowyn {

class NotificationView;
struct NotificationItem;

// The column of toast cards over a window: laid over the host's whole area, cards stacked at its
// bottom-right corner 12 px in, oldest on top and newest nearest the corner, above all other content.
// Only the cards' own shapes take mouse input; everything else passes through to the window below.
class NotificationContainer : public QWidget {
    Q_OBJECT

public:
    static constexpr int inset = 12;
    static constexpr int spacing = 8;
    static constexpr qreal cornerRadius = 16;

    NotificationContainer(NotificationManager* notificationManager, QWidget* host);
    ~NotificationContainer() override;

    NotificationManager* notificationManager() const { return notificationManager_; }

    // The cards of the shown toasts, in list order; cards that are on their way out are not included.
    QList<NotificationView*> cards() const;
    NotificationView* cardFor(const QString& id) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void relayout();
    void updateMask();
    void depart(NotificationView* card);
    void copyText(const NotificationItem& item);
    void openFinder(const NotificationItem& item);
    void animatePosition(NotificationView* card, QPoint from, QPoint to);
    void animateOpacity(NotificationView* card, qreal from, qreal to, int milliseconds,
                        std::function<void()> done = {});

    QPointer<NotificationManager> notificationManager_;
    QPointer<QWidget> host_;
    QPointer<QWidget> shadowLayer_;
    QList<NotificationView*> cards_;
    QList<NotificationView*> departing_;
    bool raisePending_ = false;
};

} // namespace ferrowyn
