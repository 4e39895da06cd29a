/*
 * Checks how a selection of files and folders becomes a move plan: which keys move where, which
 * existing objects get replaced, and which selections are refused. The bucket is an in-memory list
 * that answers listings by prefix and records each one, so the tests can check the number of
 * listings as well as the result. Each table case runs prepareMovePlan on a fresh bucket and then
 * compares either the plan, turned into short strings, or the kind of exception thrown.
 */
#include "app/storage/S3MovePlan.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using ferrowyn::S3MoveEntry;
using ferrowyn::S3MoveObjectSnapshot;
using ferrowyn::S3MovePlan;
using ferrowyn::S3MovePlanningError;
using ferrowyn::S3MovePreparationError;

namespace {

// The default size and ETag serve cases where only the key matters; tests that compare snapshots
// pass their own.
S3MoveObjectSnapshot file(const std::string& key, std::int64_t size = 1, std::string eTag = "\"e\"") {
    return {key, size, eTag, false};
}
S3MoveObjectSnapshot folder(const std::string& key) { return {key, 0, "\"d41d\"", true}; }

// Fixed so that backup keys can be written out in full. Its letters are upper case here and lower
// case in the expected backup keys, which pins the conversion.
const ferrowyn::core::Uuid planId = *ferrowyn::core::Uuid::parse("0A1B2C3D-0000-4000-8000-00000000ABCD");

// A bucket read from a map: what the preparation lists, and how often.
class ListedBucket : public ferrowyn::S3MoveObjectStore {
public:
    explicit ListedBucket(std::vector<S3MoveObjectSnapshot> objects) : objects_(std::move(objects)) {}
    std::vector<std::string> listedPrefixes;

    std::vector<S3MoveObjectSnapshot> listMoveObjects(const std::string&, const std::string& prefix,
                                                      const ferrowyn::core::CancellationToken&) override {
        // Noted before the search, so a listing that finds nothing counts too.
        listedPrefixes.push_back(prefix);
        std::vector<S3MoveObjectSnapshot> found;
        // Matches by plain prefix, as an object listing does: asking for "archive/a.txt" also
        // returns "archive/a.txt.bak". The preparation therefore has to pick the exact key out of
        // the result.
        for (const auto& object : objects_)
            if (object.key.starts_with(prefix))
                found.push_back(object);
        return found;
    }
    S3MoveObjectSnapshot getMoveObject(const std::string&, const std::string&,
                                       const ferrowyn::core::CancellationToken&) override {
        // Neither of the two exception types the table test catches, so a call to this method ends
        // the test as a failure instead of passing for a refused plan.
        throw std::logic_error("the preparation only lists");
    }
    std::optional<S3MoveObjectSnapshot> getMoveObjectIfExists(const std::string&, const std::string&,
                                                              const ferrowyn::core::CancellationToken&) override {
        throw std::logic_error("the preparation only lists");
    }
    S3MoveObjectSnapshot copyMoveObject(const std::string&, const std::string&, const std::string&, std::int64_t,
                                        const std::optional<std::string>&,
                                        const std::optional<ferrowyn::core::S3MoveDestinationCondition>&,
                                        const ferrowyn::core::CancellationToken&) override {
        throw std::logic_error("the preparation writes nothing");
    }
    void deleteMoveObject(const std::string&, const std::string&, const std::optional<std::string>&,
                          const ferrowyn::core::CancellationToken&) override {
        throw std::logic_error("the preparation writes nothing");
    }

private:
    std::vector<S3MoveObjectSnapshot> objects_;
};

// Puts source, destination and the presence of a backup key into one string per entry, in plan
// order, so a mismatch prints readably and a wrong order fails as well.
std::vector<std::string> destinationsOf(const S3MovePlan& plan) {
    std::vector<std::string> keys;
    for (const S3MoveEntry& entry : plan.entries)
        keys.push_back(entry.source.key + " -> " + entry.destinationKey + (entry.backupKey ? " (replaces)" : ""));
    return keys;
}

} // namespace

TEST(MovePlanTest, LastKeyComponent) {
    // Empty components at the end are passed over: "a//b//" gives "b", and "/" has nothing left
    // and gives an empty string.
    const std::map<std::string, std::string> cases{
        {"photos/2024/img.jpg", "img.jpg"}, {"photos/2024/", "2024"}, {"report.pdf", "report.pdf"},
        {"/", ""}, {"", ""}, {"a//b//", "b"}};
    for (const auto& [key, last] : cases)
        EXPECT_EQ(ferrowyn::lastKeyComponent(key), last) << key;
}

TEST(MovePlanTest, SelectionsAndDestinations) {
    // Chosen to collide: archive/ already holds a.txt and docs/sub/b.txt, a.txt.bak shares a
    // prefix with a.txt, and a/x.txt and b/x.txt end in the same name. The list is not in key
    // order, so the order of a plan's entries cannot come from the bucket.
    const std::vector<S3MoveObjectSnapshot> bucket{
        folder("docs/"),        file("docs/a.txt"),    file("docs/sub/b.txt"), file("b.txt"),
        file("archive/a.txt"),  file("archive/a.txt.bak"), folder("archive/"), file("a/x.txt"),
        file("b/x.txt"),        folder("empty/"),      file("archive/docs/sub/b.txt", 9, "\"old\"")};
    // Destinations are the prefix plus the item's last component. That is why docs/ moved to the
    // top level is refused: it would become docs/ again. Likewise a/x.txt and b/x.txt would both
    // become c/x.txt. A file selected along with its folder keeps its place in it: docs/a.txt goes
    // to archive/docs/a.txt, not to archive/a.txt.
    const struct {
        const char* what;
        std::vector<S3MoveObjectSnapshot> selection;
        std::string prefix;
        std::vector<std::string> entries; // empty with `error` set: the preparation throws
        const char* error = nullptr;
    } cases[] = {
        {"a file", {file("docs/a.txt")}, "archive/", {"docs/a.txt -> archive/a.txt (replaces)"}},
        {"a folder, contents in key order, one existing destination",
         {folder("docs/")},
         "archive/",
         {"docs/ -> archive/docs/", "docs/a.txt -> archive/docs/a.txt",
          "docs/sub/b.txt -> archive/docs/sub/b.txt (replaces)"}},
        {"items inside a selected folder are moved with it",
         {file("docs/a.txt"), folder("docs/"), file("b.txt")},
         "archive/",
         {"b.txt -> archive/b.txt", "docs/ -> archive/docs/", "docs/a.txt -> archive/docs/a.txt",
          "docs/sub/b.txt -> archive/docs/sub/b.txt (replaces)"}},
        {"a file selected twice", {file("b.txt"), file("b.txt")}, "archive/", {"b.txt -> archive/b.txt"}},
        {"to the top level", {file("docs/a.txt")}, "", {"docs/a.txt -> a.txt"}},
        {"an empty folder moves as its marker", {folder("empty/")}, "archive/", {"empty/ -> archive/empty/"}},
        {"a folder into itself", {folder("docs/")}, "docs/", {}, "invalid"},
        {"a folder into its own sub-folder", {folder("docs/")}, "docs/sub/", {}, "invalid"},
        {"a folder onto its own parent", {folder("docs/")}, "", {}, "invalid"},
        {"a file onto its own folder", {file("docs/a.txt")}, "docs/", {}, "invalid"},
        {"two files onto one key", {file("a/x.txt"), file("b/x.txt")}, "c/", {}, "invalid"},
        {"a file that went", {file("gone.txt")}, "archive/", {}, "missing"},
        {"a folder that went", {folder("gone/")}, "archive/", {}, "missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so the count of listings starts at zero.
        ListedBucket store(bucket);
        try {
            const S3MovePlan plan = ferrowyn::prepareMovePlan(c.selection, "bkt", c.prefix, "/", store, planId);
            // Reached only when nothing was thrown, so a case that expects an error fails here.
            EXPECT_EQ(c.error, nullptr) << "no error";
            EXPECT_EQ(destinationsOf(plan), c.entries);
            EXPECT_EQ(plan.id, planId);
            EXPECT_EQ(plan.bucket, "bkt");
            for (std::size_t i = 0; i < plan.entries.size(); ++i)
                if (plan.entries[i].backupKey) {
                    // The number is the entry's position in the plan, not a count of replaced
                    // objects. When docs/ moves to archive/, only docs/sub/b.txt replaces
                    // something, and as the third entry its key ends in /2.
                    EXPECT_EQ(*plan.entries[i].backupKey,
                              ".ferrowyn-internal/moves/0a1b2c3d-0000-4000-8000-00000000abcd/" + std::to_string(i));
                }
        } catch (const S3MovePlanningError&) {
            // The comparison accepts a null pointer, so an unexpected refusal in a case without an
            // error is reported as a mismatch.
            EXPECT_STREQ(c.error, "invalid");
            // Refused before any destination was listed: one listing per selected item only.
            EXPECT_LE(store.listedPrefixes.size(), c.selection.size());
        } catch (const S3MovePreparationError& error) {
            EXPECT_STREQ(c.error, "missing");
            EXPECT_STREQ(error.what(), "Some source items are no longer available.");
        }
    }
}

TEST(MovePlanTest, TheReplacedObjectIsTheOneTheDestinationHolds) {
    ListedBucket store({file("docs/a.txt", 3, "\"new\""), file("archive/a.txt", 7, "\"old\""),
                        file("archive/a.txt.bak", 5, "\"bak\"")});
    // The selection carries size 1 and ETag "e", while the bucket holds size 3 and "new". The plan
    // must take the listed values, so that it describes the object as it is now and not as it was
    // when selected.
    const S3MovePlan plan = ferrowyn::prepareMovePlan({file("docs/a.txt")}, "bkt", "archive/", "/", store, planId);
    ASSERT_EQ(plan.entries.size(), 1u);
    EXPECT_EQ(plan.entries[0].source, file("docs/a.txt", 3, "\"new\""));
    // Listing this key also returns archive/a.txt.bak with 5 bytes; the entry must hold the 7-byte
    // object whose key matches exactly.
    EXPECT_EQ(plan.entries[0].destination, file("archive/a.txt", 7, "\"old\""));
    // One listing for the selected file and one for its destination root; none per object.
    EXPECT_EQ(store.listedPrefixes, (std::vector<std::string>{"docs/a.txt", "archive/a.txt"}));
}
