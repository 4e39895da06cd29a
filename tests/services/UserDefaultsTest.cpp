#include "app/services/UserDefaults.h"
#include "support/Process.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <sys/stat.h>

using ferrowyn::UserDefaults;
using ferrowyn::test::TempHome;

namespace {
QString configFile(const std::string& name) {
    return QString::fromStdString(TempHome::current()->configHome() + "/Ferrowyn/" + name);
}
} // namespace

namespace {
unsigned modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xFFFF;
    return st.st_mode & 07777;
}
} // namespace

// The settings file holds links, logs and connection details: it is created readable by the user
// only, stays so through every rewrite, and a file an earlier version left readable is made private.
TEST(UserDefaultsTest, TheSettingsFileIsTheUsersAlone) {
    const struct {
        const char* name;
        std::optional<unsigned> existingMode;
    } cases[] = {{"new.conf", std::nullopt}, {"left-open.conf", 0644u}, {"world.conf", 0666u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = configFile(c.name);
        if (c.existingMode) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            std::ofstream(QFile::encodeName(path).toStdString()) << "[General]\nkept=1\n";
            ::chmod(QFile::encodeName(path).constData(), *c.existingMode);
        }
        {
            UserDefaults defaults(path);
            defaults.setText("PresignedURLs", "https://bucket.example/key?X-Amz-Signature=abc");
            defaults.sync();
            EXPECT_EQ(modeOf(path), 0600u);
            defaults.setText("ConnectionLog", "[]");
            defaults.sync();
            EXPECT_EQ(modeOf(path), 0600u);
        }
        EXPECT_EQ(modeOf(path), 0600u);
        if (c.existingMode) {
            EXPECT_EQ(UserDefaults(path).text("kept"), "1");
        }
    }
    UserDefaults& standard = UserDefaults::standard();
    standard.setText("probe", "x");
    standard.sync();
    EXPECT_EQ(modeOf(standard.fileName()), 0600u);
    standard.remove("probe");
    standard.sync();
}

TEST(UserDefaultsTest, ValuesSurviveInTheFileForAFreshInstance) {
    const QString path = configFile("values.conf");
    const QString json = R"([{"name":"a, b; c = \"d\"","path":"x/y\\z","note":"caf\u00e9 \u2713"}])";
    const QByteArray bytes("\x00\x01\xFF binary", 10);
    {
        UserDefaults defaults(path);
        defaults.setText("SavedDataSources", json);
        defaults.setData("blob", bytes);
        defaults.setText("gone", "soon");
        defaults.remove("gone");
        defaults.sync();
    }
    UserDefaults reopened(path);
    EXPECT_EQ(reopened.text("SavedDataSources"), json);
    EXPECT_EQ(reopened.data("SavedDataSources"), json.toUtf8()); // a text value also reads as its bytes
    EXPECT_EQ(reopened.data("blob"), bytes);
    EXPECT_EQ(reopened.text("blob"), std::nullopt); // bytes are not text
    EXPECT_FALSE(reopened.contains("gone"));
    EXPECT_EQ(reopened.data("missing"), std::nullopt);
    QStringList keys = reopened.allKeys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"SavedDataSources", "blob"}));
}

TEST(UserDefaultsTest, StandardAndSuiteFilesLiveUnderTheXdgConfigFolder) {
    EXPECT_EQ(QFileInfo(UserDefaults::standard().fileName()).absoluteFilePath(),
              QFileInfo(configFile("Ferrowyn.conf")).absoluteFilePath());
    const auto suite = UserDefaults::suite("FerrowynUITests");
    EXPECT_EQ(QFileInfo(suite->fileName()).absoluteFilePath(),
              QFileInfo(configFile("FerrowynUITests.conf")).absoluteFilePath());
    suite->setText("k", "suite only");
    suite->sync();
    EXPECT_FALSE(UserDefaults::standard().contains("k"));
}

TEST(UserDefaultsTest, SyncReportsAFileThatCannotBeWritten) {
    // A regular file where the folder should be: no user, root included, can write below it.
    const std::string blocker = TempHome::current()->path() + "/not-a-folder";
    std::ofstream(blocker) << "x";
    UserDefaults defaults(QString::fromStdString(blocker + "/defaults.conf"));
    defaults.setText("k", "v");
    EXPECT_THROW(defaults.sync(), UserDefaults::WriteError);
}

namespace {
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Runs only as the child process of the test below. "quit": changes made in the event loop, which
// then quits, and the quitting application writes what is pending; "kill": a change and no write
// asked for, the process ending without any clean-up once the file holds the change.
TEST(UserDefaultsChild, DISABLED_ChangesThenEnds) {
    const char* file = std::getenv("FERROWYN_DEFAULTS_CHILD_FILE");
    const char* mode = std::getenv("FERROWYN_DEFAULTS_CHILD_MODE");
    ASSERT_TRUE(file && mode);
    const QString path = QString::fromUtf8(file);
    auto* defaults = new UserDefaults(path); // never destroyed: nothing is written on the way out
    defaults->setText("Removed", "x");
    defaults->sync();
    int argc = 1;
    char name[] = "child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [&] {
        for (int i = 1; i <= 3; ++i)
            defaults->setText("LastBucket", QString("bucket %1").arg(i));
        defaults->remove("Removed");
        if (std::string(mode) == "quit")
            QCoreApplication::quit();
    });
    if (std::string(mode) == "quit") {
        app.exec();
        defaults->finishDeferredWrites();
    } else {
        // The event loop runs on while the change waits for its write; the bound keeps a broken
        // writer from hanging the run.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (fileBytes(path).contains("bucket 3"))
                QCoreApplication::quit();
        });
        poll.start(10);
        QTimer::singleShot(30000, &app, [] { QCoreApplication::quit(); });
        app.exec();
    }
    std::fflush(stdout);
    ::_exit(fileBytes(path).contains("bucket 3") ? 0 : 3);
}

// A sync() takes the changes of a deferred write still due: a file removed after it (as clearing all
// data does) is not written back, while the defaults live or when they go.
TEST(UserDefaultsTest, AFileRemovedAfterASyncIsNotWrittenBack) {
    const QString path = configFile("removed-after-sync.conf");
    {
        UserDefaults defaults(path);
        defaults.setValue("LastBucket", "photos");
        defaults.remove("LastBucket");
        defaults.sync();
        ASSERT_TRUE(QFile::remove(path));
        // Past the time the deferred write was due.
        std::this_thread::sleep_for(3 * UserDefaults::deferredWriteDelay);
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

// Changes reach the file with no sync() asked for: once the application quits, and on their own
// while it runs, so a process killed afterwards has them. A second process reads them back.
TEST(UserDefaultsTest, ChangesReachTheFileWithoutASyncAndSurviveTheProcess) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const char* mode : {"quit", "kill"}) {
        SCOPED_TRACE(mode);
        const QString path = configFile(std::string("deferred-") + mode + ".conf");
        ferrowyn::test::ProcessOptions options;
        options.environment = {{"FERROWYN_DEFAULTS_CHILD_FILE", path.toStdString()},
                               {"FERROWYN_DEFAULTS_CHILD_MODE", mode}};
        options.captureOutput = true;
        const auto [status, output] =
            ferrowyn::test::Process::run({self, "--gtest_also_run_disabled_tests",
                                          "--gtest_filter=UserDefaultsChild.DISABLED_ChangesThenEnds"},
                                         options);
        ASSERT_EQ(status, 0) << output; // 0 only once the child saw its change in the file
        // This process has not read the file before: what it reads is what the child wrote.
        const UserDefaults reader(path);
        EXPECT_EQ(reader.text("LastBucket"), "bucket 3");
        EXPECT_FALSE(reader.contains("Removed"));
    }
}
