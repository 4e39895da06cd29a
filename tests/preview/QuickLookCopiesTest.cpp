#include "app/preview/QuickLookCopies.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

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
    QuickLookCopies::removeOwn();
    EXPECT_FALSE(QDir(own).exists());
    EXPECT_TRUE(QDir(QuickLookCopies::rootFolder()).exists());
    QDir(running).removeRecursively();
    QDir(unrelated).removeRecursively();
}

TEST(QuickLookCopies, CopiesLiveInFoldersNobodyElseCanLookInto) {
    const QString own = QuickLookCopies::makeFolder();
    ASSERT_FALSE(own.isEmpty());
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
