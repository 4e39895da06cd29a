#pragma once

#include "app/browser/S3ViewModel.h"
#include "app/connections/views/ConnectDialog.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/shell/BrowserSession.h"
#include "app/shell/FerrowynApp.h"
#include "app/services/UserDefaults.h"
#include "app/shell/MainWindow.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "services/GuiTestApplication.h"
#include "support/S3TestServer.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLineEdit>
#include <QModelIndex>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ferrowyn::test {

// One run of the application, made as main() makes it.
struct RunningApp {
    std::unique_ptr<FerrowynApp> app;
    std::unique_ptr<BrowserSession> session;
    MainWindow* window = nullptr;
    bool restarted = false;

    void start() {
        app = std::make_unique<FerrowynApp>();
        // A test's first run opens the window where a new user's opens; a restart within the test opens
        // it where the run before left it.
        if (!restarted)
            app->userDefaults().remove(QString::fromLatin1(MainWindow::frameDefaultsKey));
        restarted = true;
        app->setQuitFunction([] {});
        session = std::make_unique<BrowserSession>(*app);
        window = &app->showMainWindow();
        session->attach(*window);
        window->resize(1100, 700);
        QApplication::setActiveWindow(window);
    }
    // What quitting runs, then the end of the objects in main()'s order.
    void quit() {
        if (!app)
            return;
        app->quitAction()->trigger();
        session->browser().flushPersistence();
        session.reset();
        app.reset();
        window = nullptr;
        flushDeferredDeletes();
    }
    ~RunningApp() { quit(); }
};

template <typename T> T* child(QObject* parent, const char* name) {
    auto* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The first row at or under `parent` whose `role` holds `value`.
inline QModelIndex findRow(const QAbstractItemModel& model, int role, const QString& value,
                           const QModelIndex& parent = {}) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (model.data(index, role).toString() == value)
            return index;
        if (const QModelIndex found = findRow(model, role, value, index); found.isValid())
            return found;
    }
    return {};
}

inline void choose(QComboBox* picker, const QString& title) {
    const int index = picker->findText(title);
    ASSERT_GE(index, 0) << title.toStdString();
    picker->setCurrentIndex(index);
    emit picker->activated(index);
}

// The first visible child of the type.
template <typename T> T* visibleChild(QObject* parent) {
    for (T* widget : parent->findChildren<T*>())
        if (widget->isVisible())
            return widget;
    return nullptr;
}

// The visible top-level window of the type (the settings window, say); none while none shows.
template <typename T> T* shownWindow() {
    T* shown = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<T*>(widget); window && window->isVisible())
            shown = window;
    return shown;
}

// The button below `parent` whose text is `text` (the last of several), visible or not.
inline QPushButton* buttonWithText(QObject* parent, const QString& text) {
    QPushButton* found = nullptr;
    for (QPushButton* button : parent->findChildren<QPushButton*>())
        if (button->text() == text)
            found = button;
    return found;
}

// A secondary click on a row, then the item at the end of the path through the menu and its submenus.
inline void chooseFromContextMenu(QTreeView* view, const QModelIndex& index, QWidget* menuOwner,
                                  const QStringList& path) {
    ASSERT_TRUE(index.isValid()) << path.join(" > ").toStdString();
    view->scrollTo(index);
    const QPoint point = view->visualRect(index).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, view->viewport()->mapToGlobal(point));
    QApplication::sendEvent(view->viewport(), &event);
    QMenu* menu = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        menu = visibleChild<QMenu>(menuOwner);
        return menu != nullptr;
    }));
    QMenu* level = menu;
    QAction* chosen = nullptr;
    for (const QString& title : path) {
        ASSERT_NE(level, nullptr) << title.toStdString();
        chosen = nullptr;
        for (QAction* action : level->actions())
            if (action->text() == title)
                chosen = action;
        ASSERT_NE(chosen, nullptr) << title.toStdString();
        ASSERT_TRUE(chosen->isEnabled()) << title.toStdString();
        level = chosen->menu();
    }
    if (path.size() == 1) {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
    } else { // an item of a submenu, as a click on it runs it
        chosen->trigger();
        menu->close();
    }
    runEventLoop(50);
}

} // namespace ferrowyn::test
