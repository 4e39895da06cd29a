#include "BrowserTestSupport.h"

#include "app/browser/BrowserOrdering.h"

#include <gtest/gtest.h>

namespace ferrowyn {
namespace {

using test::object;

FileTreeNode node(std::string key, bool withChildren = false, bool placeholder = false,
                  std::optional<std::string> message = std::nullopt) {
    FileTreeNode::Data data;
    data.summary = object(std::move(key));
    if (withChildren)
        data.children = std::vector<FileTreeNode>{};
    data.isPlaceholder = placeholder;
    data.placeholderMessage = std::move(message);
    return FileTreeNode(std::move(data));
}

std::vector<std::string> keysOf(const std::vector<FileTreeNode>& nodes) {
    std::vector<std::string> keys;
    for (const auto& n : nodes)
        keys.push_back(n.key());
    return keys;
}

struct TreeOrderCase {
    const char* name;
    std::vector<FileTreeNode> input;
    std::vector<std::string> expected;
};

TEST(BrowserOrdering, FolderFirstStandardOrderOfTreeNodes) {
    const std::vector<TreeOrderCase> cases = {
        {"numbers by value, case at the first level ignored",
         {node("file10"), node("File1"), node("file2")},
         {"File1", "file2", "file10"}},
        {"marker before the same-named file", {node("photos"), node("photos/")}, {"photos/", "photos"}},
        {"an empty children list makes a folder",
         {node("b"), node("a.txt"), node("z", true)},
         {"z", "a.txt", "b"}},
        {"folders by their last component", {node("x/b/"), node("x/a/")}, {"x/a/", "x/b/"}},
        {"a placeholder sorts by its message",
         {node("b.txt", false, true, "a"), node("a.txt")},
         {"b.txt", "a.txt"}},
        {"a placeholder without a message sorts by its key's name",
         {node("c.txt", false, true), node("b.txt")},
         {"b.txt", "c.txt"}},
        {"equal names keep their input order",
         {node("d1/Same"), node("d2/same"), node("d3/SAME")},
         {"d1/Same", "d2/same", "d3/SAME"}},
        {"the key \"/\" sorts with the empty name", {node("a/"), node("/")}, {"/", "a/"}},
        {"unicode names", {node("zebra"), node("Ésope"), node("apple")}, {"apple", "Ésope", "zebra"}},
    };
    for (auto c : cases) {
        sortTreeNodes(c.input);
        EXPECT_EQ(keysOf(c.input), c.expected) << c.name;
    }
}

std::vector<std::string> names(const std::vector<S3BucketSummary>& buckets) {
    std::vector<std::string> result;
    for (const auto& b : buckets)
        result.push_back(b.name);
    return result;
}

TEST(BrowserOrdering, BucketListsAfterCreationAndAfterListingDiffer) {
    std::vector<S3BucketSummary> buckets{{"alpha"}, {"beta"}, {"Zeta"}};
    sortBucketsByCodePoint(buckets);
    EXPECT_EQ(names(buckets), (std::vector<std::string>{"Zeta", "alpha", "beta"}));
    sortBucketsCaseInsensitive(buckets);
    EXPECT_EQ(names(buckets), (std::vector<std::string>{"alpha", "beta", "Zeta"}));
}

TEST(BrowserOrdering, CreationOrderIsCodePointOrderOfCanonicalNames) {
    // "é" written decomposed sorts where the composed form does: after "z" (U+00E9 > U+007A).
    std::vector<S3BucketSummary> buckets{{"e\xCC\x81t\xC3\xA9"}, {"zoo"}, {"b10"}, {"b9"}};
    sortBucketsByCodePoint(buckets);
    EXPECT_EQ(names(buckets), (std::vector<std::string>{"b10", "b9", "zoo", "e\xCC\x81t\xC3\xA9"}));
}

TEST(BrowserOrdering, ListingOrderIsCaseInsensitiveWithoutNumericValue) {
    std::vector<S3BucketSummary> buckets{{"b9"}, {"B10"}, {"a"}};
    sortBucketsCaseInsensitive(buckets);
    EXPECT_EQ(names(buckets), (std::vector<std::string>{"a", "B10", "b9"}));
}

TEST(BrowserOrdering, DownloadFilesByWholeKey) {
    std::vector<S3ObjectSummary> objects{object("a/c/x"), object("a/b/file10"), object("a/b/file2")};
    sortObjectsByKey(objects);
    std::vector<std::string> keys;
    for (const auto& o : objects)
        keys.push_back(o.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a/b/file2", "a/b/file10", "a/c/x"}));
}

TEST(BrowserOrdering, PredicateAgreesWithTheSort) {
    EXPECT_TRUE(treeNodeComesBefore(node("photos/"), node("photos")));
    EXPECT_FALSE(treeNodeComesBefore(node("photos"), node("photos/")));
    EXPECT_TRUE(treeNodeComesBefore(node("file2"), node("file10")));
    EXPECT_FALSE(treeNodeComesBefore(node("same"), node("Same")));
    EXPECT_FALSE(treeNodeComesBefore(node("Same"), node("same")));
}

} // namespace
} // namespace ferrowyn
