// Start-up as a person meets it: saved connections whose secrets are in the keyring (a private
// gnome-keyring on its own D-Bus session), one with its bucket list cached. The first painted frame shows
// the cached buckets, and the other list as loading, while the keyring has not answered yet; a bucket
// clicked meanwhile opens once it has, with the connection's own secrets, and so does the edit sheet.

#include "app/browser/S3ViewModel.h"
#include "app/cache/CacheDataManager.h"
#include "app/connections/views/ConnectDialog.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/model/DataSourcePersistence.h"
#include "app/model/DataSourceSecretStore.h"
#include "app/services/UserDefaults.h"
#include "app/widgets/ShellIcons.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "services/GuiTestApplication.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

// What the sidebar held when its first frame was painted.
struct FirstFrame {
    bool painted = false;
    QStringList rows;         // identifiers of bucket rows, and the texts of message rows
    bool secretsPending = false; // the keyring read had not come back yet
    bool secretsInMemory = false;
};

// Records the sidebar's rows at its first paint.
class FirstPaintProbe : public QObject {
public:
    FirstPaintProbe(QWidget* viewport, QTreeView* tree, S3ViewModel& browser)
        : QObject(viewport), tree_(tree), browser_(browser) {
        viewport->installEventFilter(this);
    }
    FirstFrame frame;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !frame.painted) {
            frame.painted = true;
            frame.rows = rowsOf(*tree_->model(), {});
            frame.secretsPending = browser_.areStoredSecretsPending();
            for (const DataSource& dataSource : browser_.dataSources())
                frame.secretsInMemory = frame.secretsInMemory || !dataSource.credentials.accessKeyId.empty();
        }
        return false;
    }

private:
    static QStringList rowsOf(const QAbstractItemModel& model, const QModelIndex& parent) {
        QStringList rows;
        for (int row = 0; row < model.rowCount(parent); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            if (parent.isValid()) {
                const QString identifier = model.data(index, SidebarModel::IdentifierRole).toString();
                rows << (identifier.isEmpty() ? model.data(index, Qt::DisplayRole).toString() : identifier);
            }
            rows << rowsOf(model, index);
        }
        return rows;
    }
    QTreeView* tree_;
    S3ViewModel& browser_;
};

// With FERROWYN_WALK_SCREENSHOTS set to a folder, the window as it stands is saved there.
void savePicture(QWidget* window, const char* name) {
    const QString folder = qEnvironmentVariable("FERROWYN_WALK_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString file = QStringLiteral("%1/startup-%2.png").arg(folder, QLatin1String(name));
    EXPECT_TRUE(window->grab().save(file)) << file.toStdString();
}

// The walk's fixture with a server that checks signatures, so a listing sent before the keyring's
// secrets arrived would fail; the keyring is let go again whatever the walk left it in.
class StartupWalkTest : public ConnectedBucketWalkTest {
protected:
    static void SetUpTestSuite() {
        server_ = S3TestServer::start(S3TestServer::Mode::signatureChecked);
        KeyringSession::ensureStarted();
    }
    static void TearDownTestSuite() {
        KeyringSession::releaseAnswers();
        ConnectedBucketWalkTest::TearDownTestSuite();
    }
    void TearDown() override {
        KeyringSession::releaseAnswers();
        ConnectedBucketWalkTest::TearDown();
    }

    // Saved connections to the server, their secrets in the keyring and, where given, their bucket
    // lists in the cache, as an earlier run of the application leaves them.
    std::vector<core::Uuid> seedSavedConnections(
        const std::vector<std::pair<std::string, std::vector<std::string>>>& connections) {
        std::vector<DataSource> list;
        for (const auto& [name, cachedBuckets] : connections) {
            DataSource connection;
            connection.id = core::Uuid::random();
            connection.name = name;
            connection.providerName = "Other";
            connection.credentials.endpoint = server_->endpoint();
            connection.credentials.region = server_->region();
            connection.credentials.accessKeyId = server_->accessKeyId();
            connection.credentials.secretAccessKey = server_->secretAccessKey();
            list.push_back(connection);
            if (cachedBuckets.empty())
                continue;
            std::vector<S3BucketSummary> buckets;
            for (const std::string& bucket : cachedBuckets)
                buckets.push_back(S3BucketSummary{bucket});
            CacheDataManager::shared()
                .saveBuckets(buckets, connection.id, CacheDataManager::bucketListExpiryInterval)
                .waitForFinished();
        }
        DataSourcePersistence(UserDefaults::standard(), DataSourceSecretStore::shared())
            .save(list, DataSourcePersistence::storageKey(std::nullopt));
        std::vector<core::Uuid> ids;
        for (const DataSource& connection : list)
            ids.push_back(connection.id);
        return ids;
    }

    QTreeView* sidebarTree() { return child<SidebarView>(run.window, "sidebar")->treeView(); }

    // The sidebar's row identifiers of the buckets the server holds now.
    static QStringList serverBucketRows() {
        const auto [listed, names] =
            server_->aws({"s3api", "list-buckets", "--query", "Buckets[].Name", "--output", "text"});
        EXPECT_EQ(listed, 0) << names;
        QStringList rows;
        for (const QString& name :
             QString::fromStdString(names).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            rows << QStringLiteral("bucketRow_") + name;
        return rows;
    }

};

TEST_F(StartupWalkTest, FirstFrameShowsCachedBucketsWhileTheKeyringIsSlowAndAClickWaitsForTheSecrets) {
    const std::string bucket = S3TestServer::uniqueBucketName("startup");
    addBucket(bucket);
    const QString body = QString::fromStdString(TempHome::current()->path()) + QStringLiteral("/report.txt");
    {
        QFile file(body);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("quarterly figures\n");
    }
    ASSERT_EQ(server_->aws({"s3", "cp", "--only-show-errors", body.toStdString(), "s3://" + bucket + "/report.txt"})
                  .first,
              0);
    const QStringList heldBefore = serverBucketRows();
    // The second connection's list was never cached: it is loaded from the server once the keyring answers.
    const core::Uuid id =
        seedSavedConnections({{"Local server", {"archive-2019", bucket}}, {"Second server", {}}}).front();

    // The keyring answers nothing until released: start-up must not wait for it.
    KeyringSession::holdAnswers();
    run.start();
    S3ViewModel& browser = run.session->browser();
    QTreeView* tree = sidebarTree();
    ASSERT_NE(tree, nullptr);
    auto* probe = new FirstPaintProbe(tree->viewport(), tree, browser);
    ASSERT_TRUE(runEventLoopUntil([&] { return probe->frame.painted; }, 5000))
        << "the window did not paint while the keyring held its answer";

    const FirstFrame first = probe->frame;
    savePicture(run.window, "first-frame");
    EXPECT_TRUE(first.secretsPending);
    EXPECT_FALSE(first.secretsInMemory);
    EXPECT_EQ(first.rows, (QStringList{QStringLiteral("bucketRow_archive-2019"),
                                       QStringLiteral("bucketRow_") + QString::fromStdString(bucket),
                                       QStringLiteral("Loading buckets")}));

    // The person asks to edit the connection before the keyring has answered: the sheet waits for its
    // keys rather than showing it without them.
    const auto editSheet = [&]() -> ConnectDialog* { return visibleChild<ConnectDialog>(run.window); };
    chooseFromContextMenu(tree,
                          findRow(*tree->model(), SidebarModel::IdentifierRole,
                                  QStringLiteral("connectionRow_Local server")),
                          child<SidebarView>(run.window, "sidebar"), QStringList{QStringLiteral("Edit")});
    EXPECT_EQ(editSheet(), nullptr);

    // The person opens the bucket before the keyring has answered: the cached list stays, nothing fails.
    const auto bucketRow = [&] {
        return findRow(*tree->model(), SidebarModel::IdentifierRole,
                       QStringLiteral("bucketRow_") + QString::fromStdString(bucket));
    };
    ASSERT_TRUE(bucketRow().isValid());
    tree->scrollTo(bucketRow());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(bucketRow()).center());
    runEventLoop(300);
    EXPECT_TRUE(browser.areStoredSecretsPending());
    EXPECT_FALSE(browser.errorMessage().has_value());
    EXPECT_FALSE(browser.connectionStatus().loadErrorMessages().contains(id));
    EXPECT_TRUE(bucketRow().isValid());

    // Once the keyring answers, the secrets are joined in and the bucket opens with them (the server
    // checks every signature).
    KeyringSession::releaseAnswers();
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.areStoredSecretsPending(); }, 20000));
    ASSERT_TRUE(runEventLoopUntil([&] { return editSheet() != nullptr; }));
    EXPECT_EQ(child<QLineEdit>(editSheet(), "accessKeyField")->text(), QString::fromStdString(server_->accessKeyId()));
    editSheet()->reject();
    ASSERT_EQ(browser.dataSources().size(), 2u);
    for (const DataSource& connection : browser.dataSources()) {
        EXPECT_EQ(connection.credentials.accessKeyId, server_->accessKeyId()) << connection.name;
        EXPECT_EQ(connection.credentials.secretAccessKey, server_->secretAccessKey()) << connection.name;
    }
    auto* table = run.window->findChild<FileTableView*>();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(runEventLoopUntil(
        [&] { return findRow(*table->model(), FileTableModel::KeyRole, QStringLiteral("report.txt")).isValid(); },
        20000));
    EXPECT_FALSE(browser.errorMessage().has_value());
    ASSERT_TRUE(browser.selectedBucket().has_value());
    EXPECT_EQ(browser.selectedBucket()->name, bucket);

    // The list that was not cached comes from the server, under its own connection.
    const auto secondConnectionRows = [&] {
        QStringList rows;
        const QModelIndex section =
            findRow(*tree->model(), SidebarModel::IdentifierRole, QStringLiteral("connectionRow_Second server"));
        for (int row = 0; section.isValid() && row < tree->model()->rowCount(section); ++row)
            rows << tree->model()->index(row, 0, section).data(SidebarModel::IdentifierRole).toString();
        return rows;
    };
    // The server's buckets, not the first connection's cached list. Another server may hold more than
    // this walk's own, and other tests may add and remove theirs meanwhile: every bucket the server held
    // both before the start and after the list came is listed, and the cached name it never held is not.
    const QString walkRow = QStringLiteral("bucketRow_") + QString::fromStdString(bucket);
    ASSERT_TRUE(heldBefore.contains(walkRow));
    ASSERT_FALSE(heldBefore.contains(QStringLiteral("bucketRow_archive-2019")));
    ASSERT_TRUE(runEventLoopUntil([&] { return secondConnectionRows().contains(walkRow); }, 20000))
        << secondConnectionRows().join(", ").toStdString();
    const QStringList heldAfter = serverBucketRows();
    const QStringList secondRows = secondConnectionRows();
    for (const QString& row : heldBefore) {
        if (heldAfter.contains(row)) {
            EXPECT_TRUE(secondRows.contains(row)) << row.toStdString();
        }
    }
    EXPECT_FALSE(secondRows.contains(QStringLiteral("bucketRow_archive-2019")));
    if (server_->isLocal()) { // the walk's own server: exactly its buckets
        QStringList sortedRows = secondRows;
        QStringList sortedHeld = heldAfter;
        sortedRows.sort();
        sortedHeld.sort();
        EXPECT_EQ(sortedRows, sortedHeld);
    }
    savePicture(run.window, "secrets-read");
}

} // namespace
