/*
 * Adjusts single widgets through proxy styles that change one detail and forward the rest to a
 * style of the application's kind. The proxies are created on first use and shared by the widgets
 * that ask for them. Message boxes are handled apart, by an event filter on the application that
 * widens them as they show.
 */
#include "app/widgets/DesktopStyles.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHash>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyleOptionMenuItem>

#include <algorithm>

namespace ferrowyn {

namespace {

class OverlayScrollBarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ScrollBar_Transient)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

class DestructiveMenuStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    // An entry is recognised by comparing its rectangle with that of each action marked
    // destructive. Disabled entries skip the search and keep their dimmed look.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        const auto* menu = qobject_cast<const QMenu*>(widget);
        if (element == CE_MenuItem && item && menu && (item->state & State_Enabled)) {
            // The option does not carry its action: the menu lays each action out in its own rectangle.
            for (const QAction* action : menu->actions()) {
                if (!action->property("destructive").toBool() ||
                    menu->actionGeometry(const_cast<QAction*>(action)) != item->rect)
                    continue;
                // The caller's option is const, so the colours go into a copy. Three roles are set
                // because styles differ in which one they use for menu text.
                QStyleOptionMenuItem red(*item);
                for (const QPalette::ColorRole role :
                     {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
                    red.palette.setColor(role, destructiveRed(item->palette));
                QProxyStyle::drawControl(element, &red, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// One proxy of each kind over each base style, alive as long as the application: widgets do not own
// the style they are given.
template <typename Style> QStyle* proxyOverApplicationStyle() {
    // Each Style argument has its own table, keyed by the base style's name. After a change of
    // application style the next call makes a new proxy, while widgets already styled keep theirs.
    static QHash<QString, QStyle*> proxies;
    const QString base = QApplication::style()->name();
    QStyle*& proxy = proxies[base];
    if (!proxy) {
        // Built from the name, not from the style object: QProxyStyle would take ownership of an
        // object passed to it, here the application's own style.
        proxy = new Style(base);
        proxy->setParent(qApp);
    }
    return proxy;
}

class AlertTitleFitter : public QObject {
public:
    using QObject::QObject;
    // Sees the events of the whole application, so the cheap type check comes before the cast. It
    // returns false throughout, and the box still receives its show event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = event->type() == QEvent::Show ? qobject_cast<QMessageBox*>(watched) : nullptr;
        if (!box || box->property(fittedProperty).toBool())
            return false;
        // Marks the box so that showing it again does not add a second spacer row.
        box->setProperty(fittedProperty, true);
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        if (!grid)
            return false;
        // The title bar's own buttons and margins take about this much beside the title.
        constexpr int titleBarRoom = 160;
        constexpr int widest = 640;
        // A title 300 pixels wide asks for 460; one of 600 would ask for 760 and is held at 640.
        // The spacer carrying this width has no height and spans all columns in a new last row.
        const int wanted =
            std::min(widest, QFontMetrics(box->font()).horizontalAdvance(box->windowTitle()) + titleBarRoom);
        // A message box takes its width from its layout, not from a minimum width set on it.
        grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(),
                      0, 1, grid->columnCount());
        return false;
    }

private:
    static constexpr const char* fittedProperty = "fittedToTitle";
};

} // namespace

void fitAlertsToTheirTitles() {
    // The pointer clears itself when the application deletes the filter, so a later application
    // object can get its own.
    static QPointer<AlertTitleFitter> fitter;
    if (fitter || !qApp)
        return;
    fitter = new AlertTitleFitter(qApp);
    qApp->installEventFilter(fitter);
}

QColor destructiveRed(const QPalette& palette) {
    // Lightness runs from 0 to 255: a window colour of 127 counts as dark, 128 as light.
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    return dark ? QColor(0xf6, 0x61, 0x51) : QColor(0xc0, 0x1c, 0x28);
}

void useOverlayScrollBars(QAbstractScrollArea* area) {
    QStyle* style = proxyOverApplicationStyle<OverlayScrollBarStyle>();
    // A style set on a widget does not pass to its children, so both bars need it too.
    area->setStyle(style);
    area->verticalScrollBar()->setStyle(style);
    area->horizontalScrollBar()->setStyle(style);
}

void drawDestructiveEntriesInRed(QMenu* menu) {
    menu->setStyle(proxyOverApplicationStyle<DestructiveMenuStyle>());
}

} // namespace ferrowyn
