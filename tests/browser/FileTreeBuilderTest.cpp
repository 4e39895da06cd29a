/*
 * Checks how a flat object listing becomes a tree of folders and files, and how the index beside
 * that tree finds a node by its full key. Most tests pass a small listing to buildFileTreeNodes,
 * then compare the keys of one level in order or look nodes up in nodeIndex. Folders that no
 * object names are derived from the keys, so expected trees often hold more nodes than the listing
 * has entries. Folder sizes, progress reports and the word index for searches are checked on the
 * same kind of listing.
 */
#include "BrowserTestSupport.h"

#include "app/browser/FileTreeBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace ferrowyn {
namespace {

using test::object;

// Keeps the roots and drops the index with the temporary result, so the nodes have to stand
// without it.
std::vector<FileTreeNode> build(const std::vector<S3ObjectSummary>& listing) {
    return buildFileTreeNodes(listing).roots;
}

// Reads one level and keeps its order, so comparing the result checks sorting as well as content.
std::vector<std::string> keysOf(const std::vector<FileTreeNode>& nodes) {
    std::vector<std::string> keys;
    for (const auto& n : nodes)
        keys.push_back(n.key());
    return keys;
}

// Counts a node and everything below it: a folder holding two files gives 3.
std::size_t countNodes(const std::vector<FileTreeNode>& nodes) {
    std::size_t count = 0;
    for (const auto& n : nodes)
        count += 1 + (n.children() ? countNodes(*n.children()) : 0);
    return count;
}

TEST(FileTreeBuilder, KeyComponentsDropEmptyOnes) {
    using V = std::vector<std::string_view>;
    // Leading, trailing and doubled slashes add no component, so a key made of slashes alone gives
    // an empty list.
    EXPECT_EQ(keyComponents("a//b"), (V{"a", "b"}));
    EXPECT_EQ(keyComponents("/x/"), (V{"x"}));
    EXPECT_EQ(keyComponents(""), V{});
    EXPECT_EQ(keyComponents("///"), V{});
    // The trailing slash leaves no trace in the components; whether a key names a folder has to be
    // read from the key itself.
    EXPECT_EQ(keyComponents("photos/2024/"), (V{"photos", "2024"}));
}

TEST(FileTreeBuilder, MarkerKeepsItsSummaryAndFoldersComeFirst) {
    S3ObjectSummary marker = object("photos/", 3);
    marker.lastModified = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
    const auto roots = build({marker, object("photos/a.jpg", 10), object("photos/b/c.txt", 5)});
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].summary(), marker);
    ASSERT_TRUE(roots[0].children());
    // By name alone a.jpg would precede b, and it is also listed first; the folder still leads.
    EXPECT_EQ(keysOf(*roots[0].children()), (std::vector<std::string>{"photos/b/", "photos/a.jpg"}));
    const auto& synthetic = (*roots[0].children())[0].summary();
    // Nothing in the listing names photos/b/ itself, so its summary has no bytes and no date to
    // take over.
    EXPECT_EQ(synthetic.size, 0);
    EXPECT_FALSE(synthetic.lastModified);
    // 10 + 5 from the two files; the marker's own 3 bytes are left out.
    EXPECT_EQ(roots[0].cachedFolderSize(), 15);
}

TEST(FileTreeBuilder, FolderWithoutMarkerGetsAFolderSummary) {
    const auto roots = build({object("docs/x.txt", 7)});
    ASSERT_EQ(roots.size(), 1u);
    // The derived folder's key ends in a slash, just as a listed marker's would.
    EXPECT_EQ(roots[0].summary(), object("docs/"));
    EXPECT_EQ(roots[0].cachedFolderSize(), 7);
}

TEST(FileTreeBuilder, EmptyMarkerHasNoChildrenAndNoSize) {
    const auto roots = build({object("empty/")});
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_FALSE(roots[0].children());
    EXPECT_FALSE(roots[0].cachedFolderSize());
}

TEST(FileTreeBuilder, HostileKeysEachStayReachable) {
    struct Case {
        const char* name;
        std::vector<S3ObjectSummary> listing;
        std::vector<std::string> indexedKeys; // every one must be a node
        std::vector<std::string> rootKeys;
    };
    // Different spellings can share components: a//b and /a/b both split into a and b, yet each
    // needs its own node under the one folder a/. A file a and a folder a/ also stay apart, folder
    // first in either listing order. Of two markers for one folder, the one listed last comes
    // first. Keys without components add no root.
    const std::vector<Case> cases = {
        {"empty components", {object("a//b", 1), object("/a/b", 2)}, {"a//b", "/a/b", "a/"}, {"a/"}},
        {"file beside folder, file first",
         {object("a", 1), object("a/b", 2)},
         {"a", "a/b", "a/"},
         {"a/", "a"}},
        {"file beside folder, file last",
         {object("a/b", 2), object("a", 1)},
         {"a", "a/b", "a/"},
         {"a/", "a"}},
        {"file beside marker", {object("a/b"), object("a/b/")}, {"a/b", "a/b/"}, {"a/"}},
        {"two markers of one folder", {object("a/"), object("a//")}, {"a/", "a//"}, {"a//", "a/"}},
        {"keys without components", {object(""), object("/"), object("//"), object("x")}, {"x"}, {"x"}},
        {"unicode",
         {object("фото/ü.txt"), object("日本/")},
         {"фото/ü.txt", "日本/", "фото/"},
         {"фото/", "日本/"}},
    };
    for (const auto& c : cases) {
        const auto result = buildFileTreeNodes(c.listing);
        // Only presence is checked here, so further index entries would pass; the roots below must
        // match exactly, order included.
        for (const auto& key : c.indexedKeys)
            EXPECT_TRUE(result.nodeIndex.contains(key)) << c.name << ": " << key;
        EXPECT_EQ(keysOf(result.roots), c.rootKeys) << c.name;
    }
}

TEST(FileTreeBuilder, TheLaterOfTwoEqualKeysStands) {
    const auto result = buildFileTreeNodes({object("k", 1), object("k", 2)});
    ASSERT_EQ(result.roots.size(), 1u);
    EXPECT_EQ(result.roots[0].summary().size, 2);
}

// Another key whose name sorts alike stands between the two equal ones, so comparing neighbours in
// the listing would not find the repeat. Three entries must become two roots.
TEST(FileTreeBuilder, RepeatedKeysAmongNamesThatSortAlikeKeepTheirLastEntry) {
    struct Case {
        const char* name;
        std::vector<S3ObjectSummary> listing;
        std::vector<std::string> rootKeys;
        std::string repeated; // its node shows the size of its last entry, 3
    };
    const std::vector<Case> cases = {
        {"case variants", {object("k", 1), object("K", 2), object("k", 3)}, {"K", "k"}, "k"},
        {"accented case variants", {object("é", 1), object("É", 2), object("é", 3)}, {"É", "é"}, "é"},
        {"markers of one folder", {object("a/", 1), object("a//", 2), object("a/", 3)}, {"a/", "a//"}, "a/"},
    };
    for (const auto& c : cases) {
        const auto result = buildFileTreeNodes(c.listing);
        EXPECT_EQ(keysOf(result.roots), c.rootKeys) << c.name;
        EXPECT_EQ(result.nodeIndex.at(c.repeated).summary().size, 3) << c.name;
    }
}

TEST(FileTreeBuilder, ATreeOutlivesTheListingItWasBuiltFrom) {
    std::optional<ObjectList> listing =
        ObjectList{object("photos/2024/a.jpg", 4), object("photos/2024/b.jpg", 6), object("z.txt", 1)};
    const auto result = buildFileTreeNodes(*listing);
    // Destroys the listed summaries and their strings; the reads below work only if the tree and
    // index keep what they need alive.
    listing.reset();
    ASSERT_EQ(keysOf(result.roots), (std::vector<std::string>{"photos/", "z.txt"}));
    // photos/2024/ is not in the listing. Its display name is the last component without the
    // slash.
    const FileTreeNode year = result.roots[0].children()[0];
    EXPECT_EQ(year.displayNameView(), "2024");
    EXPECT_EQ(keysOf(year.children()), (std::vector<std::string>{"photos/2024/a.jpg", "photos/2024/b.jpg"}));
    EXPECT_EQ(result.nodeIndex.at("photos/2024/b.jpg").summary().size, 6);
    // 4 + 6 from two levels down; z.txt lies outside the folder.
    EXPECT_EQ(result.roots[0].cachedFolderSize(), 10);
}

TEST(FileTreeBuilder, BuiltNodesEqualTheSameNodesMadeFromValues) {
    const auto roots = build({object("f/a", 1), object("f/g/b", 2), object("x", 3)});
    ASSERT_EQ(roots.size(), 2u);
    for (const auto& root : roots)
        EXPECT_EQ(FileTreeNode(root.data()), root) << root.key();
    // Guards the loop above against an equality that holds for any two nodes.
    EXPECT_FALSE(roots[0] == roots[1]);
}

TEST(FileTreeBuilder, IndexOfNodesMadeFromValuesFindsEveryNode) {
    FileTreeNode::Data folder;
    folder.summary = object("f/");
    folder.children =
        std::vector<FileTreeNode>{FileTreeNode(object("f/a", 1)), FileTreeNode(object("f/b", 2))};
    const FileTreeNodeIndex index({FileTreeNode(folder), FileTreeNode(object("x", 3))});
    // Only two roots are handed over; f/a and f/b are counted because the index descends into
    // children.
    EXPECT_EQ(index.size(), 4u);
    EXPECT_EQ(index.at("f/b").summary().size, 2);
    EXPECT_TRUE(index.find("f/"));
    // Lookups take the exact key: without its slash, f is not the folder f/.
    EXPECT_FALSE(index.find("f"));
    EXPECT_THROW(index.at("missing"), std::out_of_range);
    EXPECT_FALSE(FileTreeNodeIndex().contains("x"));
}

TEST(FileTreeBuilder, TooManyFilesAboveOneThousandChildren) {
    // The limit itself is still allowed: 1000 direct children pass, 1001 are too many.
    for (const std::size_t count : {1000u, 1001u}) {
        std::vector<S3ObjectSummary> listing;
        for (std::size_t i = 0; i < count; ++i)
            listing.push_back(object("f/" + std::to_string(i)));
        const auto roots = build(listing);
        ASSERT_EQ(roots.size(), 1u);
        EXPECT_EQ(roots[0].hasTooManyFiles(), count == 1001) << count;
    }
}

TEST(FileTreeBuilder, FolderSizesAddUpRecursively) {
    // The marker f/g/ comes after its content and its 100 bytes count nowhere: f/g/ is 5, and f/
    // is 10 + 5.
    const auto result = buildFileTreeNodes({object("f/a", 10), object("f/g/b", 5), object("f/g/", 100)});
    EXPECT_EQ(result.nodeIndex.at("f/").cachedFolderSize(), 15);
    EXPECT_EQ(result.nodeIndex.at("f/g/").cachedFolderSize(), 5);
}

TEST(FileTreeBuilder, ProgressEveryFiveThousandObjects) {
    std::vector<S3ObjectSummary> listing;
    for (int i = 0; i < 10001; ++i)
        listing.push_back(object("k" + std::to_string(i)));
    std::vector<std::size_t> reported;
    // The vector is read right after the call, so the reports have to arrive before it returns.
    // Each carries the running total, and the last single object triggers none.
    buildFileTreeNodes(listing, [&](std::size_t count) { reported.push_back(count); });
    EXPECT_EQ(reported, (std::vector<std::size_t>{5000, 10000}));
}

TEST(FileTreeBuilder, AHundredThousandHostileKeysBuildACompleteTree) {
    std::vector<S3ObjectSummary> listing;
    for (int i = 0; i < 100000; ++i) {
        const std::string n = std::to_string(i);
        // Each number is used once, so no two keys are equal. Since 5 and 97 share no factor, the
        // 20,000 numbers of each case reach all 97 values of N, and every dN/ and dN/sub/ really
        // occurs.
        switch (i % 5) {
        case 0:
            listing.push_back(object("d" + std::to_string(i % 97) + "/" + n, 1));
            break;
        case 1:
            // The doubled slash adds no folder of its own; these objects join those of case 0 in
            // dN/.
            listing.push_back(object("d" + std::to_string(i % 97) + "//" + n, 1));
            break;
        case 2:
            listing.push_back(object("d" + std::to_string(i % 97) + "/sub/" + n + "/", 0));
            break;
        case 3:
            listing.push_back(object("ü/" + n, 1));
            break;
        default:
            listing.push_back(object(n, 1));
            break;
        }
    }
    const auto result = buildFileTreeNodes(listing);
    for (const auto& o : listing)
        ASSERT_TRUE(result.nodeIndex.contains(o.key)) << o.key;
    // Every object is a node; the folders d0/ .. d96/, dN/sub/ and ü/ are added.
    EXPECT_EQ(countNodes(result.roots), listing.size() + 97 + 97 + 1);
}

TEST(FileTreeBuilder, SearchWordsOfAFileName) {
    using V = std::vector<std::string>;
    EXPECT_EQ(searchWords("Report-2024_final.PDF"), (V{"report", "2024", "final", "pdf"}));
    // Two letters are too short for a word, three are enough.
    EXPECT_EQ(searchWords("ab.txt"), (V{"txt"}));
    // Only the first five words are kept.
    EXPECT_EQ(searchWords("one two three four five six seven"), (V{"one", "two", "three", "four", "five"}));
    // Lowercasing reaches beyond ASCII, and an accented letter does not split a word.
    EXPECT_EQ(searchWords("Größe-ÄRGER"), (V{"größe", "ärger"}));
}

TEST(FileTreeBuilder, SearchIndexCaps) {
    std::vector<S3ObjectSummary> listing;
    for (int i = 0; i < 700; ++i)
        listing.push_back(object("dir/common-" + std::to_string(i) + ".txt"));
    // Each of these names is one distinct word, which drives the word count to its cap, while the
    // 700 names above crowd the single word "common".
    for (int i = 0; i < 6000; ++i)
        listing.push_back(object("w" + std::to_string(100000 + i)));
    const auto index = buildSearchIndex(listing);
    EXPECT_EQ(index.size(), searchIndexMaxWords);
    EXPECT_EQ(index.at("common").size(), searchIndexMaxKeysPerWord);
    // The first key listed is among those kept for its word, and it is stored with its folder.
    EXPECT_TRUE(index.at("txt").contains("dir/common-0.txt"));
}

} // namespace
} // namespace ferrowyn
