#include "app/services/AppSettingsManager.h"
#include "app/services/ApplicationFolders.h"
#include "app/services/NotificationCenter.h"
#include "app/filelist/FileTableKeyDispatcher.h"
#include "app/services/UserDefaults.h"
#include "app/settings/GeneralSettingsView.h"
#include "app/settings/SettingsView.h"
#include "app/sharing/views/SharedLinksSettingsView.h"
#include "app/settings/ShortcutRecorder.h"
#include "app/settings/ShortcutsSettingsView.h"
#include "app/settings/TemporaryData.h"
#include "app/shell/FerrowynApp.h"
#include "app/shell/MainWindow.h"
#include "app/services/ShellEvents.h"
#include "app/widgets/ShellIcons.h"
#include "app/services/UpdateChecker.h"
#include "services/GuiTestApplication.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace ferrowyn {
namespace {

struct Event {
    std::string name;
    AnalyticsProperties properties;
};

class SettingsWindowTest : public test::GuiTest {
protected:
    void SetUp() override {
        test::GuiTest::SetUp();
        ShellIcons::installFallbackTheme();
        ASSERT_TRUE(folder_.isValid());
        path_ = QDir(folder_.path()).filePath(QStringLiteral("defaults.ini"));
        defaults_ = std::make_unique<UserDefaults>(path_);
        manager_ = std::make_unique<AppSettingsManager>(*defaults_);
        delegate_ = std::make_unique<UpdaterDelegate>(*defaults_);
        updater_ = std::make_unique<UpdaterController>(false, delegate_.get());
        ShellEvents::setObserver([this](std::string_view name, const AnalyticsProperties& properties) {
            events_.push_back({std::string(name), properties});
        });
        SettingsView::pendingSettingsTab = SettingsTab::general;
    }
    void TearDown() override {
        ShellEvents::setObserver({});
        window_.reset();
        test::GuiTest::TearDown();
    }

    SettingsView& window(AdvancedSettingsView::Browser browser = {}) {
        window_ = std::make_unique<SettingsView>(*manager_, std::move(browser), updater_.get());
        window_->show();
        QApplication::setActiveWindow(window_.get());
        return *window_;
    }
    // What a later start of the application reads.
    AppSettings stored() const {
        UserDefaults reopened(path_);
        return AppSettingsManager(reopened).settings();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const Event& event : events_)
            all.push_back(event.name);
        return all;
    }
    const Event* last(const std::string& name) const {
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->name == name)
                return &*it;
        return nullptr;
    }

    QTemporaryDir folder_;
    QString path_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<AppSettingsManager> manager_;
    std::unique_ptr<UpdaterDelegate> delegate_;
    std::unique_ptr<UpdaterController> updater_;
    std::unique_ptr<SettingsView> window_;
    std::vector<Event> events_;
};

TEST(ShortcutRecorderRules, KeyPressesBecomeStoredShortcuts) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::optional<Shortcut> expected;
    };
    const std::vector<Case> cases{
        {Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"), Shortcut{"a", Shortcut::shift}},
        {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, QString(), Shortcut{"c", 0x180000}},
        {Qt::Key_K, Qt::MetaModifier, QString(), Shortcut{"k", Shortcut::control}},
        {Qt::Key_F2, Qt::NoModifier, QString(), Shortcut{Shortcut::f2, 0}},
        {Qt::Key_Delete, Qt::NoModifier, QString(), Shortcut{Shortcut::deleteKey, 0}},
        {Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), Shortcut{Shortcut::space, 0}},
        {Qt::Key_Down, Qt::ControlModifier, QString(), Shortcut{Shortcut::downArrow, Shortcut::command}},
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), Shortcut{Shortcut::returnKey, 0}},
        {Qt::Key_5, Qt::KeypadModifier, QStringLiteral("5"), Shortcut{"5", 0x200000}},
        {Qt::Key_Escape, Qt::NoModifier, QString(), std::nullopt},
        {Qt::Key_Escape, Qt::ControlModifier | Qt::ShiftModifier, QString(), std::nullopt},
        {Qt::Key_Shift, Qt::ShiftModifier, QString(), std::nullopt},
        {Qt::Key_Control, Qt::ControlModifier, QString(), std::nullopt},
        {Qt::Key_Meta, Qt::MetaModifier, QString(), std::nullopt},
        {Qt::Key_unknown, Qt::NoModifier, QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Shortcut> got = ShortcutRecorder::shortcutForKey(c.key, c.modifiers, c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << std::hex << c.key;
        if (got) {
            EXPECT_EQ(got->key, c.expected->key) << std::hex << c.key;
            EXPECT_EQ(got->modifiers, c.expected->modifiers) << std::hex << c.key;
        }
    }
}

// Key presses the recorder meets, as the desktop delivers them.
struct KeyPress {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
};

// Each binds the very key pressed again and shows as Qt names it.
const std::vector<KeyPress>& bindableKeys() {
    static const std::vector<KeyPress> keys{
        {"Ctrl+Shift+Home", Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier, QString()},
        {"End", Qt::Key_End, Qt::NoModifier, QString()},
        {"Ctrl+PgUp", Qt::Key_PageUp, Qt::ControlModifier, QString()},
        {"Alt+PgDown", Qt::Key_PageDown, Qt::AltModifier, QString()},
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, QStringLiteral("\t")},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, QString()},
        {"Ctrl+\u00C9", Qt::Key_Eacute, Qt::ControlModifier, QStringLiteral("\u00E9")},
        {"Ctrl+\u00DF", Qt::Key_ssharp, Qt::ControlModifier, QStringLiteral("\u00DF")},
        {"Ctrl+Shift+!", Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("!")},
        {"Ctrl+Alt+K", Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, QString()},
        {"Shift+F7", Qt::Key_F7, Qt::ShiftModifier, QString()},
        {"Ctrl+5", Qt::Key_5, Qt::ControlModifier | Qt::KeypadModifier, QStringLiteral("5")},
        {"Meta+Return", Qt::Key_Return, Qt::MetaModifier, QStringLiteral("\r")},
    };
    return keys;
}

// Each would bind another key or none, or only moves the focus: refused, named as the key pressed.
const std::vector<KeyPress>& refusedKeys() {
    static const std::vector<KeyPress> keys{
        {"Ctrl+\u0130", 0x130, Qt::ControlModifier, QStringLiteral("\u0130")}, // lower case: two code points
        {"Ctrl+Enter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, QStringLiteral("\r")},
        {"\u00B4A", Qt::Key_Dead_Acute, Qt::NoModifier, QStringLiteral("\u00B4a")}, // no Qt name: its text
        {"AB", Qt::Key_unknown, Qt::NoModifier, QStringLiteral("ab")},
        {"Tab", Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, QString()},
    };
    return keys;
}

TEST(ShortcutRecorderRules, EveryAcceptedKeyBindsItselfShowsAsQtDoesAndMatchesWhenPressed) {
    ASSERT_NE(test::guiApplication(), nullptr); // key events belong to the application's keyboard
    for (const KeyPress& press : bindableKeys()) {
        SCOPED_TRACE(press.name);
        const std::optional<Shortcut> recorded = ShortcutRecorder::shortcutForKey(press.key, press.modifiers, press.text);
        ASSERT_TRUE(recorded);
        EXPECT_TRUE(ShortcutRecorder::bindsPressedKey(*recorded, press.key, press.modifiers));
        EXPECT_EQ(recorded->keySequence().count(), 1);
        EXPECT_EQ(recorded->displayString(), QString::fromUtf8(press.name));
        EXPECT_EQ(recorded->displayString(), recorded->keySequence().toString(QKeySequence::PortableText));
        // The file table reads the same press as the same shortcut.
        const QKeyEvent event(QEvent::KeyPress, press.key, press.modifiers, press.text);
        EXPECT_TRUE(matchesShortcut(*recorded, KeyInput::fromEvent(event)));
    }
    for (const KeyPress& press : refusedKeys()) {
        SCOPED_TRACE(press.name);
        const std::optional<Shortcut> recorded = ShortcutRecorder::shortcutForKey(press.key, press.modifiers, press.text);
        ASSERT_TRUE(recorded) << "a key press that brings a key is answered, not passed over";
        EXPECT_FALSE(ShortcutRecorder::bindsPressedKey(*recorded, press.key, press.modifiers));
    }
    // Key codes of another system's function keys (private-use characters) that a press might carry:
    // the recorder's rule, the one stored shortcuts are read by, refuses them.
    const KeyPress foreign[] = {
        {"F13 of another system", 0xF710, Qt::ControlModifier | Qt::ShiftModifier, QString()},
        {"Forward delete of another system", 0xF728, Qt::NoModifier, QString()},
    };
    for (const KeyPress& press : foreign) {
        SCOPED_TRACE(press.name);
        const std::optional<Shortcut> recorded =
            ShortcutRecorder::shortcutForKey(press.key, press.modifiers, press.text);
        ASSERT_TRUE(recorded);
        EXPECT_FALSE(recorded->isRecordable());
        EXPECT_FALSE(ShortcutRecorder::bindsPressedKey(*recorded, press.key, press.modifiers));
    }
}

TEST_F(SettingsWindowTest, RecordingAShortcutSavesItAndEscapeOrAModifierAloneChangeNothing) {
    SettingsView& view = window();
    view.selectTab(SettingsTab::shortcuts);
    ShortcutRow* refresh = view.shortcuts()->row(QStringLiteral("refresh"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->shortcutButton()->text(), QStringLiteral("Ctrl+R"));
    EXPECT_FALSE(refresh->resetButton()->isEnabled());

    // Escape, with or without modifiers, ends the recording without a change.
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        QTest::mouseClick(refresh->shortcutButton(), Qt::LeftButton);
        ASSERT_TRUE(refresh->isRecording());
        QTest::keyClick(refresh->recorder(), Qt::Key_Escape, modifiers);
        EXPECT_FALSE(refresh->isRecording());
    }
    EXPECT_EQ(manager_->settings().shortcuts.refresh, (Shortcut{"r", Shortcut::command}));
    EXPECT_EQ(last("shortcuts.record_complete"), nullptr);

    // A modifier alone keeps the recording going; the next key is stored.
    QTest::mouseClick(refresh->shortcutButton(), Qt::LeftButton);
    QTest::keyClick(refresh->recorder(), Qt::Key_Shift, Qt::ShiftModifier);
    ASSERT_TRUE(refresh->isRecording());
    QTest::keyClick(refresh->recorder(), Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(refresh->isRecording());
    EXPECT_EQ(refresh->shortcutButton()->text(), QStringLiteral("Ctrl+Shift+K"));
    EXPECT_TRUE(refresh->resetButton()->isEnabled());
    ASSERT_NE(last("shortcuts.record_complete"), nullptr);
    EXPECT_EQ(last("shortcuts.record_complete")->properties.at("key"), AnalyticsValue("k"));
    EXPECT_EQ(stored().shortcuts.refresh, (Shortcut{"k", Shortcut::command | Shortcut::shift}));

    // Another control taking the focus ends the recording without a change.
    QTest::mouseClick(refresh->shortcutButton(), Qt::LeftButton);
    ASSERT_TRUE(refresh->isRecording());
    view.shortcuts()->resetAllButton()->setFocus();
    EXPECT_FALSE(refresh->isRecording());
    EXPECT_EQ(stored().shortcuts.refresh, (Shortcut{"k", Shortcut::command | Shortcut::shift}));
}

TEST_F(SettingsWindowTest, ATakenShortcutMovesToTheNewCommandAndResetsRestoreTheDefaults) {
    SettingsView& view = window();
    view.selectTab(SettingsTab::shortcuts);
    ShortcutRow* refresh = view.shortcuts()->row(QStringLiteral("refresh"));
    ShortcutRow* sidebar = view.shortcuts()->row(QStringLiteral("toggleSidebar"));
    ShortcutRow* rename = view.shortcuts()->row(QStringLiteral("rename"));
    const ShortcutsSettings& defaults = ShortcutsSettings::defaultShortcuts();
    QTest::mouseClick(refresh->shortcutButton(), Qt::LeftButton);
    QTest::keyClick(refresh->recorder(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(refresh->shortcutButton()->text(), QStringLiteral("Ctrl+B"));
    EXPECT_EQ(refresh->note()->text(),
              QStringLiteral("Ctrl+B was used by Toggle sidebar; Toggle sidebar now has no shortcut."));
    EXPECT_FALSE(refresh->note()->isHidden());
    EXPECT_TRUE(sidebar->shortcutButton()->text().isEmpty());
    EXPECT_TRUE(sidebar->resetButton()->isEnabled());
    EXPECT_EQ(stored().shortcuts.refresh, defaults.toggleSidebar);
    EXPECT_EQ(stored().shortcuts.toggleSidebar, Shortcut{});

    // Resetting the emptied command takes its default back the same way.
    QTest::mouseClick(sidebar->resetButton(), Qt::LeftButton);
    EXPECT_EQ(stored().shortcuts.toggleSidebar, defaults.toggleSidebar);
    EXPECT_EQ(stored().shortcuts.refresh, Shortcut{});
    EXPECT_TRUE(refresh->note()->isHidden());
    EXPECT_EQ(sidebar->note()->text(), QStringLiteral("Ctrl+B was used by Refresh; Refresh now has no shortcut."));

    // A free key takes nothing from anyone.
    QTest::mouseClick(rename->shortcutButton(), Qt::LeftButton);
    QTest::keyClick(rename->recorder(), Qt::Key_F6);
    EXPECT_EQ(rename->shortcutButton()->text(), QStringLiteral("F6"));
    EXPECT_TRUE(rename->note()->isHidden());
    EXPECT_TRUE(sidebar->note()->isHidden());

    // Reset one: only that field.
    QTest::mouseClick(refresh->resetButton(), Qt::LeftButton);
    AppSettings now = stored();
    EXPECT_EQ(now.shortcuts.refresh, defaults.refresh);
    EXPECT_EQ(now.shortcuts.toggleSidebar, defaults.toggleSidebar);
    EXPECT_EQ(now.shortcuts.rename, (Shortcut{"\xEF\x9C\x89", 0}));
    EXPECT_FALSE(refresh->resetButton()->isEnabled());

    // Reset all, also when everything already is at its default.
    for (int round = 0; round < 2; ++round)
        QTest::mouseClick(view.shortcuts()->resetAllButton(), Qt::LeftButton);
    EXPECT_EQ(stored().shortcuts, ShortcutsSettings::defaultShortcuts());
    EXPECT_EQ(rename->shortcutButton()->text(), QStringLiteral("F2"));
    EXPECT_EQ(view.shortcuts()->row(QStringLiteral("delete"))->shortcutButton()->text(), QStringLiteral("Del"));
    const std::vector<std::string> recorded = names();
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "shortcuts.reset_all"), 2);
}

TEST_F(SettingsWindowTest, AKeyHeldTwiceInTheSettingsFileBindsOneMenuCommandAndATakenKeyFiresTheNewOne) {
    // The settings file already gives Ctrl+B to both Refresh and Toggle Sidebar.
    AppSettings duplicate;
    duplicate.shortcuts.refresh = duplicate.shortcuts.toggleSidebar;
    {
        AppSettingsManager standard(UserDefaults::standard());
        standard.setSettings(duplicate);
        standard.save();
    }
    FerrowynApp app;
    app.setQuitFunction([] {});
    MainWindow& main = app.showMainWindow();
    QApplication::processEvents();
    EXPECT_EQ(app.refreshAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+B")));
    EXPECT_TRUE(app.toggleSidebarAction()->shortcut().isEmpty());

    // Recording that key for Toggle Sidebar takes it from Refresh; the menu follows and the key now
    // toggles the sidebar only.
    SettingsView settings(app.settingsManager(), {}, updater_.get());
    settings.show();
    settings.selectTab(SettingsTab::shortcuts);
    ShortcutRow* sidebar = settings.shortcuts()->row(QStringLiteral("toggleSidebar"));
    QTest::mouseClick(sidebar->shortcutButton(), Qt::LeftButton);
    QTest::keyClick(sidebar->recorder(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(sidebar->note()->text(), QStringLiteral("Ctrl+B was used by Refresh; Refresh now has no shortcut."));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return app.refreshAction()->shortcut().isEmpty(); }));
    EXPECT_EQ(app.toggleSidebarAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+B")));
    settings.close();
    QApplication::setActiveWindow(&main);
    events_.clear();
    QTest::keyClick(&main, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(names(), std::vector<std::string>{"app.toggle_sidebar"});
    EXPECT_EQ(AppSettingsManager(app.userDefaults()).settings().shortcuts.refresh, Shortcut{}) << "saved at once";

    app.settingsManager().setSettings(AppSettings{});
    app.settingsManager().save();
}

// Every key the recorder accepts runs the command when pressed in the main window; a key it refuses,
// or one a fixed menu command holds, leaves the shortcut as it was and says why.
TEST_F(SettingsWindowTest, ARecordedKeyRunsItsCommandInTheWindowAndRefusedKeysSayWhy) {
    FerrowynApp app;
    bool quitAsked = false;
    app.setQuitFunction([&] { quitAsked = true; });
    MainWindow& main = app.showMainWindow();
    QApplication::processEvents();
    SettingsView settings(app.settingsManager(), {}, updater_.get());
    settings.selectTab(SettingsTab::shortcuts);
    ShortcutRow* refresh = settings.shortcuts()->row(QStringLiteral("refresh"));
    ShortcutRow* upload = settings.shortcuts()->row(QStringLiteral("upload"));
    const auto record = [&](ShortcutRow* row, const KeyPress& press) {
        settings.show();
        QApplication::setActiveWindow(&settings);
        QTest::mouseClick(row->shortcutButton(), Qt::LeftButton);
        EXPECT_TRUE(row->isRecording());
        QTest::sendKeyEvent(QTest::Click, row->recorder(), Qt::Key(press.key), press.text, press.modifiers);
        EXPECT_FALSE(row->isRecording());
    };

    for (const KeyPress& press : bindableKeys()) {
        SCOPED_TRACE(press.name);
        record(refresh, press);
        EXPECT_EQ(refresh->shortcutButton()->text(), QString::fromUtf8(press.name));
        EXPECT_TRUE(refresh->note()->isHidden());
        ASSERT_TRUE(test::runEventLoopUntil(
            [&] { return app.refreshAction()->shortcut().toString() == QString::fromUtf8(press.name); }));
        settings.hide();
        QApplication::setActiveWindow(&main);
        events_.clear();
        QTest::sendKeyEvent(QTest::Click, &main, Qt::Key(press.key), press.text, press.modifiers);
        const std::vector<std::string> fired = names();
        EXPECT_EQ(std::count(fired.begin(), fired.end(), "app.refresh"), 1);
    }
    const Shortcut kept = app.settingsManager().settings().shortcuts.refresh;

    for (const KeyPress& press : refusedKeys()) {
        SCOPED_TRACE(press.name);
        record(refresh, press);
        EXPECT_EQ(refresh->note()->text(),
                  QString::fromUtf8(press.name) + QStringLiteral(" cannot be used as a shortcut; choose another key."));
        EXPECT_EQ(app.settingsManager().settings().shortcuts.refresh, kept);
    }

    // The keys of Quit, Preferences and Add Connection stay theirs, for a menu command and a file command.
    const struct {
        KeyPress press;
        const char* command;
    } fixed[] = {
        {{"Ctrl+Q", Qt::Key_Q, Qt::ControlModifier, QString()}, "Quit"},
        {{"Ctrl+,", Qt::Key_Comma, Qt::ControlModifier, QStringLiteral(",")}, "Preferences"},
        {{"Ctrl+N", Qt::Key_N, Qt::ControlModifier, QString()}, "Add connection"},
    };
    for (ShortcutRow* row : {refresh, upload}) {
        for (const auto& entry : fixed) {
            SCOPED_TRACE(std::string(entry.press.name) + " for " + row->label().toStdString());
            const AppSettings before = app.settingsManager().settings();
            record(row, entry.press);
            EXPECT_EQ(row->note()->text(), QString::fromUtf8(entry.press.name) + QStringLiteral(" is used by ") +
                                               QString::fromUtf8(entry.command) +
                                               QStringLiteral("; choose another key."));
            EXPECT_EQ(app.settingsManager().settings(), before);
        }
    }
    settings.hide();
    QApplication::setActiveWindow(&main);
    QApplication::processEvents();
    events_.clear();
    QTest::keyClick(&main, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(quitAsked) << "Ctrl+Q still quits";
    const std::vector<std::string> fired = names();
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "app.refresh"), 0);

    app.settingsManager().setSettings(AppSettings{});
    app.settingsManager().save();
}

TEST_F(SettingsWindowTest, ATypedDownloadFolderIsAFullPathOrRefused) {
    SettingsView& view = window();
    GeneralSettingsView* general = view.general();
    std::vector<QString> problems;
    general->setProblemReporter([&](const QString& message) { problems.push_back(message); });
    QLineEdit* field = general->downloadFolderField();
    const auto type = [&](const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        emit field->editingFinished();
    };

    // "~" is the home folder.
    type(QStringLiteral("~/Fetched"));
    EXPECT_EQ(stored().general.defaultDownloadFolder, QDir::homePath().toStdString() + "/Fetched");
    EXPECT_EQ(field->text(), QDir::homePath() + QStringLiteral("/Fetched"));
    EXPECT_TRUE(problems.empty());

    // A relative path is refused and the folder stays as it was.
    type(QStringLiteral("Downloads/here"));
    EXPECT_EQ(stored().general.defaultDownloadFolder, QDir::homePath().toStdString() + "/Fetched");
    EXPECT_EQ(field->text(), QDir::homePath() + QStringLiteral("/Fetched"));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], QStringLiteral("\u201cDownloads/here\u201d is not a full path. The download folder is unchanged."));
}

TEST_F(SettingsWindowTest, GeneralTabControlsAreSavedAtOnceAndReadBack) {
    int posted = 0;
    QObject receiver;
    QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::notificationPosted, &receiver,
                     [&](const QString& name) { posted += name == QLatin1String(AppSettingsManager::shortcutsDidChange); });
    SettingsView& view = window();
    GeneralSettingsView* general = view.general();
    EXPECT_EQ(general->chunkSizeStepper()->text(), QStringLiteral("5 MB per chunk"));
    EXPECT_FALSE(general->downloadFolderField()->hasFocus());
    EXPECT_EQ(names(), (std::vector<std::string>{"settings.open"}));

    general->selectFolderDialogSwitch()->click();
    general->chunkSizeStepper()->stepUp();
    general->themeButton(AppTheme::dark)->click();
    general->themeButton(AppTheme::dark)->click(); // the same theme again: no change, no event
    general->openWarningSwitch()->click();
    general->workspaceSwitcherSwitch()->click();
    general->analyticsSwitch()->click();
    general->analyticsSwitch()->click();
    QTemporaryDir chosen;
    general->setFolderChooser([&](const QString&) { return chosen.path(); });
    general->chooseButton()->click();
    EXPECT_GT(posted, 0);

    const AppSettings read = stored();
    EXPECT_FALSE(read.general.showSelectFolderDialog);
    EXPECT_EQ(read.fileOperations.uploadChunkSize, 6291456);
    EXPECT_EQ(read.general.theme, AppTheme::dark);
    EXPECT_FALSE(read.general.showOpenWarning);
    EXPECT_FALSE(read.general.showWorkspaceSwitcher);
    EXPECT_TRUE(read.general.analyticsEnabled);
    EXPECT_EQ(read.general.defaultDownloadFolder, chosen.path().toStdString());
    EXPECT_EQ(general->downloadFolderField()->text(), chosen.path());

    // Each watched change is one event with its new value; the workspace switch and the folder none.
    EXPECT_EQ(names(), (std::vector<std::string>{
                           "settings.open", "settings.toggle_select_folder_dialog",
                           "settings.change_upload_chunk_size", "settings.change_theme",
                           "settings.toggle_open_warning", "settings.toggle_analytics", "settings.toggle_analytics",
                           "settings.choose_download_folder", "settings.select_download_folder"}));
    EXPECT_EQ(last("settings.change_upload_chunk_size")->properties.at("bytes"), AnalyticsValue(6291456));
    EXPECT_EQ(last("settings.change_theme")->properties.at("theme"), AnalyticsValue("dark"));
    EXPECT_EQ(last("settings.toggle_analytics")->properties.at("enabled"), AnalyticsValue(true));

    // The stepper shows whole mebibytes and stays within 1 to 512.
    EXPECT_EQ(GeneralSettingsView::chunkSizeInMegabytes(5500000), 5);
    EXPECT_EQ(GeneralSettingsView::chunkSizeInMegabytes(0), 1);
    EXPECT_EQ(GeneralSettingsView::chunkSizeInBytes(0), 1048576);
    general->chunkSizeStepper()->setValue(512);
    general->chunkSizeStepper()->stepUp();
    EXPECT_EQ(stored().fileOperations.uploadChunkSize, 512LL * 1048576);

    // The update checks live in the defaults, not in the settings record.
    const QString before = defaults_->text(QString::fromLatin1(AppSettingsManager::defaultSettingsKey)).value_or(QString());
    general->automaticUpdatesSwitch()->click();
    EXPECT_FALSE(updater_->automaticallyChecksForUpdates());
    EXPECT_FALSE(UpdaterDelegate(*defaults_).automaticallyChecksForUpdates());
    EXPECT_EQ(defaults_->text(QString::fromLatin1(AppSettingsManager::defaultSettingsKey)).value_or(QString()), before);
}

TEST_F(SettingsWindowTest, WindowRecordsTabChangesSizesItselfAndOpensOnSharedLinksWhenAsked) {
    SettingsView& view = window();
    EXPECT_EQ(view.selectedTab(), SettingsTab::general);
    QStringList titles;
    for (int i = 0; i < view.tabs()->count(); ++i)
        titles << view.tabs()->tabText(i);
    EXPECT_EQ(titles, (QStringList{"General", "Shared links", "Shortcuts", "Advanced", "About"}));
    EXPECT_EQ(view.size(), QSize(540, 540));
    view.tabs()->setCurrentIndex(4);
    EXPECT_EQ(view.size(), QSize(540, 440));
    view.selectTab(SettingsTab::advanced);
    EXPECT_EQ(view.size(), QSize(540, 540));
    EXPECT_EQ(last("settings.tab_select")->properties.at("tab"), AnalyticsValue("Advanced"));

    auto* history = qobject_cast<SharedLinksSettingsView*>(view.tab(SettingsTab::sharedLinks));
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(view.selectedTab(), SettingsTab::advanced);
    const std::size_t before = events_.size();
    NotificationCenter::defaultCenter().post(QString::fromLatin1(FerrowynApp::selectSharedLinksSettingsTab));
    EXPECT_EQ(view.selectedTab(), SettingsTab::sharedLinks);
    EXPECT_EQ(view.tabs()->currentWidget(), history);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(FerrowynApp::showSharedLinksSettings));
    EXPECT_EQ(events_.size(), before + 1);
    EXPECT_EQ(last("settings.tab_select")->properties.at("tab"), AnalyticsValue("Shared Links"));

    // A window made after the history was asked for starts there.
    // Shown again, it records its opening again.
    view.hide();
    view.show();
    EXPECT_EQ(last("settings.open"), &events_.back());

    SettingsView::pendingSettingsTab = SettingsTab::sharedLinks;
    SettingsView second(*manager_, {});
    EXPECT_EQ(second.selectedTab(), SettingsTab::sharedLinks);
    EXPECT_EQ(second.tabs()->currentIndex(), 1);
}

TEST_F(SettingsWindowTest, TemporaryDataIsMeasuredEmptiedWithoutLeavingItsFolderAndMovedOnlyToUsableFolders) {
    QTemporaryDir base, outside;
    ASSERT_TRUE(base.isValid() && outside.isValid());
    AppSettings settings = manager_->settings();
    settings.general.customTempDirectory = base.path().toStdString();
    manager_->setSettings(settings);
    manager_->save();
    const QString cache = QDir(base.path()).filePath(QStringLiteral("FerrowynDownloadCache"));
    ASSERT_TRUE(QDir().mkpath(cache + QStringLiteral("/sub")));
    auto write = [](const QString& path, int bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    };
    write(cache + QStringLiteral("/a.bin"), 1000);
    write(cache + QStringLiteral("/sub/.hidden"), 24);
    write(base.path() + QStringLiteral("/beside.txt"), 5);
    write(outside.path() + QStringLiteral("/kept.txt"), 4096);
    ASSERT_TRUE(QFile::link(outside.path(), cache + QStringLiteral("/link")));
    EXPECT_EQ(TemporaryData::folderSize(cache), 1024);

    int confirmations = 0;
    SettingsView& view = window({});
    AdvancedSettingsView* advanced = view.advanced();
    advanced->setConfirmation([&](const QString& title, const QString&, const QString&) {
        ++confirmations;
        return title != QStringLiteral("Clear all data");
    });
    QStringList problems;
    advanced->setProblemReporter([&](const QString& message) { problems << message; });
    view.selectTab(SettingsTab::advanced);
    QTRY_COMPARE(advanced->sizeLabel()->text(), QStringLiteral("Current size: ") + TemporaryData::sizeText(1024));
    EXPECT_EQ(advanced->locationField()->text(), cache);
    EXPECT_TRUE(advanced->resetLocationButton()->isVisible());

    QSignalSpy emptied(advanced, &AdvancedSettingsView::tempDirectoryEmptied);
    advanced->emptyButton()->click();
    ASSERT_TRUE(emptied.wait(5000));
    EXPECT_TRUE(QDir(cache).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFileInfo::exists(cache));
    EXPECT_TRUE(QFileInfo::exists(base.path() + QStringLiteral("/beside.txt")));
    EXPECT_TRUE(QFileInfo::exists(outside.path() + QStringLiteral("/kept.txt")));
    QTRY_COMPARE(advanced->sizeLabel()->text(), QStringLiteral("Current size: ") + TemporaryData::sizeText(0));

    // A folder that does not exist, a file, or a folder that cannot be written is refused and the
    // setting is kept (a folder without write permission is writable for root: checked only for others).
    QStringList bad{outside.path() + QStringLiteral("/missing"), outside.path() + QStringLiteral("/kept.txt")};
    QStringList expected{QStringLiteral("does not exist"), QStringLiteral("is not a folder")};
    QDir(outside.path()).mkdir(QStringLiteral("locked"));
    QFile::setPermissions(outside.path() + QStringLiteral("/locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (!QFileInfo(outside.path() + QStringLiteral("/locked")).isWritable()) {
        bad << outside.path() + QStringLiteral("/locked");
        expected << QStringLiteral("is not writable");
    }
    for (const QString& path : bad) {
        EXPECT_FALSE(advanced->setTempLocationText(path)) << path.toStdString();
        EXPECT_EQ(stored().general.customTempDirectory, base.path().toStdString());
        EXPECT_EQ(advanced->locationField()->text(), cache);
    }
    ASSERT_EQ(problems.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(problems[i].contains(expected[i])) << problems[i].toStdString();
    QFile::setPermissions(outside.path() + QStringLiteral("/locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Typing the default base, with or without the folder's own name, goes back to the default.
    EXPECT_TRUE(advanced->setTempLocationText(TemporaryData::defaultBase() + QStringLiteral("/FerrowynDownloadCache")));
    EXPECT_FALSE(stored().general.customTempDirectory.has_value());
    EXPECT_FALSE(advanced->resetLocationButton()->isVisible());
    EXPECT_TRUE(advanced->setTempLocationText(outside.path()));
    EXPECT_EQ(stored().general.customTempDirectory, outside.path().toStdString());
    advanced->resetLocationButton()->click();
    EXPECT_FALSE(stored().general.customTempDirectory.has_value());

    // Opening creates the missing folder first.
    QString opened;
    advanced->setFolderOpener([&](const QString& folder) { opened = folder; });
    advanced->setFolderChooser([&](const QString&) { return outside.path(); });
    advanced->openTempDirectory();
    EXPECT_EQ(opened, ApplicationFolders::downloadCacheFolder(manager_->settings().general));
    EXPECT_TRUE(QFileInfo(opened).isDir());
    advanced->selectTempFolder();
    EXPECT_EQ(stored().general.customTempDirectory, outside.path().toStdString());

    // The auto-clear switch is saved at once; cancelling Clear All Data changes nothing.
    advanced->autoClearSwitch()->click();
    EXPECT_TRUE(stored().general.autoClearTempFilesOnExit);
    advanced->clearAllDataButton()->click();
    EXPECT_NE(last("settings.clear_all_data_cancel"), nullptr);
    EXPECT_EQ(last("settings.clear_all_data_confirm"), nullptr);
    EXPECT_EQ(confirmations, 2);
}

} // namespace
} // namespace ferrowyn

namespace ferrowyn {
namespace {

// Marks a folder immutable, so that not even root can remove what is in it; false where the file
// system or the user cannot.
bool setImmutable(const QString& folder, bool on) {
    const int fd = ::open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

TEST_F(SettingsWindowTest, EmptyingThatMeetsAnItemItCannotRemoveStopsAndShowsWhatIsLeft) {
    QTemporaryDir base;
    AppSettings settings = manager_->settings();
    settings.general.customTempDirectory = base.path().toStdString();
    manager_->setSettings(settings);
    const QString cache = QDir(base.path()).filePath(QStringLiteral("FerrowynDownloadCache"));
    const QString locked = cache + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    QFile file(locked + QStringLiteral("/held.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(300, 'x'));
    file.close();
    if (!setImmutable(locked, true))
        GTEST_SKIP() << "this file system cannot make a folder immutable";
    struct Unlock {
        QString folder;
        ~Unlock() { setImmutable(folder, false); }
    } unlock{locked};

    EXPECT_THROW(TemporaryData::emptyFolder(cache), std::system_error);
    SettingsView& view = window();
    AdvancedSettingsView* advanced = view.advanced();
    QSignalSpy emptied(advanced, &AdvancedSettingsView::tempDirectoryEmptied);
    advanced->emptyTempDirectory();
    ASSERT_TRUE(emptied.wait(5000));
    EXPECT_TRUE(QFileInfo::exists(locked + QStringLiteral("/held.bin")));
    QTRY_COMPARE(advanced->sizeLabel()->text(), QStringLiteral("Current size: ") + TemporaryData::sizeText(300));
}

// Each tab drawn in the window as the user sees it. With FERROWYN_SCREENSHOT_DIR set
// (scripts/screenshot-settings runs this under Xvfb) the pictures are kept.
// Each tab's scroll bars lie over its content: the content keeps the whole width while the bar shows,
// the bar appears when the page scrolls and fades out after.
TEST_F(SettingsWindowTest, EveryTabsScrollBarsLieOverTheContentAndHideAfterScrolling) {
    SettingsView& view = window();
    int overlaid = 0;
    for (int index = 0; index < view.tabs()->count(); ++index) {
        view.tabs()->setCurrentIndex(index);
        test::runEventLoop(50);
        const QList<QScrollArea*> areas = view.tabs()->currentWidget()->findChildren<QScrollArea*>();
        EXPECT_FALSE(areas.isEmpty()) << index;
        for (QScrollArea* area : areas) {
            QScrollBar* bar = area->verticalScrollBar();
            EXPECT_TRUE(bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar)) << index;
            EXPECT_TRUE(area->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, area)) << index;
            if (!area->isVisible() || !area->widget())
                continue; // the shared links list shows only once there are links
            // A page taller than the window, as on a small screen; its lower part is empty.
            area->widget()->setMinimumHeight(4 * area->height());
            test::runEventLoop(50);
            ASSERT_GT(bar->maximum(), 0) << index;
            // Left alone, the bar fades out and hides; a scroll shows it again, over the content, until it
            // fades once more.
            EXPECT_TRUE(test::runEventLoopUntil([&] { return !bar->isVisible(); }, 10000)) << "tab " << index;
            bar->setValue(bar->maximum() / 2);
            EXPECT_TRUE(test::runEventLoopUntil([&] { return bar->isVisible(); }, 10000))
                << "no bar while the page scrolls, tab " << index;
            EXPECT_EQ(area->viewport()->width(), area->contentsRect().width()) << "tab " << index;
            EXPECT_EQ(bar->mapTo(area, QPoint(bar->width(), 0)).x(), area->contentsRect().right() + 1)
                << "the bar at the content's right edge, tab " << index;
            EXPECT_TRUE(test::runEventLoopUntil([&] { return !bar->isVisible(); }, 10000))
                << "the bar stays after scrolling, tab " << index;
            ++overlaid;
        }
    }
    EXPECT_GE(overlaid, 4);
}

TEST_F(SettingsWindowTest, EveryTabFitsTheWindowWithoutSidewaysScrolling) {
    AdvancedSettingsView::Browser browser;
    browser.cacheEntryCounts = [] { return std::pair<std::size_t, std::size_t>{2, 7}; };
    SettingsView& view = window(std::move(browser));
    const char* folder = std::getenv("FERROWYN_SCREENSHOT_DIR");
    const char* names[] = {"settings-general.png", "settings-shared-links.png", "settings-shortcuts.png",
                           "settings-advanced.png", "settings-about.png"};
    for (int index = 0; index < view.tabs()->count(); ++index) {
        view.tabs()->setCurrentIndex(index);
        test::runEventLoop(50);
        for (QScrollArea* scroll : view.tabs()->currentWidget()->findChildren<QScrollArea*>())
            EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << names[index];
        const QImage picture = view.grab().toImage();
        EXPECT_FALSE(picture.isNull());
        if (folder) {
            EXPECT_TRUE(picture.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(names[index])));
        }
    }
    // A row while it records.
    view.selectTab(SettingsTab::shortcuts);
    ShortcutRow* row = view.shortcuts()->row(QStringLiteral("refresh"));
    QTest::mouseClick(row->shortcutButton(), Qt::LeftButton);
    test::runEventLoop(50);
    ASSERT_TRUE(row->isRecording());
    EXPECT_TRUE(row->recorder()->isVisible());
    EXPECT_TRUE(row->recorder()->hasFocus());
    if (folder) {
        EXPECT_TRUE(view.grab().toImage().save(QString::fromLocal8Bit(folder) +
                                               QStringLiteral("/settings-shortcuts-recording.png")));
    }
}

} // namespace
} // namespace ferrowyn
