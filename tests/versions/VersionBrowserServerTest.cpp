// The versions mode's model against the local S3 server: paging under filters, search, deleted files
// in subfolders, errors, and answers that arrive after the user moved on.

#include "VersionsTestSupport.h"

#include "app/storage/S3Service.h"
#include "support/HoldingProxy.h"
#include "support/KeyFiller.h"

namespace ferrowyn::test::versions {
namespace {

using State = VersionBrowserModel::FolderDeletedState;

TEST(VersionSearchName, IsTheLastPieceOfThePath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"photos/2024/", "2024"}, {"a.txt", "a.txt"},       {"2024/a.txt", "a.txt"},
        {"photos/2024", "2024"},  {"/", "/"},                {"", ""},
        {"a//b//", "b"},          {"docs/report v2.pdf", "report v2.pdf"},
    };
    for (const auto& [key, name] : cases)
        EXPECT_EQ(VersionBrowserModel::searchName(key), name) << key;
}

class VersionBrowserTest : public VersionsTest {
protected:
    VersionBrowserModel& browser() { return viewModel->versions(); }
    bool settled() { return !browser().isLoading(); }
    void settle(int rounds = 20) {
        for (int i = 0; i < rounds; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
    }
    std::vector<std::string> visibleKeys() {
        std::vector<std::string> keys;
        for (const S3ObjectVersionGroup& group : browser().visibleGroups())
            keys.push_back(group.key);
        return keys;
    }
    bool anyChecking() {
        for (const auto& [folder, state] : browser().folderDeletedStates())
            if (state == State::checking)
                return true;
        return false;
    }
};

TEST_F(VersionBrowserTest, ASearchThatHidesWholePagesReadsOnByItselfWithinItsAllowance) {
    const std::string bucket = makeVersionedBucket("search");
    for (int i = 0; i < 40; ++i)
        put(bucket, "f" + std::to_string(100 + i) + ".txt", "x");
    put(bucket, "photos-2024", "p");
    put(bucket, "zz Target.txt", "old!");
    put(bucket, "zz Target.txt", "new");
    put(bucket, "2024/a.txt", "a");
    viewModel->s3Service()->setVersionsPageSize(5);
    browser().setMaxAutoLoadedPagesForTesting(3);

    viewModel->toggleVersionsMode();
    ASSERT_TRUE(waitUntil([&] { return settled() && browser().loadedPageCount() == 1; }));
    EXPECT_EQ(browser().folders(), std::vector<std::string>{"2024/"});

    // Spaces only: no search, nothing read.
    browser().updateSearchQuery("   ");
    EXPECT_FALSE(browser().isSearching());
    EXPECT_FALSE(browser().isLoading());

    // The match lies on the ninth page: three pages read on their own, then the model stops.
    browser().updateSearchQuery("target");
    ASSERT_TRUE(waitUntil([&] { return settled() && browser().loadedPageCount() == 4; }));
    settle();
    EXPECT_EQ(browser().loadedPageCount(), 4);
    EXPECT_TRUE(browser().hasMore());
    EXPECT_TRUE(visibleKeys().empty());

    // "Load more" reads a page and restarts the allowance: pages 5 to 8, still nothing, then 9.
    viewModel->loadMoreVersions();
    ASSERT_TRUE(waitUntil([&] { return settled() && browser().loadedPageCount() == 8; }));
    settle();
    EXPECT_EQ(browser().loadedPageCount(), 8);
    viewModel->loadMoreVersions();
    ASSERT_TRUE(waitUntil([&] { return !visibleKeys().empty(); }));
    EXPECT_EQ(visibleKeys(), std::vector<std::string>{"zz Target.txt"});
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_FALSE(browser().hasMore());
    EXPECT_EQ(browser().oldVersionsTotalSize(), 4); // the older "old!"

    // Only the last piece is compared, ignoring case: the folder 2024/ and the file photos-2024 match,
    // 2024/a.txt would not (its name is a.txt).
    browser().updateSearchQuery("2024");
    EXPECT_EQ(visibleKeys(), std::vector<std::string>{"photos-2024"});
    EXPECT_EQ(browser().visibleFolders(), std::vector<std::string>{"2024/"});
    browser().updateSearchQuery("TARGET");
    EXPECT_EQ(visibleKeys(), std::vector<std::string>{"zz Target.txt"});
    EXPECT_TRUE(browser().visibleFolders().empty());

    // The rule shown belongs to another bucket: it counts nothing here.
    browser().setAutoDeleteRule(OldVersionsRule{0, 0}, "another-bucket", browser().lastStore());
    EXPECT_EQ(browser().autoDeleteMatchCount(), 0);
    browser().setAutoDeleteRule(OldVersionsRule{0, 0}, bucket, browser().lastStore());
    EXPECT_EQ(browser().autoDeleteMatchCount(), 0); // noncurrent for minutes, not past the two days' slack

    // The search survives leaving the mode.
    viewModel->closeVersions();
    EXPECT_EQ(browser().searchQuery(), "TARGET");
}

TEST_F(VersionBrowserTest, DeletedFilesAreFoundPerSubfolderInBatchesOfFour) {
    const std::string bucket = makeVersionedBucket("deleted");
    for (int folder = 0; folder < 9; ++folder) {
        const std::string prefix = "d" + std::to_string(folder) + "/";
        put(bucket, prefix + "live.txt", "live");
        if (folder == 0 || folder == 3) {
            put(bucket, prefix + "gone.txt", "gone");
            remove(bucket, prefix + "gone.txt");
        }
    }
    put(bucket, "top.txt", "t");

    HoldingProxy proxy(server().endpoint());
    openThrough(proxy, bucket);
    viewModel->s3Service()->setVersionsPageSize(5);

    viewModel->toggleVersionsMode();
    ASSERT_TRUE(waitUntil([&] { return settled() && browser().loadedPageCount() >= 1; }));
    while (browser().hasMore()) {
        const int pages = browser().loadedPageCount();
        viewModel->loadMoreVersions();
        ASSERT_TRUE(waitUntil([&] { return settled() && browser().loadedPageCount() == pages + 1; }));
    }
    ASSERT_EQ(browser().folders().size(), 9u);
    // Without the scope nothing is examined.
    EXPECT_TRUE(browser().folderDeletedStates().empty());

    // d8's examination fails: not known, so it stays shown.
    const int broken = proxy.hold(
        [](const HoldingProxy::Seen& seen) {
            return seen.hasQuery("versions") && seen.target.find("prefix=d8") != std::string::npos;
        },
        HoldingProxy::unlimited);
    proxy.fail(broken);
    const int held = proxy.hold(
        [](const HoldingProxy::Seen& seen) {
            return seen.hasQuery("versions") && seen.target.find("prefix=d") != std::string::npos;
        },
        HoldingProxy::unlimited);
    viewModel->toggleDeletedOnly();
    ASSERT_EQ(browser().folderDeletedStates().size(), 9u);
    EXPECT_TRUE(anyChecking());
    EXPECT_FALSE(browser().mayHaveDeletedFiles()); // nothing known yet, nothing deleted here
    EXPECT_TRUE(browser().visibleFolders().empty());
    ASSERT_TRUE(waitUntil([&] { return proxy.heldCount(held) == 4; }));
    settle();
    EXPECT_EQ(proxy.heldCount(held), 4u); // the fifth folder waits for the first batch
    proxy.release(held);
    ASSERT_TRUE(waitUntil([&] { return !anyChecking(); }));

    const std::map<std::string, State> expected = {
        {"d0/", State::hasDeleted}, {"d1/", State::empty}, {"d2/", State::empty},
        {"d3/", State::hasDeleted}, {"d4/", State::empty}, {"d5/", State::empty},
        {"d6/", State::empty},      {"d7/", State::empty}, {"d8/", State::unknown},
    };
    EXPECT_EQ(browser().folderDeletedStates(), expected);
    EXPECT_EQ(browser().visibleFolders(), (std::vector<std::string>{"d0/", "d3/", "d8/"}));
    EXPECT_TRUE(visibleKeys().empty());
    EXPECT_EQ(browser().subfoldersHaveDeletedFiles(), true);
    EXPECT_TRUE(browser().mayHaveDeletedFiles());

    // Switching the scope off and on examines nothing again.
    const std::size_t requests = proxy.requestCount([](const HoldingProxy::Seen& seen) {
        return seen.hasQuery("versions") && seen.target.find("prefix=d") != std::string::npos;
    });
    viewModel->toggleDeletedOnly();
    viewModel->toggleDeletedOnly();
    settle();
    EXPECT_EQ(proxy.requestCount([](const HoldingProxy::Seen& seen) {
        return seen.hasQuery("versions") && seen.target.find("prefix=d") != std::string::npos;
    }),
              requests);
}

// A subfolder of more than three listing pages of versions (pages of 50 here; 1,000 in the application)
// whose first three pages hold no deleted file: its examination stops there, the folder is not known to
// be clean, so the deleted list shows it and "Recover all" is offered; the recovery itself reads every
// page and finds the file.
TEST_F(VersionBrowserTest, AFolderBeyondThreePagesOfVersionsIsShownAsUnknown) {
    const std::string bucket = makeVersionedBucket("deep");
    viewModel->s3Service()->setVersionsPageSize(50);
    KeyFiller::put(*viewModel->s3Service()->s3Client(), bucket, test::numberedKeys(151, "big/f", ".txt"));
    put(bucket, "big/zz-gone.txt", "gone"); // sorts after every other key of the folder
    remove(bucket, "big/zz-gone.txt");
    put(bucket, "clean/one.txt", "1");
    put(bucket, "top.txt", "t");

    viewModel->toggleVersionsMode();
    ASSERT_TRUE(waitUntil([&] { return settled() && browser().loadedPageCount() == 1; }));
    EXPECT_EQ(browser().folders(), (std::vector<std::string>{"big/", "clean/"}));
    viewModel->toggleDeletedOnly();
    ASSERT_TRUE(waitUntil([&] { return !anyChecking(); }, 60000));
    const std::map<std::string, State> expected = {{"big/", State::unknown}, {"clean/", State::empty}};
    EXPECT_EQ(browser().folderDeletedStates(), expected);
    EXPECT_EQ(browser().visibleFolders(), std::vector<std::string>{"big/"});
    EXPECT_TRUE(visibleKeys().empty());
    EXPECT_EQ(browser().subfoldersHaveDeletedFiles(), std::nullopt);
    EXPECT_TRUE(browser().mayHaveDeletedFiles());

    answer(0);
    run(viewModel->recoverAllDeletedFiles(""));
    EXPECT_EQ(toastWithId("versions-recover-all")->title, "1 file recovered");
    EXPECT_EQ(currentBytes(bucket, "big/zz-gone.txt"), "gone");
}

TEST_F(VersionBrowserTest, RecoverAllStaysOffWhileOnlyEmptyFoldersAreKnown) {
    const std::string bucket = makeVersionedBucket("empty");
    put(bucket, "a/one.txt", "1");
    put(bucket, "b/two.txt", "2");
    put(bucket, "top.txt", "t");
    viewModel->toggleVersionsMode();
    ASSERT_TRUE(waitUntil([&] { return settled() && browser().loadedPageCount() == 1; }));
    viewModel->toggleDeletedOnly();
    ASSERT_TRUE(waitUntil([&] { return !anyChecking(); }));
    EXPECT_EQ(browser().subfoldersHaveDeletedFiles(), false);
    EXPECT_FALSE(browser().mayHaveDeletedFiles());
    EXPECT_TRUE(browser().visibleFolders().empty());
    EXPECT_TRUE(visibleKeys().empty());

    // A file deleted here turns it on at the next first page.
    remove(bucket, "top.txt");
    viewModel->loadVersions(false);
    ASSERT_TRUE(waitUntil([&] { return settled() && browser().loadedPageCount() == 1 && !anyChecking(); }));
    EXPECT_EQ(visibleKeys(), std::vector<std::string>{"top.txt"});
    EXPECT_TRUE(browser().mayHaveDeletedFiles());
}

TEST_F(VersionBrowserTest, AFailedPageKeepsWhatWasLoadedAndHoldsTheExaminationsBack) {
    const std::string bucket = makeVersionedBucket("failing");
    for (int i = 0; i < 6; ++i)
        put(bucket, "k" + std::to_string(i) + ".txt", "x");
    put(bucket, "sub/gone.txt", "g");
    remove(bucket, "sub/gone.txt");
    HoldingProxy proxy(server().endpoint());
    openThrough(proxy, bucket);
    viewModel->s3Service()->setVersionsPageSize(4);

    viewModel->toggleVersionsMode();
    ASSERT_TRUE(waitUntil([&] { return settled() && browser().loadedPageCount() == 1; }));
    const std::size_t firstGroups = browser().groups().size();
    ASSERT_TRUE(browser().hasMore());

    const int failed = proxy.hold(
        [](const HoldingProxy::Seen& seen) { return seen.hasQuery("versions") && seen.hasQuery("key-marker"); },
        HoldingProxy::unlimited);
    proxy.fail(failed);
    viewModel->loadMoreVersions();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    ASSERT_TRUE(browser().errorMessage().has_value());
    EXPECT_FALSE(browser().errorMessage()->empty());
    EXPECT_EQ(browser().groups().size(), firstGroups);
    EXPECT_FALSE(browser().mayHaveDeletedFiles());

    // No examination starts while the error shows; the next good page starts them.
    viewModel->toggleDeletedOnly();
    settle();
    EXPECT_TRUE(browser().folderDeletedStates().empty());
    proxy.release(failed);
    viewModel->loadMoreVersions();
    ASSERT_TRUE(waitUntil([&] { return settled() && !browser().hasMore() && !anyChecking() &&
                                       browser().folderDeletedStates().size() == 1; }));
    EXPECT_FALSE(browser().errorMessage().has_value());
    EXPECT_EQ(browser().folderDeletedStates().at("sub/"), State::hasDeleted);
    EXPECT_EQ(browser().visibleFolders(), std::vector<std::string>{"sub/"});
}

TEST_F(VersionBrowserTest, AnExaminationAnsweredAfterTheFolderChangedIsDropped) {
    const std::string bucket = makeVersionedBucket("moved");
    put(bucket, "a/inner/gone.txt", "g");
    remove(bucket, "a/inner/gone.txt");
    put(bucket, "b/other/live.txt", "l");
    HoldingProxy proxy(server().endpoint());
    openThrough(proxy, bucket);

    const int held = proxy.hold([](const HoldingProxy::Seen& seen) {
        return seen.hasQuery("versions") && seen.target.find("prefix=a%2Finner") != std::string::npos;
    });
    viewModel->setCurrentPrefixForTesting("a/");
    viewModel->toggleVersionsMode();
    viewModel->toggleDeletedOnly();
    ASSERT_TRUE(waitUntil([&] { return proxy.heldCount(held) == 1; }));
    EXPECT_EQ(browser().folderDeletedStates().at("a/inner/"), State::checking);

    // The user goes to b/ while a/inner/'s answer waits; it arrives later and changes nothing.
    viewModel->setCurrentPrefixForTesting("b/");
    viewModel->reloadVersionsIfPrefixChanged();
    ASSERT_TRUE(waitUntil([&] { return settled() && browser().loadedPrefix() == "b/" && !anyChecking() &&
                                       !browser().folderDeletedStates().empty(); }));
    proxy.release(held);
    ASSERT_TRUE(waitUntil([&] { return proxy.heldCount(held) == 0; }));
    settle();
    const std::map<std::string, State> expected = {{"b/other/", State::empty}};
    EXPECT_EQ(browser().folderDeletedStates(), expected);

    // Leaving the mode forgets every folder.
    viewModel->closeVersions();
    EXPECT_TRUE(browser().folderDeletedStates().empty());
}

} // namespace
} // namespace ferrowyn::test::versions
