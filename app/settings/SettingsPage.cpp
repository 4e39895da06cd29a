/*
 * Supplies the scrolling frame and the small note label that settings tabs are built from.
 */
#include "app/settings/SettingsPage.h"

#include "app/widgets/DesktopStyles.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ferrowyn {

QWidget* makeSettingsPage(QWidget* tab) {
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    // Lets the content follow the width of the tab; without it the content would keep its own
    // size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    useOverlayScrollBars(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return content;
}

QLabel* settingsCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    QFont font = label->font();
    // A 10 point font becomes 9 points, whatever base size the label inherits.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

} // namespace ferrowyn
