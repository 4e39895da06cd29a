// The inspector's versions section against the local S3 server.

#include "VersionsTestSupport.h"

#include "app/inspector/FileVersionsSection.h"
#include "app/inspector/ObjectInspector.h"

#include <QPushButton>

namespace ferrowyn::test::versions {
namespace {

using FileVersionsSectionTest = VersionsTest;

TEST_F(FileVersionsSectionTest, ListsTheVersionsAndReloadsAfterItsOwnActions) {
    const std::string bucket = makeVersionedBucket("section");
    put(bucket, "a.txt", "one");
    put(bucket, "a.txt", "two");
    viewModel->versions().setBucketState(BucketVersioningState::enabled, *viewModel->selectedBucketKey());

    ObjectInspector inspector(object("a.txt", 3), *viewModel);
    ASSERT_TRUE(inspector.showsVersions());
    FileVersionsDisclosure* disclosure = inspector.versionsDisclosure();
    ASSERT_NE(disclosure, nullptr);
    EXPECT_FALSE(disclosure->isExpanded()); // collapsed until opened
    inspector.show();
    disclosure->setExpanded(true);
    EXPECT_TRUE(recorded("file_inspector.versions_toggle"));
    FileVersionsSection* section = disclosure->section();
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !section->isLoading() && section->versions().size() == 2; }));
    EXPECT_TRUE(section->canDeleteOldVersions());
    EXPECT_NE(section->findChild<QPushButton*>(QStringLiteral("fileDetailDeleteOldVersions")), nullptr);
    const S3ObjectVersion older = section->versions()[1];
    QPushButton* restore =
        section->findChild<QPushButton*>(QStringLiteral("fileDetailRestoreVersion_") + QString::fromStdString(older.versionId));
    ASSERT_NE(restore, nullptr);

    restore->click();
    EXPECT_EQ(section->busyVersionId(), older.versionId);
    ASSERT_TRUE(waitUntil([&] { return !section->busyVersionId() && !section->isLoading() && section->versions().size() == 3; }));
    EXPECT_EQ(currentBytes(bucket, "a.txt"), "one");

    // A refused delete leaves the rows; the clean-up keeps none and reloads.
    answer(1);
    section->remove(section->versions()[2]);
    ASSERT_TRUE(waitUntil([&] { return !section->busyVersionId(); }));
    EXPECT_EQ(section->versions().size(), 3u);
    answer(0, 0);
    section->cleanUp();
    EXPECT_TRUE(section->isCleaningUp());
    ASSERT_TRUE(waitUntil([&] { return !section->isCleaningUp() && !section->isLoading() && section->versions().size() == 1; }));
    EXPECT_FALSE(section->canDeleteOldVersions());
    EXPECT_EQ(alerts.back().message.toStdString(), "Delete old versions of this file?");

    // A deleted file: its marker row, no clean-up.
    remove(bucket, "a.txt");
    section->fetchVersions();
    ASSERT_TRUE(waitUntil([&] { return !section->isLoading() && section->versions().size() == 2; }));
    EXPECT_TRUE(section->versions()[0].isDeleteMarker);
    EXPECT_FALSE(section->canDeleteOldVersions());

    // A failed load shows the message and keeps the rows behind it.
    DataSource gone = connection;
    gone.credentials.endpoint = "http://127.0.0.1:9"; // nothing listens there
    viewModel->setS3ServiceForTesting(std::make_shared<S3Service>(gone.credentials));
    section->fetchVersions();
    ASSERT_TRUE(waitUntil([&] { return !section->isLoading(); }, 60000));
    EXPECT_EQ(section->placeholderText(), QStringLiteral("Couldn't load versions"));
    EXPECT_EQ(section->versions().size(), 2u);
}

TEST_F(FileVersionsSectionTest, NoSectionForFoldersOrUnversionedBuckets) {
    const std::string bucket = makeBucket("plain");
    open(bucket, {});
    put(bucket, "a.txt", "a");
    ObjectInspector file(object("a.txt", 1), *viewModel);
    EXPECT_FALSE(file.showsVersions());
    viewModel->versions().setBucketState(BucketVersioningState::suspended, *viewModel->selectedBucketKey());
    EXPECT_TRUE(file.showsVersions());
    EXPECT_NE(file.versionsDisclosure(), nullptr); // appears when the state arrives
    ObjectInspector folder(object("dir/"), *viewModel);
    EXPECT_FALSE(folder.showsVersions());
}

} // namespace
} // namespace ferrowyn::test::versions
