/*
 * These tests cover the life of the temporary folders that hold preview copies: making them,
 * marking them with the owner's process id, and removing them without touching those of others.
 * The folders share one root with other running processes, so ownership decides what a clean-up
 * may delete. One test starts this same program again as a second instance, because ownership is
 * by process and threads would all look like one owner.
 */
#include "app/preview/QuickLookCopies.h"
#include "app/services/FolderOwner.h"
#include "support/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ferrowyn::test {
namespace {

QString leftover(qint64 ownerPid) {
    const QString folder = QuickLookCopies::rootFolder() + QLatin1Char('/') +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    EXPECT_TRUE(QDir().mkpath(folder));
    QFile marker(folder + QStringLiteral("/.owner"));
    EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.write(QByteArray::number(ownerPid));
    QFile copy(folder + QStringLiteral("/photo.heic"));
    EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
    return folder;
}

TEST(QuickLookCopies, StartUpRemovesOnlyCopiesOfProcessesThatAreGone) {
    // The number is far above the highest process id Linux gives out, 4194304.
    const QString gone = leftover(2147483000); // no such process
    const QString running = leftover(1);       // the init process outlives every test
    const QString unrelated = QuickLookCopies::rootFolder() + QStringLiteral("/not-a-copy");
    ASSERT_TRUE(QDir().mkpath(unrelated));
    const QString own = QuickLookCopies::makeFolder();
    ASSERT_FALSE(own.isEmpty());

    QuickLookCopies::removeLeftovers();
    EXPECT_FALSE(QDir(gone).exists());
    EXPECT_TRUE(QDir(running).exists());
    EXPECT_TRUE(QDir(unrelated).exists());
    EXPECT_TRUE(QDir(own).exists());

    // A copy this process did not make is never removed by it; its own go at the end.
    QuickLookCopies::removeCopy(QUrl::fromLocalFile(running + QStringLiteral("/photo.heic")));
    EXPECT_TRUE(QDir(running).exists());
    // Removes this process's folders but must leave the shared root for others.
    QuickLookCopies::removeOwn();
    EXPECT_FALSE(QDir(own).exists());
    EXPECT_TRUE(QDir(QuickLookCopies::rootFolder()).exists());
    // Nothing else would clear these two: one is marked as owned by a live process, the other is
    // no preview folder.
    QDir(running).removeRecursively();
    QDir(unrelated).removeRecursively();
}

TEST(QuickLookCopies, CopiesLiveInFoldersNobodyElseCanLookInto) {
    const QString own = QuickLookCopies::makeFolder();
    ASSERT_FALSE(own.isEmpty());
    // Together the two masks demand mode 0700. They are compared separately because Qt also
    // reports the current user's rights in bits of their own, which would upset a plain
    // comparison.
    const auto onlyOwner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString& folder : {own, QuickLookCopies::rootFolder()}) {
        const auto permissions = QFile::permissions(folder);
        EXPECT_EQ(permissions & onlyOwner, onlyOwner) << folder.toStdString();
        EXPECT_EQ(permissions & others, QFileDevice::Permissions()) << folder.toStdString();
    }
    QuickLookCopies::removeFolder(own);
}

// Makes preview folders one after another, each followed by a start-up clean-up as another instance's
// start would run it, and counts the folders this process lost: gone, or no longer marked as its own
// before it let go of them.
int makeFoldersBesideAnotherInstance(int count) {
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        const QString folder = QuickLookCopies::makeFolder();
        // Run between making and using the folder, so a folder seen before its marker is complete
        // would be lost here.
        QuickLookCopies::removeLeftovers();
        QFile copy(QuickLookCopies::filePath(folder, QStringLiteral("photo.heic")));
        // The empty check comes first, so no file is opened under an empty folder path. The owner
        // is read last, to catch a folder that exists but has lost its marker.
        if (folder.isEmpty() || !copy.open(QIODevice::WriteOnly) ||
            FolderOwner::owner(folder.toStdString()) != ::getpid()) {
            ++lost;
            continue;
        }
        copy.close();
        QuickLookCopies::removeFolder(folder);
    }
    return lost;
}

constexpr int foldersEach = 1000;

// Runs only as the second instance of the test below.
TEST(QuickLookCopiesSecondInstance, DISABLED_MakesFoldersBesideTheFirst) {
    // The variable carries the path of the signal file; without it the test was started by hand
    // and stops.
    const char* ready = std::getenv("FERROWYN_PREVIEW_SECOND_READY");
    ASSERT_NE(ready, nullptr);
    // Creating the file is the whole signal, its content does not matter.
    QFile(QString::fromUtf8(ready)).open(QIODevice::WriteOnly);
    EXPECT_EQ(makeFoldersBesideAnotherInstance(foldersEach), 0);
}

TEST(QuickLookCopies, TwoInstancesMakingPreviewFoldersSideBySideLoseNone) {
    const std::string home = makeTemporaryDirectory("preview-instances");
    const std::string ready = home + "/ready";
    ProcessOptions options;
    options.environment = {{"FERROWYN_PREVIEW_SECOND_READY", ready}};
    options.captureOutput = true;
    // Runs this very test binary, with the filter naming the single disabled test.
    Process second({std::filesystem::read_symlink("/proc/self/exe").string(),
                    "--gtest_also_run_disabled_tests",
                    "--gtest_filter=QuickLookCopiesSecondInstance.DISABLED_MakesFoldersBesideTheFirst"},
                   options);
    // Both make their folders at once: this one starts when the second has.
    while (!QFileInfo::exists(QString::fromStdString(ready)) && second.running())
        QThread::msleep(5);
    // The wait above also ends if the second process stops early, so a crash there shows in its
    // status instead of hanging this test.
    EXPECT_EQ(makeFoldersBesideAnotherInstance(foldersEach), 0);
    const int status = second.wait();
    const std::string output = second.output();
    EXPECT_EQ(status, 0) << output;
    // A zero status alone proves little, since a filter that matches no test can also end with
    // success.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    removeTree(home);
}

// ".." would name the parent folder, an empty name the folder itself, and ".owner" would overwrite
// the ownership marker, so all three become "file". Slashes turn into underscores, which leaves
// the dots in "a/../../b" harmless inside one name.
TEST(QuickLookCopies, ObjectNamesBecomeOneSafeFileName) {
    const QString folder = QStringLiteral("/tmp/FerrowynPreview/X");
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {{"photo.png", "/tmp/FerrowynPreview/X/photo.png"},
                 {"..", "/tmp/FerrowynPreview/X/file"},
                 {"", "/tmp/FerrowynPreview/X/file"},
                 {".owner", "/tmp/FerrowynPreview/X/file"},
                 {"a/../../b", "/tmp/FerrowynPreview/X/a_.._.._b"}};
    for (const Case& c : cases)
        EXPECT_EQ(QuickLookCopies::filePath(folder, QString::fromUtf8(c.name)), QString::fromUtf8(c.expected))
            << c.name;
}

} // namespace
} // namespace ferrowyn::test
