// The workspace views over the real view model, settings file and keyring: the create and edit forms,
// the manager and its delete confirmation, the switcher and its menu, the sidebar setting that hides
// the switcher, and a switch made while a connection of the old workspace is still connecting.
#include "ConnectionManagementTestSupport.h"
#include "WorkspaceTestSupport.h"

#include "app/connections/views/WorkspaceForms.h"
#include "app/connections/views/WorkspaceIcon.h"
#include "app/connections/views/WorkspaceManagerView.h"
#include "app/connections/views/WorkspaceSwitcher.h"
#include "app/services/AppSettingsManager.h"
#include "app/widgets/ShellIcons.h"
#include "app/sidebar/SidebarController.h"
#include "app/sidebar/SidebarView.h"

#include "support/HoldingProxy.h"

#include <QLabel>
#include <QSet>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace ferrowyn::test::connections {
namespace {

// Drives the workspace widgets with key presses and clicks, then checks the widgets, the view
// model, the stored settings and keyring, and the recorded events. Most tests store their
// workspaces and connections first and then call makeModel, so that the model starts from that
// state. The key built here names the saved connection list of one workspace, which is how a test
// fills or inspects a workspace that is not current. The last suite puts a holding proxy in front
// of a test server, so that a workspace switch can happen while a bucket list request is still
// unanswered.
QString listKey(const Workspace& w) {
    return QStringLiteral("SavedDataSources_") + QString::fromStdString(w.id.toString());
}

// Types the text as key presses, characters outside ASCII included.
void typeText(QWidget* widget, const QString& text) {
    // Sends one event for each UTF-16 unit, with the text carried in the event and no real key
    // code. The characters used here, such as ä and ✓, fit in one unit each.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

class WorkspaceViewsTest : public ConnectionFixture {
protected:
    void TearDown() override {
        // The manager was built on a reference to the model, so it goes before the base class
        // tears down.
        manager.reset();
        ConnectionFixture::TearDown();
    }
    // Writes the list and the current id under the two settings keys. Tests call it before
    // makeModel, so the model finds these workspaces instead of the single "Default" one.
    void storeWorkspaces(const std::vector<Workspace>& list, const Workspace& current) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& w : list)
            array.push_back(toJson(w));
        defaults->setData(QStringLiteral("Workspaces"), QByteArray::fromStdString(array.dump()));
        defaults->setText(QStringLiteral("CurrentWorkspaceID"), QString::fromStdString(current.id.toString()));
    }
    std::vector<std::string> workspaceNames() {
        std::vector<std::string> names;
        for (const auto& w : model->workspaces())
            names.push_back(w.name);
        return names;
    }
    // Keeps the order of recording and filters by channel and prefix, so unrelated events do not
    // disturb an exact comparison. Tests clear the events first to look at one action alone.
    std::vector<std::string> eventNames(const std::string& prefix = "workspace.") {
        std::vector<std::string> names;
        for (const auto& e : events)
            if (e.channel == "track" && e.name.starts_with(prefix))
                names.push_back(e.name);
        return names;
    }
    // Replaces any manager opened earlier. The fixture owns it, and the returned reference is good
    // until the next call or TearDown.
    WorkspaceManagerView& openManager() {
        manager = std::make_unique<WorkspaceManagerView>(*model);
        manager->show();
        return *manager;
    }
    static QString rowName(QWidget* row) {
        return row->findChild<QLabel*>(QStringLiteral("workspaceRowName"))->text();
    }
    // The note label exists in the row of the current workspace alone, so its presence is the
    // answer.
    static bool rowIsCurrent(QWidget* row) {
        return row->findChild<QLabel*>(QStringLiteral("currentWorkspaceNote")) != nullptr;
    }
    // Gives null when the row has no such button, which the manager test uses to show that a lone
    // workspace cannot be removed.
    static QToolButton* rowButton(QWidget* row, const char* name) {
        return row->findChild<QToolButton*>(QString::fromLatin1(name));
    }
    // Joins the names of all checked cells. No selection gives an empty string, and two checked
    // cells would give a joined name that matches no expected value.
    static QString checkedCell(const WorkspaceFormView& form) {
        QString found;
        for (QToolButton* cell : form.findChildren<QToolButton*>(QStringLiteral("workspaceIconCell")))
            if (cell->isChecked())
                found += cell->property("symbolName").toString();
        return found;
    }

    std::unique_ptr<WorkspaceManagerView> manager;
};

TEST_F(WorkspaceViewsTest, TheCreateFormTakesAnyNonEmptyNameAsTypedAndAppendsIt) {
    struct Case {
        const char* typed;
        bool creates;
    };
    // Spaces only, a duplicate of an existing name and a long name are all accepted as typed.
    const std::vector<Case> cases{{"", false}, {"   ", true}, {"Work", true}, {"Work", true}, {" Näme ✓ ", true}};
    // One model serves all the cases, so the list grows from case to case and the second "Work"
    // really meets an existing one.
    S3ViewModel& vm = makeModel();
    const Workspace first = *vm.currentWorkspace();
    for (const Case& c : cases) {
        events.clear();
        // Counted anew in each round, since accepted names stay in the list.
        const std::size_t before = vm.workspaces().size();
        AddWorkspaceView form(vm);
        form.show();
        EXPECT_EQ(form.windowTitle(), "Create workspace");
        EXPECT_EQ(checkedCell(form), "briefcase") << "the create form starts on the briefcase";
        EXPECT_FALSE(form.primaryButton()->isEnabled());
        EXPECT_EQ(form.nameField()->placeholderText(), "e.g. Work, Personal");
        typeText(form.nameField(), QString::fromUtf8(c.typed));
        EXPECT_EQ(form.primaryButton()->isEnabled(), c.creates) << c.typed;
        // Return goes to the name field and not to the button, so this covers submitting from the
        // keyboard.
        QTest::keyClick(form.nameField(), Qt::Key_Return);
        QTest::keyClick(form.nameField(), Qt::Key_Return); // one Return acts once; a second finds it closed
        if (!c.creates) {
            EXPECT_TRUE(form.isVisible()) << "Return with an empty name does nothing";
            EXPECT_EQ(vm.workspaces().size(), before);
            EXPECT_TRUE(eventNames().empty());
            continue;
        }
        EXPECT_FALSE(form.isVisible());
        ASSERT_EQ(vm.workspaces().size(), before + 1) << c.typed;
        // A reference into the model's list, used before anything else is added to it.
        const Workspace& made = vm.workspaces().back();
        EXPECT_EQ(made.name, c.typed);
        EXPECT_EQ(made.icon, "briefcase");
        EXPECT_EQ(made.color, std::nullopt);
        EXPECT_EQ(vm.currentWorkspace()->id, first.id) << "a new workspace does not become current";
        // The form records the submit before the model records the addition; a second Return that
        // acted would add more events here.
        EXPECT_EQ(eventNames(), (std::vector<std::string>{"workspace.create_submit", "workspace.add"}));
    }
    // "Default" is what the model starts with when nothing is stored. The four accepted names
    // follow in the order typed, with their spaces kept.
    EXPECT_EQ(workspaceNames(), (std::vector<std::string>{"Default", "   ", "Work", "Work", " Näme ✓ "}));
    // Reads the settings and not the model, to show that the additions were saved: one default and
    // four created make five.
    const auto stored = nlohmann::json::parse(defaults->data(QStringLiteral("Workspaces"))->toStdString());
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored[1]["name"], "   ");

    // A chosen icon is the one stored; Cancel and Escape change nothing.
    events.clear();
    AddWorkspaceView chosen(vm);
    chosen.show();
    QTest::keyClicks(chosen.nameField(), "Home");
    chosen.iconCell("house")->click();
    EXPECT_EQ(checkedCell(chosen), "house");
    chosen.primaryButton()->click();
    EXPECT_EQ(vm.workspaces().back().icon, "house");
    AddWorkspaceView cancelled(vm);
    cancelled.show();
    QTest::keyClicks(cancelled.nameField(), "Never");
    QTest::keyClick(cancelled.nameField(), Qt::Key_Escape);
    EXPECT_FALSE(cancelled.isVisible());
    // Five from before and "Home" make six, so the cancelled "Never" was not added.
    EXPECT_EQ(vm.workspaces().size(), 6u);
    // One unbroken sequence over both forms: choosing, submitting and adding for the first, then a
    // single cancel for the second.
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"workspace.icon_select", "workspace.create_submit",
                                                      "workspace.add", "workspace.create_cancel"}));
}

TEST_F(WorkspaceViewsTest, TheEditFormRenamesAndKeepsIdColourDateAndAForeignIcon) {
    Workspace home = workspaceNamed("Home", "folder"); // an icon the forms do not offer
    home.color = "teal";
    const Workspace work = workspaceNamed("Work", "briefcase");
    storeWorkspaces({home, work}, home);
    S3ViewModel& vm = makeModel();
    // Built before the edit, so that its label has to follow a change made while it exists.
    WorkspaceSwitcher switcher(vm);
    ASSERT_EQ(switcher.labelText(), "Home");

    EditWorkspaceView form(vm, home);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Edit workspace");
    EXPECT_EQ(form.primaryButton()->text(), "Save");
    EXPECT_TRUE(form.primaryButton()->isEnabled()) << "a stored name enables Save at once";
    EXPECT_EQ(checkedCell(form), "") << "a stored icon outside the list highlights no cell";
    form.nameField()->selectAll();
    QTest::keyClick(form.nameField(), Qt::Key_Delete);
    EXPECT_FALSE(form.primaryButton()->isEnabled());
    // The empty name blocks Return just as it disables the button, so the form must still be open.
    QTest::keyClick(form.nameField(), Qt::Key_Return);
    EXPECT_TRUE(form.isVisible());
    QTest::keyClicks(form.nameField(), "Home office");
    // Cleared after the typing, so the comparison below covers the save alone.
    events.clear();
    QTest::keyClick(form.nameField(), Qt::Key_Return);
    EXPECT_FALSE(form.isVisible());

    // The name is the one field that may differ: id, icon, colour and creation date have to come
    // through the form unchanged.
    const Workspace& saved = vm.workspaces().front();
    EXPECT_EQ(saved.id, home.id);
    EXPECT_EQ(saved.name, "Home office");
    EXPECT_EQ(saved.icon, "folder") << "saving without tapping a cell keeps the stored icon";
    EXPECT_EQ(saved.color, std::optional<std::string>("teal"));
    EXPECT_EQ(saved.createdAt, home.createdAt);
    EXPECT_EQ(vm.currentWorkspace()->name, "Home office");
    EXPECT_EQ(switcher.labelText(), "Home office") << "the switcher's label follows at once";
    EXPECT_EQ(eventNames(), std::vector<std::string>{"workspace.rename"});

    // The icon: tapping the selected cell again records again and changes nothing else.
    EditWorkspaceView icon(vm, vm.workspaces().back());
    icon.show();
    EXPECT_EQ(checkedCell(icon), "briefcase");
    events.clear();
    // The second click must not switch the cell off: lock stays checked, and both clicks are
    // recorded.
    icon.iconCell("lock")->click();
    icon.iconCell("lock")->click();
    EXPECT_EQ(checkedCell(icon), "lock");
    icon.primaryButton()->click();
    EXPECT_EQ(vm.workspaces().back().icon, "lock");
    EXPECT_EQ(vm.workspaces().back().name, "Work");
    // Changing the icon alone is also recorded as a rename, once for the save.
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"workspace.icon_select", "workspace.icon_select",
                                                      "workspace.rename"}));
    // Choosing gear and then cancelling must leave the stored lock, so a choice lives in the form
    // until it is saved.
    EditWorkspaceView cancelled(vm, vm.workspaces().back());
    cancelled.show();
    cancelled.iconCell("gear")->click();
    cancelled.cancelButton()->click();
    EXPECT_EQ(vm.workspaces().back().icon, "lock");
    EXPECT_EQ(eventNames().back(), "workspace.edit_cancel");
}

TEST_F(WorkspaceViewsTest, TheManagerListsCreatesAndRemovesThroughItsSheets) {
    const Workspace home = workspaceNamed("Home");
    storeWorkspaces({home}, home);
    S3ViewModel& vm = makeModel();
    WorkspaceManagerView& m = openManager();
    EXPECT_EQ(m.size(), QSize(450, 400));
    ASSERT_EQ(m.rows().size(), 1);
    EXPECT_TRUE(rowIsCurrent(m.rows()[0]));
    // The button is absent, not merely disabled: with one workspace left there is nothing to
    // switch to after a removal.
    EXPECT_EQ(rowButton(m.rows()[0], "removeWorkspaceButton"), nullptr) << "the last workspace stays";
    EXPECT_EQ(rowButton(m.rows()[0], "editWorkspaceButton")->toolTip(), "Edit workspace");

    // Create through the add button: the new one is listed last, without the note.
    m.findChild<QToolButton*>(QStringLiteral("addWorkspaceButton"))->click();
    ASSERT_NE(m.presentedForm(), nullptr);
    EXPECT_NE(qobject_cast<AddWorkspaceView*>(m.presentedForm()), nullptr);
    // Asking for the edit form while the add form is open is ignored, so the form presented must
    // still be the add form.
    m.presentEditWorkspace(home);
    EXPECT_NE(qobject_cast<AddWorkspaceView*>(m.presentedForm()), nullptr) << "one sheet at a time";
    // The two spaces are deliberate: the row and the confirmation must both show the name without
    // shortening them.
    QTest::keyClicks(m.presentedForm()->nameField(), "Client  A");
    m.presentedForm()->primaryButton()->click();
    EXPECT_EQ(m.presentedForm(), nullptr);
    ASSERT_EQ(m.rows().size(), 2);
    EXPECT_EQ(rowName(m.rows()[1]), "Client  A");
    EXPECT_FALSE(rowIsCurrent(m.rows()[1]));
    EXPECT_TRUE(rowIsCurrent(m.rows()[0]));
    // The button now appears in the current workspace's row too, as the list has grown to two.
    for (QWidget* row : m.rows())
        EXPECT_NE(rowButton(row, "removeWorkspaceButton"), nullptr) << "with two, every row can be removed";

    // Remove: the confirmation names the workspace exactly; Cancel changes nothing.
    const Workspace client = vm.workspaces().back();
    events.clear();
    // The row is looked up by id at the moment of use, so the test does not rely on widgets from
    // before the list changed.
    rowButton(m.rowOf(client.id), "removeWorkspaceButton")->click();
    ASSERT_NE(m.deleteConfirmation(), nullptr);
    EXPECT_EQ(m.deleteConfirmation()->windowTitle(), "Delete workspace");
    EXPECT_EQ(m.deleteConfirmation()->text(),
              "Are you sure you want to delete \u201cClient  A\u201d? All saved "
              "connections in this workspace will be permanently removed.");
    // Cancelling closes the confirmation at once and leaves both workspaces; the events show a
    // prompt and a cancel but no removal.
    m.deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("cancelDeleteWorkspace"))->click();
    EXPECT_EQ(m.deleteConfirmation(), nullptr);
    EXPECT_EQ(vm.workspaces().size(), 2u);
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"workspace.delete_prompt", "workspace.delete_cancel"}));

    events.clear();
    rowButton(m.rowOf(client.id), "removeWorkspaceButton")->click();
    m.deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("confirmDeleteWorkspace"))->click();
    // Lets objects queued for deletion go before the rows are counted again.
    flushDeferredDeletes();
    EXPECT_EQ(workspaceNames(), std::vector<std::string>{"Home"});
    ASSERT_EQ(m.rows().size(), 1);
    EXPECT_EQ(vm.currentWorkspace()->id, home.id) << "removing another workspace leaves the current one";
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"workspace.delete_prompt", "workspace.remove"}));
    EXPECT_TRUE(m.isVisible()) << "the manager stays open";

    // Return in the manager is Done.
    events.clear();
    // The key goes to the manager itself and not to its Done button, and must still count as Done.
    QTest::keyClick(&m, Qt::Key_Return);
    EXPECT_FALSE(m.isVisible());
    EXPECT_EQ(eventNames(), std::vector<std::string>{"workspace.manage_done"});
}

TEST_F(WorkspaceViewsTest, RemovingAWorkspaceLeavesNothingOfItAndTouchesNoOtherWorkspace) {
    const Workspace home = workspaceNamed("Home");
    const Workspace work = workspaceNamed("Work");
    // Work is current and Home is the one removed, so the cleanup has to reach connections the
    // model has not loaded.
    storeWorkspaces({home, work}, work);
    const DataSource h1 = dataSource("H1", keysNamed("H1"));
    const DataSource h2 = dataSource("H2", keysNamed("H2"));
    const DataSource w = dataSource("W", keysNamed("W"));
    DataSourcePersistence(*defaults, *store).save({h1, h2}, listKey(home));
    DataSourcePersistence(*defaults, *store).save({w}, listKey(work));
    const QString suffix = QStringLiteral("_") + QString::fromStdString(home.id.toString());
    // These four settings also belong to the workspace by its id. The id is in the key name, so an
    // empty list as value is enough for the search below to find a leftover.
    for (const char* base : {"ExpandedDataSources", "HiddenBuckets", "PinnedBuckets", "LastOpenedBucket"})
        defaults->setText(QString::fromLatin1(base) + suffix, QStringLiteral("[]"));
    // Shows that the secret is really in the keyring first; without this, its absence later would
    // prove nothing.
    ASSERT_TRUE(keyringHoldsSecretOf(h1.id, "secret-of-H1"));
    S3ViewModel& vm = makeModel();
    ASSERT_EQ(namesOf(vm.dataSources()), std::vector<std::string>{"W"});

    WorkspaceManagerView& m = openManager();
    rowButton(m.rowOf(home.id), "removeWorkspaceButton")->click();
    m.deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("confirmDeleteWorkspace"))->click();

    EXPECT_EQ(workspaceNames(), std::vector<std::string>{"Work"});
    EXPECT_FALSE(store->loadSecrets(h1.id));
    EXPECT_FALSE(store->loadSecrets(h2.id));
    // The registry lists connections by id apart from their secrets, so it is checked separately.
    const auto registry = store->loadRegistry();
    EXPECT_FALSE(registry.contains(h1.id.toString()));
    EXPECT_FALSE(registry.contains(h2.id.toString()));
    // Brings the settings file up to date, because the search below reads the file and not the
    // values in memory.
    defaults->sync();
    // Looks for the workspace and connection ids, and for one secret and one access key, so a
    // leftover under an unexpected key is noticed as well.
    for (const std::string& trace : {home.id.toString(), h1.id.toString(), h2.id.toString(),
                                     std::string("secret-of-H1"), std::string("AKIAH2")})
        EXPECT_FALSE(settingsFileHolds(trace)) << trace << " is left in the settings";
    // The other half of the rule: Work keeps its secret, its stored list and its place as current
    // workspace.
    EXPECT_TRUE(keyringHoldsSecretOf(w.id, "secret-of-W")) << "the other workspace keeps its secrets";
    EXPECT_EQ(storedList(listKey(work)).size(), 1u);
    EXPECT_EQ(namesOf(vm.dataSources()), std::vector<std::string>{"W"});
    EXPECT_EQ(vm.currentWorkspace()->id, work.id);
}

TEST_F(WorkspaceViewsTest, RemovingTheCurrentWorkspaceSwitchesToTheFirstRemaining) {
    const Workspace home = workspaceNamed("Home");
    const Workspace work = workspaceNamed("Work");
    const Workspace play = workspaceNamed("Play");
    // The current workspace is the last of three, so "first remaining" can be told from "the one
    // before": after Play goes, the answer must be Home and not Work.
    storeWorkspaces({home, work, play}, play);
    DataSourcePersistence(*defaults, *store).save({dataSource("H", keysNamed("H"))}, listKey(home));
    DataSourcePersistence(*defaults, *store).save({dataSource("P", keysNamed("P"))}, listKey(play));
    S3ViewModel& vm = makeModel();
    WorkspaceSwitcher switcher(vm);
    ASSERT_EQ(switcher.labelText(), "Play");
    WorkspaceManagerView& m = openManager();
    ASSERT_TRUE(rowIsCurrent(m.rowOf(play.id)));

    rowButton(m.rowOf(play.id), "removeWorkspaceButton")->click();
    m.deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("confirmDeleteWorkspace"))->click();

    // The switch must reach everything that shows the current workspace: the model, the manager's
    // note, the switcher's label and the loaded connections, which go from P to H.
    EXPECT_EQ(vm.currentWorkspace()->id, home.id);
    EXPECT_TRUE(rowIsCurrent(m.rowOf(home.id)));
    // A removed workspace has no row, and looking it up gives null.
    EXPECT_EQ(m.rowOf(play.id), nullptr);
    EXPECT_EQ(switcher.labelText(), "Home");
    EXPECT_EQ(namesOf(vm.dataSources()), std::vector<std::string>{"H"});
    EXPECT_NE(event("workspace.switch"), nullptr);
}

TEST_F(WorkspaceViewsTest, TheSwitcherMenuSwitchesAndOpensTheManager) {
    const Workspace home = workspaceNamed("Home", "house");
    const Workspace work = workspaceNamed("Work", "briefcase");
    storeWorkspaces({home, work}, home);
    DataSourcePersistence(*defaults, *store).save({dataSource("H", keysNamed("H"))}, listKey(home));
    DataSourcePersistence(*defaults, *store).save({dataSource("W", keysNamed("W"))}, listKey(work));
    S3ViewModel& vm = makeModel();
    WorkspaceSwitcher switcher(vm);
    switcher.resize(240, 32);
    switcher.show();
    EXPECT_EQ(switcher.labelText(), "Home");
    EXPECT_EQ(switcher.findChild<QLabel*>(QStringLiteral("workspaceSwitcherIcon"))->property("symbolName"),
              "house");

    // Turns the menu into plain texts: a separator without text becomes "--", and the tab and
    // check mark of the current workspace become "*". The replacement works on a copy of the text,
    // so the menu itself is not changed.
    const auto menuTexts = [](QMenu* menu) {
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() && action->text().isEmpty()
                          ? QStringLiteral("--")
                          : action->text().replace(QStringLiteral("\t\u2713"), QStringLiteral("*")));
        return texts;
    };
    QTest::mouseClick(&switcher, Qt::LeftButton);
    QMenu* menu = switcher.openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuTexts(menu), (QStringList{"Workspaces", "Home*", "Work", "--", "Configure..."}));
    events.clear();
    // Entry 0 is the heading, so entry 1 is Home and entry 2 is Work. Choosing the workspace
    // already in use must not record a switch.
    menu->actions()[1]->trigger(); // the current one: nothing happens
    EXPECT_TRUE(eventNames().empty());
    menu->close();

    // Opens the menu from the keyboard this time. The pointer is fetched again, since it belongs
    // to the menu open now.
    QTest::keyClick(&switcher, Qt::Key_Space);
    menu = switcher.openMenu();
    ASSERT_NE(menu, nullptr);
    menu->actions()[2]->trigger();
    // One choice has to change the current workspace, the loaded connections and the label
    // together, and record exactly one switch.
    EXPECT_EQ(vm.currentWorkspace()->id, work.id);
    EXPECT_EQ(namesOf(vm.dataSources()), std::vector<std::string>{"W"});
    EXPECT_EQ(switcher.labelText(), "Work");
    EXPECT_EQ(eventNames(), std::vector<std::string>{"workspace.switch"});
    menu->close();

    switcher.popUp();
    // The check mark has moved from Home to Work, so the menu reflects the switch made through the
    // earlier one.
    EXPECT_EQ(menuTexts(switcher.openMenu()), (QStringList{"Workspaces", "Home", "Work*", "--", "Configure..."}));
    events.clear();
    // Found by object name, so the test does not depend on where the entry stands in the menu.
    switcher.openMenu()->findChild<QAction*>(QStringLiteral("configureWorkspacesAction"))->trigger();
    EXPECT_EQ(eventNames(), std::vector<std::string>{"workspace.manage_open"});
    ASSERT_TRUE(switcher.isShowingManager());
    // Done has to close the manager that the switcher opened, and the switcher must then report
    // none showing.
    switcher.manager()->findChild<QPushButton*>(QStringLiteral("workspaceManagerDone"))->click();
    EXPECT_FALSE(switcher.isShowingManager());

    // Without a current workspace the label asks for one and no item is checked.
    vm.setCurrentWorkspace(std::nullopt);
    EXPECT_EQ(switcher.labelText(), "Select workspace");
    switcher.popUp();
    EXPECT_EQ(menuTexts(switcher.openMenu()), (QStringList{"Workspaces", "Home", "Work", "--", "Configure..."}));
    switcher.openMenu()->close();
}

TEST_F(WorkspaceViewsTest, ALongNameStaysOnOneLineWithTheChevronAtTheEnd) {
    // 120 wide letters cannot fit into the 220 pixels given below, so the name has to be cut.
    const Workspace long_ = workspaceNamed(std::string(120, 'W'));
    storeWorkspaces({long_}, long_);
    S3ViewModel& vm = makeModel();
    WorkspaceSwitcher switcher(vm);
    switcher.resize(220, 32);
    switcher.show();
    auto* name = switcher.findChild<QLabel*>(QStringLiteral("workspaceSwitcherName"));
    // The switcher still reports the full name, while the visible label ends in an ellipsis.
    EXPECT_EQ(switcher.labelText(), QString(120, QLatin1Char('W')));
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
    // At a width of 220 the right edge of the name may be at most 200, which leaves the space at
    // the end free.
    EXPECT_LE(name->geometry().right(), switcher.width() - 10 - 10);
    // At a height of 32 the label must be exactly 20 high, so the long name neither wraps nor
    // makes the row taller.
    EXPECT_EQ(name->height(), switcher.height() - 12) << "one line";
}

TEST_F(WorkspaceViewsTest, EveryOfferedSymbolHasItsOwnThemeIconAndAnUnknownOneFallsBack) {
    // Installed before the first lookup, because the checks below ask the icon theme for each
    // name.
    ShellIcons::installFallbackTheme();
    ASSERT_EQ(workspaceIconSymbols(), (QStringList{"briefcase", "person.circle", "building.2", "globe", "lock",
                                                   "gear", "house", "creditcard"}));
    QSet<QString> names;
    for (const QString& symbol : workspaceIconSymbols()) {
        const QString name = workspaceThemeIconName(symbol);
        EXPECT_TRUE(QIcon::hasThemeIcon(name)) << symbol.toStdString() << " -> " << name.toStdString();
        // This prefix is the name unknown symbols get, so an offered symbol that returns it has no
        // icon of its own.
        EXPECT_FALSE(name.startsWith(QLatin1String("folder-symbolic"))) << symbol.toStdString() << " fell back";
        EXPECT_FALSE(workspaceIcon(symbol, Qt::black).pixmap(16, 16).isNull()) << symbol.toStdString();
        names.insert(name);
    }
    // A set drops duplicates, so equal sizes mean eight symbols with eight different theme names.
    EXPECT_EQ(names.size(), workspaceIconSymbols().size()) << "no two symbols look alike";
    // An unlisted symbol, an empty one and one shaped like a path must all give the same folder
    // icon, and it must still draw.
    for (const char* foreign : {"person.crop.square", "", "../../etc/passwd"}) {
        EXPECT_EQ(workspaceThemeIconName(QString::fromLatin1(foreign)), "folder-symbolic");
        EXPECT_FALSE(workspaceIcon(QString::fromLatin1(foreign), Qt::black).pixmap(16, 16).isNull());
    }
}

TEST_F(WorkspaceViewsTest, TheSettingHidesTheSwitcherAndItsDivider) {
    S3ViewModel& vm = makeModel();
    AppSettingsManager settings(*defaults);
    // The model gets a pointer to this local object, so it has to be taken back before the test
    // ends.
    vm.setSettingsManagerForTesting(&settings);
    SidebarController controller(vm);
    SidebarView sidebar(controller);
    sidebar.resize(280, 500);
    sidebar.show();
    auto* row = sidebar.findChild<QWidget*>(QStringLiteral("workspaceSwitcherRow"));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isVisible()) << "on by default";
    EXPECT_EQ(sidebar.layout()->indexOf(row), 0) << "the top of the column, above the bucket filter";
    // Compares positions in the layout: the search field sits inside a parent widget, and that
    // parent is what the layout holds.
    EXPECT_LT(sidebar.layout()->indexOf(row), sidebar.layout()->indexOf(sidebar.searchField()->parentWidget()));
    // Takes a copy of the settings, changes one flag and hands the whole back. The sidebar is
    // already showing, so the row must react to the change without being rebuilt.
    AppSettings off = settings.settings();
    off.general.showWorkspaceSwitcher = false;
    settings.setSettings(off);
    EXPECT_FALSE(row->isVisible());
    EXPECT_FALSE(sidebar.workspaceSwitcher()->isVisible());
    AppSettings on = settings.settings();
    on.general.showWorkspaceSwitcher = true;
    settings.setSettings(on);
    EXPECT_TRUE(row->isVisible());
    // The settings object dies with this test while the model belongs to the fixture, so the
    // pointer is cleared first.
    vm.setSettingsManagerForTesting(nullptr);
}

// A switch of workspace while a connection of the old one waits for its bucket list: whatever the
// old connection's server answers afterwards never reaches the new workspace.
enum class Waiting { connect, connectFails, loadAll, loadAllFails };

// Runs the same test for each way of waiting. The server and its bucket are shared by the suite,
// while each case gets a proxy of its own, so held requests do not carry over. Connection A goes
// through the proxy and W straight to the server.
class WorkspaceSwitchDuringConnectTest : public ConnectionFixture,
                                         public ::testing::WithParamInterface<Waiting> {
protected:
    static void SetUpTestSuite() {
        // This function hides the base class's one of the same name, so the base has to be called
        // by hand, before the server starts.
        ConnectionFixture::SetUpTestSuite();
        server_ = S3TestServer::start();
        bucket_ = makeBucket(*server_, "wsw");
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        ConnectionFixture::SetUp();
        proxy_ = std::make_unique<HoldingProxy>(server_->endpoint());
    }
    void TearDown() override {
        // Lets go of held requests first, so the teardown that follows does not meet a connection
        // still waiting on the proxy. The proxy itself goes last.
        proxy_->releaseAll();
        ConnectionFixture::TearDown();
        proxy_.reset();
    }
    static inline std::unique_ptr<S3TestServer> server_;
    std::unique_ptr<HoldingProxy> proxy_;
    static inline std::string bucket_;
};

TEST_P(WorkspaceSwitchDuringConnectTest, TheOldConnectionsBucketsNeverShowInTheNewWorkspace) {
    const Workspace home = workspaceNamed("Home");
    const Workspace work = workspaceNamed("Work");
    nlohmann::json array = nlohmann::json::array({toJson(home), toJson(work)});
    defaults->setData(QStringLiteral("Workspaces"), QByteArray::fromStdString(array.dump()));
    defaults->setText(QStringLiteral("CurrentWorkspaceID"), QString::fromStdString(home.id.toString()));
    S3Credentials held = credentialsFor(*server_);
    // Only A's endpoint points at the proxy, so W can load its list while A is still held.
    held.endpoint = proxy_->endpoint();
    const DataSource a = dataSource("A", held);
    const DataSource w = dataSource("W", credentialsFor(*server_));
    DataSourcePersistence(*defaults, *store).save({a}, listKey(home));
    DataSourcePersistence(*defaults, *store).save({w}, listKey(work));
    S3ViewModel& vm = makeModel();
    SidebarController sidebar(vm);

    const Waiting waits = GetParam();
    // Two of the cases wait in opening a single connection, the other two in loading the lists of
    // all connections.
    const bool connecting = waits == Waiting::connect || waits == Waiting::connectFails;
    const bool fails = waits == Waiting::connectFails || waits == Waiting::loadAllFails;
    // A failing server drops every retry too.
    const int hold = proxy_->hold(HoldingProxy::listBuckets(), fails ? HoldingProxy::unlimited : 1);
    // The task is kept and not awaited, which lets the test act while the old work is suspended.
    QCoro::Task<> waiting = connecting ? vm.switchDataSource(a, std::nullopt) : vm.loadAllBucketLists();
    // Waits until the request has reached the proxy. Switching earlier could test a load that had
    // not yet begun.
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy_->heldCount(hold) == 1; }, 20000));

    vm.switchWorkspace(work);
    if (fails)
        proxy_->fail(hold); // the old server's connections drop unanswered
    else
        proxy_->release(hold);
    // Needs both the old task finished and W's list in the cache. Checking sooner could find A
    // missing merely because its answer had not been handled.
    ASSERT_TRUE(
        runEventLoopUntil([&] { return waiting.isReady() && vm.bucketCache().contains(w.id); }, 20000));
    // Gives work queued by the old answer a chance to run, so a late change by A would still be
    // caught.
    runEventLoop(100);

    EXPECT_EQ(vm.currentWorkspace()->id, work.id);
    EXPECT_EQ(namesOf(vm.dataSources()), std::vector<std::string>{"W"});
    EXPECT_FALSE(vm.bucketCache().contains(a.id)) << "A's list was applied after the switch";
    // Having no current connection is allowed here, but if there is one it must be W and not A.
    if (const auto& current = vm.currentDataSource()) {
        EXPECT_EQ(current->id, w.id);
    }
    // The sidebar is asked as well as the model: it must have no list for A but one for W, which
    // shows the new workspace loaded normally.
    EXPECT_FALSE(sidebar.bucketList(a).has_value());
    ASSERT_TRUE(sidebar.bucketList(w).has_value());
    // In the failing cases A's dropped requests must stay silent too, both as a general message
    // and as a load error kept under its id.
    EXPECT_EQ(vm.errorMessage(), std::nullopt) << "nothing of the old connection is reported";
    EXPECT_FALSE(vm.connectionStatus().loadErrorMessages().contains(a.id));
}

// The function at the end names each case after its way of waiting, so a failure says which one
// broke. GoogleTest needs these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Waits, WorkspaceSwitchDuringConnectTest,
                         ::testing::Values(Waiting::connect, Waiting::connectFails, Waiting::loadAll,
                                           Waiting::loadAllFails),
                         [](const auto& info) {
                             switch (info.param) {
                             case Waiting::connect:
                                 return "connect";
                             case Waiting::connectFails:
                                 return "connectFails";
                             case Waiting::loadAll:
                                 return "loadAll";
                             case Waiting::loadAllFails:
                                 return "loadAllFails";
                             }
                             // None of the four values gets here; the line gives the function a
                             // result on every path.
                             return "";
                         });

} // namespace
} // namespace ferrowyn::test::connections
