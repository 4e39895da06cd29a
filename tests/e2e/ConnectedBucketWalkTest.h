#pragma once

// A walk through the real main window over the local S3 server: the server started once per suite in a
// private keyring and the binary's temporary home, a connection made through the connection sheet, a
// bucket opened from the sidebar, and the rows, drops, drags, file panels and pictures reached as a
// person does. Every walk derives from it.

#include "app/browser/S3ViewModel.h"
#include "app/connections/views/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/connections/views/WorkspaceSwitcher.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/filelist/RenameSheet.h"
#include "app/inspector/FileInspectorView.h"
#include "app/inspector/FileVersionsSection.h"
#include "app/inspector/ObjectInspector.h"
#include "app/preview/views/QuickEditSheet.h"
#include "app/services/NotificationManager.h"
#include "app/widgets/ShellIcons.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "app/storage/S3Service.h"
#include "app/versions/views/VersionAlertDialog.h"
#include "core/S3Operations.h"
#include "core/Uuid.h"
#include "e2e/WindowTestSupport.h"
#include "inspector/InspectorTestSupport.h"
#include "support/KeyFiller.h"
#include "support/HoldingProxy.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn::test {

// Every regular file below the folder: path relative to it -> bytes.
inline std::map<std::string, std::string> filesBelow(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(folder))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().lexically_relative(folder).generic_string()] =
                std::string(std::istreambuf_iterator<char>(in), {});
        }
    return files;
}

class ConnectedBucketWalkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = S3TestServer::start(S3TestServer::Mode::open);
        KeyringSession::ensureStarted();
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        ASSERT_NE(guiApplication(), nullptr);
        QApplication::setOrganizationName(QStringLiteral("Ferrowyn"));
        QApplication::setApplicationName(QStringLiteral("Ferrowyn"));
        ShellIcons::installFallbackTheme();
    }
    // Steps still running when a walk ends (a bucket list asked for in the background) end here, once
    // the walk's proxies are gone, and their coroutines finish: none is left suspended at exit.
    void TearDown() override {
        run.quit();
        runEventLoopUntil([] { return TimeLimitedStepThreads::instance().idle(); }, 30000);
        QCoreApplication::processEvents();
        flushDeferredDeletes();
    }

    // ---- the server: filled through the application's own client, read back with the AWS CLI ----
    // The CLI starts a Python process per call, seconds apiece on a loaded machine; it stays the
    // independent reader of what the server holds.

    S3Service& filler() {
        if (!filler_)
            filler_ = std::make_unique<S3Service>(credentialsFor(*server_));
        return *filler_;
    }
    void addBucket(const std::string& bucket, bool versioned = false) {
        ASSERT_NO_THROW(filler().createBucket(bucket)) << bucket;
        if (versioned) {
            ASSERT_NO_THROW(filler().setBucketVersioning(bucket, true)) << bucket;
        }
    }
    // The bytes stored as they are, with no content type, as `aws s3api put-object` stores them;
    // `extra` arguments of that command go through the CLI.
    void put(const std::string& bucket, const std::string& key, const std::string& body,
             std::vector<std::string> extra = {}) {
        if (extra.empty()) {
            core::PutObjectRequest request;
            request.bucket = bucket;
            request.key = key;
            request.body = body;
            ASSERT_NO_THROW(core::S3Operations(*filler().s3Client()).putObject(std::move(request)))
                << bucket << "/" << key;
            return;
        }
        const QString path = QString::fromStdString(TempHome::current()->path()) + QStringLiteral("/walk-body");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body.data(), qint64(body.size()));
        file.close();
        std::vector<std::string> arguments{"s3api", "put-object", "--bucket", bucket,
                                           "--key", key,          "--body",   path.toStdString()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ASSERT_EQ(server_->aws(arguments).first, 0);
    }
    // A bucket of a unique name starting with `prefix`, holding the files (key, body).
    std::string makeBucket(const std::string& prefix, const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string bucket = S3TestServer::uniqueBucketName(prefix);
        addBucket(bucket);
        for (const auto& [key, body] : files)
            put(bucket, key, body);
        return bucket;
    }
    // A connection open on a small bucket, and beside it a bucket filled with `keys` (more than a page)
    // while the window runs; returns the two buckets' names, the small one first.
    std::pair<std::string, std::string> openSmallBesideALargeBucket(const std::vector<std::string>& keys) {
        const std::string small = makeBucket("small", {{"notes.md", "notes"}});
        const std::string large = makeBucket("large", {});
        run.start();
        connectAndOpen(QStringLiteral("Large"), server_->endpoint(), small);
        if (!HasFatalFailure())
            KeyFiller::put(*run.session->browser().s3Service()->s3Client(), large, keys);
        return {small, large};
    }
    // The current bytes of the object as the server gives them.
    std::string serverBody(const std::string& bucket, const std::string& key) {
        const std::string readBack = TempHome::current()->path() + "/walk-read-back";
        std::filesystem::remove(readBack);
        EXPECT_EQ(server_->aws({"s3api", "get-object", "--bucket", bucket, "--key", key, readBack}).first, 0)
            << bucket << "/" << key;
        std::ifstream in(readBack, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every key the server lists in the bucket, sorted.
    QStringList serverKeys(const std::string& bucket) {
        const auto [status, listing] = server_->aws(
            {"s3api", "list-objects-v2", "--bucket", bucket, "--query", "Contents[].Key", "--output", "text"});
        EXPECT_EQ(status, 0) << listing;
        QStringList keys = QString::fromStdString(listing).split(QRegularExpression(QStringLiteral("\\s+")),
                                                                 Qt::SkipEmptyParts);
        keys.removeAll(QStringLiteral("None"));
        keys.sort();
        return keys;
    }

    // The object's storage class as the server reports it.
    std::string serverClass(const std::string& bucket, const std::string& key) {
        const auto [status, output] = server_->aws({"s3api", "head-object", "--bucket", bucket, "--key", key});
        return status == 0 ? nlohmann::json::parse(output).value("StorageClass", "STANDARD") : "<missing>";
    }

    // ---- the connection sheet and the sidebar ----

    // The sheet opened from the empty window's button or, once there is a connection, the sidebar's footer.
    ConnectDialog* openConnectionSheet() {
        auto* empty = run.window->findChild<QPushButton*>(QStringLiteral("addConnectionButton"));
        QAbstractButton* button = empty && empty->isVisible()
                                      ? static_cast<QAbstractButton*>(empty)
                                      : child<QAbstractButton>(run.window, "addConnectionFooterButton");
        QTest::mouseClick(button, Qt::LeftButton);
        ConnectDialog* dialog = nullptr;
        runEventLoopUntil([&] {
            dialog = visibleChild<ConnectDialog>(run.window);
            return dialog != nullptr;
        });
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    // Fills the sheet as a person types it: the key and secret of `target` (the walk's server unless
    // another is named) at `endpoint` (the server or a proxy in front of it), unless a secret is given.
    void fillConnection(ConnectDialog& dialog, const QString& name, const std::string& endpoint,
                        const std::optional<std::string>& secret = std::nullopt,
                        const S3TestServer* target = nullptr) {
        const S3TestServer& server = target ? *target : *server_;
        QTest::keyClicks(child<QLineEdit>(&dialog, "connectionNameField"), name);
        choose(child<QComboBox>(&dialog, "providerPicker"), QStringLiteral("Other"));
        QTest::keyClicks(child<QLineEdit>(&dialog, "endpointField"), QString::fromStdString(endpoint));
        QTest::keyClicks(child<QLineEdit>(&dialog, "accessKeyField"), QString::fromStdString(server.accessKeyId()));
        QTest::keyClicks(child<QLineEdit>(&dialog, "secretKeyField"),
                         QString::fromStdString(secret.value_or(server.secretAccessKey())));
        choose(child<QComboBox>(&dialog, "regionPicker"), QString::fromStdString(server.region()));
    }
    // Saves a filled sheet and waits until it has closed.
    void saveConnection(ConnectDialog* dialog) {
        QPointer<ConnectDialog> saving(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
        ASSERT_TRUE(runEventLoopUntil([&] { return !saving || !saving->isVisible(); }, 20000));
    }
    // Adds the connection through the sheet and waits until the sidebar lists `bucket` under it.
    void addConnection(const QString& name, const std::string& endpoint, const std::string& bucket,
                       const S3TestServer* target = nullptr) {
        ConnectDialog* dialog = openConnectionSheet();
        ASSERT_NE(dialog, nullptr);
        fillConnection(*dialog, name, endpoint, std::nullopt, target);
        saveConnection(dialog);
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                const QModelIndex header = sidebarRow(QStringLiteral("connectionRow_") + name);
                return header.isValid() &&
                       findRow(*sidebar()->treeView()->model(), SidebarModel::IdentifierRole,
                               QStringLiteral("bucketRow_") + QString::fromStdString(bucket), header)
                           .isValid();
            },
            20000))
            << bucket;
    }
    // A click on the bucket's row in the sidebar; waits until the bucket is open with its listing ended
    // and, unless it is empty, the table shows `firstKey`.
    void openBucket(const std::string& bucket, const std::string& firstKey) {
        ASSERT_TRUE(runEventLoopUntil([&] { return bucketRow(bucket).isValid(); }, 20000)) << bucket;
        click(sidebar()->treeView(), bucketRow(bucket));
        S3ViewModel& browser = run.session->browser();
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                return run.window->detailPageName() == QLatin1String("files") && browser.selectedBucket() &&
                       browser.selectedBucket()->name == bucket && !browser.isLoadingObjects() &&
                       (firstKey.empty() || tableRow(firstKey).isValid());
            },
            30000))
            << bucket << " " << firstKey;
    }
    // The connection sheet filled and saved as a person does; then the bucket's row is clicked and
    // the listing awaited until it shows `firstKey`.
    void connectAndOpen(const QString& name, const std::string& endpoint, const std::string& bucket,
                        const std::string& firstKey = "notes.md") {
        addConnection(name, endpoint, bucket);
        if (HasFatalFailure())
            return;
        openBucket(bucket, firstKey);
    }

    // The local server stands in for Amazon S3, whose storage classes the browser offers by the
    // connection's endpoint: the browser is told an Amazon endpoint, while the service keeps the local
    // address. Returns the connection as it was, to be set back with showConnectionAs.
    DataSource standInForAmazon() {
        const DataSource connection = *run.session->browser().currentDataSource();
        DataSource amazon = connection;
        amazon.credentials.endpoint = "https://s3.us-east-1.amazonaws.com";
        showConnectionAs(amazon);
        return connection;
    }
    // The current connection and its entry in the list told as `connection`: a flow that checks its
    // connection is still the one it started on finds it in the list.
    void showConnectionAs(const DataSource& connection) {
        S3ViewModel& browser = run.session->browser();
        std::vector<DataSource> listed = browser.dataSources();
        for (DataSource& entry : listed)
            if (entry.id == connection.id)
                entry = connection;
        browser.setDataSourcesForTesting(std::move(listed));
        browser.setCurrentDataSourceForTesting(connection);
    }

    SidebarView* sidebar() { return child<SidebarView>(run.window, "sidebar"); }
    QModelIndex sidebarRow(const QString& identifier) {
        auto* view = run.window ? run.window->findChild<SidebarView*>(QStringLiteral("sidebar")) : nullptr;
        return view ? findRow(*view->treeView()->model(), SidebarModel::IdentifierRole, identifier) : QModelIndex();
    }
    QModelIndex bucketRow(const std::string& bucket) {
        return sidebarRow(QStringLiteral("bucketRow_") + QString::fromStdString(bucket));
    }

    // Opens the workspace switcher's menu with a click and chooses the item with this text.
    void chooseInSwitcher(const QString& text, const char* pictureName = nullptr) {
        auto* switcher = child<WorkspaceSwitcher>(run.window, "workspaceSwitcher");
        ASSERT_NE(switcher, nullptr);
        QTest::mouseClick(switcher, Qt::LeftButton);
        QMenu* menu = switcher->openMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(runEventLoopUntil([&] { return menu->isVisible(); }));
        if (pictureName)
            picture(pictureName);
        for (QAction* action : menu->actions())
            if (action->text().section(QLatin1Char('\t'), 0, 0) == text) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        FAIL() << "no item " << text.toStdString();
    }

    // ---- the file table ----

    FileTableView* table() { return run.window ? run.window->findChild<FileTableView*>() : nullptr; }
    QModelIndex tableRow(const std::string& key) {
        return table() ? findRow(*table()->model(), FileTableModel::KeyRole, QString::fromStdString(key))
                       : QModelIndex();
    }
    void click(QTreeView* view, const QModelIndex& index, Qt::KeyboardModifiers modifiers = {},
               Qt::MouseButton button = Qt::LeftButton) {
        ASSERT_TRUE(index.isValid());
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), button, modifiers, view->visualRect(index).center());
    }
    // A person's double-click: press and release, the window handles the first click, then the second
    // press comes within the double-click interval.
    void doubleClick(QTreeView* view, const QModelIndex& index) {
        ASSERT_TRUE(index.isValid());
        view->scrollTo(index);
        QWindow* window = run.window->windowHandle();
        const QPoint point = view->viewport()->mapTo(run.window, view->visualRect(index).center());
        QTest::mousePress(window, Qt::LeftButton, {}, point);
        QTest::mouseRelease(window, Qt::LeftButton, {}, point);
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        QTest::mousePress(window, Qt::LeftButton, {}, point);
        QTest::mouseRelease(window, Qt::LeftButton, {}, point);
    }
    QString row(FileInspectorView* inspector, const char* label) {
        return inspectorRow(*inspector, QLatin1String(label)).value_or(QString());
    }
    template <typename T> T* shownChild(int timeout = 10000) {
        T* found = nullptr;
        runEventLoopUntil(
            [&] {
                found = visibleChild<T>(run.window);
                return found != nullptr;
            },
            timeout);
        return found;
    }

    // Rename from the row's menu: the sheet's name field, which shows the current name, typed over, then
    // its Rename pressed. Returns the sheet, which closes once the server has the new name.
    QPointer<RenameSheet> renameFromMenu(const std::string& key, const QString& newName,
                                         const char* pictureName = nullptr) {
        chooseFromContextMenu(table(), tableRow(key), table(), {QStringLiteral("Rename")});
        auto* sheet = shownChild<RenameSheet>();
        EXPECT_NE(sheet, nullptr) << key;
        if (!sheet)
            return nullptr;
        auto* nameField = child<QLineEdit>(sheet, "renameTextField");
        // The field starts with the current name.
        QString current = QString::fromStdString(key);
        if (current.endsWith(QLatin1Char('/')))
            current.chop(1);
        EXPECT_EQ(nameField->text(), current.section(QLatin1Char('/'), -1));
        nameField->selectAll();
        QTest::keyClicks(nameField, newName);
        if (pictureName)
            picture(pictureName);
        QPointer<RenameSheet> renaming(sheet);
        QTest::mouseClick(child<QPushButton>(sheet, "renameConfirmButton"), Qt::LeftButton);
        return renaming;
    }

    // The quick-edit sheet once it shows the file's text.
    QuickEditSheet* quickEditSheet() {
        QuickEditSheet* sheet = nullptr;
        runEventLoopUntil(
            [&] {
                sheet = visibleChild<QuickEditSheet>(run.window);
                return sheet && sheet->contentState() == QLatin1String("editor");
            },
            20000);
        return sheet;
    }

    // ---- versions ----

    // Versioning turned on from the bucket's sidebar menu, its prompt answered with "Turn on"; waits
    // until the server has it on.
    void turnOnVersioningFromMenu(const std::string& bucket, const char* pictureName = nullptr) {
        bool prompted = false;
        answerNextDialog<VersionAlertDialog>([&, pictureName](VersionAlertDialog* prompt) {
            EXPECT_EQ(
                prompt->text(),
                QStringLiteral("Turn on versioning for \u201c%1\u201d?").arg(QString::fromStdString(bucket)));
            prompted = true;
            if (pictureName)
                picture(pictureName, prompt);
            QTest::mouseClick(prompt->confirmButton(), Qt::LeftButton);
        });
        chooseFromContextMenu(sidebar()->treeView(), bucketRow(bucket), sidebar(),
                              {QStringLiteral("Versioning"), QStringLiteral("Turn on\u2026")});
        ASSERT_TRUE(runEventLoopUntil([&] { return run.session->browser().isSelectedBucketVersioningEnabled(); },
                                      20000));
        EXPECT_TRUE(prompted);
        EXPECT_EQ(server_
                      ->aws({"s3api", "get-bucket-versioning", "--bucket", bucket, "--query", "Status", "--output",
                             "text"})
                      .second,
                  "Enabled\n");
    }
    // The versions section of the selected file's inspector, opened, once it lists `count` versions.
    FileVersionsDisclosure* openVersionsSection(std::size_t count) {
        auto* inspector = run.window->findChild<FileInspectorView*>();
        FileVersionsDisclosure* disclosure = nullptr;
        runEventLoopUntil(
            [&] {
                ObjectInspector* page = inspector ? inspector->objectInspector() : nullptr;
                disclosure = page ? page->versionsDisclosure() : nullptr;
                return disclosure != nullptr;
            },
            20000);
        EXPECT_NE(disclosure, nullptr);
        if (!disclosure)
            return nullptr;
        if (!disclosure->isExpanded())
            QTest::mouseClick(disclosure->toggle(), Qt::LeftButton);
        EXPECT_TRUE(runEventLoopUntil(
            [&] {
                return disclosure->section() && !disclosure->section()->isLoading() &&
                       disclosure->section()->versions().size() == count;
            },
            20000));
        // The rows alone: no message of an earlier state is left drawn under them.
        runEventLoop(100);
        for (QLabel* message : disclosure->section()->findChildren<QLabel*>(QStringLiteral("fileVersionsMessage")))
            EXPECT_FALSE(message->isVisible()) << message->text().toStdString();
        return disclosure;
    }
    // The version's Restore button pressed; waits until the section lists the restored copy too.
    void restoreVersion(FileVersionsDisclosure* disclosure, const std::string& versionId) {
        ASSERT_NE(disclosure, nullptr);
        ASSERT_NE(disclosure->section(), nullptr);
        const std::size_t before = disclosure->section()->versions().size();
        QPushButton* restore = disclosure->section()->findChild<QPushButton*>(
            QStringLiteral("fileDetailRestoreVersion_") + QString::fromStdString(versionId));
        ASSERT_NE(restore, nullptr) << versionId;
        QTest::mouseClick(restore, Qt::LeftButton);
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                return disclosure->section() && !disclosure->section()->busyVersionId() &&
                       disclosure->section()->versions().size() == before + 1;
            },
            20000));
        // One visible row for each version: none of the rows before the restore is left on screen.
        const auto shownRows = [&] {
            int shown = 0;
            for (QWidget* row : disclosure->section()->findChildren<QWidget*>())
                if (row->objectName().startsWith(QLatin1String("fileVersionRow_")) && row->isVisible())
                    ++shown;
            return shown;
        };
        EXPECT_TRUE(runEventLoopUntil([&] { return shownRows() == int(before + 1); })) << shownRows();
    }

    // ---- drops and drags ----

    // Files of the desktop dropped onto `target` as a file manager drops them: a text/uri-list of
    // their local URLs, entered, moved over and dropped.
    void dropFiles(QWidget* target, const QStringList& paths) {
        const QPoint point(target->width() / 2, target->height() - 20);
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        mime.setUrls(urls);
        ASSERT_TRUE(mime.hasFormat(QStringLiteral("text/uri-list")));
        QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDragMoveEvent move(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        ASSERT_TRUE(move.isAccepted());
        QDropEvent drop(QPointF(point), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }

    // Selects the rows with ctrl-clicks, then drags them as the table does and drops them on `target`.
    void dragOnto(const std::vector<std::string>& keys, const std::string& target) {
        FileTableView* view = table();
        view->clearSelection();
        for (const std::string& key : keys) {
            const QModelIndex index = tableRow(key);
            ASSERT_TRUE(index.isValid()) << key;
            click(view, index, Qt::ControlModifier);
        }
        // What the table's own drag start does before the platform drag takes over.
        std::vector<FileTreeNode> nodes;
        QModelIndexList rows = view->selectionModel()->selectedRows();
        for (const QModelIndex& index : rows)
            if (const FileTreeNode* node = static_cast<FileTableModel*>(view->model())->nodeAt(index))
                nodes.push_back(*node);
        ASSERT_EQ(nodes.size(), keys.size());
        view->beginDrag(std::move(nodes));
        std::unique_ptr<QMimeData> mime(view->model()->mimeData(rows));
        const QModelIndex targetRow = tableRow(target);
        ASSERT_TRUE(targetRow.isValid()) << target;
        const QPoint point = view->visualRect(targetRow).center();
        QDragEnterEvent enter(point, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDragMoveEvent over(point, Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &over);
        ASSERT_TRUE(over.isAccepted()) << "the table refuses the drop on " << target;
        QDropEvent drop(QPointF(point), Qt::MoveAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &drop);
        ASSERT_TRUE(drop.isAccepted());
        view->endDrag();
    }

    // ---- modal alerts and file panels, answered from a timer inside their own event loop ----

    // The window's alert with this title once it shows.
    QMessageBox* shownAlert(const QString& title, int timeout = 20000) {
        QMessageBox* alert = nullptr;
        runEventLoopUntil(
            [&] {
                alert = run.window->currentAlert();
                return alert && alert->isVisible() && alert->text() == title;
            },
            timeout);
        return alert && alert->isVisible() && alert->text() == title ? alert : nullptr;
    }
    void press(QMessageBox* alert, const QString& text) {
        ASSERT_NE(alert, nullptr) << text.toStdString();
        for (QAbstractButton* button : alert->buttons())
            if (button->text() == text) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        FAIL() << "no button " << text.toStdString();
    }

    // Refresh, and "Load all items" in the large-bucket prompt it shows; waits until the bucket is indexed,
    // its indexing has ended and the table shows `key`.
    void loadAllFromRefreshPrompt(const std::string& bucket, const std::string& key) {
        QApplication::setActiveWindow(run.window);
        run.app->refreshAction()->trigger();
        loadAllFromThePrompt(bucket, key, false);
    }
    // Opens the bucket from the sidebar and answers its large-bucket prompt with "Load all items".
    void indexFromTheSidebar(const std::string& bucket, const std::string& key) {
        click(sidebar()->treeView(), bucketRow(bucket));
        loadAllFromThePrompt(bucket, key, true);
    }
    // "Load all items" in the prompt on show, then the bucket is indexed and `key` in the table (and the
    // table's pages read from the index, with `fromIndex`).
    void loadAllFromThePrompt(const std::string& bucket, const std::string& key, bool fromIndex) {
        S3ViewModel& browser = run.session->browser();
        press(shownAlert(QStringLiteral("Large bucket detected")), QStringLiteral("Load all items"));
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                return browser.isLargeBucketIndexed(bucket, browser.currentDataSource()->id) &&
                       !browser.largeBuckets().isIndexing() &&
                       (!fromIndex || browser.largeBuckets().isPaging()) && tableRow(key).isValid();
            },
            60000))
            << bucket;
    }

    struct ExpectedAlert {
        QString text;
        QString button;
        const char* picture;
        bool tick;
    };
    // Each expected alert is pictured, its box ticked when asked, and the named button pressed.
    void expectAlerts(std::vector<ExpectedAlert> alerts) {
        expectedAlerts_ = std::move(alerts);
        auto* timer = new QTimer(run.window);
        timer->setInterval(50);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!alert || !alert->isVisible() || expectedAlerts_.empty())
                return;
            const ExpectedAlert expected = expectedAlerts_.front();
            expectedAlerts_.erase(expectedAlerts_.begin());
            EXPECT_EQ(alert->text(), expected.text);
            answeredAlerts_.push_back(alert->text().toStdString());
            picture(expected.picture, alert);
            if (expected.tick && alert->checkBox())
                alert->checkBox()->setChecked(true);
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* candidate : alert->buttons())
                if (candidate->text() == expected.button)
                    chosen = candidate;
            EXPECT_NE(chosen, nullptr) << expected.button.toStdString();
            if (chosen)
                QTest::mouseClick(chosen, Qt::LeftButton);
            else
                alert->reject();
            if (expectedAlerts_.empty())
                timer->deleteLater();
        });
        timer->start();
    }

    // Answers the next top-level dialog of the type that shows, from a timer inside its own event loop.
    template <typename T> void answerNextDialog(std::function<void(T*)> answer) {
        auto* poll = new QTimer(run.window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, answer = std::move(answer)] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<T*>(widget); dialog && dialog->isVisible()) {
                    poll->stop();
                    poll->deleteLater();
                    answer(dialog);
                    return;
                }
        });
        poll->start();
    }

    // Answers the next file panel: types the path into its name field and presses its accept button.
    void answerNextFilePanel(const std::filesystem::path& path, const char* pictureName) {
        auto* poll = new QTimer(run.window);
        poll->setInterval(50);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, path, pictureName] {
            QFileDialog* panel = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* candidate = qobject_cast<QFileDialog*>(widget); candidate && candidate->isVisible())
                    panel = candidate;
            if (!panel)
                return;
            poll->stop();
            poll->deleteLater();
            panelTitles_.push_back(panel->windowTitle().toStdString());
            panelFolders_.push_back(QDir(panel->directory()).canonicalPath());
            auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(path.string()));
            if (pictureName)
                picture(pictureName, panel);
            auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            ASSERT_NE(buttons, nullptr);
            QPushButton* accept = nullptr;
            for (QAbstractButton* button : buttons->buttons())
                if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    accept = qobject_cast<QPushButton*>(button);
            ASSERT_NE(accept, nullptr);
            QTest::mouseClick(accept, Qt::LeftButton);
        });
        poll->start();
    }

    QStringList toastTitles() {
        QStringList titles;
        for (const NotificationItem& item : run.session->browser().notificationManager()->notifications())
            titles << item.title;
        return titles;
    }
    bool toastShown(const QString& title) { return toastTitles().contains(title); }

    // ---- pictures ----

    // The walk's next picture when the environment variable names a folder: under an X server the
    // whole screen, as a person sees the window with its sheets and popups; otherwise, or when the walk
    // pictures widgets alone, the widget (the window unless another is named).
    void picture(const char* name, QWidget* widget = nullptr) {
        const QString folder = qEnvironmentVariable(picturesVariable_);
        if (folder.isEmpty() || !run.window)
            return;
        runEventLoop(300);
        QDir().mkpath(folder);
        const QPixmap pixmap = grabScreen_ && QGuiApplication::platformName() == QLatin1String("xcb")
                                   ? QGuiApplication::primaryScreen()->grabWindow(0)
                                   : (widget ? widget : static_cast<QWidget*>(run.window))->grab();
        QString file = QString::fromLatin1(picturePattern_);
        if (file.contains(QLatin1String("%1")))
            file.replace(QLatin1String("%1"), QStringLiteral("%1").arg(++pictureNumber_, 2, 10, QChar('0')));
        file.replace(QLatin1String("%2"), QLatin1String(name));
        file = folder + QLatin1Char('/') + file + QStringLiteral(".png");
        EXPECT_TRUE(pixmap.save(file)) << file.toStdString();
    }
    // Where the walk's pictures go and how they are named (%1 the number, %2 the name); a walk with a
    // script of its own sets these in its constructor.
    const char* picturesVariable_ = "FERROWYN_WALK_SCREENSHOTS";
    const char* picturePattern_ = "%1-%2";
    bool grabScreen_ = true;
    int pictureNumber_ = 0;

    static inline std::unique_ptr<S3TestServer> server_;
    std::unique_ptr<S3Service> filler_;
    RunningApp run;
    std::vector<ExpectedAlert> expectedAlerts_;
    std::vector<std::string> answeredAlerts_;
    std::vector<std::string> panelTitles_;
    QStringList panelFolders_; // where each answered panel opened
};

} // namespace ferrowyn::test
