/*
 * Builds listings in memory and checks lookups by key through an index that is filled by a
 * separate rebuild. Each lookup is handed a listing as well as the key, so the tests can pair an
 * index with a listing edited since the rebuild, or with an unrelated one.
 */
#include "app/browser/ObjectKeyIndex.h"
#include "app/browser/ObjectList.h"

#include <gtest/gtest.h>

namespace ferrowyn {
namespace {

S3ObjectSummary named(std::string key, std::int64_t size = 0) {
    S3ObjectSummary object;
    object.key = std::move(key);
    object.size = size;
    return object;
}

TEST(ObjectKeyIndexTest, FindsEveryKeyAndTheLastOfARepeatedOne) {
    std::vector<S3ObjectSummary> objects;
    for (int i = 0; i < 5000; ++i)
        objects.push_back(named("dir/" + std::to_string(i), i));
    // Makes 5001 rows but 5000 distinct keys; the sizes, 7 and 99, tell the two rows apart.
    objects.push_back(named("dir/7", 99)); // listed twice
    const ObjectList listing(objects);
    ObjectKeyIndex index;
    EXPECT_EQ(index.find(listing, "dir/1"), nullptr) << "nothing before it is built";
    index.rebuild(listing);
    EXPECT_EQ(index.size(), 5000u);
    // The stride samples 136 keys, 0 to 4995, and skips 7, which is checked by size below.
    for (int i = 0; i < 5000; i += 37) {
        const S3ObjectSummary* found = index.find(listing, "dir/" + std::to_string(i));
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(found->key, "dir/" + std::to_string(i));
    }
    EXPECT_EQ(index.find(listing, "dir/7")->size, 99);
    // Near misses: empty, a bare prefix, one past the last number, different case.
    for (const char* absent : {"", "dir/", "dir/5000", "DIR/1"})
        EXPECT_EQ(index.find(listing, absent), nullptr) << absent;
}

// An index left from before a change may miss, but never answers with another object.
TEST(ObjectKeyIndexTest, AnIndexOfAnOlderListingNeverAnswersWrongly) {
    ObjectList listing(std::vector<S3ObjectSummary>{named("a"), named("b"), named("c")});
    ObjectKeyIndex index;
    index.rebuild(listing);
    auto& edited = listing.edit();
    edited.erase(edited.begin()); // b, c
    // Row 0 is the former b, so neither a nor b remains in the listing.
    edited[0].key = "renamed";
    EXPECT_EQ(index.find(listing, "a"), nullptr);
    EXPECT_EQ(index.find(listing, "b"), nullptr);
    // c moved from row 2 to row 1, so a miss is accepted here.
    const S3ObjectSummary* c = index.find(listing, "c");
    EXPECT_TRUE(c == nullptr || c->key == "c");
    const ObjectList other(std::vector<S3ObjectSummary>{named("x")});
    EXPECT_EQ(index.find(other, "a"), nullptr);
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find(listing, "c"), nullptr);
}

} // namespace
} // namespace ferrowyn
