#include "app/storage/S3ObjectVersion.h"

#include <gtest/gtest.h>

#include <limits>

#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

using namespace ferrowyn;
using std::chrono::system_clock;

namespace {

system_clock::time_point at(int minute) {
    return system_clock::time_point(std::chrono::minutes(minute));
}

// A stored version ("v") or delete marker ("m") of `key`; `minute` < 0 means no date.
S3ObjectVersion entry(const std::string& key, const std::string& id, char kind, bool latest, int minute,
                      std::int64_t size = 10) {
    S3ObjectVersion v;
    v.key = key;
    v.versionId = id;
    v.isDeleteMarker = kind == 'm';
    v.isLatest = latest;
    v.size = v.isDeleteMarker ? 0 : size;
    if (minute >= 0)
        v.lastModified = at(minute);
    if (!v.isDeleteMarker) {
        v.eTag = "\"" + id + "\"";
        v.storageClass = "STANDARD";
    }
    return v;
}

std::vector<std::string> ids(const std::vector<S3ObjectVersion>& versions) {
    std::vector<std::string> out;
    for (const auto& v : versions)
        out.push_back(v.versionId);
    return out;
}

S3ObjectVersionGroup group(std::vector<S3ObjectVersion> versions) {
    return S3ObjectVersionGroup{versions.empty() ? std::string() : versions.front().key, std::move(versions)};
}

} // namespace

TEST(S3ObjectVersionTest, IdentityShortIdAndFileName) {
    const S3ObjectVersion v = entry("photos/a.jpg", "abc", 'v', true, 1);
    EXPECT_EQ(v.id(), "photos/a.jpg#abc");
    EXPECT_EQ(S3ObjectVersion{}.versionId, "null");

    std::string tenAccented;
    for (int i = 0; i < 10; ++i)
        tenAccented += "e\u0301"; // two code points, one character
    const std::vector<std::pair<std::string, std::string>> shortIds{
        {"null", "null"},
        {"0123456789", "0123456789"},
        {"0123456789A", "0123\u20269A"},
        {"3HL4kqtJlcpXroDTDmJ+rmSpXd3dIbrHY", "3HL4\u2026HY"},
        // Characters, not bytes or code points.
        {tenAccented, tenAccented},
        {"\u00e9123456789\U0001F600", "\u00e9123\u20269\U0001F600"},
    };
    for (const auto& [id, shown] : shortIds) {
        S3ObjectVersion version;
        version.versionId = id;
        EXPECT_EQ(version.shortVersionId(), shown) << id;
    }

    const std::vector<std::pair<std::string, std::string>> names{
        {"photos/2024/a.jpg", "a.jpg"},
        {"photos/2024/", "2024"},
        {"a.txt", "a.txt"},
        {"a//b", "b"},
        {"/", ""},
        {"", ""},
    };
    for (const auto& [key, name] : names) {
        S3ObjectVersion version;
        version.key = key;
        EXPECT_EQ(version.fileName(), name) << key;
    }
}

TEST(S3ObjectVersionTest, EqualityAndHashCoverEveryField) {
    const S3ObjectVersion base = entry("k", "1", 'v', true, 5);
    std::vector<S3ObjectVersion> variants(8, base);
    variants[0].key = "other";
    variants[1].versionId = "2";
    variants[2].isLatest = false;
    variants[3].isDeleteMarker = true;
    variants[4].size = 11;
    variants[5].lastModified.reset();
    variants[6].eTag.reset();
    variants[7].storageClass = "GLACIER";
    std::unordered_set<S3ObjectVersion> set{base};
    for (const auto& variant : variants) {
        EXPECT_NE(variant, base);
        set.insert(variant);
    }
    EXPECT_EQ(set.size(), 9u);
    EXPECT_EQ(variants[2].id(), base.id()); // identity is key and version id only

    const S3ObjectVersionGroup a = group({base});
    EXPECT_EQ(a, group({base}));
    EXPECT_NE(a, group({variants[4]}));
    EXPECT_EQ(std::hash<S3ObjectVersionGroup>()(a), std::hash<S3ObjectVersionGroup>()(group({base})));
    EXPECT_EQ(a.id(), "k");
}

TEST(S3ObjectVersionTest, VersionOrderPutsTheLatestFirstThenNewestWithUndatedLast) {
    const std::vector<S3ObjectVersion> listed{
        entry("k", "undated", 'v', false, -1), entry("k", "old", 'v', false, 1),
        entry("k", "tieA", 'v', false, 5),     entry("k", "latest", 'v', true, 2),
        entry("k", "tieB", 'v', false, 5),     entry("k", "newest", 'm', false, 9),
    };
    EXPECT_EQ(ids(sortedInVersionOrder(listed)),
              (std::vector<std::string>{"latest", "newest", "tieA", "tieB", "old", "undated"}));
}

TEST(S3ObjectVersionTest, GroupingKeepsFirstAppearanceOrder) {
    EXPECT_TRUE(groupVersions({}).empty());
    const auto groups = groupVersions({entry("a", "first", 'v', false, 1), entry("b", "first", 'v', true, 1),
                                       entry("a", "second", 'v', true, 2)});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].key, "a");
    EXPECT_EQ(ids(groups[0].versions), (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(groups[1].key, "b");
    EXPECT_EQ(ids(groups[1].versions), (std::vector<std::string>{"first"}));
}

TEST(S3ObjectVersionTest, LatestAndOlderVersions) {
    EXPECT_FALSE(S3ObjectVersionGroup{}.latestVersion());
    EXPECT_TRUE(S3ObjectVersionGroup{}.olderVersions().empty());

    const auto flagged = group({entry("k", "a", 'v', false, 9), entry("k", "b", 'v', true, 1),
                                entry("k", "b", 'v', false, 0), entry("k", "c", 'v', false, 0)});
    EXPECT_EQ(flagged.latestVersion()->versionId, "b");
    EXPECT_EQ(ids(flagged.olderVersions()), (std::vector<std::string>{"a", "c"})); // the repeat of b goes too

    // Without a flagged entry the first one stands in, but nothing is selected for recovery or clean-up.
    const auto unflagged =
        groupVersions({entry("k", "old", 'v', false, 1), entry("k", "marker", 'm', false, 3),
                       entry("k", "mid", 'v', false, 2)})
            .front();
    EXPECT_EQ(unflagged.latestVersion()->versionId, "marker");
    EXPECT_EQ(ids(unflagged.olderVersions()), (std::vector<std::string>{"mid", "old"}));
    EXPECT_TRUE(unflagged.recoverableDeleteMarkers().empty());
    EXPECT_TRUE(unflagged.oldVersionsToDelete(0, true).empty());
    EXPECT_TRUE(unflagged.deletedFileVersions().empty());
}

TEST(S3ObjectVersionTest, RecoverSelectsTheMarkersInFrontOfTheNewestStoredVersion) {
    struct Case {
        const char* name;
        std::vector<S3ObjectVersion> versions;
        std::vector<std::string> selected;
    };
    const std::vector<Case> cases{
        {"deleted twice",
         {entry("k", "m1", 'm', true, 4), entry("k", "m2", 'm', false, 3), entry("k", "v1", 'v', false, 2),
          entry("k", "v2", 'v', false, 1)},
         {"m1", "m2"}},
        {"only markers", {entry("k", "m1", 'm', true, 4), entry("k", "m2", 'm', false, 3)}, {}},
        {"not deleted", {entry("k", "v1", 'v', true, 4), entry("k", "m1", 'm', false, 3)}, {}},
        {"marker between versions",
         {entry("k", "m1", 'm', true, 4), entry("k", "v1", 'v', false, 3), entry("k", "m2", 'm', false, 2)},
         {"m1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(group(c.versions).recoverableDeleteMarkers()), c.selected) << c.name;

    const auto recoverable = recoverableDeleteMarkerGroups(
        {entry("live", "v", 'v', true, 1), entry("gone", "m", 'm', true, 2),
         entry("gone", "v", 'v', false, 1), entry("empty", "m", 'm', true, 2),
         entry("again", "m", 'm', true, 3), entry("again", "v", 'v', false, 1)});
    ASSERT_EQ(recoverable.size(), 2u);
    EXPECT_EQ(recoverable[0].front().key, "gone");
    EXPECT_EQ(recoverable[1].front().key, "again");
}

TEST(S3ObjectVersionTest, CleanUpKeepsTheNewestStoredVersionsAndNeverTheCurrentOne) {
    const auto live = group({entry("k", "latest", 'v', true, 9), entry("k", "marker", 'm', false, 8),
                             entry("k", "A", 'v', false, 7), entry("k", "B", 'v', false, 6)});
    const auto deleted = group({entry("k", "marker", 'm', true, 9), entry("k", "A", 'v', false, 7)});
    struct Case {
        const S3ObjectVersionGroup* group;
        int keepPrevious;
        bool includeDeletedFiles;
        std::vector<std::string> selected;
    };
    const std::vector<Case> cases{
        {&live, 1, false, {"marker", "B"}},
        {&live, 0, false, {"marker", "A", "B"}},
        {&live, -3, false, {"marker", "A", "B"}},
        {&live, 5, true, {"marker"}},
        {&deleted, 0, false, {}},
        {&deleted, 0, true, {"marker", "A"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(c.group->oldVersionsToDelete(c.keepPrevious, c.includeDeletedFiles)), c.selected)
            << c.keepPrevious << " " << c.includeDeletedFiles;

    EXPECT_EQ(ids(deleted.deletedFileVersions()), (std::vector<std::string>{"marker", "A"}));
    EXPECT_TRUE(live.deletedFileVersions().empty());
}

TEST(S3ObjectVersionTest, CleanUpTotalsCountMarkersButNotTheirBytes) {
    OldVersionsCleanup totals;
    EXPECT_EQ(totals, (OldVersionsCleanup{0, 0}));
    totals.add({entry("k", "v", 'v', false, 1, 100), entry("k", "m", 'm', false, 2)});
    EXPECT_EQ(totals, (OldVersionsCleanup{2, 100}));
    totals.add({});
    totals.add({entry("j", "v", 'v', false, 1, 5)});
    EXPECT_EQ(totals, (OldVersionsCleanup{3, 105}));

    OldVersionsCleanup huge;
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    huge.add({entry("h", "1", 'v', false, 1, most), entry("h", "2", 'v', false, 2, most)});
    huge.add({entry("h", "3", 'v', false, 3, 1)});
    EXPECT_EQ(huge, (OldVersionsCleanup{3, most})) << "the freed bytes hold at the top of the range";

    EXPECT_EQ((OldVersionsRule{30, 2}), (OldVersionsRule{30, 2}));
    EXPECT_NE((OldVersionsRule{30, 2}), (OldVersionsRule{30, 0}));
}
