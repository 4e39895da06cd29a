/*
 * Walks one main window through a series of states and takes a picture of each, checking on the
 * way that the pictures are not null and that the toolbar has its icons. The fake view model
 * supplies the state: an edit changes it and signals the window, then the event loop runs and the
 * screen or widget is grabbed. The steps build on each other, so a bucket selected early is still
 * open in the later pictures, and whatever one step opens must be closed before the next.
 */
#include "ShellTestSupport.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/NotificationManager.h"
#include "app/services/views/NotificationView.h"
#include "app/settings/AboutWindow.h"
#include "app/shell/AppIcon.h"
#include "app/shell/FerrowynApp.h"
#include "app/shell/MainWindow.h"
#include "app/widgets/ShellIcons.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace ferrowyn {
namespace {

using namespace std::chrono_literals;

// A browser with a toast queue of its own, as the real one has.
class ToastingViewModel : public test::FakeViewModel {
public:
    NotificationManager* notificationManager() override { return &toasts; }
    NotificationManager toasts;
};

// The main window, the About window, a toast and an alert as a user sees them. With
// FERROWYN_SCREENSHOT_DIR set (scripts/screenshots runs this under Xvfb) the pictures are kept.
class ShellScreenshotTest : public test::GuiTest {
protected:
    // Animations are off so that a toast is not caught halfway through appearing. The switch is
    // static and outlives the fixture, which is why TearDown turns it on again for other tests.
    void SetUp() override {
        test::GuiTest::SetUp();
        ShellIcons::installFallbackTheme();
        QApplication::setWindowIcon(applicationIcon());
        NotificationView::setAnimationsEnabled(false);
    }
    void TearDown() override {
        NotificationView::setAnimationsEnabled(true);
        test::GuiTest::TearDown();
    }

    // The null check runs on every call; a file is written just when the folder variable is set,
    // so an ordinary run leaves nothing behind.
    void save(const QImage& picture, const char* name) {
        EXPECT_FALSE(picture.isNull()) << name;
        if (const char* folder = std::getenv("FERROWYN_SCREENSHOT_DIR")) {
            EXPECT_TRUE(
                picture.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name)));
        }
    }

    // Everything on screen where there is a screen to grab (Xvfb), else the window alone.
    QImage screen(QWidget* fallback) {
        // Gives pending layout, painting and window mapping 150 ms to finish, as a grab taken at
        // once could show the previous state.
        test::runEventLoop(150);
        // Window id 0 grabs the whole screen, so the About window and the alert appear over the
        // main window. The fallback renders one widget and leaves out other top-level windows.
        if (QGuiApplication::platformName() == u"xcb")
            return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return fallback->grab().toImage();
    }
};

TEST_F(ShellScreenshotTest, MainWindowAboutToastAndAlert) {
    // The version belongs to the whole process. It is pinned so the pictures don't change with
    // each release, and put back in the last step.
    const QString savedVersion = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    FerrowynApp app;
    app.setQuitFunction([] {});
    ToastingViewModel model;
    app.setViewModel(&model);
    MainWindow& window = app.showMainWindow();
    window.move(0, 0);
    // The default width, or the narrowest the window allows (scripts/screenshots renders both).
    const int width = qEnvironmentVariableIntValue("FERROWYN_SCREENSHOT_WIDTH");
    // An unset or non-numeric variable reads as 0 and gives 1100. Qt raises a width below the
    // window's minimum to that minimum, so a value of 1 yields the narrowest window.
    window.resize(width > 0 ? width : 1100, 680);
    save(screen(&window), "main-window-empty.png");

    AboutWindowView& about = app.openAboutWindow();
    about.move(386, 196);
    save(screen(&window), "main-window-about.png");
    save(about.grab().toImage(), "about-window.png");
    about.close();

    DataSource work;
    work.id = core::Uuid::random();
    work.name = "Work";
    // All fields change in one edit, so the window gets one signal and never sees a bucket without
    // its data source. The selected bucket's data source id has to equal the current data source's
    // id.
    model.edit([&](test::FakeViewModel::State& s) {
        s.isConnected = true;
        s.currentDataSource = work;
        s.selectedBucket = S3BucketSummary{"media-archive"};
        s.selectedBucketDataSourceId = work.id;
        s.openBucketMetrics = BucketMetrics{12840, 5'400'000'000, std::chrono::system_clock::now()};
        s.openBucketLastUpdated = std::chrono::system_clock::now() - 5min;
        s.isPreviewPanelVisible = true;
    });
    // Set to the present, which puts the last update about five minutes before the window's clock.
    window.setSubtitleClock(std::chrono::system_clock::now());
    test::runEventLoop(50);
    // Every control of the toolbar shows its theme icon.
    for (const char* name :
         {"refreshButton", "uploadButton", "createFolderMenuButton", "previewToggleButton"}) {
        auto* button = window.findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(button->icon().isNull()) << name;
        // Visibility is asked relative to the window, so a hidden parent inside it fails the check
        // but the window's own state doesn't matter.
        EXPECT_TRUE(button->isVisibleTo(&window)) << name;
    }
    model.toasts.success(QStringLiteral("Upload complete"),
                         QStringLiteral("report.pdf was uploaded to media-archive."));
    save(screen(&window), "main-window-bucket-toast.png");

    window.presentDeleteConnection(work);
    ASSERT_NE(window.currentAlert(), nullptr);
    save(screen(&window), "main-window-alert.png");
    // Dismissed here because it would otherwise cover the pictures that follow.
    window.currentAlert()->reject();

    // Busy controls, the preview-loading card, then the expired-login page in the dark appearance.
    model.edit([](test::FakeViewModel::State& s) {
        s.isLoadingObjects = true;
        s.isUploading = true;
    });
    // Keeps the upload popover out of the picture now that an upload is running.
    window.setShowingUploadPopover(false);
    model.edit([](test::FakeViewModel::State& s) { s.isLoadingPreview = true; });
    save(screen(&window), "main-window-loading.png");
    model.edit([&](test::FakeViewModel::State& s) {
        s.isLoadingObjects = false;
        s.isUploading = false;
        s.isLoadingPreview = false;
        // Holds the id of the selected bucket's data source; another id would not concern the open
        // bucket.
        s.bucketLoadErrorRequiresLoginDataSourceIds = {work.id};
    });
    window.setShowingUploadPopover(false);
    AppSettings dark = app.settingsManager().settings();
    dark.general.theme = AppTheme::dark;
    app.settingsManager().setSettings(dark);
    save(screen(&window), "main-window-sso-expired-dark.png");
    dark.general.theme = AppTheme::system;
    app.settingsManager().setSettings(dark);

    // Has no parent, so it is a window of its own. Declared after the app, it is destroyed first,
    // while the user defaults it was given still exist.
    AboutView panel(nullptr, app.userDefaults());
    panel.resize(568, 330);
    panel.show();
    test::runEventLoop(50);
    save(panel.grab().toImage(), "about-panel.png");
    QCoreApplication::setApplicationVersion(savedVersion);
}

} // namespace
} // namespace ferrowyn
