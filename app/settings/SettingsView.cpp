/*
 * Hosts the settings tabs in one window and writes the shared record out whenever it has changed.
 * The tabs edit the record through the manager, whose settingsChanged signal leads to
 * saveIfChanged(), where saved_ tells a real change from a repeated signal. Tab switches, by the
 * user or through selectTab(), arrive in tabChanged(), which keeps selected_, the window height
 * and the recorded event together.
 */
#include "app/settings/SettingsView.h"
#include "app/sharing/views/SharedLinksSettingsView.h"

#include "app/services/AppSettingsManager.h"
#include "app/services/NotificationCenter.h"
#include "app/settings/GeneralSettingsView.h"
#include "app/settings/ShortcutsSettingsView.h"
#include "app/settings/AboutWindow.h"
#include "app/services/ShellEvents.h"
#include "app/widgets/ShellIcons.h"

#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace ferrowyn {

// Read only while a window is being constructed; setting it later does not move a window that is
// already open.
SettingsTab SettingsView::pendingSettingsTab = SettingsTab::general;

namespace {

// Must follow the order of the enum: the window casts a SettingsTab to a tab index, and
// tabChanged() uses the index to look up this array.
constexpr std::array<SettingsTab, 5> allTabs{SettingsTab::general, SettingsTab::sharedLinks, SettingsTab::shortcuts,
                                             SettingsTab::advanced, SettingsTab::about};

QIcon tabIcon(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general: return ShellIcons::icon(QStringLiteral("emblem-system-symbolic"));
    case SettingsTab::sharedLinks: return ShellIcons::icon(QStringLiteral("insert-link-symbolic"));
    case SettingsTab::shortcuts: return ShellIcons::icon(QStringLiteral("input-keyboard-symbolic"));
    case SettingsTab::advanced: return ShellIcons::icon(QStringLiteral("applications-engineering-symbolic"));
    case SettingsTab::about: return ShellIcons::icon(QStringLiteral("help-about-symbolic"));
    }
    return {};
}

} // namespace

QString settingsTabTitle(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general: return QStringLiteral("General");
    case SettingsTab::sharedLinks:
        return QStringLiteral("Shared links");
    case SettingsTab::shortcuts: return QStringLiteral("Shortcuts");
    case SettingsTab::advanced: return QStringLiteral("Advanced");
    case SettingsTab::about: return QStringLiteral("About");
    }
    return {};
}

// Apart from shared links, the event name is the visible label, so rewording a label also renames
// the tab in the events.
std::string settingsTabEventName(SettingsTab tab) {
    return tab == SettingsTab::sharedLinks ? std::string("Shared Links")
                                           : settingsTabTitle(tab).toStdString();
}

SettingsView::SettingsView(AppSettingsManager& manager, AdvancedSettingsView::Browser browser,
                           UpdaterController* updater, QWidget* parent)
    : QWidget(parent, Qt::Window), manager_(&manager), saved_(manager.settings()), selected_(pendingSettingsTab) {
    setWindowTitle(QStringLiteral("Settings"));
    setObjectName(QStringLiteral("settingsWindow"));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(true);
    layout->addWidget(tabs_);

    general_ = new GeneralSettingsView(manager, updater, tabs_);
    auto* sharedLinks = new SharedLinksSettingsView(manager, {}, tabs_);
    shortcuts_ = new ShortcutsSettingsView(manager, tabs_);
    advanced_ = new AdvancedSettingsView(manager, std::move(browser), tabs_);
    auto* about = new AboutView(updater, manager.userDefaults(), tabs_);
    // Same order as allTabs, since each widget is paired by index with its icon and title.
    const std::array<QWidget*, 5> contents{general_, sharedLinks, shortcuts_, advanced_, about};
    for (std::size_t i = 0; i < allTabs.size(); ++i)
        tabs_->addTab(contents[i], tabIcon(allTabs[i]), settingsTabTitle(allTabs[i]));
    // Done before currentChanged is connected, so neither adding the tabs nor choosing the
    // starting one is recorded as a tab change. selected_ and the height are therefore set
    // separately here.
    tabs_->setCurrentIndex(static_cast<int>(selected_));
    setFixedSize(540, selected_ == SettingsTab::about ? 440 : 540);

    connect(tabs_, &QTabWidget::currentChanged, this, &SettingsView::tabChanged);
    connect(manager_, &AppSettingsManager::settingsChanged, this, &SettingsView::saveIfChanged);
    connect(&NotificationCenter::defaultCenter(), &NotificationCenter::notificationPosted, this,
            [this](const QString& name) {
                if (name == QLatin1String("showSharedLinksSettings") ||
                    name == QLatin1String("selectSharedLinksSettingsTab"))
                    selectTab(SettingsTab::sharedLinks);
            });
}

QWidget* SettingsView::tab(SettingsTab which) const {
    return tabs_->widget(static_cast<int>(which));
}

// If the tab is already current, QTabWidget emits nothing, so no event is recorded.
void SettingsView::selectTab(SettingsTab tab) {
    tabs_->setCurrentIndex(static_cast<int>(tab));
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the window comes on screen; a window restored by the desktop does not count.
    if (!event->spontaneous())
        ShellEvents::track("settings.open");
}

void SettingsView::keyPressEvent(QKeyEvent* event) {
    // Escape that no field took (a shortcut being recorded takes its own) closes the window.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// QTabWidget reports -1 when it has no current tab, hence the range check before the cast to an
// unsigned index.
void SettingsView::tabChanged(int index) {
    if (index < 0 || index >= static_cast<int>(allTabs.size()))
        return;
    const SettingsTab tab = allTabs[static_cast<std::size_t>(index)];
    if (tab == selected_)
        return;
    selected_ = tab;
    // The height must match the one chosen in the constructor: 440 for About, 540 for the others.
    setFixedSize(540, tab == SettingsTab::about ? 440 : 540);
    ShellEvents::track("settings.tab_select", {{"tab", settingsTabEventName(tab)}});
}

void SettingsView::saveIfChanged() {
    if (manager_->settings() == saved_)
        return;
    // Updated before the attempt to save, so after a failure a repeated signal with the same
    // record does not try again; the next real change does.
    saved_ = manager_->settings();
    // Exceptions are caught here because Qt does not support them leaving a slot through its
    // signal delivery.
    try {
        manager_->save();
    } catch (const std::exception& error) {
        // The record stays in memory and is written with the next save that succeeds.
        std::fprintf(stderr, "Could not save the settings: %s\n", error.what());
    }
}

} // namespace ferrowyn
