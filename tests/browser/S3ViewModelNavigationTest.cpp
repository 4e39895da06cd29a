/*
 * Checks how the view model turns a listing into a folder tree and what it derives from it:
 * indexes, search results, selection, counts, sizes and the path shown. Listings are handed over
 * directly through showListing(), mostly without any transfer from a server. Trees are built
 * asynchronously, so a test that changes the listing has to call rebuildFileTree() and then
 * waitForTree() before it reads the new tree. The connection and the bucket together name the
 * cached values, which several tests use to plant or read entries. Recorded events and the stored
 * defaults show the side effects of selecting and navigating.
 */
#include "BrowserTestSupport.h"

#include <QSignalSpy>

namespace ferrowyn::test {
namespace {

// Takes the keys of the given level only; the children of a folder need a call of their own.
std::vector<std::string> keysOf(const std::vector<FileTreeNode>& nodes) {
    std::vector<std::string> keys;
    for (const auto& n : nodes)
        keys.push_back(n.key());
    return keys;
}

class S3ViewModelNavigationTest : public ViewModelTest {
protected:
    // A view model with a current connection showing `bucket` with this listing and its tree.
    S3ViewModel& showListing(std::vector<S3ObjectSummary> listing, const std::string& bucket = "bucket") {
        auto& vm = makeViewModel();
        // Lets a build that may already be running finish first, so that it cannot publish into
        // the state prepared below.
        waitForTree();
        dataSource = connection("A");
        vm.setDataSourcesForTesting(std::vector<DataSource>{dataSource});
        vm.setCurrentDataSourceForTesting(dataSource);
        // The bucket is selected before the objects are set because selecting one clears the
        // listing; the other way round the test would start empty.
        vm.selectBucket(S3BucketSummary{bucket});
        vm.setObjectsForTesting(std::move(listing));
        vm.rebuildFileTree();
        waitForTree();
        // Drops the events of the preparation, so a test can compare the full list with what its
        // own calls caused.
        events.clear();
        return vm;
    }

    DataSource dataSource;
};

TEST_F(S3ViewModelNavigationTest, RebuildPublishesTheTreeAndIndexes) {
    auto& vm = showListing({object("photos/"), object("photos/a.jpg", 10), object("photos/b/c.txt", 5)});
    EXPECT_EQ(keysOf(vm.fileTree()), (std::vector<std::string>{"photos/"}));
    EXPECT_FALSE(vm.isBuildingTree());
    // No object is named "photos/b/"; the folder follows from the key photos/b/c.txt and must be
    // found in the index all the same.
    EXPECT_TRUE(vm.nodeIndex().contains("photos/b/"));
    EXPECT_FALSE(vm.hasSearchIndex()) << "no search index for 1000 objects or fewer";
}

TEST_F(S3ViewModelNavigationTest, EmptyListingPublishesAnEmptyTree) {
    auto& vm = showListing({object("a")});
    vm.setObjectsForTesting({});
    vm.rebuildFileTree();
    // An empty listing takes the same asynchronous path as a full one: the flag is up right after
    // the call, and the old tree is replaced when the build ends.
    EXPECT_TRUE(vm.isBuildingTree());
    waitForTree();
    EXPECT_TRUE(vm.fileTree().empty());
    EXPECT_FALSE(vm.isBuildingTree());
}

TEST_F(S3ViewModelNavigationTest, ABurstOfRequestsBuildsOnceFromTheLastListing) {
    auto& vm = showListing({});
    // Starts with the empty tree already on show and adds an entry only when the top-level keys
    // differ. Repeated signals about the same tree therefore do not count as another publication.
    std::vector<std::vector<std::string>> published{{}};
    QObject::connect(&vm, &S3ViewModel::fileTreeChanged, [&] {
        if (published.empty() || published.back() != keysOf(vm.fileTree()))
            published.push_back(keysOf(vm.fileTree()));
    });
    // The event loop gets no turn between the three requests. A build per request would add
    // {"one"} or {"two"} to the record.
    for (const char* key : {"one", "two", "three"}) {
        vm.setObjectsForTesting(std::vector<S3ObjectSummary>{object(key)});
        vm.rebuildFileTree();
    }
    waitForTree();
    EXPECT_EQ(published, (std::vector<std::vector<std::string>>{{}, {"three"}}));
}

TEST_F(S3ViewModelNavigationTest, LargeBuildsReportProgressInOrder) {
    std::vector<S3ObjectSummary> listing;
    // One object more than two steps of 5000, so that progress is reported at 5000 and 10000 while
    // the last object gets no report of its own.
    for (int i = 0; i < 10001; ++i)
        listing.push_back(object("k" + std::to_string(i)));
    auto& vm = showListing({});
    std::vector<std::string> statuses;
    QObject::connect(&vm, &S3ViewModel::fileTreeChanged, [&] {
        // The signal is also sent for other changes of the tree's state, so repeated texts are
        // dropped and the order of the distinct ones remains. The empty texts at both ends are the
        // states before and after the build.
        if (statuses.empty() || statuses.back() != vm.treeBuildStatus())
            statuses.push_back(vm.treeBuildStatus());
    });
    vm.setObjectsForTesting(listing);
    vm.rebuildFileTree();
    waitForTree();
    EXPECT_EQ(statuses, (std::vector<std::string>{"", "Building folder structure...",
                                                  "Building folder structure... 5000/10001",
                                                  "Building folder structure... 10000/10001", ""}));
    EXPECT_EQ(vm.fileTree().size(), 10001u);
}

TEST_F(S3ViewModelNavigationTest, SearchIndexOnlyBetween1001And50000Objects) {
    const auto listing = [](int count) {
        std::vector<S3ObjectSummary> objects;
        for (int i = 0; i < count; ++i)
            objects.push_back(object("file-" + std::to_string(i) + ".txt"));
        return objects;
    };
    // The sizes lie right at the limits: 1000 is still too few, 1001 is enough, and 50001 is too
    // many. The last step also shows that an index built earlier is removed, not left over for a
    // listing it does not describe.
    auto& vm = showListing(listing(1000));
    EXPECT_FALSE(vm.hasSearchIndex());
    vm.setObjectsForTesting(listing(1001));
    vm.rebuildFileTree();
    waitForTree();
    EXPECT_TRUE(vm.hasSearchIndex());
    vm.setObjectsForTesting(listing(50001));
    vm.rebuildFileTree();
    waitForTree();
    EXPECT_FALSE(vm.hasSearchIndex());
}

TEST_F(S3ViewModelNavigationTest, ATreeOfTheBucketShownBeforeNeverLandsInTheNextOne) {
    // Connection A's bucket "photos" is being built when the user opens B's bucket of the same name.
    auto& vm = showListing({}, "photos");
    std::vector<S3ObjectSummary> listingOfA;
    // Large enough for the build to be still under way when the connection changes. Both buckets
    // are called "photos", so a check by name alone would let the old tree through.
    for (int i = 0; i < 20000; ++i)
        listingOfA.push_back(object("a-only/" + std::to_string(i)));
    auto build = vm.buildFileTree(listingOfA);
    const auto b = connection("B");
    vm.setCurrentDataSourceForTesting(b);
    vm.selectBucket(S3BucketSummary{"photos"});
    // The old build is run to its end on purpose: its result must have had the chance to land
    // before the tree is found empty.
    QCoro::waitFor(std::move(build));
    waitForTree();
    EXPECT_TRUE(vm.fileTree().empty());
    EXPECT_FALSE(vm.hasNodeIndex());
    EXPECT_FALSE(vm.hasSearchIndex());
    EXPECT_EQ(vm.selectedBucketDataSourceId(), b.id);
}

TEST_F(S3ViewModelNavigationTest, AShownTreeKeepsItsObjectsWhileTheListingChanges) {
    auto& vm = showListing({object("docs/a.txt", 1), object("docs/b.txt", 2)});
    // A copy of the nodes, standing for a tree still on screen while the listing behind it is
    // edited and later replaced.
    const std::vector<FileTreeNode> shown = vm.fileTree();
    // An edit of the listing must not reach the tree still on screen; a rebuild shows it.
    vm.modifyObjectsForTesting([](ObjectList& listing) { listing.edit()[0].key = "docs/renamed.txt"; });
    EXPECT_EQ(keysOf(shown[0].children()), (std::vector<std::string>{"docs/a.txt", "docs/b.txt"}));
    vm.rebuildFileTree();
    waitForTree();
    // The first object was renamed, and the rebuilt children are sorted again: b.txt now comes
    // before renamed.txt.
    EXPECT_EQ(keysOf(vm.fileTree().at(0).children()),
              (std::vector<std::string>{"docs/b.txt", "docs/renamed.txt"}));
    // Replacing the listing leaves the old tree whole.
    vm.setObjectsForTesting({});
    // Child 1 of the old tree is docs/b.txt with its size of 2. It is read after the listing was
    // emptied, so the nodes must keep their objects alive themselves.
    EXPECT_EQ(shown[0].children()[1].summary().size, 2);
}

// Whatever belongs to the previous bucket goes at once: objects, tree, index by id and prefix. The
// name is stored under a key scoped by the view model, and a single event is recorded.
TEST_F(S3ViewModelNavigationTest, SelectingABucketClearsTheListingAndRemembersIt) {
    auto& vm = showListing({object("a"), object("b")});
    vm.selectBucket(S3BucketSummary{"other"});
    EXPECT_TRUE(vm.objects().empty());
    EXPECT_TRUE(vm.fileTree().empty());
    EXPECT_TRUE(vm.cachedObjectsById().empty());
    EXPECT_EQ(vm.selectedBucket()->name, "other");
    EXPECT_EQ(vm.currentPrefix(), "");
    EXPECT_EQ(defaults->text(vm.scopedLastOpenedBucketKey()), "other");
    EXPECT_EQ(eventNames(), std::vector<std::string>{"bucket.select"});

    vm.setCurrentDataSourceForTesting(std::nullopt);
    vm.selectBucket(S3BucketSummary{"third"});
    EXPECT_EQ(vm.selectedBucket()->name, "other") << "no connection: the selection stays";
}

TEST_F(S3ViewModelNavigationTest, NavigationTable) {
    auto& vm = showListing({object("photos/a.jpg"), object("a/b/c/d.txt")});
    // The prefix is kept as given, without a slash, while the selection receives the folder's key
    // "photos/". The depth counts the names in the path, so "photos" gives 1 and "a/b/c/" gives 3,
    // the closing slash adding nothing.
    vm.navigateToPrefix("photos");
    EXPECT_EQ(vm.currentPrefix(), "photos");
    EXPECT_EQ(vm.selectedObjectIds(), std::set<std::string>{"photos/"});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "bucket.navigate_prefix");
    EXPECT_EQ(events[0].properties.at("prefix_depth"), AnalyticsValue(std::int64_t(1)));
    EXPECT_TRUE(vm.filteredObjects("").empty()) << "the folder's node is found only under photos/";

    vm.navigateToPrefix("a/b/c/");
    EXPECT_EQ(events.back().properties.at("prefix_depth"), AnalyticsValue(std::int64_t(3)));
    EXPECT_EQ(keysOf(vm.filteredObjects("")), std::vector<std::string>{"a/b/c/d.txt"});
    EXPECT_EQ(vm.pathComponents(), (std::vector<PathComponent>{{"a", "a/"}, {"b", "a/b/"}, {"c", "a/b/c/"}}));
    std::vector<std::string> prefixes;
    // One step more than there are levels: from a/b/c/ three steps lead to the root, and the
    // fourth stays there. It still records an event, hence four of them.
    for (int i = 0; i < 4; ++i) {
        vm.navigateUp();
        prefixes.push_back(vm.currentPrefix());
    }
    EXPECT_EQ(prefixes, (std::vector<std::string>{"a/b/", "a/", "", ""}));
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const RecordedEvent& e) { return e.name == "bucket.navigate_up"; }),
              4);
    EXPECT_TRUE(vm.pathComponents().empty());
    // Going to the root has depth 0 and clears the selection, as there is no folder entry to
    // select.
    vm.navigateToPrefix("");
    EXPECT_EQ(events.back().properties.at("prefix_depth"), AnalyticsValue(std::int64_t(0)));
    EXPECT_TRUE(vm.selectedObjectIds().empty());
}

TEST_F(S3ViewModelNavigationTest, SelectionRules) {
    auto& vm = showListing({object("docs/"), object("docs/a.png"), object("docs/b.bin")});
    // A single folder becomes the selected object and the anchor but has no preview. Of the two
    // files, the image is previewed and the .bin is not, which must also close the preview of the
    // image.
    vm.selectObjectInTree({"docs/"});
    EXPECT_EQ(vm.selectedObject()->key, "docs/");
    EXPECT_EQ(vm.selectionAnchorId(), "docs/");
    EXPECT_FALSE(vm.previewObject());
    vm.selectObjectInTree({"docs/a.png"});
    EXPECT_EQ(vm.previewObject()->key, "docs/a.png");
    vm.selectObjectInTree({"docs/b.bin"});
    EXPECT_FALSE(vm.previewObject());
    // With two keys there is no single selected object, and the anchor and preview go with it;
    // selectedObjects() still returns both.
    vm.selectObjectInTree({"docs/a.png", "docs/b.bin"});
    EXPECT_FALSE(vm.selectedObject());
    EXPECT_FALSE(vm.selectionAnchorId());
    EXPECT_FALSE(vm.previewObject());
    EXPECT_EQ(vm.selectedObjects().size(), 2u);
    vm.selectObjectInTree({"missing"});
    EXPECT_FALSE(vm.selectedObject());
    EXPECT_FALSE(vm.cachedObjectsById().empty()) << "the object index is ensured";
}

TEST_F(S3ViewModelNavigationTest, LookupFindsSyntheticFoldersThroughTheTree) {
    auto& vm = showListing({object("x/y/z.txt", 4)});
    EXPECT_EQ(vm.objectSummaryForKey("x/y/"), object("x/y/"));
    EXPECT_EQ(vm.objectSummaryForKey("x/y/z.txt"), object("x/y/z.txt", 4));
    // A folder is known by its key with the closing slash, and "x/y" is neither that nor an
    // object.
    EXPECT_FALSE(vm.objectSummaryForKey("x/y"));
    // Empties the index while the tree stays, so the next lookup has to succeed by walking the
    // nodes.
    vm.setNodeIndex({});
    EXPECT_TRUE(vm.findTreeNode("x/y/", vm.fileTree())) << "a depth-first walk without the index";
}

TEST_F(S3ViewModelNavigationTest, ExpandingAndCountingASelection) {
    auto& vm = showListing({object("a.txt"), object("docs/"), object("docs/sub/"), object("docs/sub/x.txt"),
                            object("docs/y.txt")});
    const std::vector<S3ObjectSummary> items{object("a.txt"), object("docs/")};
    // The folder objects docs/ and docs/sub/ are left out, and files at any depth are included.
    EXPECT_EQ(vm.expandedObjectKeys({object("docs/")}),
              (std::unordered_set<std::string>{"docs/sub/x.txt", "docs/y.txt"}));
    // One for a.txt and two for the files under docs/, which makes 3.
    EXPECT_EQ(vm.objectCountForSelection(items), 3);
    EXPECT_EQ(vm.objectsForItems(items).size(), 3u);
    // A cached count wins over the listing: with 7 planted for docs/ the total is 1 + 7 = 8,
    // although the listing holds just two files there.
    vm.folderCountCacheForTesting()[S3ViewModel::bucketCacheKey(dataSource.id, "bucket")] = {{"docs/", 7}};
    EXPECT_EQ(vm.objectCountForSelection(items), 8);
    EXPECT_EQ(vm.objectCountForItem(object("other/")), 0);
    // The same item given twice is counted twice, so a caller that wants distinct objects must
    // pass distinct items.
    EXPECT_EQ(vm.objectCountForSelection({object("a.txt"), object("a.txt")}), 2);
}

TEST_F(S3ViewModelNavigationTest, FilteringScansSmallTreesAndCachesByTrimmedText) {
    auto& vm = showListing(
        {object("Photo.jpg"), object("album/photo-2.jpg"), object("album/other.txt"), object("ab/x.txt")});
    // The text is trimmed but keeps its case in lastSearchText(), while matching ignores case: "
    // Photo " and "photo" find the same nodes.
    const auto first = keysOf(vm.filteredObjects("  Photo "));
    EXPECT_EQ(vm.lastSearchText(), "Photo");
    const auto second = keysOf(vm.filteredObjects("photo"));
    EXPECT_EQ(vm.lastSearchText(), "photo");
    EXPECT_EQ(first, second);
    // The folder is there because of album/photo-2.jpg inside it, not for its own name, and it is
    // listed before the file.
    EXPECT_EQ(first, (std::vector<std::string>{"album/", "Photo.jpg"}));
    const auto album = vm.filteredObjects("photo").front();
    // The folder comes back with its matching children only; album/other.txt is filtered out of
    // it.
    EXPECT_EQ(keysOf(*album.children()), std::vector<std::string>{"album/photo-2.jpg"});
    EXPECT_EQ(keysOf(vm.filteredObjects("ab")), std::vector<std::string>{"ab/"}) << "two-character pieces";
    EXPECT_FALSE(vm.filteredObjects("ab").front().children()) << "a matching folder without matches inside";
}

TEST_F(S3ViewModelNavigationTest, LargeListingsAreSearchedThroughTheIndex) {
    std::vector<S3ObjectSummary> listing;
    // 1994 filler objects and the six below make 2000, which lies within the range that gets a
    // search index.
    for (int i = 0; i < 1994; ++i)
        listing.push_back(object("misc/file" + std::to_string(i) + ".bin"));
    listing.push_back(object("invoice-2024.pdf"));
    listing.push_back(object("invoice-2023.pdf"));
    listing.push_back(object("voicemail-2024.wav"));
    listing.push_back(object("report-2024.txt"));
    listing.push_back(object("ab-cd.txt"));
    listing.push_back(object("zz.txt"));
    auto& vm = showListing(listing);
    ASSERT_TRUE(vm.hasSearchIndex());
    const auto keys = [&](const std::string& text) {
        std::vector<std::string> result = keysOf(vm.filteredObjects(text));
        // Sorted here, so the expectations say which objects are found and nothing about their
        // order.
        std::sort(result.begin(), result.end());
        return result;
    };
    EXPECT_EQ(keys("invoice"), (std::vector<std::string>{"invoice-2023.pdf", "invoice-2024.pdf"}));
    // A piece inside a word is enough: "invoice" contains "voice", and "voicemail" starts with it.
    EXPECT_EQ(keys("voice"),
              (std::vector<std::string>{"invoice-2023.pdf", "invoice-2024.pdf", "voicemail-2024.wav"}));
    // Both words have to match: invoice-2023.pdf fails on the second and report-2024.txt on the
    // first.
    EXPECT_EQ(keys("invoice 2024"), std::vector<std::string>{"invoice-2024.pdf"});
    // This is where the index differs from the scan of small trees, in which the two-character
    // text "ab" did find a folder.
    EXPECT_TRUE(keys("cd").empty()) << "no word holds it, though a name does";
}

TEST_F(S3ViewModelNavigationTest, DatabasePagingIgnoresTheSearch) {
    auto& vm = showListing({object("a")});
    vm.largeBuckets().startPaging();
    // Neither key contains "zzz", yet the page is returned whole: while paging is on, the objects
    // come from the page shown and the text does not filter them.
    vm.largeBuckets().showPage(std::vector<S3ObjectSummary>{object("p1"), object("p2")},
                               vm.largeBuckets().totalCount());
    EXPECT_EQ(keysOf(vm.filteredObjects("zzz")), (std::vector<std::string>{"p1", "p2"}));
}

TEST_F(S3ViewModelNavigationTest, MetricsOfAListing) {
    auto& vm = showListing({});
    // The totals include the folder object: 5 objects with 0 + 10 + 5 + 1 + 2 = 18 bytes. Folder
    // counts leave it out, so a/ has the 3 files a/x.txt, a/b/y.txt and a//w with 17 bytes. The
    // empty name in a//w yields no folder of its own, and z.txt belongs to none.
    const std::vector<S3ObjectSummary> listing{object("a/", 0), object("a/x.txt", 10), object("a/b/y.txt", 5),
                                               object("z.txt", 1), object("a//w", 2)};
    vm.updateBucketMetricsFromObjects(listing, "bucket", dataSource.id);
    const auto metrics = vm.selectedBucketMetrics();
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->totalObjects, 5);
    EXPECT_EQ(metrics->totalSize, 18);
    const auto key = S3ViewModel::bucketCacheKey(dataSource.id, "bucket");
    EXPECT_EQ(vm.folderCountCache().at(key), (S3ViewModel::FolderMetricsMap{{"a/", 3}, {"a/b/", 1}}));
    EXPECT_EQ(vm.folderSizeCache().at(key), (S3ViewModel::FolderMetricsMap{{"a/", 17}, {"a/b/", 5}}));
    EXPECT_EQ(vm.cachedFolderCount("a/b/"), 1);
    EXPECT_EQ(vm.cachedFolderSize("a/"), 17);
    EXPECT_FALSE(vm.cachedFolderCount("a"));

    // An empty listing must overwrite the values, not be skipped: the metrics go to 0, and the
    // bucket keeps an entry whose folder map is empty.
    vm.updateBucketMetricsFromObjects({}, "bucket", dataSource.id);
    EXPECT_EQ(vm.selectedBucketMetrics()->totalObjects, 0);
    EXPECT_TRUE(vm.folderCountCache().at(key).empty());
}

TEST_F(S3ViewModelNavigationTest, BucketCacheKeysSplitAtTheFirstUnderscore) {
    const auto id = core::Uuid::random();
    // The bucket's name contains an underscore itself. Splitting at the first one works because
    // the text of a UUID has hyphens but no underscores.
    const auto split = S3ViewModel::splitBucketCacheKey(S3ViewModel::bucketCacheKey(id, "my_data"));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->first, id);
    EXPECT_EQ(split->second, "my_data");
    EXPECT_FALSE(S3ViewModel::splitBucketCacheKey("nodata"));
    // Has an underscore, but "x" is not a UUID, so there is no split, just as for a text without
    // any underscore.
    EXPECT_FALSE(S3ViewModel::splitBucketCacheKey("x_y"));
}

TEST_F(S3ViewModelNavigationTest, LastUpdatedPrefersIndexingThenListingThenMetrics) {
    auto& vm = showListing({});
    const auto key = S3ViewModel::bucketCacheKey(dataSource.id, "bucket");
    const auto t = [](int s) { return std::chrono::system_clock::time_point(std::chrono::seconds(s)); };
    // The times are picked so that the newest does not win. Metrics say 100, the listing's
    // metadata then gives 200 and not its other time of 300, and the indexing state replaces both
    // with 50, the oldest of them.
    vm.modifyBucketMetricsStoreForTesting([&](auto& store) { store[key] = BucketMetrics{1, 1, t(100)}; });
    EXPECT_EQ(vm.selectedBucketLastUpdated(), t(100));
    vm.objectCacheMetadataForTesting()[key] = CacheMetadata{t(200), t(300), dataSource.id};
    EXPECT_EQ(vm.selectedBucketLastUpdated(), t(200));
    vm.largeBuckets().setState(key, LargeBucketState{true, true, t(50)});
    EXPECT_EQ(vm.selectedBucketLastUpdated(), t(50));
}

TEST_F(S3ViewModelNavigationTest, UploadBatchSummaryAndProviderName) {
    auto& vm = showListing({});
    UploadItem done, failed, cancelledFailed, other;
    done.id = core::Uuid::random();
    done.isFinished = true;
    failed.id = core::Uuid::random();
    failed.error = "first";
    // Cancelled and failed at once, so it counts under both headings.
    cancelledFailed.id = core::Uuid::random();
    cancelledFailed.isCancelled = true;
    cancelledFailed.error = "second";
    other.id = core::Uuid::random();
    other.isFinished = true;
    vm.transfers().addUploadItems({done, failed, cancelledFailed, other}, false);
    // Three of the four items are asked for; the finished `other` must not raise the first number
    // to 2. The result reads 1 finished, 2 failed and 1 cancelled, with the error text of the
    // first failed item.
    EXPECT_EQ(vm.uploadBatchSummary({done.id, failed.id, cancelledFailed.id}),
              (UploadBatchSummary{1, 2, 1, "first"}));
    // Without a connection the name falls back to Amazon S3.
    EXPECT_EQ(vm.analyticsProviderName(std::nullopt), "Amazon S3");
    EXPECT_EQ(vm.analyticsProviderName(dataSource), "MinIO");
}

} // namespace
} // namespace ferrowyn::test
