#include "app/settings/SettingsPage.h"

#include "app/widgets/DesktopStyles.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace ferrowyn {

QWidget* makeSettingsPage(QWidget* tab) {
    auto* outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    useOverlayScrollBars(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return content;
}

} // namespace ferrowyn
