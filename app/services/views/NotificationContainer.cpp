/*
 * Keeps one card widget per notification in the manager's list and lays the cards over the host
 * window. Each change of the list runs sync(), which matches cards to items by id, creates or
 * retires the others, places the column with relayout() and then animates from the old positions.
 * Retired cards move from cards_ to departing_ while they fade, and both lists feed the shadows
 * and the mask. updateMask() shapes the overlay to its cards and hides it when none are left. An
 * event filter on the host and on the cards keeps geometry, stacking and mask in step.
 */
#include "app/services/views/NotificationContainer.h"

#include "app/services/NotificationManager.h"
#include "app/services/views/NotificationView.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVariantAnimation>

namespace ferrowyn {

namespace {

constexpr int moveMilliseconds = 350;
constexpr int arriveMilliseconds = 300;
constexpr int departMilliseconds = 200;
// Pixels below its final place at which a new card starts: one bound for y = 500 moves up from
// 516.
constexpr int arrivalRise = 16;
// Object names by which a later call finds the animation among the card's direct children.
const char* const moveAnimationName = "toastMove";
const char* const fadeAnimationName = "toastFade";

// Paints the cards' shadows just below the card layer. It never takes mouse input, so the shadows
// (which reach past the cards) do not block the window beneath.
class ShadowLayer : public QWidget {
public:
    ShadowLayer(QWidget* host, std::function<QList<NotificationView*>()> cards)
        : QWidget(host), cards_(std::move(cards)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (NotificationView* card : cards_()) {
            // The layer has the same geometry as the container, so a card's position is valid in
            // both.
            if (!card->isHidden())
                card->paintShadow(painter, card->pos());
        }
    }

private:
    std::function<QList<NotificationView*>()> cards_;
};

void stopAnimation(QObject* owner, const char* name) {
    if (auto* animation =
            owner->findChild<QAbstractAnimation*>(QLatin1String(name), Qt::FindDirectChildrenOnly))
        animation->stop();
}

} // namespace

NotificationContainer::NotificationContainer(NotificationManager* notificationManager, QWidget* host)
    : QWidget(host), notificationManager_(notificationManager), host_(host) {
    setObjectName(QStringLiteral("notificationContainer"));
    setFocusPolicy(Qt::NoFocus);
    // The layer is a child of the host, not of the container, and can outlive it; the guarded
    // pointer then yields an empty list. Departing cards are included so that their shadows stay
    // while they fade.
    auto* shadowLayer = new ShadowLayer(host, [self = QPointer<NotificationContainer>(this)] {
        return self ? self->cards_ + self->departing_ : QList<NotificationView*>{};
    });
    shadowLayer_ = shadowLayer;
    setGeometry(host->rect());
    shadowLayer->setGeometry(host->rect());
    host->installEventFilter(this);
    connect(notificationManager, &NotificationManager::notificationsChanged, this,
            &NotificationContainer::sync);
    // Queued, so it runs from the event loop once the manager is gone. notificationManager_ is
    // null by then, sync() sees an empty list and every card departs.
    connect(notificationManager, &QObject::destroyed, this, &NotificationContainer::sync,
            Qt::QueuedConnection);
    raise();
    shadowLayer->stackUnder(this);
    sync();
}

NotificationContainer::~NotificationContainer() {
    if (host_)
        host_->removeEventFilter(this);
    // As a sibling, the layer is not deleted along with the container and has to be removed here.
    // Hiding it takes the shadows away at once, while the deletion waits for the event loop.
    if (shadowLayer_) {
        shadowLayer_->hide();
        shadowLayer_->deleteLater();
    }
}

QList<NotificationView*> NotificationContainer::cards() const {
    return cards_;
}

NotificationView* NotificationContainer::cardFor(const QString& id) const {
    for (NotificationView* card : cards_) {
        if (card->notification().id == id)
            return card;
    }
    return nullptr;
}

void NotificationContainer::sync() {
    const QList<NotificationItem> items =
        notificationManager_ ? notificationManager_->notifications() : QList<NotificationItem>{};
    // Starts with all current cards and loses each one that is matched, so a card serves one item
    // at most and whatever is left over belongs to items no longer listed.
    QList<NotificationView*> remaining = cards_;
    QList<NotificationView*> next;
    QList<NotificationView*> arrived;
    for (const NotificationItem& item : items) {
        const auto same = std::find_if(remaining.begin(), remaining.end(), [&](NotificationView* card) {
            return card->notification().id == item.id;
        });
        if (same != remaining.end()) {
            NotificationView* card = *same;
            remaining.erase(same);
            if (!(card->notification() == item))
                card->setNotification(item);
            next << card;
            continue;
        }
        // The callbacks hold the id rather than the item, since a card's content can be replaced
        // under the same id. They look the card up when clicked and so act on what it shows then;
        // for a departing card the lookup finds nothing.
        const QString id = item.id;
        NotificationView::Callbacks callbacks;
        // This only asks the manager; the card itself leaves when a later sync() no longer finds
        // its id in the list.
        callbacks.onDismiss = [this, id] {
            if (notificationManager_)
                notificationManager_->dismiss(id);
        };
        callbacks.onCopy = [this, id] {
            if (NotificationView* card = cardFor(id))
                copyText(card->notification());
        };
        callbacks.onOpenFinder = [this, id] {
            if (NotificationView* card = cardFor(id))
                openFinder(card->notification());
        };
        callbacks.onInfo = [this, id] {
            NotificationView* card = cardFor(id);
            if (card && card->notification().onInfoClick)
                card->notification().onInfoClick();
        };
        auto* card = new NotificationView(item, std::move(callbacks), cornerRadius, this);
        card->installEventFilter(this);
        // The shadows are painted by another widget, which does not repaint by itself when a
        // card's opacity changes.
        connect(card, &NotificationView::cardOpacityChanged, this, [this] {
            if (shadowLayer_)
                shadowLayer_->update();
        });
        next << card;
        arrived << card;
    }
    // Assigned before the departures, because depart() may call updateMask() at once and that
    // reads cards_.
    cards_ = next;
    for (NotificationView* card : remaining)
        depart(card);

    // Taken before relayout() overwrites the positions. A card caught in mid-move records where it
    // is now, so its next move continues from there without a jump.
    QHash<NotificationView*, QPoint> before;
    for (NotificationView* card : cards_) {
        if (!arrived.contains(card))
            before.insert(card, card->pos());
    }
    relayout();
    for (NotificationView* card : arrived)
        card->show();
    if (NotificationView::animationsEnabled() && isVisible()) {
        for (NotificationView* card : cards_) {
            const QPoint target = card->pos();
            if (arrived.contains(card)) {
                animatePosition(card, target + QPoint(0, arrivalRise), target);
                animateOpacity(card, 0, 1, arriveMilliseconds);
            } else if (before.value(card) != target) {
                animatePosition(card, before.value(card), target);
            }
        }
    }
    updateMask();
}

// Puts every card at its place at once; sync() then animates from where the cards were.
void NotificationContainer::relayout() {
    // Builds the column upwards from the newest card, the last in the list. In a container 600
    // high, a newest card of height 40 gets y = 600 - 12 - 40 = 548; the next, 60 high, has its
    // bottom at 548 - 8 = 540 and gets y = 480.
    int bottom = height() - inset;
    const int left = width() - inset - NotificationView::cardWidth;
    for (auto card = cards_.rbegin(); card != cards_.rend(); ++card) {
        const int cardHeight = (*card)->sizeHint().height();
        const QPoint target(left, bottom - cardHeight);
        bottom = target.y() - spacing;
        // A move still running would drag the card away from its new place on its next step.
        stopAnimation(*card, moveAnimationName);
        (*card)->setGeometry(QRect(target, QSize(NotificationView::cardWidth, cardHeight)));
    }
}

void NotificationContainer::depart(NotificationView* card) {
    card->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->removeEventFilter(this);
    // Shared by the immediate and the animated way out. The card is held by a guarded pointer
    // because it may be destroyed before the fade ends.
    const auto remove = [this, card = QPointer<NotificationView>(card)] {
        departing_.removeAll(card.data());
        if (card) {
            card->hide();
            card->deleteLater();
        }
        updateMask();
    };
    if (!NotificationView::animationsEnabled() || !isVisible() || card->isHidden()) {
        remove();
        return;
    }
    departing_ << card;
    stopAnimation(card, moveAnimationName);
    // Fades from the present opacity, so a card dismissed while still arriving at 0.4 goes from
    // 0.4 to 0 and does not flash to full first.
    animateOpacity(card, card->cardOpacity(), 0, departMilliseconds, remove);
}

void NotificationContainer::animatePosition(NotificationView* card, QPoint from, QPoint to) {
    // Each card has one move animation, created on first use and restarted with new end points
    // afterwards.
    auto* animation =
        card->findChild<QPropertyAnimation*>(QLatin1String(moveAnimationName), Qt::FindDirectChildrenOnly);
    if (!animation) {
        animation = new QPropertyAnimation(card, "pos", card);
        animation->setObjectName(QLatin1String(moveAnimationName));
        // Settles quickly with hardly any overshoot, as a well-damped spring does.
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setDuration(moveMilliseconds);
    }
    animation->stop();
    card->move(from);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start();
}

void NotificationContainer::animateOpacity(NotificationView* card, qreal from, qreal to, int milliseconds,
                                           std::function<void()> done) {
    // Ends a fade in progress so that two animations do not both set the opacity. An animation
    // stopped early does not emit finished(), so the `done` of the interrupted fade is not run.
    stopAnimation(card, fadeAnimationName);
    auto* animation = new QVariantAnimation(card);
    animation->setObjectName(QLatin1String(fadeAnimationName));
    animation->setDuration(milliseconds);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(from);
    animation->setEndValue(to);
    card->setCardOpacity(from);
    connect(animation, &QVariantAnimation::valueChanged, card,
            [card](const QVariant& value) { card->setCardOpacity(value.toDouble()); });
    connect(animation, &QAbstractAnimation::finished, this, [done = std::move(done)] {
        if (done)
            done();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void NotificationContainer::updateMask() {
    QRegion region;
    for (NotificationView* card : cards_ + departing_) {
        // isHidden() tells whether the card itself was hidden. isVisible() would be false for all
        // cards while the container is hidden, and the container would then not be shown again.
        // Departing cards count too, as the mask also clips painting and would cut off their fade.
        if (!card->isHidden())
            region += card->inputRegion().translated(card->pos());
    }
    if (region.isEmpty()) {
        // An empty mask would mean no mask at all: the whole window would stop taking clicks.
        clearMask();
        hide();
        if (shadowLayer_)
            shadowLayer_->hide();
        return;
    }
    setMask(region);
    show();
    if (shadowLayer_) {
        shadowLayer_->show();
        shadowLayer_->update();
    }
}

void NotificationContainer::copyText(const NotificationItem& item) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(item.displayText());
}

void NotificationContainer::openFinder(const NotificationItem& item) {
    // Only local files are revealed; the file manager opens the folder that holds the file.
    if (!item.finderURL || !item.finderURL->isLocalFile())
        return;
    const QFileInfo file(item.finderURL->toLocalFile());
    QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
}

bool NotificationContainer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_) {
        if (event->type() == QEvent::Resize) {
            // No layout manages the overlay, so it and the shadow layer follow the host's size by
            // hand.
            setGeometry(host_->rect());
            if (shadowLayer_)
                shadowLayer_->setGeometry(host_->rect());
            relayout();
            updateMask();
        } else if (event->type() == QEvent::ChildAdded && !raisePending_) {
            // Content added to the window later must not cover the toasts.
            raisePending_ = true;
            // ChildAdded arrives while the new child is still being constructed, so raising waits
            // for the event loop. The flag turns a burst of added children into one raise.
            QTimer::singleShot(0, this, [this] {
                raisePending_ = false;
                raise();
                if (shadowLayer_)
                    shadowLayer_->stackUnder(this);
            });
        }
    } else if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        // Reached for the cards: each step of a move animation shifts the card, and the mask has
        // to follow it.
        updateMask();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ferrowyn
