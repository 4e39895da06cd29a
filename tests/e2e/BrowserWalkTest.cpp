// A person's walk through the real main window: QTest events on the widgets they would use, against
// the local S3 server with signature checking, in a private keyring and a temporary home. Setting
// FERROWYN_WALK_SCREENSHOTS to a folder records the walk there as numbered pictures.

#include "app/diagnostics/ConnectionLogManager.h"
#include "app/diagnostics/views/ConnectionLogView.h"
#include "app/filelist/DeleteConfirmationSheet.h"
#include "app/filelist/FileListView.h"
#include "app/browser/FileTreeNodeDisplay.h"
#include "app/filelist/RenameSheet.h"
#include "app/model/DataSourceSecretStore.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/UserDefaults.h"
#include "app/sidebar/SidebarController.h"
#include "app/storage/S3BackgroundActor.h"
#include "app/storage/S3Service.h"
#include "e2e/ConnectedBucketWalkTest.h"
#include "support/KeyFiller.h"
#include "support/S3TestCredentials.h"

#include <QDirIterator>
#include <QLabel>
#include <QToolButton>

#include <algorithm>
#include <set>

using namespace ferrowyn;
using namespace ferrowyn::test;

namespace {

template <typename T> T* visibleDialog(QObject* parent, const char* name = nullptr) {
    for (T* dialog : parent->findChildren<T*>())
        if (dialog->isVisible() && (!name || dialog->objectName() == QLatin1String(name)))
            return dialog;
    return nullptr;
}

QStringList labelTexts(QWidget* root) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root))
            texts << label->text();
    return texts;
}

class BrowserWalkTest : public ConnectedBucketWalkTest {
protected:
    static void SetUpTestSuite() {
        ConnectedBucketWalkTest::SetUpTestSuite();
        checkedServer_ = S3TestServer::start(S3TestServer::Mode::signatureChecked);
    }
    static void TearDownTestSuite() {
        checkedServer_.reset();
        ConnectedBucketWalkTest::TearDownTestSuite();
    }

    void SetUp() override {
        ConnectedBucketWalkTest::SetUp();
        ASSERT_TRUE(checkedServer_->checksSignatures());
    }

    // The walk's server. moto checks signatures only in its IAM mode, which refuses correct signatures
    // of query values holding "/" (every folder's listing); the wrong secret goes to that mode.
    S3TestServer& server() { return *server_; }
    S3TestServer& checkedServer() { return *checkedServer_; }

    bool sidebarShowsBuckets(const QString& connection, const std::set<std::string>& buckets) {
        if (!sidebarRow(QStringLiteral("connectionRow_") + connection).isValid())
            return false;
        for (const auto& bucket : buckets)
            if (!bucketRow(bucket).isValid())
                return false;
        return true;
    }

    // The row of a bucket listed under the named connection.
    QModelIndex bucketRowUnder(const QString& connection, const std::string& bucket) {
        const QModelIndex header = sidebarRow(QStringLiteral("connectionRow_") + connection);
        return header.isValid()
                   ? findRow(*sidebar()->treeView()->model(), SidebarModel::IdentifierRole,
                             QStringLiteral("bucketRow_") + QString::fromStdString(bucket), header)
                   : QModelIndex();
    }
    // Opens a bucket by a click on its row; a bucket of more than a page asks to be loaded whole first.
    void openBucket(const QModelIndex& row, const std::string& firstKey) {
        click(sidebar()->treeView(), row);
        QMessageBox* largeBucket = nullptr;
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                largeBucket = run.window->currentAlert();
                return largeBucket != nullptr || tableRow(firstKey).isValid();
            },
            30000));
        if (largeBucket)
            for (QAbstractButton* button : largeBucket->buttons())
                if (largeBucket->buttonRole(button) == QMessageBox::AcceptRole) {
                    QTest::mouseClick(button, Qt::LeftButton);
                    break;
                }
        ASSERT_TRUE(runEventLoopUntil([&] { return tableRow(firstKey).isValid(); }, 60000));
        ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().isLoadingObjects(); }, 30000));
        // The indexing sheet of a large bucket closes by itself when the bucket is indexed.
        ASSERT_TRUE(runEventLoopUntil([] { return QApplication::activeModalWidget() == nullptr; }, 60000));
    }
    std::optional<std::string> currentTableKey() {
        const QModelIndex current = table()->currentIndex();
        if (!current.isValid())
            return std::nullopt;
        return current.data(FileTableModel::KeyRole).toString().toStdString();
    }
    // The current row is also the one selected row, in the table and in the view model.
    bool currentIsSelected(const std::string& key) {
        return currentTableKey() == key && run.session->browser().selectedObjectIds() == std::set{key};
    }
    QString inspectorRow(const char* label) {
        auto* inspector = run.window->findChild<FileInspectorView*>();
        if (!inspector)
            return {};
        for (const auto& [name, value] : inspector->rows())
            if (name == QLatin1String(label))
                return value;
        return {};
    }

    static constexpr int bulkCount = 1500;
    static inline std::unique_ptr<S3TestServer> checkedServer_;
};


TEST_F(BrowserWalkTest, APersonsWalkThroughTheWindow) {
    // The local walk server takes any secret: one that no settings file could hold by chance. Another
    // server checks signatures and needs its own.
    const std::string walkSecret =
        server().checksSignatures() ? server().secretAccessKey() : "walk-" + core::Uuid::random().toString();
    const std::string existingBucket = S3TestServer::uniqueBucketName("walk-existing");
    addBucket(existingBucket);
    // 1,500 objects under "bulk/", for the deletion.
    const QString bulkFolder = QString::fromStdString(TempHome::current()->path()) + QStringLiteral("/bulk");
    ASSERT_TRUE(QDir().mkpath(bulkFolder));
    for (int i = 0; i < bulkCount; ++i) {
        QFile file(bulkFolder + QStringLiteral("/item-%1.txt").arg(i, 4, 10, QChar('0')));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    ASSERT_EQ(server()
                  .aws({"s3", "cp", "--recursive", "--only-show-errors", bulkFolder.toStdString(),
                        "s3://" + existingBucket + "/bulk/"})
                  .first,
              0);

    // The connection reaches the server through a proxy, which plays the server gone at the end.
    HoldingProxy serverProxy(server().endpoint());

    // 1. No connections: the window asks for one.
    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    EXPECT_EQ(run.window->detailPageName(), QStringLiteral("empty"));
    EXPECT_EQ(child<QLabel>(run.window, "emptyStateTitle")->text(), QStringLiteral("Connect to S3"));
    auto* addButton = child<QPushButton>(run.window, "addConnectionButton");
    ASSERT_NE(addButton, nullptr);
    EXPECT_TRUE(addButton->isVisible());
    picture("no-connections");

    // 2. Add a connection: fill it in, Test it, Save it.
    ConnectDialog* dialog = openConnectionSheet();
    ASSERT_NE(dialog, nullptr);
    fillConnection(*dialog, QStringLiteral("Local server"), serverProxy.endpoint(), walkSecret);
    picture("add-connection-filled");
    QTest::mouseClick(child<QPushButton>(dialog, "testButton"), Qt::LeftButton);
    auto* result = child<QLabel>(dialog, "testResult");
    ASSERT_TRUE(runEventLoopUntil([&] { return result->isVisible() && !result->text().isEmpty(); }, 20000));
    EXPECT_TRUE(result->text().startsWith(QStringLiteral("Connection successful")))
        << result->text().toStdString();
    picture("add-connection-tested");
    QPointer<ConnectDialog> saving(dialog);
    QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !saving || !saving->isVisible(); }, 20000));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return sidebarShowsBuckets(QStringLiteral("Local server"), {existingBucket}); }, 20000));
    EXPECT_EQ(child<QLabel>(run.window, "emptyStateTitle")->text(), QStringLiteral("Select a bucket"));
    picture("connection-added");

    // Its secret is in the keyring, nowhere in the settings files.
    const auto& dataSources = run.session->browser().dataSources();
    ASSERT_EQ(dataSources.size(), 1u);
    const auto secrets = DataSourceSecretStore::shared().loadSecrets(dataSources[0].id);
    ASSERT_TRUE(secrets.has_value());
    EXPECT_EQ(secrets->secretAccessKey, walkSecret);
    run.session->browser().flushPersistence();
    UserDefaults::standard().sync();
    const QString settingsFile = UserDefaults::standard().fileName();
    ASSERT_TRUE(QFile::exists(settingsFile));
    for (QDirIterator files(QString::fromStdString(TempHome::current()->configHome()), QDir::Files,
                            QDirIterator::Subdirectories);
         files.hasNext();) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(QByteArray::fromStdString(walkSecret)))
            << file.fileName().toStdString();
    }

    // 3. Create a bucket from the sidebar, open it, create "photos" and a folder inside it.
    const std::string bucket = S3TestServer::uniqueBucketName("walk");
    chooseFromContextMenu(sidebar()->treeView(), sidebarRow(QStringLiteral("connectionRow_Local server")),
                          sidebar(), QStringList{QStringLiteral("Add bucket")});
    QDialog* createBucket = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        createBucket = visibleDialog<QDialog>(run.window, "createBucketSheet");
        return createBucket != nullptr;
    }));
    QTest::keyClicks(child<QLineEdit>(createBucket, "bucketNameField"), QString::fromStdString(bucket));
    picture("create-bucket");
    QTest::mouseClick(child<QPushButton>(createBucket, "createBucketConfirmButton"), Qt::LeftButton);
    const QString bucketRowId = QStringLiteral("bucketRow_") + QString::fromStdString(bucket);
    ASSERT_TRUE(runEventLoopUntil([&] { return sidebarRow(bucketRowId).isValid(); }, 20000));
    EXPECT_EQ(server().aws({"s3api", "head-bucket", "--bucket", bucket}).first, 0);

    QTreeView* buckets = sidebar()->treeView();
    // A server holding other buckets too may list this one below the visible rows.
    buckets->scrollTo(sidebarRow(bucketRowId));
    QTest::mouseClick(buckets->viewport(), Qt::LeftButton, {},
                      buckets->visualRect(sidebarRow(bucketRowId)).center());
    ASSERT_TRUE(
        runEventLoopUntil([&] { return run.window->detailPageName() == QLatin1String("files"); }, 20000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().isLoadingObjects(); }, 20000));
    picture("bucket-open-empty");

    auto createFolder = [&](const QString& name) {
        QDialog* sheet = nullptr;
        EXPECT_TRUE(runEventLoopUntil([&] {
            sheet = visibleDialog<QDialog>(run.window, "createFolderSheet");
            return sheet != nullptr;
        }));
        if (!sheet)
            return;
        QTest::keyClicks(child<QLineEdit>(sheet, "folderNameField"), name);
        picture("create-folder");
        QPointer<QDialog> open(sheet);
        QTest::mouseClick(child<QPushButton>(sheet, "createFolderConfirmButton"), Qt::LeftButton);
        EXPECT_TRUE(runEventLoopUntil([&] { return !open || !open->isVisible(); }, 20000));
    };
    QTest::mouseClick(child<QToolButton>(run.window, "createFolderMenuButton"), Qt::LeftButton);
    createFolder(QStringLiteral("photos"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("photos/").isValid(); }, 20000));
    chooseFromContextMenu(table(), tableRow("photos/"), table(),
                          QStringList{QStringLiteral("Create folder")});
    createFolder(QStringLiteral("2024"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("photos/2024/").isValid(); }, 20000));
    table()->expand(tableRow("photos/"));
    picture("folders-created");
    const auto [listed, keys] = server().aws(
        {"s3api", "list-objects-v2", "--bucket", bucket, "--query", "Contents[].Key", "--output", "text"});
    ASSERT_EQ(listed, 0);
    EXPECT_NE(keys.find("photos/2024/"), std::string::npos) << keys;

    // 4. Rename "photos" to "pictures": the server holds exactly the renamed keys.
    QPointer<RenameSheet> renaming = renameFromMenu("photos/", QStringLiteral("pictures"), "rename");
    ASSERT_TRUE(runEventLoopUntil([&] { return !renaming || !renaming->isVisible(); }, 30000));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return tableRow("pictures/").isValid() && !tableRow("photos/").isValid(); }, 20000));
    picture("renamed");
    const auto [renamedListed, renamedKeys] = server().aws(
        {"s3api", "list-objects-v2", "--bucket", bucket, "--query", "Contents[].Key", "--output", "json"});
    ASSERT_EQ(renamedListed, 0);
    QStringList stored;
    for (const QString& key :
         QString::fromStdString(renamedKeys)
             .split(QRegularExpression(QStringLiteral("[\\[\\],\\s\"]+")), Qt::SkipEmptyParts))
        stored << key;
    stored.sort();
    EXPECT_EQ(stored, (QStringList{QStringLiteral("pictures/"), QStringLiteral("pictures/2024/")}));

    // 5. Delete a folder of 1,500 objects: the sheet names the count, the server keeps none of them.
    const QModelIndex existingRow = sidebarRow(QStringLiteral("bucketRow_") + QString::fromStdString(existingBucket));
    buckets->scrollTo(existingRow);
    QTest::mouseClick(buckets->viewport(), Qt::LeftButton, {}, buckets->visualRect(existingRow).center());
    // More than a page of objects: the window offers to load the whole bucket, and the person accepts.
    QMessageBox* largeBucket = nullptr;
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            largeBucket = run.window->currentAlert();
            return largeBucket != nullptr || tableRow("bulk/").isValid();
        },
        30000));
    if (largeBucket) {
        picture("large-bucket");
        QAbstractButton* accept = nullptr;
        for (QAbstractButton* button : largeBucket->buttons())
            if (largeBucket->buttonRole(button) == QMessageBox::AcceptRole)
                accept = button;
        ASSERT_NE(accept, nullptr);
        QTest::mouseClick(accept, Qt::LeftButton);
    }
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("bulk/").isValid(); }, 60000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().isLoadingObjects(); }, 30000));
    chooseFromContextMenu(table(), tableRow("bulk/"), table(), QStringList{QStringLiteral("Delete folder")});
    DeleteConfirmationSheet* confirmDelete = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        confirmDelete = visibleDialog<DeleteConfirmationSheet>(run.window);
        return confirmDelete != nullptr;
    }));
    const QStringList deleteTexts = labelTexts(confirmDelete);
    EXPECT_TRUE(deleteTexts.contains(QStringLiteral("Delete folder")))
        << deleteTexts.join(" | ").toStdString();
    EXPECT_FALSE(deleteTexts.filter(QStringLiteral("Deleting \u201cbulk\u201d")).isEmpty())
        << deleteTexts.join(" | ").toStdString();
    // The count comes from the server when the window has not listed the folder's keys.
    EXPECT_TRUE(runEventLoopUntil(
        [&] { return confirmDelete->messageLabel()->text().contains(QStringLiteral("1500 files")); }, 60000))
        << confirmDelete->messageLabel()->text().toStdString();
    picture("delete-folder");
    QTest::mouseClick(child<QPushButton>(confirmDelete, "deleteConfirmButton"), Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return !tableRow("bulk/").isValid(); }, 120000));
    const auto [bulkListed, bulkKeys] = server().aws({"s3api", "list-objects-v2", "--bucket", existingBucket,
                                                      "--query", "Contents[].Key", "--output", "text"});
    ASSERT_EQ(bulkListed, 0);
    EXPECT_EQ(bulkKeys.find("bulk/"), std::string::npos) << bulkKeys;
    picture("folder-deleted");

    // 6. A second connection with a wrong secret: the form names the failure, the diagnostics window
    // lists the failed attempt with its diagnosis and fix.
    dialog = openConnectionSheet();
    ASSERT_NE(dialog, nullptr);
    fillConnection(*dialog, QStringLiteral("Wrong secret"), checkedServer().endpoint(),
                   "not-" + checkedServer().secretAccessKey(), &checkedServer());
    // The sheet says what the diagnostics window says, from the same diagnosis of the attempt: after
    // Test and after Connect alike.
    const QString diagnosis = QStringLiteral("Signature mismatch \u2014 Check the secret key, region, endpoint, and "
                                             "signing method. For Google Cloud Storage, use HMAC keys.");
    QTest::mouseClick(child<QPushButton>(dialog, "testButton"), Qt::LeftButton);
    auto* tested = child<QLabel>(dialog, "testResult");
    ASSERT_TRUE(runEventLoopUntil([&] { return tested->isVisible() && !tested->text().isEmpty(); }, 30000));
    EXPECT_EQ(tested->text(), diagnosis);
    QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
    auto* message = child<QLabel>(dialog, "messageLine");
    ASSERT_TRUE(runEventLoopUntil([&] { return message->isVisible() && !message->text().isEmpty(); }, 30000));
    EXPECT_EQ(message->text().indexOf(QString::fromStdString(checkedServer().secretAccessKey())), -1);
    EXPECT_EQ(message->text(), diagnosis);
    picture("wrong-secret");
    QTest::mouseClick(child<QPushButton>(dialog, "viewLogsButton"), Qt::LeftButton);
    ConnectionLogView* logs = nullptr;
    ASSERT_TRUE(runEventLoopUntil([&] {
        logs = visibleDialog<ConnectionLogView>(dialog);
        return logs != nullptr;
    }));
    const auto& attempts = run.session->connectionLog().attempts();
    ASSERT_FALSE(attempts.empty());
    EXPECT_EQ(attempts.front().connectionName, "Wrong secret");
    EXPECT_EQ(attempts.front().isSuccessful, false);
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return logs->findChild<QWidget*>("connectionLogsSuggestedFix") != nullptr; }));
    const QStringList shown = labelTexts(logs);
    // A wrong secret signs the request wrongly: the server answers SignatureDoesNotMatch.
    EXPECT_TRUE(shown.contains(QStringLiteral("Signature mismatch"))) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.filter(QStringLiteral("Check the secret key")).size() > 0)
        << shown.join(" | ").toStdString();
    // The server answered (with its refusal): the endpoint is reachable, only the credentials failed.
    for (const auto& [check, state] : {std::pair{"connectionLogsCheckCredentials", "failed"},
                                       std::pair{"connectionLogsCheckEndpoint", "passed"}}) {
        auto* row = logs->findChild<QWidget*>(QString::fromLatin1(check));
        ASSERT_NE(row, nullptr) << check;
        EXPECT_EQ(row->property("checkState").toString(), QString::fromLatin1(state)) << check;
    }
    picture("diagnostics");
    logs->close();
    dialog->reject();
    ASSERT_TRUE(runEventLoopUntil([&] { return !visibleDialog<ConnectDialog>(run.window); }));
    EXPECT_EQ(run.session->browser().dataSources().size(), 1u) << "a connection that failed is not saved";

    // 7. Quit, then start again with the server gone: connections and buckets come from the cache.
    auto* previewToggle = child<QToolButton>(run.window, "previewToggleButton");
    // The failed add left no connection current: the person opens their bucket again.
    buckets->scrollTo(sidebarRow(bucketRowId));
    QTest::mouseClick(buckets->viewport(), Qt::LeftButton, {},
                      buckets->visualRect(sidebarRow(bucketRowId)).center());
    ASSERT_TRUE(runEventLoopUntil([&] { return previewToggle->isEnabled(); }, 20000));
    const bool previewShown = previewToggle->isChecked();
    QTest::mouseClick(previewToggle, Qt::LeftButton);
    ASSERT_TRUE(runEventLoopUntil([&] { return previewToggle->isChecked() != previewShown; }));
    run.quit();
    serverProxy.setRefusing(true);

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            return sidebarShowsBuckets(QStringLiteral("Local server"), {existingBucket, bucket});
        },
        10000));
    EXPECT_FALSE(sidebarRow(QStringLiteral("connectionRow_Wrong secret")).isValid());
    EXPECT_EQ(run.session->browser().isPreviewPanelVisible(), !previewShown);
    picture("restarted-from-cache");
    // The server is gone: once the refresh fails, the connection shows its issue over the cached list.
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            return sidebarRow(QStringLiteral("connectionRow_Local server"))
                .data(SidebarModel::HasIssueRole)
                .toBool();
        },
        30000));
    EXPECT_TRUE(sidebarShowsBuckets(QStringLiteral("Local server"), {existingBucket, bucket}));
    picture("restarted-server-gone");
    run.quit();
}

// The person refreshes one connection, and while its server is slow to answer clicks another one: what
// the window then does reaches the second connection's server only.
TEST_F(BrowserWalkTest, ASwitchDuringASlowConnectLeavesEverythingOnTheSecondServer) {
    // The second server is a local one whatever server the run is set to: the two must be apart.
    const std::unique_ptr<S3TestServer> secondServer =
        S3TestServer::startLocal(S3TestServer::Mode::signatureChecked);
    HoldingProxy firstProxy(checkedServer().endpoint());
    HoldingProxy secondProxy(secondServer->endpoint());
    const std::string firstBucket = S3TestServer::uniqueBucketName("slow-first");
    const std::string secondBucket = S3TestServer::uniqueBucketName("slow-second");
    ASSERT_EQ(checkedServer().aws({"s3api", "create-bucket", "--bucket", firstBucket}).first, 0);
    ASSERT_EQ(secondServer->aws({"s3api", "create-bucket", "--bucket", secondBucket}).first, 0);
    const std::string uploaded = S3TestServer::uniqueBucketName("note") + ".txt";
    ASSERT_EQ(secondServer->aws({"s3api", "put-object", "--bucket", secondBucket, "--key", uploaded}).first,
              0);

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    addConnection(QStringLiteral("Second server"), secondProxy.endpoint(), secondBucket, secondServer.get());
    addConnection(QStringLiteral("First server"), firstProxy.endpoint(), firstBucket, &checkedServer());
    S3ViewModel& browser = run.session->browser();
    ASSERT_EQ(browser.currentDataSource()->name, "First server");

    // The first connection's list is fetched again and its server holds the answer back.
    const int held = firstProxy.hold(HoldingProxy::listBuckets());
    chooseFromContextMenu(sidebar()->treeView(), sidebarRow(QStringLiteral("connectionRow_First server")),
                          sidebar(), QStringList{QStringLiteral("Refresh")});
    ASSERT_TRUE(runEventLoopUntil([&] { return firstProxy.heldCount(held) == 1; }, 20000));
    QTreeView* tree = sidebar()->treeView();
    // Below all of the first server's buckets, which may be more than the visible rows.
    tree->scrollTo(sidebarRow(QStringLiteral("connectionRow_Second server")));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualRect(sidebarRow(QStringLiteral("connectionRow_Second server"))).center());
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return browser.currentDataSource()->name == "Second server" && browser.s3Service(); }, 20000));
    picture("switched-during-slow-connect");
    firstProxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return browser.connectionStatus().loadingIds().empty(); }, 20000));
    QCoreApplication::processEvents();
    const std::size_t firstRequests = firstProxy.requests().size();

    // The person opens the second connection's bucket.
    const QString bucketRow = QStringLiteral("bucketRow_") + QString::fromStdString(secondBucket);
    ASSERT_TRUE(runEventLoopUntil([&] { return sidebarRow(bucketRow).isValid(); }, 20000));
    tree->scrollTo(sidebarRow(bucketRow));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(sidebarRow(bucketRow)).center());
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow(uploaded).isValid(); }, 20000));
    picture("second-bucket-open");

    EXPECT_EQ(browser.currentDataSource()->name, "Second server");
    EXPECT_EQ(browser.s3Service()->credentials().endpoint, secondProxy.endpoint());
    ASSERT_NE(browser.backgroundActor()->currentService(), nullptr);
    EXPECT_EQ(browser.backgroundActor()->currentService()->credentials().endpoint, secondProxy.endpoint());
    EXPECT_GE(secondProxy.requestCount(HoldingProxy::listObjects(secondBucket)), 1u);
    EXPECT_EQ(firstProxy.requests().size(), firstRequests)
        << "nothing went to the first server after the switch";
    EXPECT_EQ(firstProxy.requestCount(HoldingProxy::listObjects(secondBucket)), 0u);
}

// A folder rename that ends while the person looks at another bucket: its last request is held at a
// proxy in front of the server while they open the other bucket; once it ends, the renamed bucket
// opened again shows the new folder, not the listing it had before the rename.
// A suite of its own, so that it starts in a home and keyring of its own.
class BrowserWalkRenameTest : public BrowserWalkTest {};

TEST_F(BrowserWalkRenameTest, AFolderRenameEndingWhileAnotherBucketIsOpen) {
    S3TestServer* own = &server();
    HoldingProxy proxy(own->endpoint());
    const std::string renamedBucket = S3TestServer::uniqueBucketName("walk-rename");
    const std::string otherBucket = S3TestServer::uniqueBucketName("walk-other");
    for (const auto& [bucket, keys] :
         {std::pair{renamedBucket, std::vector<std::string>{"docs/a.txt", "docs/b.txt"}},
          std::pair{otherBucket, std::vector<std::string>{"other.txt"}}}) {
        ASSERT_EQ(own->aws({"s3api", "create-bucket", "--bucket", bucket}).first, 0);
        for (const std::string& key : keys)
            ASSERT_EQ(own->aws({"s3api", "put-object", "--bucket", bucket, "--key", key}).first, 0);
    }

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    const QString name = QStringLiteral("Held server");
    addConnection(name, proxy.endpoint(), renamedBucket, own);
    ASSERT_TRUE(runEventLoopUntil([&] { return sidebarShowsBuckets(name, {renamedBucket, otherBucket}); }, 20000));

    QTreeView* buckets = sidebar()->treeView();
    const auto openBucket = [&](const std::string& bucket) {
        const QModelIndex row = sidebarRow(QStringLiteral("bucketRow_") + QString::fromStdString(bucket));
        ASSERT_TRUE(row.isValid());
        // A server holding other buckets too may list this one below the visible rows.
        buckets->scrollTo(row);
        QTest::mouseClick(buckets->viewport(), Qt::LeftButton, {}, buckets->visualRect(row).center());
    };
    openBucket(renamedBucket);
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("docs/").isValid(); }, 20000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !run.session->browser().isLoadingObjects(); }, 20000));

    // The rename's last requests, the deletions of the old keys (after every copy was read back, each
    // group of sources read once more and deleted together), wait at the proxy once the server has
    // acted on them.
    const int held =
        proxy.hold(HoldingProxy::deletion(renamedBucket, "docs/"), HoldingProxy::unlimited, HoldingProxy::Phase::afterServer);
    QPointer<RenameSheet> renaming = renameFromMenu("docs/", QStringLiteral("papers"));
    ASSERT_TRUE(runEventLoopUntil([&] { return proxy.heldCount(held) >= 1; }, 30000));

    // Meanwhile the other bucket is opened. (The sheet is window-modal; the click reaches the sidebar
    // because QTest delivers it to the widget itself.)
    openBucket(otherBucket);
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("other.txt").isValid(); }, 20000));
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil([&] { return !renaming || !renaming->isVisible(); }, 30000));
    const auto [listed, keys] = own->aws({"s3api", "list-objects-v2", "--bucket", renamedBucket, "--query",
                                          "Contents[].Key", "--output", "text"});
    ASSERT_EQ(listed, 0);
    EXPECT_EQ(keys.find("docs/"), std::string::npos) << keys;
    EXPECT_NE(keys.find("papers/a.txt"), std::string::npos) << keys;
    EXPECT_TRUE(tableRow("other.txt").isValid()) << "the open bucket stays as it is";

    // Opened again within the hour, the renamed bucket shows what the server holds.
    openBucket(renamedBucket);
    EXPECT_TRUE(runEventLoopUntil(
        [&] { return tableRow("papers/").isValid() && !tableRow("docs/").isValid(); }, 20000));
    picture("rename-ended-elsewhere");
    run.quit();
}

// Keys, clicks and the inspector as a person uses them: a folder of 2,000 rows walked with the keyboard,
// a double-click on a folder not selected yet, a click while the bucket filter hides the open bucket, a
// secondary click on a connection's header, the inspector across a bucket switch and a rename, and the
// detail column while a bucket of another connection opens.
TEST_F(BrowserWalkTest, KeysClicksAndTheInspector) {
    const std::string keysBucket = S3TestServer::uniqueBucketName("walk-keys");
    const std::string otherBucket = S3TestServer::uniqueBucketName("walk-other");
    std::vector<std::string> keys;
    for (int i = 0; i < 2000; ++i)
        keys.push_back(QStringLiteral("many/file-%1.txt").arg(i, 4, 10, QChar('0')).toStdString());
    keys.push_back("many/archive/inner.txt");
    keys.push_back("readme.txt");
    {
        addBucket(keysBucket);
        addBucket(otherBucket);
        S3Service service(credentialsFor(server()));
        KeyFiller::put(*service.s3Client(), keysBucket, keys);
        KeyFiller::put(*service.s3Client(), otherBucket, {"other.txt"});
    }
    // Both connections reach the server through the proxy, which holds a request when asked.
    HoldingProxy proxy(server().endpoint());
    const QString first = QStringLiteral("First server");
    const QString second = QStringLiteral("Second server");

    run.start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(run.window));
    auto addConnection = [&](const QString& name) {
        this->addConnection(name, proxy.endpoint(), keysBucket);
        ASSERT_TRUE(runEventLoopUntil([&] { return sidebarShowsBuckets(name, {keysBucket, otherBucket}); }, 20000));
    };
    addConnection(first);
    S3ViewModel& browser = run.session->browser();

    // 1. A double-click on a folder that is not selected opens it.
    openBucket(bucketRowUnder(first, keysBucket), "many/");
    ASSERT_TRUE(browser.selectedObjectIds().empty());
    doubleClick(table(), tableRow("many/"));
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("many/file-0000.txt").isValid(); }, 20000));
    EXPECT_EQ(browser.currentPrefix(), "many/");

    // Return opens rows here: a rename bound to Return moves to another key, as the settings allow.
    if (run.app->settingsManager().settings().shortcuts.rename.key == Shortcut::returnKey) {
        AppSettings settings = run.app->settingsManager().settings();
        settings.shortcuts.rename = Shortcut{"r", Shortcut::command | Shortcut::shift};
        run.app->settingsManager().setSettings(settings);
    }

    // 2. The keyboard walks the folder's rows (a page of 1,000 of its 2,001): each key moves the current
    // row and selects it, and the moves survive the list drawing itself again.
    FileTableView* rows = table();
    rows->setFocus();
    const int shown = rows->model()->rowCount();
    ASSERT_EQ(shown, 1000);
    const auto rowKey = [&](int row) {
        return rows->model()->index(row, 0).data(FileTableModel::KeyRole).toString().toStdString();
    };
    QTest::keyClick(rows, Qt::Key_Home);
    EXPECT_TRUE(runEventLoopUntil([&] { return currentIsSelected(rowKey(0)); }));
    for (int step = 1; step <= 3; ++step) {
        QTest::keyClick(rows, Qt::Key_Down);
        EXPECT_TRUE(runEventLoopUntil([&] { return currentIsSelected(rowKey(step)); })) << step;
    }
    QTest::keyClick(rows, Qt::Key_PageDown);
    EXPECT_TRUE(runEventLoopUntil([&] {
        return rows->currentIndex().row() > 3 && currentIsSelected(rowKey(rows->currentIndex().row()));
    }));
    picture("keyboard-page-down");
    QTest::keyClick(rows, Qt::Key_End);
    EXPECT_TRUE(runEventLoopUntil([&] { return currentIsSelected(rowKey(shown - 1)); }));
    QTest::keyClick(rows, Qt::Key_Home);
    EXPECT_TRUE(runEventLoopUntil([&] { return currentIsSelected(rowKey(0)); }));
    QTest::keyClicks(rows, QStringLiteral("file-0500"));
    EXPECT_TRUE(runEventLoopUntil([&] { return currentIsSelected("many/file-0500.txt"); }));
    picture("keyboard-type-ahead");
    // Type-ahead starts again after a pause.
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    QTest::keyClicks(rows, QStringLiteral("archive"));
    EXPECT_TRUE(runEventLoopUntil([&] { return currentIsSelected("many/archive/"); }));
    // Return opens the folder, Alt+Up goes back out with the folder left current and selected.
    QTest::keyClick(rows, Qt::Key_Return);
    ASSERT_TRUE(runEventLoopUntil([&] { return tableRow("many/archive/inner.txt").isValid(); }, 20000));
    EXPECT_EQ(browser.currentPrefix(), "many/archive/");
    QTest::keyClick(rows, Qt::Key_Up, Qt::AltModifier);
    EXPECT_TRUE(runEventLoopUntil(
        [&] { return browser.currentPrefix() == "many/" && currentIsSelected("many/archive/"); }, 20000));
    QTest::keyClick(rows, Qt::Key_Up, Qt::AltModifier);
    EXPECT_TRUE(runEventLoopUntil(
        [&] { return browser.currentPrefix().empty() && currentIsSelected("many/"); }, 20000));

    // 3. The inspector shows the selected object of the open bucket.
    click(rows, tableRow("readme.txt"));
    auto* inspector = run.window->findChild<FileInspectorView*>();
    ASSERT_NE(inspector, nullptr);
    EXPECT_TRUE(runEventLoopUntil([&] { return inspector->titleText() == QLatin1String("readme.txt"); }));
    EXPECT_EQ(inspectorRow("Bucket"), QString::fromStdString(keysBucket));

    // 4. With the filter hiding the open bucket, a click on another bucket opens that one alone; the
    // inspector follows it, showing nothing of the bucket left.
    QTest::mouseClick(child<QToolButton>(sidebar(), "bucketFilterToggle"), Qt::LeftButton);
    QTest::keyClicks(child<QLineEdit>(sidebar(), "sidebarSearchField"), QString::fromStdString(otherBucket));
    ASSERT_TRUE(runEventLoopUntil([&] { return !bucketRowUnder(first, keysBucket).isValid(); }));
    picture("filtered-sidebar");
    openBucket(bucketRowUnder(first, otherBucket), "other.txt");
    EXPECT_EQ(browser.selectedBucket()->name, otherBucket);
    const auto firstConnection =
        std::find_if(browser.dataSources().begin(), browser.dataSources().end(),
                     [&](const DataSource& dataSource) { return dataSource.name == first.toStdString(); });
    ASSERT_NE(firstConnection, browser.dataSources().end());
    const BucketSelectionKey otherKey{firstConnection->id, otherBucket};
    EXPECT_EQ(run.session->sidebar().selectedBucketItems(), BucketSelection{otherKey});
    EXPECT_TRUE(runEventLoopUntil([&] { return inspector->mode() == QLatin1String("bucket"); }));
    EXPECT_EQ(inspector->titleText(), QString::fromStdString(otherBucket));
    QTest::mouseClick(child<QToolButton>(sidebar(), "bucketFilterToggle"), Qt::LeftButton);

    // 5. After a rename the inspector shows the new name and the object as the server lists it now.
    click(rows, tableRow("other.txt"));
    EXPECT_TRUE(runEventLoopUntil([&] { return inspector->titleText() == QLatin1String("other.txt"); }));
    renameFromMenu("other.txt", QStringLiteral("renamed.txt"));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return tableRow("renamed.txt").isValid() && !tableRow("other.txt").isValid(); }, 20000));
    ASSERT_TRUE(runEventLoopUntil([&] { return !browser.isLoadingObjects(); }, 20000));
    const auto listed = browser.objectSummaryForKey("renamed.txt");
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(runEventLoopUntil([&] {
        return inspector->titleText() == QLatin1String("renamed.txt") &&
               inspectorRow("Path") == QLatin1String("renamed.txt") &&
               inspectorRow("Modified") == dateText(browser.objectSummaryForKey("renamed.txt")->lastModified);
    })) << inspector->titleText().toStdString();

    // 6. A secondary click on a connection's header opens its menu and leaves the open bucket open.
    QTreeView* buckets = sidebar()->treeView();
    click(buckets, sidebarRow(QStringLiteral("connectionRow_") + first), {}, Qt::RightButton);
    runEventLoop(100);
    EXPECT_TRUE(browser.selectedBucket().has_value());
    EXPECT_EQ(run.session->sidebar().selectedBucketItems(), BucketSelection{otherKey});

    // 7. While a bucket of another connection opens, the detail column shows the bucket, never "Select a
    // bucket".
    addConnection(second);
    const auto current = browser.currentDataSource();
    ASSERT_TRUE(current.has_value());
    const QString other = current->name == second.toStdString() ? first : second;
    const int held = proxy.hold(HoldingProxy::method("GET"));
    click(buckets, bucketRowUnder(other, keysBucket));
    QTRY_VERIFY_WITH_TIMEOUT(proxy.heldCount(held) == 1, 20000);
    EXPECT_EQ(run.window->detailPageName(), QStringLiteral("files"));
    proxy.release(held);
    ASSERT_TRUE(runEventLoopUntil(
        [&] {
            return browser.currentDataSource() && browser.currentDataSource()->name == other.toStdString() &&
                   browser.selectedBucket() && browser.selectedBucket()->name == keysBucket;
        },
        30000));
    EXPECT_EQ(run.window->detailPageName(), QStringLiteral("files"));
    run.quit();
}

} // namespace
