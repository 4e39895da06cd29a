// The transfers object's state and what its signals carry: the upload list, the bulk batch's figures,
// the folder markers and the download cache's records.

#include "app/transfers/Transfers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace ferrowyn {
namespace {

// Drives a Transfers object directly, with no view model or server, and compares what its signals
// deliver with what its getters return afterwards. Each test builds its own Transfers, so no list,
// batch, marker or cache record passes from one test to another. The upload items come from
// queued(), whose paths name files the tests never create.
UploadItem queued(const std::string& path) {
    DataSource connection;
    connection.id = core::Uuid::random();
    return UploadItem::queued(path, std::nullopt, S3BucketSummary{"docs", std::nullopt}, connection, "", nullptr);
}

TEST(TransfersTest, ItemSignalsCarryTheListAsItIsNow) {
    Transfers transfers;
    std::vector<std::vector<UploadItem>> told;
    // Connected without a context object, so Qt runs the handler inside the emitting call and the
    // counts below can be checked at once, with no event loop.
    QObject::connect(&transfers, &Transfers::uploadItemsChanged,
                     [&](const std::vector<UploadItem>& items) { told.push_back(items); });
    const UploadItem a = queued("/home/me/a.txt");
    const UploadItem b = queued("/home/me/b.txt");
    transfers.addUploadItems({a, b}, false);
    // Two items added in one call make one signal, not two.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.back().size(), 2u);
    EXPECT_EQ(transfers.bulkUploadTotalFiles(), 0); // not a bulk run

    EXPECT_TRUE(transfers.changeUploadItem(b.id, [](UploadItem& item) { item.isFinished = true; }));
    ASSERT_EQ(told.size(), 2u);
    // Index 1 is b, as the list keeps the order in which the items were added.
    EXPECT_TRUE(told.back()[1].isFinished);
    // An item that is not listed changes nothing and tells nothing.
    EXPECT_FALSE(transfers.changeUploadItem(core::Uuid::random(), [](UploadItem& item) { item.isFinished = true; }));
    // A quiet change is kept but not told.
    EXPECT_TRUE(transfers.changeUploadItemQuietly(a.id, [](UploadItem& item) { item.isCancelled = true; }));
    EXPECT_EQ(told.size(), 2u);
    // Read from the object itself, since the lists in told were copied before the quiet change.
    EXPECT_TRUE(transfers.uploadItem(a.id)->isCancelled);
    // a is cancelled and b is finished, and either state is enough for an item to be no longer
    // pending.
    EXPECT_FALSE(transfers.hasPendingUploads());

    transfers.clearUploadItems();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_TRUE(told.back().empty());
    EXPECT_EQ(transfers.uploadItem(a.id), nullptr);
}

TEST(TransfersTest, ABulkBatchCountsItsFilesUntilItEnds) {
    Transfers transfers;
    // Left over from an ordinary run, so that the empty list after beginBulkBatch shows it was
    // dropped.
    transfers.addUploadItems({queued("/home/me/earlier.txt")}, false);
    std::vector<BulkUploadCounts> told;
    QObject::connect(&transfers, &Transfers::bulkUploadChanged,
                     [&](const BulkUploadCounts& counts) { told.push_back(counts); });

    // The batch starts afresh: the list is the batch's alone.
    transfers.beginBulkBatch();
    EXPECT_TRUE(transfers.uploadItems().empty());
    ASSERT_FALSE(told.empty());
    EXPECT_TRUE(told.back().isActive);
    transfers.addUploadItems({queued("/a"), queued("/b"), queued("/c")}, true);
    EXPECT_EQ(told.back().totalFiles, 3);
    // A second bulk run joins the batch going on.
    transfers.beginBulkBatch();
    transfers.addUploadItems({queued("/d")}, true);
    // Three files and one more: the second begin neither empties the list nor sets the total back
    // to 0.
    EXPECT_EQ(transfers.uploadItems().size(), 4u);
    EXPECT_EQ(told.back().totalFiles, 4);

    transfers.countBulkSucceeded();
    transfers.countBulkFailed("b", "Access denied");
    transfers.countBulkCancelled();
    EXPECT_TRUE(transfers.hasPendingUploads());
    // Of 4 files, 3 are processed: one succeeded, one failed and one cancelled.
    EXPECT_EQ(told.back(), (BulkUploadCounts{true, 4, 3, 1, 1, {{"b", "Access denied"}}}));
    transfers.countBulkSucceeded();
    // The fourth count brings processed to the total of 4. No row was marked finished or cancelled
    // by its id, so during a batch the answer follows the figures.
    EXPECT_FALSE(transfers.hasPendingUploads());

    transfers.endBulkBatch();
    EXPECT_FALSE(told.back().isActive);
    EXPECT_EQ(told.back().totalFiles, 0);
    EXPECT_EQ(told.back().processedFiles, 0);
    // The report of the batch keeps its failures.
    EXPECT_EQ(transfers.bulkUploadErrorCount(), 1);
    EXPECT_EQ(transfers.bulkUploadFailedItems(), (std::vector<BulkUploadFailedItem>{{"b", "Access denied"}}));
}

TEST(TransfersTest, UploadingIsToldOnlyWhenItChanges) {
    Transfers transfers;
    std::vector<bool> told;
    QObject::connect(&transfers, &Transfers::uploadingChanged, [&](bool uploading) { told.push_back(uploading); });
    // Uploading is false from the start, so this call is silent, as is the repeated true: four
    // calls give two signals.
    transfers.setUploading(false);
    transfers.setUploading(true);
    transfers.setUploading(true);
    transfers.setUploading(false);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_FALSE(transfers.isUploading());
}

TEST(TransfersTest, FolderMarkersAreKnownWhileStoredAndOnceStored) {
    Transfers transfers;
    EXPECT_FALSE(transfers.isFolderMarkerKnown("c\nPhotos"));
    transfers.beginFolderMarker("c\nPhotos");
    // Two markers are begun so that one can end stored and the other not.
    transfers.beginFolderMarker("c\nFailed");
    EXPECT_TRUE(transfers.isFolderMarkerKnown("c\nPhotos"));
    transfers.endFolderMarker("c\nPhotos", true);
    transfers.endFolderMarker("c\nFailed", false);
    EXPECT_TRUE(transfers.isFolderMarkerKnown("c\nPhotos"));
    EXPECT_FALSE(transfers.isFolderMarkerKnown("c\nFailed")); // tried again by the next run
    // Ending a marker takes it out of this set whether or not it was stored.
    EXPECT_TRUE(transfers.foldersBeingCreated().empty());
    transfers.forgetCreatedFolderMarkers();
    EXPECT_FALSE(transfers.isFolderMarkerKnown("c\nPhotos"));
}

TEST(TransfersTest, DownloadCacheRecordsAreKeptByFile) {
    Transfers transfers;
    const std::filesystem::path file = "/tmp/cache/docs/a.txt";
    EXPECT_EQ(transfers.downloadCacheRecord(file), nullptr);
    transfers.recordDownloadCacheCopy(file, {"abc", 3, {}});
    // An ASSERT, because the next lines dereference the pointer, which is null for a file without
    // a record.
    ASSERT_NE(transfers.downloadCacheRecord(file), nullptr);
    EXPECT_EQ(transfers.downloadCacheRecord(file)->eTag, "abc");
    EXPECT_EQ(transfers.downloadCacheRecord(file)->size, 3);
    transfers.forgetDownloadCacheCopy(file);
    EXPECT_EQ(transfers.downloadCacheRecord(file), nullptr);
    EXPECT_TRUE(transfers.downloadCacheRecords().empty());
}

} // namespace
} // namespace ferrowyn
