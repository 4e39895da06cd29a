#pragma once

// A walk through the real main window over the local S3 server: the server started once per suite, a
// connection made through the connection sheet, a bucket opened from the sidebar, and the file table's
// rows and the inspector reached as a person does.

#include "app/connections/ConnectDialog.h"
#include "app/connections/TimeLimitedStep.h"
#include "app/filelist/FileTableModel.h"
#include "app/filelist/FileTableView.h"
#include "app/inspector/FileInspectorView.h"
#include "app/shell/ShellIcons.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarView.h"
#include "e2e/WindowTestSupport.h"
#include "inspector/InspectorTestSupport.h"
#include "support/HoldingProxy.h"
#include "support/KeyringSession.h"
#include "support/S3TestServer.h"
#include "support/TempHome.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>

namespace ferrowyn::test {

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
    void TearDown() override {
        run.quit();
        runEventLoopUntil([] { return TimeLimitedStepThreads::instance().idle(); }, 30000);
        QCoreApplication::processEvents();
        flushDeferredDeletes();
    }

    void put(const std::string& bucket, const std::string& key, const std::string& body,
             std::vector<std::string> extra = {}) {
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

    // The connection sheet, filled and saved as a person does; then the bucket's row is clicked and
    // the listing awaited until it shows notes.md.
    void connectAndOpen(const QString& name, const std::string& endpoint, const std::string& bucket) {
        QTest::mouseClick(child<QAbstractButton>(run.window, "addConnectionFooterButton"), Qt::LeftButton);
        ConnectDialog* dialog = nullptr;
        ASSERT_TRUE(runEventLoopUntil([&] {
            dialog = visibleChild<ConnectDialog>(run.window);
            return dialog != nullptr;
        }));
        QTest::keyClicks(child<QLineEdit>(dialog, "connectionNameField"), name);
        choose(child<QComboBox>(dialog, "providerPicker"), QStringLiteral("Other"));
        QTest::keyClicks(child<QLineEdit>(dialog, "endpointField"), QString::fromStdString(endpoint));
        QTest::keyClicks(child<QLineEdit>(dialog, "accessKeyField"), QString::fromStdString(server_->accessKeyId()));
        QTest::keyClicks(child<QLineEdit>(dialog, "secretKeyField"), QStringLiteral("bucket-walk"));
        choose(child<QComboBox>(dialog, "regionPicker"), QString::fromStdString(server_->region()));
        QPointer<ConnectDialog> saving(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
        ASSERT_TRUE(runEventLoopUntil([&] { return !saving || !saving->isVisible(); }, 20000));

        auto* sidebar = child<SidebarView>(run.window, "sidebar");
        QModelIndex row;
        ASSERT_TRUE(runEventLoopUntil(
            [&] {
                row = findRow(*sidebar->treeView()->model(), SidebarModel::IdentifierRole,
                              QStringLiteral("bucketRow_") + QString::fromStdString(bucket));
                return row.isValid();
            },
            20000));
        click(sidebar->treeView(), row);
        ASSERT_TRUE(runEventLoopUntil(
            [&] { return tableRow("notes.md").isValid() && !run.session->browser().isLoadingObjects.get(); },
            30000));
    }

    FileTableView* table() { return run.window->findChild<FileTableView*>(); }
    QModelIndex tableRow(const std::string& key) {
        return table() ? findRow(*table()->model(), FileTableModel::KeyRole, QString::fromStdString(key))
                       : QModelIndex();
    }
    void click(QTreeView* view, const QModelIndex& index, Qt::KeyboardModifiers modifiers = {}) {
        ASSERT_TRUE(index.isValid());
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(index).center());
    }
    QString row(FileInspectorView* inspector, const char* label) {
        return inspectorRow(*inspector, QLatin1String(label)).value_or(QString());
    }

    static inline std::unique_ptr<S3TestServer> server_;
    RunningApp run;
};

} // namespace ferrowyn::test
