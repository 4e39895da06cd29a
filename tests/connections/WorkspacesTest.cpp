// Workspaces: loading, switching, adding and removing, each with its own connection list and secrets.
#include "ConnectionManagementTestSupport.h"
#include "WorkspaceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>

using namespace ferrowyn;
using namespace ferrowyn::test;
using namespace ferrowyn::test::connections;

namespace {

class WorkspacesTest : public ConnectionFixture {
protected:
    void storeWorkspaces(const std::vector<Workspace>& list) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& w : list)
            array.push_back(toJson(w));
        const std::string text = array.dump();
        defaults->setData(QStringLiteral("Workspaces"), QByteArray::fromStdString(text));
    }
    QString listKey(const Workspace& w) {
        return QStringLiteral("SavedDataSources_") + QString::fromStdString(w.id.toString());
    }
};

TEST_F(WorkspacesTest, AnUnknownCurrentIdFallsBackToTheFirstAndPinnedConnectionsLoadFirst) {
    const Workspace home = workspaceNamed("Home");
    const Workspace work = workspaceNamed("Work");
    storeWorkspaces({home, work});
    defaults->setText(QStringLiteral("CurrentWorkspaceID"),
                      QString::fromStdString(core::Uuid::random().toString()));
    const DataSource a = dataSource("A", keysNamed("A"));
    const DataSource b = dataSource("B", keysNamed("B"), true);
    const DataSource c = dataSource("C", keysNamed("C"));
    DataSourcePersistence(*defaults, *store).save({a, b, c}, listKey(home));

    S3ViewModel& vm = makeModel();

    EXPECT_EQ(vm.currentWorkspace()->id, home.id);
    EXPECT_EQ(namesOf(vm.dataSources()), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_TRUE(vm.dataSources().back().credentials == c.credentials);
}

TEST_F(WorkspacesTest, SwitchingLoadsTheOtherListAndSwitchingToTheCurrentOneDoesNothing) {
    const Workspace home = workspaceNamed("Home");
    const Workspace work = workspaceNamed("Work");
    storeWorkspaces({home, work});
    DataSourcePersistence(*defaults, *store).save({dataSource("H", keysNamed("H"))}, listKey(home));
    DataSourcePersistence(*defaults, *store).save({dataSource("W", keysNamed("W"))}, listKey(work));
    S3ViewModel& vm = makeModel();
    vm.bucketCacheForTesting()[vm.dataSources().front().id] = {};

    vm.switchWorkspace(home);
    EXPECT_EQ(event("workspace.switch"), nullptr);

    vm.switchWorkspace(work);
    EXPECT_EQ(vm.currentWorkspace()->id, work.id);
    EXPECT_EQ(defaults->text(QStringLiteral("CurrentWorkspaceID")),
              QString::fromStdString(work.id.toString()));
    EXPECT_EQ(namesOf(vm.dataSources()), std::vector<std::string>{"W"});
    EXPECT_TRUE(vm.dataSources().front().credentials == keysNamed("W"));
    EXPECT_TRUE(vm.bucketCache().empty());
    EXPECT_FALSE(vm.currentDataSource());
    EXPECT_NE(event("workspace.switch"), nullptr);
}

TEST_F(WorkspacesTest, AnAddedWorkspaceIsStoredButNotCurrentAndTheLastOneCannotBeRemoved) {
    S3ViewModel& vm = makeModel();
    ASSERT_EQ(vm.workspaces().size(), 1u);
    const core::Uuid first = vm.workspaces().front().id;

    vm.removeWorkspace(first);
    EXPECT_EQ(vm.workspaces().size(), 1u) << "the last workspace stays";

    vm.addWorkspace("Work", "briefcase", std::string("blue"));
    ASSERT_EQ(vm.workspaces().size(), 2u);
    EXPECT_EQ(vm.currentWorkspace()->id, first);
    const auto stored = nlohmann::json::parse(defaults->data(QStringLiteral("Workspaces"))->toStdString());
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["name"], "Work");

    Workspace renamed = vm.workspaces().back();
    renamed.name = "Office";
    vm.updateWorkspace(renamed);
    EXPECT_EQ(vm.workspaces().back().name, "Office");
}

TEST_F(WorkspacesTest, RemovingTheCurrentWorkspaceDropsItsKeysAndSecretsAndSwitches) {
    const Workspace home = workspaceNamed("Home");
    const Workspace work = workspaceNamed("Work");
    storeWorkspaces({home, work});
    const DataSource h = dataSource("H", keysNamed("H"));
    DataSourcePersistence(*defaults, *store).save({h}, listKey(home));
    DataSourcePersistence(*defaults, *store).save({dataSource("W", keysNamed("W"))}, listKey(work));
    defaults->setText(QStringLiteral("LastOpenedBucket_") + QString::fromStdString(home.id.toString()), "b");
    S3ViewModel& vm = makeModel();

    vm.removeWorkspace(home.id);

    EXPECT_EQ(vm.workspaces().size(), 1u);
    EXPECT_EQ(vm.currentWorkspace()->id, work.id);
    EXPECT_FALSE(defaults->contains(listKey(home)));
    EXPECT_FALSE(
        defaults->contains(QStringLiteral("LastOpenedBucket_") + QString::fromStdString(home.id.toString())));
    EXPECT_FALSE(store->loadSecrets(h.id));
    EXPECT_EQ(namesOf(vm.dataSources()), std::vector<std::string>{"W"});
}

TEST_F(WorkspacesTest, AWorkspaceWhoseListCannotBeReadIsNotRemoved) {
    const Workspace home = workspaceNamed("Home");
    const Workspace broken = workspaceNamed("Broken");
    storeWorkspaces({home, broken});
    defaults->setText(listKey(broken), QStringLiteral("{not a list"));
    S3ViewModel& vm = makeModel();

    vm.removeWorkspace(broken.id);

    EXPECT_EQ(vm.workspaces().size(), 2u);
    EXPECT_EQ(vm.errorMessage(),
              std::string("The workspace connections could not be read. Nothing was removed."));
    EXPECT_TRUE(defaults->contains(listKey(broken)));
    EXPECT_NE(event("workspace.remove_failed"), nullptr);
}

TEST_F(WorkspacesTest, SecretsThatCannotBeReadKeepTheirConnectionsAndAreReportedOnce) {
    const Workspace home = workspaceNamed("Home");
    storeWorkspaces({home});
    DataSourcePersistence(*defaults, *store)
        .save({dataSource("A", keysNamed("A")), dataSource("B", keysNamed("B"))}, listKey(home));
    keychain->refusedReads.insert(DataSourceSecretStore::defaultRegistryKey);

    S3ViewModel& vm = makeModel();

    EXPECT_EQ(namesOf(vm.dataSources()), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(vm.dataSources().front().credentials.secretAccessKey.empty());
    EXPECT_EQ(vm.errorMessage(),
              std::string("Some connection credentials could not be read from the keyring. Try again."));
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(),
                      [](const RecordedEvent& e) { return e.name == "connection.credentials.load_failed"; }),
        1);
}

// A workspace list that cannot be read is kept under a backup key, the user is told, and every stored
// connection list comes back as a workspace of its own id, so no connection is out of reach.
TEST_F(WorkspacesTest, ACorruptWorkspaceListKeepsEveryConnectionReachable) {
    const Workspace home = workspaceNamed("Home");
    const Workspace work = workspaceNamed("Work");
    DataSourcePersistence(*defaults, *store).save({dataSource("H", keysNamed("H"))}, listKey(home));
    DataSourcePersistence(*defaults, *store).save({dataSource("W", keysNamed("W"))}, listKey(work));
    const QByteArray damaged = QByteArrayLiteral("[{\"id\": \"not a workspace\"");
    defaults->setData(QStringLiteral("Workspaces"), damaged);
    defaults->setText(QStringLiteral("CurrentWorkspaceID"), QString::fromStdString(work.id.toString()));

    S3ViewModel& vm = makeModel();
    // Said at load; switching workspaces below clears the message.
    const std::optional<std::string> reported = vm.errorMessage();

    std::set<core::Uuid> ids;
    for (const Workspace& w : vm.workspaces())
        ids.insert(w.id);
    EXPECT_EQ(ids, (std::set<core::Uuid>{home.id, work.id}));
    EXPECT_EQ(vm.currentWorkspace()->id, work.id);
    EXPECT_EQ(namesOf(vm.dataSources()), std::vector<std::string>{"W"});
    vm.switchWorkspace(*std::find_if(vm.workspaces().begin(), vm.workspaces().end(),
                                     [&](const Workspace& w) { return w.id == home.id; }));
    EXPECT_EQ(namesOf(vm.dataSources()), std::vector<std::string>{"H"});
    EXPECT_TRUE(vm.dataSources().front().credentials == keysNamed("H"));

    // The damaged list is kept, as it was, under its backup key; the new list replaces it.
    std::vector<QString> kept;
    for (const QString& key : defaults->allKeys())
        if (key.startsWith(QStringLiteral("Unreadable.Workspaces.")))
            kept.push_back(key);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(defaults->data(kept.front()), damaged);
    EXPECT_EQ(nlohmann::json::parse(defaults->data(QStringLiteral("Workspaces"))->toStdString()).size(), 2u);
    EXPECT_EQ(reported, std::string("The saved workspace list could not be read. It was kept, and "
                                                 "the workspaces of your saved connections were restored."));
    EXPECT_NE(event("workspace.load_failed"), nullptr);
}

// A settings file whose own quoting is broken is read only up to the damage; before anything is
// written back, the whole file is copied aside.
TEST_F(WorkspacesTest, ASettingsFileReadOnlyInPartIsCopiedBeforeItIsRewritten) {
    const Workspace home = workspaceNamed("Home");
    storeWorkspaces({home});
    DataSourcePersistence(*defaults, *store).save({dataSource("H", keysNamed("H"))}, listKey(home));
    defaults->sync();
    defaults.reset();
    QFile file(settingsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    // A value whose quote never closes, placed before the other entries.
    text.replace("[General]\n", "[General]\nAAA=\"broken\n");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();

    defaults = std::make_unique<UserDefaults>(settingsPath);
    makeModel();
    defaults->sync();

    const QFileInfo info(settingsPath);
    const QStringList copies =
        info.dir().entryList({info.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    QFile copy(info.dir().filePath(copies.front()));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), text);
}

} // namespace
