/*
 * Checks how UI-test settings are read from the arguments and environment variables, and how a
 * test folder is made ready for use. The settings tests hand the arguments and mode value in
 * directly, but put the path variables into the real process environment and unset them again. The
 * folder test calls one function on real folders and tells the outcomes apart by the returned
 * value and by which files are still there afterwards.
 */
#include "app/services/UITestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ferrowyn {
namespace {

namespace ui = UITestEnvironment;

TEST(UITestEnvironmentTest, ModeIsTheArgumentOrExactlyOne) {
    const QStringList plain{QStringLiteral("ferrowyn")};
    const QStringList withArgument{QStringLiteral("ferrowyn"), QStringLiteral("--ui-testing")};
    EXPECT_TRUE(ui::isUITesting(withArgument, std::nullopt));
    EXPECT_TRUE(ui::isUITesting(plain, QByteArray("1")));
    // The value is compared whole and is not trimmed: " 1" and "1 " fail just as "true" does.
    for (const char* value : {" 1", "true", "", "0", "1 "})
        EXPECT_FALSE(ui::isUITesting(plain, QByteArray(value))) << value;
    EXPECT_FALSE(ui::isUITesting(plain, std::nullopt));
}

TEST(UITestEnvironmentTest, UploadPathsAndFolders) {
    // Four commas make five pieces. Each is trimmed and empty ones are dropped, so the doubled
    // comma and the trailing ", " add nothing and three paths remain, in their written order.
    qputenv(ui::uploadPathVariable, " /data/x.txt, /data/folder,,/data/c.txt, ");
    EXPECT_EQ(ui::uiTestUploadURLs(),
              (QStringList{QStringLiteral("/data/x.txt"), QStringLiteral("/data/folder"),
                           QStringLiteral("/data/c.txt")}));
    qputenv(ui::uploadPathVariable, "  ");
    EXPECT_TRUE(ui::uiTestUploadURLs().isEmpty());
    qunsetenv(ui::uploadPathVariable);

    // A variable holding just spaces counts as unset, so the default folder is used.
    qputenv(ui::cacheDirVariable, "   ");
    EXPECT_EQ(ui::uiTestCacheDirectory(),
              QDir::cleanPath(QDir::tempPath() + QStringLiteral("/FerrowynUITests/Cache")));
    qunsetenv(ui::cacheDirVariable);
    EXPECT_EQ(ui::uiTestDownloadDirectory(),
              QDir::cleanPath(QDir::tempPath() + QStringLiteral("/FerrowynUITests/Downloads")));
    EXPECT_EQ(ui::uiTestIdentifier(), QStringLiteral("dev.ferrowyn.Ferrowyn.uitests"));
}

TEST(UITestEnvironmentTest, EmptiesOnlyFoldersItCreatedUnderTheTemporaryFolder) {
    QTemporaryDir temp; // under the temporary folder
    const QString ours = temp.path() + QStringLiteral("/ours");
    EXPECT_EQ(ui::prepareTestFolder(ours), ui::FolderPreparation::created);
    QFile leftover(ours + QStringLiteral("/leftover"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    // The earlier call created this folder, so the second one may clear it out.
    EXPECT_EQ(ui::prepareTestFolder(ours), ui::FolderPreparation::emptied);
    EXPECT_FALSE(QFileInfo::exists(ours + QStringLiteral("/leftover")));

    // A folder that was there before, without our marker, is left with its contents.
    const QString foreign = temp.path() + QStringLiteral("/foreign");
    ASSERT_TRUE(QDir().mkpath(foreign));
    QFile kept(foreign + QStringLiteral("/kept"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    EXPECT_EQ(ui::prepareTestFolder(foreign), ui::FolderPreparation::keptForeign);
    EXPECT_TRUE(QFileInfo::exists(foreign + QStringLiteral("/kept")));

    // Outside the temporary folder nothing is touched, even with a marker, even through "..".
    QTemporaryDir home(QDir::homePath() + QStringLiteral("/uitest-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    QFile marker(home.path() + QLatin1Char('/') + QLatin1String(ui::markerFileName));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    // Canonical paths see through symbolic links, and the added slash keeps a sibling such as
    // /tmp2 from passing as inside /tmp.
    const bool homeUnderTemp =
        QFileInfo(home.path())
            .canonicalFilePath()
            .startsWith(QFileInfo(QDir::tempPath()).canonicalFilePath() + QLatin1Char('/'));
    if (!homeUnderTemp) {
        EXPECT_EQ(ui::prepareTestFolder(home.path()), ui::FolderPreparation::refusedOutside);
        EXPECT_TRUE(QFileInfo::exists(marker.fileName()));
    }
    EXPECT_EQ(ui::prepareTestFolder(QStringLiteral("/etc")), ui::FolderPreparation::refusedOutside);
    // With the folder at /tmp/abc this resolves to /etc/x, although its text starts with the
    // temporary folder's path.
    EXPECT_EQ(ui::prepareTestFolder(temp.path() + QStringLiteral("/../../etc/x")),
              ui::FolderPreparation::refusedOutside);
    EXPECT_EQ(ui::prepareTestFolder(QDir::tempPath()), ui::FolderPreparation::refusedOutside);
}

} // namespace
} // namespace ferrowyn
