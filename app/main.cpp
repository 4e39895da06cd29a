#include "app/shell/AppIcon.h"
#include "app/shell/BackgroundWork.h"
#include "app/shell/BrowserSession.h"
#include "app/shell/FerrowynApp.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StartupTiming.h"
#include "app/shell/TerminationSignals.h"
#include "app/widgets/ShellIcons.h"

#include <QApplication>
#include <QIcon>

#ifndef FERROWYN_VERSION
#define FERROWYN_VERSION ""
#endif

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Ferrowyn"));
    QApplication::setApplicationName(QStringLiteral("Ferrowyn"));
    QApplication::setApplicationVersion(QStringLiteral(FERROWYN_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("ferrowyn"));
    // Complete icons under any desktop, and under a bare X server.
    ferrowyn::ShellIcons::installFallbackTheme();
    QApplication::setWindowIcon(ferrowyn::applicationIcon());

    ferrowyn::FerrowynApp app;
    ferrowyn::BrowserSession browser(app);
    ferrowyn::TerminationSignals termination;
    QObject::connect(&termination, &ferrowyn::TerminationSignals::terminationRequested, &app,
                     [&app] { app.terminate(); });
    ferrowyn::MainWindow& window = app.showMainWindow();
    browser.attach(window);
    ferrowyn::StartupTiming::watch(&window);
    // Before the window, the session and the application object go, no worker may still run.
    const ferrowyn::BackgroundWorkScope backgroundWork;
    return QApplication::exec();
}
