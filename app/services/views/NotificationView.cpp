/*
 * Builds and paints one toast card, replacing its whole child tree whenever the notification, the
 * palette or the font changes. The rebuild picks the buttons first, because their number fixes the
 * width left for text, and then cuts title and message to lines that fit it. A click runs from the
 * icon button through a closure that reports an event name and then calls the chosen callback. The
 * card only supplies its shadow and its input shape, and the owner has to draw the one and apply
 * the other. The event recorder and the animation switch are process-wide and shared by all cards.
 */
#include "app/services/views/NotificationView.h"

#include "app/services/SymbolIcon.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QEnterEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTextLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ferrowyn {

namespace {

constexpr int iconFrame = 24;
constexpr int rowSpacing = 10;
constexpr int leadingInset = 12;
constexpr int trailingInset = 8;
constexpr int verticalInset = 10;
constexpr int buttonSize = 24;
constexpr int buttonSpacing = 2;

// Shadow: black at 18 %, Gaussian-like blur of about 12 px, 4 px down.
constexpr int shadowAlpha = 46;
constexpr int shadowBoxRadius = 5; // three box passes of this radius approximate the blur
// Three passes of radius 5 spread the alpha by at most 15 px, so a margin of 18 leaves 3 clear
// pixels and the blur fades out before the image border. It is derived from the radius so that the
// two cannot drift apart.
constexpr int shadowMargin = 3 * shadowBoxRadius + 3;
constexpr int shadowOffsetY = 4;

// A spinner reads this once, when it is built, while icon buttons read it at each hover change.
// Switching it off later therefore does not stop a spinner that is already turning.
bool animationsOn = true;

// The function-local static is constructed on first use, so a recorder can be stored however early
// the caller runs. Returning a reference lets the setter and recordEvent work on the same object.
std::function<void(const QString&)>& eventRecorder() {
    static std::function<void(const QString&)> recorder;
    return recorder;
}

void recordEvent(const QString& name) {
    if (eventRecorder())
        eventRecorder()(name);
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor mixed(const QColor& a, const QColor& b, qreal amountOfB) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * amountOfB,
                            a.greenF() + (b.greenF() - a.greenF()) * amountOfB,
                            a.blueF() + (b.blueF() - a.blueF()) * amountOfB);
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

QColor cardBackground(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    // A dark window colour is raised to 125 % of its brightness value, while a light one moves 70
    // % of the way to the Base colour.
    return isDark(palette) ? window.lighter(125) : mixed(window, palette.color(QPalette::Base), 0.7);
}

QColor primaryText(const QPalette& palette) {
    return palette.color(QPalette::WindowText);
}

QColor secondaryText(const QPalette& palette) {
    // Fades towards the card's own background rather than the window's, because that is what the
    // text is drawn on.
    return mixed(primaryText(palette), cardBackground(palette), 0.4);
}

// The desktop's usual status colours, lighter on dark backgrounds so they keep their contrast.
QColor roleColor(NotificationColor color, const QPalette& palette) {
    const bool dark = isDark(palette);
    switch (color) {
    case NotificationColor::green:
        return dark ? QColor(0x57, 0xe3, 0x89) : QColor(0x26, 0xa2, 0x69);
    case NotificationColor::red:
        return dark ? QColor(0xf6, 0x61, 0x51) : QColor(0xc0, 0x1c, 0x28);
    case NotificationColor::orange:
        return dark ? QColor(0xff, 0xa3, 0x48) : QColor(0xe6, 0x61, 0x00);
    case NotificationColor::blue:
        return dark ? QColor(0x78, 0xae, 0xed) : QColor(0x1c, 0x71, 0xd8);
    }
    // Reached only by a value outside the enumerators, since each of them returns above. Leaving
    // out a default case lets the compiler warn when a new colour is not handled.
    return primaryText(palette);
}

// The first five are the badges chosen by kindGlyph and the last four belong to the buttons. In
// paintGlyph the badges use both colours, whereas the button symbols use only the main one.
enum class Glyph { checkCircle, xCircle, warningTriangle, infoCircle, spinner, folder, copy, xmark, info };

// Names only the four button glyphs. KindIcon takes its theme name from notificationIcon instead,
// so the badge glyphs never need one here.
QString themeName(Glyph glyph) {
    switch (glyph) {
    case Glyph::folder:
        return QStringLiteral("folder-open-symbolic");
    case Glyph::copy:
        return QStringLiteral("edit-copy-symbolic");
    case Glyph::xmark:
        return QStringLiteral("window-close-symbolic");
    case Glyph::info:
        return QStringLiteral("dialog-information-symbolic");
    default:
        return {};
    }
}

Glyph kindGlyph(NotificationType type) {
    switch (type) {
    case NotificationType::success:
        return Glyph::checkCircle;
    case NotificationType::error:
        return Glyph::xCircle;
    case NotificationType::warning:
        return Glyph::warningTriangle;
    case NotificationType::info:
        return Glyph::infoCircle;
    case NotificationType::progress:
        return Glyph::spinner;
    }
    return Glyph::infoCircle;
}

// Drawn symbols for when the icon theme has none: filled badges for the kinds, strokes for buttons.
void paintGlyph(QPainter& painter, const QRectF& box, Glyph glyph, const QColor& color, const QColor& mark) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    const qreal s = std::min(box.width(), box.height());
    // All coordinates below are on a 24 by 24 grid. A button passes a 16 px box, so the scale is
    // 0.667 and a 1.9 wide stroke comes out about 1.27 px wide.
    painter.scale(s / 24.0, s / 24.0);
    QPen markPen(mark, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPen strokePen(color, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (glyph) {
    case Glyph::checkCircle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 12), 10, 10);
        painter.setPen(markPen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF({{7.4, 12.3}, {10.6, 15.4}, {16.6, 9}}));
        break;
    case Glyph::xCircle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 12), 10, 10);
        painter.setPen(markPen);
        painter.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
        painter.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
        break;
    case Glyph::warningTriangle: {
        QPainterPath triangle;
        triangle.moveTo(12, 2.8);
        triangle.lineTo(22, 20.5);
        triangle.lineTo(2, 20.5);
        triangle.closeSubpath();
        // Outlining the triangle in its own fill colour with round joins is what rounds its
        // corners, and it makes the shape 1.2 units larger on each side.
        painter.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(color);
        painter.drawPath(triangle);
        painter.setPen(markPen);
        painter.drawLine(QPointF(12, 8.8), QPointF(12, 13.6));
        painter.setPen(Qt::NoPen);
        painter.setBrush(mark);
        painter.drawEllipse(QPointF(12, 17.2), 1.3, 1.3);
        break;
    }
    case Glyph::infoCircle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 12), 10, 10);
        painter.setBrush(mark);
        painter.drawEllipse(QPointF(12, 7.6), 1.4, 1.4);
        painter.setPen(markPen);
        painter.drawLine(QPointF(12, 11), QPointF(12, 16.6));
        break;
    case Glyph::spinner:
        // Nothing is drawn because progress toasts get a Spinner widget in place of a KindIcon.
        break;
    case Glyph::folder: {
        QPainterPath folder;
        folder.moveTo(4, 7);
        folder.lineTo(9.5, 7);
        folder.lineTo(11.5, 9);
        folder.lineTo(20, 9);
        folder.lineTo(20, 18);
        folder.lineTo(4, 18);
        folder.closeSubpath();
        painter.setPen(strokePen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(folder);
        break;
    }
    case Glyph::copy: {
        painter.setPen(strokePen);
        painter.setBrush(Qt::NoBrush);
        const QRectF front(9, 9, 10.5, 10.5);
        QRegion outside(QRect(0, 0, 24, 24));
        // The back sheet must not show through the unfilled front one, so the front square plus a
        // 1.6 gap is cut out of the clip. Aligned to whole units that removes 7 to 22 on both
        // axes, leaving just the top and left parts of the back sheet.
        outside -= QRegion(front.adjusted(-1.6, -1.6, 1.6, 1.6).toAlignedRect());
        painter.setClipRegion(outside);
        painter.drawRoundedRect(QRectF(4.5, 4.5, 10.5, 10.5), 2, 2);
        // The front sheet lies inside the area that was cut out, so it would vanish if the clip
        // stayed on.
        painter.setClipping(false);
        painter.drawRoundedRect(front, 2, 2);
        break;
    }
    case Glyph::xmark:
        painter.setPen(strokePen);
        painter.drawLine(QPointF(7.5, 7.5), QPointF(16.5, 16.5));
        painter.drawLine(QPointF(16.5, 7.5), QPointF(7.5, 16.5));
        break;
    case Glyph::info:
        painter.setPen(strokePen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(12, 12), 7.5, 7.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 8.6), 1.1, 1.1);
        painter.setPen(strokePen);
        painter.drawLine(QPointF(12, 11.4), QPointF(12, 15.6));
        break;
    }
    painter.restore();
}

// Wraps text at the width, anywhere when a word is too long, and keeps at most maxLines lines; a cut
// last line ends in an ellipsis. The lines come back joined by "\n" so the label shows exactly these.
QString clampLines(const QString& text, const QFont& font, int width, int maxLines) {
    QString prepared = text;
    // QTextLayout breaks lines at the Unicode line separator, not at "\n". The pair "\r\n" has to
    // go first: replaced one character at a time, "a\r\nb" would gain an empty line in the middle.
    // Each later replacement is one character for one, so positions in the layout match positions
    // in prepared.
    prepared.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    prepared.replace(QLatin1Char('\n'), QChar::LineSeparator);
    prepared.replace(QLatin1Char('\r'), QChar::LineSeparator);
    QTextLayout layout(prepared, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetricsF metrics(font);
    QStringList lines;
    const auto cleaned = [](QString line) {
        // The text of a laid-out line still includes the space or separator it was broken at. Left
        // in, a separator would add a second break next to the "\n" used for joining.
        while (!line.isEmpty() && (line.back().isSpace() || line.back() == QChar::LineSeparator))
            line.chop(1);
        return line;
    };
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The line is only filled once it has a width, so its length may not be read before this
        // call.
        line.setLineWidth(width);
        const int end = line.textStart() + line.textLength();
        // This is the last permitted line and text remains after it. With maxLines 2 the test can
        // succeed only when one line has already been stored, so the list never grows beyond two.
        if (lines.size() == maxLines - 1 && end < prepared.size()) {
            // Takes everything from the start of this line, not just the part that fitted, because
            // elidedText adds the ellipsis only to text wider than the limit. Separators become
            // spaces so that later paragraphs run on in the same line.
            QString rest = prepared.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << cleaned(prepared.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

class KindIcon : public QWidget {
public:
    KindIcon(NotificationType type, QWidget* parent) : QWidget(parent), type_(type) {
        setFixedSize(iconFrame, iconFrame);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor color = roleColor(notificationColor(type_), palette());
        const QPixmap themed = tintedThemeIcon(notificationIcon(type_), 22, devicePixelRatioF(), color);
        if (!themed.isNull()) {
            // The 22 px pixmap sits at offset 1 to be centred in the 24 px frame.
            painter.drawPixmap(QPointF(1, 1), themed);
            return;
        }
        // On a dark palette the badge colours are light, so the mark takes the card's background
        // and looks cut out of the badge. On a light palette it is white.
        paintGlyph(painter, QRectF(0, 0, iconFrame, iconFrame), kindGlyph(type_), color,
                   isDark(palette()) ? cardBackground(palette()) : QColor(Qt::white));
    }

private:
    NotificationType type_;
};

class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(iconFrame, iconFrame);
        // With animations off the angle stays 0 and the ring shows a still arc starting at the
        // top.
        if (NotificationView::animationsEnabled()) {
            rotation_.setStartValue(0.0);
            rotation_.setEndValue(360.0);
            rotation_.setDuration(900);
            // A loop count of -1 repeats without end; since 0 and 360 degrees look the same, the
            // restart is not visible.
            rotation_.setLoopCount(-1);
            QObject::connect(&rotation_, &QVariantAnimation::valueChanged, this,
                             [this](const QVariant& value) {
                                 angle_ = value.toDouble();
                                 update();
                             });
            rotation_.start();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF ring(5, 5, 14, 14);
        QColor track = primaryText(palette());
        track.setAlphaF(0.15);
        painter.setPen(QPen(track, 2.2));
        painter.drawEllipse(ring);
        painter.setPen(QPen(secondaryText(palette()), 2.2, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock.
        // Starting at 90 minus the angle puts 0 at the top and turns clockwise, so an angle of 90
        // starts at three o'clock. The negative span draws 100 degrees clockwise from there.
        painter.drawArc(ring, static_cast<int>((90 - angle_) * 16), -100 * 16);
    }

private:
    QVariantAnimation rotation_;
    qreal angle_ = 0;
};

class ToastProgressBar : public QProgressBar {
public:
    explicit ToastProgressBar(QWidget* parent) : QProgressBar(parent) {
        setRange(0, 1000);
        setTextVisible(false);
        setFixedHeight(5);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF track = QRectF(rect());
        const qreal radius = track.height() / 2;
        painter.setBrush(withAlpha(primaryText(palette()), 0.12));
        painter.drawRoundedRect(track, radius, radius);
        // The constructor sets the range to 0 to 1000, so the divisor is not zero unless a caller
        // changes the range to an empty one.
        const qreal fraction = qreal(value() - minimum()) / qreal(maximum() - minimum());
        if (fraction <= 0)
            return;
        QRectF fill = track;
        // A fill narrower than the bar is high could not hold both round ends. At 1 % of a 252 px
        // track the width would be 2.52 px, so it is raised to 5 and shows as a dot.
        fill.setWidth(std::max(track.height(), track.width() * fraction));
        painter.setBrush(palette().color(QPalette::Highlight));
        painter.drawRoundedRect(fill, radius, radius);
    }
};

// A small round icon-only button: secondary colour at rest, primary with a faint disc on hover and a
// stronger one while pressed; it reacts only inside its circle.
class ToastIconButton : public QAbstractButton {
public:
    ToastIconButton(const QString& title, Glyph glyph, const QString& identifier,
                    std::function<void()> action, QWidget* parent)
        : QAbstractButton(parent), glyph_(glyph) {
        setFixedSize(buttonSize, buttonSize);
        setObjectName(identifier);
        setToolTip(title);
        setAccessibleName(title);
        // Never painted, because paintEvent draws only the symbol; the title reaches the user
        // through the tooltip and assistive technology.
        setText(title);
        // The button can be reached with the Tab key, but clicking it does not take the focus away
        // from another widget.
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
        hover_.setDuration(120);
        hover_.setEasingCurve(QEasingCurve::OutCubic);
        QObject::connect(&hover_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            hoverAmount_ = value.toDouble();
            update();
        });
        QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
            if (action)
                action();
        });
    }

    bool isHovering() const { return isHovering_; }

protected:
    bool hitButton(const QPoint& position) const override {
        const QPointF centre = QRectF(rect()).center();
        // Adding 0.5 measures from the middle of the pixel. In the 24 px square the corner pixel
        // (0, 0) is about 16.3 from the centre and misses, while (12, 0) is about 11.5 away and
        // hits.
        const QPointF delta = QPointF(position) + QPointF(0.5, 0.5) - centre;
        return std::hypot(delta.x(), delta.y()) <= buttonSize / 2.0;
    }

    void enterEvent(QEnterEvent* event) override {
        setHovering(true);
        QAbstractButton::enterEvent(event);
    }

    void leaveEvent(QEvent* event) override {
        setHovering(false);
        QAbstractButton::leaveEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor primary = primaryText(palette());
        // Pressing jumps straight to 0.16, whereas hovering fades in up to 0.08 along with the
        // animation.
        const qreal fill = isDown() ? 0.16 : 0.08 * hoverAmount_;
        if (fill > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(primary, fill));
            painter.drawEllipse(QRectF(rect()));
        }
        const QColor color =
            isDown() ? primary : mixed(secondaryText(palette()), primary, std::clamp(hoverAmount_, 0.0, 1.0));
        const QPixmap themed = tintedThemeIcon(themeName(glyph_), 14, devicePixelRatioF(), color);
        if (!themed.isNull()) {
            painter.drawPixmap(QPointF(5, 5), themed);
            return;
        }
        paintGlyph(painter, QRectF(4, 4, 16, 16), glyph_, color, color);
    }

private:
    void setHovering(bool hovering) {
        if (hovering == isHovering_)
            return;
        isHovering_ = hovering;
        hover_.stop();
        const qreal target = hovering ? 1 : 0;
        if (!NotificationView::animationsEnabled()) {
            hoverAmount_ = target;
            update();
            return;
        }
        // Starting from the current amount avoids a jump when the pointer turns back midway.
        // Leaving at 0.4 animates from 0.4 down to 0.
        hover_.setStartValue(hoverAmount_);
        hover_.setEndValue(target);
        hover_.start();
    }

    Glyph glyph_;
    bool isHovering_ = false;
    qreal hoverAmount_ = 0;
    QVariantAnimation hover_;
};

struct ButtonChoice {
    QString title;
    Glyph glyph;
    QString identifier;
    QString event;
    std::function<void()> action;
};

// Returns one or two buttons: an optional one for the kind, then exactly one from the second
// group. An error without onCancel or showInfoIcon gives copy and dismiss, and a success without
// finderURL gives only the second.
std::vector<ButtonChoice> buttonsFor(const NotificationItem& item,
                                     const NotificationView::Callbacks& callbacks) {
    std::vector<ButtonChoice> buttons;
    if (item.type == NotificationType::success && item.finderURL) {
        buttons.push_back({QStringLiteral("Show in folder"), Glyph::folder, "notification_finder_" + item.id,
                           QStringLiteral("notification.open_finder"), callbacks.onOpenFinder});
    } else if (item.type == NotificationType::error) {
        buttons.push_back({QStringLiteral("Copy error message"), Glyph::copy, "notification_copy_" + item.id,
                           QStringLiteral("notification.copy_error"), callbacks.onCopy});
    }
    // A cancel callback takes precedence over showInfoIcon, so an operation that can be cancelled
    // shows neither the info nor the dismiss button.
    if (item.onCancel) {
        buttons.push_back({QStringLiteral("Cancel operation"), Glyph::xmark, "notification_cancel_" + item.id,
                           QStringLiteral("notification.cancel"), item.onCancel});
    } else if (!item.showInfoIcon) {
        buttons.push_back({QStringLiteral("Dismiss"), Glyph::xmark, "notification_dismiss_" + item.id,
                           QStringLiteral("notification.dismiss"), callbacks.onDismiss});
    } else {
        buttons.push_back({QStringLiteral("View upload details"), Glyph::info, "notification_info_" + item.id,
                           QStringLiteral("notification.info"), callbacks.onInfo});
    }
    return buttons;
}

} // namespace

NotificationView::NotificationView(NotificationItem notification, Callbacks callbacks, qreal cornerRadius,
                                   QWidget* parent)
    : QWidget(parent), notification_(std::move(notification)), callbacks_(std::move(callbacks)),
      cornerRadius_(cornerRadius) {
    setFixedWidth(cardWidth);
    setAttribute(Qt::WA_Hover);
    // Has to be installed before rebuild, which adds its content through layout().
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

NotificationView::~NotificationView() = default;

void NotificationView::setNotification(NotificationItem notification) {
    notification_ = std::move(notification);
    rebuild();
}

void NotificationView::rebuild() {
    if (content_) {
        // The old content may be running the click that led here; it goes once that has returned.
        content_->hide();
        // Losing its parent also removes the old content from the card's layout, so the size hint
        // counts only the new content.
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    layout()->addWidget(content_);

    const NotificationItem& item = notification_;
    const QPalette& palette = this->palette();
    const std::vector<ButtonChoice> buttons = buttonsFor(item, callbacks_);
    // There is one gap fewer than there are buttons. One button takes 24 px and leaves 252 for the
    // text; two take 50 and leave 226. This must match the margins and spacings set on the layouts
    // below, or the wrapped lines would no longer fit their column.
    const int buttonRowWidth = static_cast<int>(buttons.size()) * buttonSize +
                               (static_cast<int>(buttons.size()) - 1) * buttonSpacing;
    const int textWidth =
        cardWidth - leadingInset - trailingInset - iconFrame - 2 * rowSpacing - buttonRowWidth;

    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(leadingInset, verticalInset, trailingInset, verticalInset);
    row->setSpacing(rowSpacing);

    if (item.type == NotificationType::progress)
        row->addWidget(new Spinner(content_), 0, Qt::AlignVCenter);
    else
        row->addWidget(new KindIcon(item.type, content_), 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->setContentsMargins(0, 0, 0, 0);

    auto* title = new QLabel(content_);
    QFont titleFont = font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setText(clampLines(item.title, titleFont, textWidth, 2));
    title->setTextFormat(Qt::PlainText);
    title->setObjectName("notification_" + item.id);
    // The label shows clamped text, so the uncut wording is handed to assistive technology here.
    title->setAccessibleName(item.displayText());
    title->setAccessibleDescription(item.displayText());
    QPalette titlePalette = palette;
    titlePalette.setColor(QPalette::WindowText, primaryText(palette));
    title->setPalette(titlePalette);
    column->addWidget(title);

    if (item.message && !item.message->isEmpty()) {
        auto* message = new QLabel(content_);
        QFont messageFont = font();
        messageFont.setPointSizeF(messageFont.pointSizeF() * 0.93);
        message->setFont(messageFont);
        // Plain text keeps markup characters in a message literal instead of letting the label
        // interpret them.
        message->setTextFormat(Qt::PlainText);
        const int maxLines = item.type == NotificationType::error ? 4 : 2;
        message->setText(clampLines(*item.message, messageFont, textWidth, maxLines));
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        message->setObjectName(QStringLiteral("notificationMessage"));
        QPalette messagePalette = palette;
        messagePalette.setColor(QPalette::WindowText, secondaryText(palette));
        messagePalette.setColor(QPalette::Text, secondaryText(palette));
        message->setPalette(messagePalette);
        column->addWidget(message);
    }

    if (item.type == NotificationType::progress && item.progress) {
        auto* bar = new ToastProgressBar(content_);
        bar->setObjectName("notification_progress_" + item.id);
        // NaN is tested first because clamp would let it through and lround has no defined result
        // for it. Values out of range are pinned, so 1.7 fills the bar, and 0.4567 becomes 457 of
        // 1000.
        const double fraction = std::isnan(*item.progress) ? 0.0 : std::clamp(*item.progress, 0.0, 1.0);
        bar->setValue(static_cast<int>(std::lround(fraction * 1000)));
        column->addSpacing(4);
        column->addWidget(bar);
    }
    // The stretch gives the text column all spare width, which keeps the buttons at the right edge
    // however short the text is.
    row->addLayout(column, 1);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(buttonSpacing);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    for (const ButtonChoice& choice : buttons) {
        // Captures copies because the buttons vector ends with this function while the clicks come
        // later. The event is recorded first, since the callback may replace this very content.
        auto action = [event = choice.event, run = choice.action] {
            recordEvent(event);
            if (run)
                run();
        };
        buttonRow->addWidget(
            new ToastIconButton(choice.title, choice.glyph, choice.identifier, std::move(action), content_));
    }
    row->addLayout(buttonRow);
    row->setAlignment(buttonRow, Qt::AlignVCenter);

    content_->show();
    updateGeometry();
    update();
}

QSize NotificationView::sizeHint() const {
    return {cardWidth, layout()->sizeHint().height()};
}

QRegion NotificationView::inputRegion() const {
    // Every pixel row of the rounded rectangle, each covering the pixels the shape touches at all, so
    // that the anti-aliased edge is never cut off when the region is used as a mask.
    const int w = width();
    const int h = height();
    // The radius is limited to half the shorter side, so a low card gets semicircular ends instead
    // of corners that overlap.
    const qreal r = std::min<qreal>(cornerRadius_, std::min(w, h) / 2.0);
    QRegion region;
    if (w <= 0 || h <= 0)
        return region;
    const int band = static_cast<int>(std::ceil(r));
    // Rows between the corners have full width. The height is kept at 0 or more because rounding
    // the radius up can make the two bands overlap: a height of 5 with radius 2.5 gives bands of 3
    // and a remainder of -1.
    region += QRect(0, band, w, std::max(0, h - 2 * band));
    for (int y = 0; y < band; ++y) {
        // Measures to the edge of the row nearest the card's middle, where the curve is widest.
        // For radius 12 and row 0, dy is 11, the half chord is about 4.8 and the inset 7.2,
        // floored to 7. The same inset serves the mirrored row at the bottom.
        const qreal dy = std::max<qreal>(0, r - (y + 1));
        const int inset = static_cast<int>(std::floor(r - std::sqrt(std::max<qreal>(0, r * r - dy * dy))));
        region += QRect(inset, y, w - 2 * inset, 1);
        region += QRect(inset, h - 1 - y, w - 2 * inset, 1);
    }
    return region;
}

void NotificationView::paintShadow(QPainter& painter, QPoint topLeft) {
    // The blur is redone only when the size changes. The size is a sufficient key because the
    // radius is fixed at construction and the opacity is applied while drawing. The stored size
    // starts out invalid, so the first call always builds the image.
    if (size() != shadowSize_) {
        shadowSize_ = size();
        const int w = width() + 2 * shadowMargin;
        const int h = height() + 2 * shadowMargin;
        std::vector<int> alpha(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        {
            QImage shape(w, h, QImage::Format_Alpha8);
            shape.fill(0);
            QPainter shapePainter(&shape);
            shapePainter.setRenderHint(QPainter::Antialiasing);
            shapePainter.setPen(Qt::NoPen);
            shapePainter.setBrush(QColor(0, 0, 0, shadowAlpha));
            shapePainter.drawRoundedRect(QRectF(shadowMargin, shadowMargin, width(), height()), cornerRadius_,
                                         cornerRadius_);
            shapePainter.end();
            for (int y = 0; y < h; ++y) {
                // Copied row by row because QImage pads each scan line to a multiple of four
                // bytes, so the rows need not follow each other directly.
                const uchar* line = shape.constScanLine(y);
                for (int x = 0; x < w; ++x)
                    alpha[static_cast<size_t>(y * w + x)] = line[x];
            }
        }
        // Three box blurs in each direction come close to a Gaussian blur.
        std::vector<int> scratch(alpha.size());
        // Averages 11 neighbours along each of count lines, where stride separates the line starts
        // and step separates the pixels within a line. Pixels outside the image count as 0. A
        // running sum makes the cost independent of the radius.
        const auto boxPass = [&](int length, int count, int stride, int step) {
            const int window = 2 * shadowBoxRadius + 1;
            for (int line = 0; line < count; ++line) {
                const int base = line * stride;
                int sum = 0;
                for (int i = -shadowBoxRadius; i <= shadowBoxRadius; ++i)
                    sum += (i >= 0 && i < length) ? alpha[static_cast<size_t>(base + i * step)] : 0;
                for (int i = 0; i < length; ++i) {
                    // The sum covers i-5 to i+5 at this point; afterwards i-5 leaves and i+6
                    // enters. On the first pass a pixel just inside a straight edge sees 6 pixels
                    // of alpha 46, giving 276 / 11 = 25.
                    scratch[static_cast<size_t>(base + i * step)] = sum / window;
                    const int out = i - shadowBoxRadius;
                    const int in = i + shadowBoxRadius + 1;
                    if (out >= 0)
                        sum -= alpha[static_cast<size_t>(base + out * step)];
                    if (in < length)
                        sum += alpha[static_cast<size_t>(base + in * step)];
                }
            }
            // Results go to scratch because the running sum still needs the unblurred values.
            // Swapping makes them the input of the next pass.
            alpha.swap(scratch);
        };
        for (int pass = 0; pass < 3; ++pass) {
            // Rows are w long and start w apart with neighbours 1 apart; the second call exchanges
            // these roles to walk down the columns.
            boxPass(w, h, w, 1);
            boxPass(h, w, 1, w);
        }
        // Black with any alpha is already premultiplied, so the alpha can be written without
        // scaling the colour channels.
        shadow_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(shadow_.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[x] = qRgba(0, 0, 0, alpha[static_cast<size_t>(y * w + x)]);
        }
    }
    painter.save();
    // The card's opacity effect does not reach what the owner paints, so the shadow is faded here
    // to keep pace with the card.
    painter.setOpacity(painter.opacity() * opacity_);
    // The image is larger than the card by the margin, so it starts 18 px to the left and, with
    // the 4 px shift down, 14 px above.
    painter.drawImage(topLeft + QPoint(-shadowMargin, -shadowMargin + shadowOffsetY), shadow_);
    painter.restore();
}

void NotificationView::setCardOpacity(qreal opacity) {
    opacity_ = std::clamp(opacity, 0.0, 1.0);
    if (opacity_ >= 1) {
        // An effect renders through an off-screen pixmap; a settled card paints directly.
        setGraphicsEffect(nullptr);
        // The widget owns its effect and has just deleted it, so the pointer must be cleared
        // before the next fade tests it.
        opacityEffect_ = nullptr;
    } else {
        if (!opacityEffect_) {
            opacityEffect_ = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(opacityEffect_);
        }
        opacityEffect_->setOpacity(opacity_);
    }
    emit cardOpacityChanged();
}

void NotificationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(cardBackground(palette()));
    painter.drawRoundedRect(shape, cornerRadius_, cornerRadius_);
    // A hairline just inside the edge keeps the card apart from a background of the same tone.
    painter.setPen(QPen(withAlpha(primaryText(palette()), isDark(palette()) ? 0.14 : 0.10), 1));
    painter.setBrush(Qt::NoBrush);
    // Insetting by half the pen width places the 1 px line exactly on the outermost pixels, and
    // the smaller radius keeps it parallel to the card's edge.
    painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius_ - 0.5, cornerRadius_ - 0.5);
}

void NotificationView::changeEvent(QEvent* event) {
    // Label colours and line breaks are computed during the rebuild, so a new palette or font
    // needs a fresh one. The palettes set on the child labels do not send this event back to the
    // card, so it cannot loop.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        rebuild();
    QWidget::changeEvent(event);
}

void NotificationView::setEventRecorder(std::function<void(const QString& name)> recorder) {
    eventRecorder() = std::move(recorder);
}

void NotificationView::setAnimationsEnabled(bool enabled) {
    animationsOn = enabled;
}

bool NotificationView::animationsEnabled() {
    return animationsOn;
}

} // namespace ferrowyn
