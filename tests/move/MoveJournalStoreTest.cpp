/*
 * Checks the on-disk journal of moves, in which a record is one JSON file per plan: the first line
 * holds the whole transaction, and later lines hold steps that are replayed over it in order.
 * Transactions reach the folder through the store's save and append or as raw text, and what load,
 * loadAll, scan or decode returns is compared with an expected value. That value is written out by
 * hand or made by applying the same steps to a local copy, so the local copy has to advance with
 * each append. A save must come before an append, because a step is accepted only onto a record
 * that ends with a whole line.
 */
#include "app/move/S3MoveJournalStore.h"

#include "core/JsonCoding.h"
#include "support/Process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using ferrowyn::S3MoveJournalStore;
using ferrowyn::S3MovePhase;
using ferrowyn::S3MoveStep;
using ferrowyn::S3MoveTransaction;
namespace fs = std::filesystem;

namespace {

// Fills both required and optional parts, so that a field lost on the way to disk and back shows
// up as an inequality. The identifiers are random on each call, which gives two transactions two
// separate files even with equal times. backupIntentKeys, restoredDestinationKeys and
// restoredSourceETags stay empty.
S3MoveTransaction transactionAt(std::chrono::system_clock::time_point createdAt) {
    S3MoveTransaction t;
    t.connectionID = ferrowyn::core::Uuid::random();
    t.plan.id = ferrowyn::core::Uuid::random();
    t.plan.bucket = "bkt";
    // The two entries cover both shapes of the optional fields. Entry 0 is a 3-byte file that
    // replaces a 7-byte object and so has a backup key made from its index 0; entry 1 is a folder
    // marker with neither a destination object nor a backup.
    t.plan.entries = {{{"docs/a.txt", 3, "\"s\"", false}, "archive/a.txt", {{"archive/a.txt", 7, std::nullopt, false}},
                       ferrowyn::moveBackupKey(t.plan.id, 0)},
                      {{"docs/", 0, "\"f\"", true}, "archive/docs/", std::nullopt, std::nullopt}};
    t.phase = S3MovePhase::deletingSources;
    // The progress fields are keyed differently: backups by backup key, copies and copy intents by
    // destination key, deletions and delete intents by source key. Expected values in the replay
    // cases further down follow the same scheme.
    t.backupETags = {{*t.plan.entries[0].backupKey, "\"b\""}};
    t.copiedDestinationETags = {{"archive/a.txt", "\"s\""}};
    t.deletedSourceKeys = {"docs/a.txt"};
    t.deleteIntentKeys = {"docs/a.txt", "docs/"};
    t.copyIntentKeys = {"archive/a.txt", "archive/docs/"};
    // Drops the clock's finer ticks, so that equality after reading back does not depend on them:
    // a time ending in .1234567 seconds becomes .123.
    t.createdAt = std::chrono::time_point_cast<std::chrono::milliseconds>(createdAt);
    return t;
}

// Replaces the whole file, and the temporary stream closes at the end of the statement, so the
// store can read the text straight away. The parent folder must already exist, since opening a
// stream creates no directory.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class MoveJournalStoreTest : public ::testing::Test {
protected:
    void SetUp() override { root_ = ferrowyn::test::makeTemporaryDirectory("ferrowyn-journal"); }
    void TearDown() override { ferrowyn::test::removeTree(root_); }
    // Lies one level below the temporary root and is not created by SetUp, which lets a test start
    // from a journal folder that does not exist yet.
    std::string folder() const { return root_ + "/MoveTransactions"; }
    std::string root_;
};

} // namespace

TEST_F(MoveJournalStoreTest, ARecordReadsBackAsWritten) {
    S3MoveJournalStore store(folder());
    EXPECT_TRUE(store.loadAll().empty());
    EXPECT_FALSE(fs::exists(folder())) << "loading creates nothing";

    const S3MoveTransaction t = transactionAt(std::chrono::system_clock::now());
    store.save(t);
    // The file is named after the plan's id in lower case while the JSON keeps the form of
    // toString, so the two spellings are checked separately.
    std::string lower = t.plan.id.toString();
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(fs::exists(folder() + "/" + lower + ".json"));
    std::ifstream file(folder() + "/" + lower + ".json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // If the first newline is also the last character, there is exactly one, which shows that the
    // JSON was written without indentation.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one compact line, ended";
    const nlohmann::json value = nlohmann::json::parse(text);
    EXPECT_EQ(value["plan"]["id"], t.plan.id.toString()) << "upper case inside the file";
    // An exact count, so that a field added to the record or dropped from it fails here even when
    // the round trip still compares equal.
    EXPECT_EQ(value.size(), 13u);
    EXPECT_EQ(value["format"], 2) << "steps may follow";
    EXPECT_EQ(value["phase"], "deletingSources");
    // An optional without a value is left out of the JSON instead of being written as null: entry
    // 0's destination has no ETag, and entry 1 has no backup key.
    EXPECT_FALSE(value["plan"]["entries"][0]["destination"].contains("eTag"));
    EXPECT_FALSE(value["plan"]["entries"][1].contains("backupKey"));

    const auto loaded = store.loadAll();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], t);

    // Shares the plan id with the first transaction, so saving it must replace that file. A second
    // file would make loadAll return two transactions.
    S3MoveTransaction second = t;
    second.phase = S3MovePhase::cleaningUp;
    store.save(second);
    EXPECT_EQ(store.loadAll(), std::vector<S3MoveTransaction>{second}) << "one file per plan";

    store.remove(t.plan.id);
    EXPECT_TRUE(store.loadAll().empty());
    // Removing a record that is already gone is no error, so a caller may repeat a removal.
    EXPECT_NO_THROW(store.remove(t.plan.id));
}

TEST_F(MoveJournalStoreTest, OldestFirstAndOnlyJsonFiles) {
    S3MoveJournalStore store(folder());
    // Counts from the clock's epoch instead of from now, which fixes the order of the three
    // records.
    const auto at = [](int hour, int minute) {
        return std::chrono::system_clock::time_point(std::chrono::hours(hour) + std::chrono::minutes(minute));
    };
    const S3MoveTransaction ten = transactionAt(at(10, 0));
    const S3MoveTransaction nine = transactionAt(at(9, 0));
    const S3MoveTransaction halfPast = transactionAt(at(9, 30));
    // Saved as 10:00, 9:00, 9:30 and expected back as 9:00, 9:30, 10:00. The random ids give the
    // file names no relation to the times, so the order has to come from createdAt.
    for (const auto& t : {ten, nine, halfPast})
        store.save(t);
    // None of these four texts is a valid record, and loadAll throws on a record it cannot decode.
    // Getting the three transactions back therefore shows that the files were passed over by name:
    // a leading dot, another extension, an upper-case extension and a temporary suffix.
    write(folder() + "/.hidden.json", "not json");
    write(folder() + "/notes.txt", "not json");
    write(folder() + "/UPPER.JSON", "not json");
    write(folder() + "/left.json.tmp", "{\"torn\":");
    EXPECT_EQ(store.loadAll(), (std::vector<S3MoveTransaction>{nine, halfPast, ten}));
}

// Whether the folder holds a record is what the scan would find, readable or not, without reading one.
TEST_F(MoveJournalStoreTest, TheFolderHoldsARecordWhenTheScanWouldFindOne) {
    const S3MoveTransaction t = transactionAt(std::chrono::system_clock::now());
    const std::string id = "00000000-0000-4000-8000-000000000001";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // none at all: no folder
        bool holdsRecord;
    } cases[] = {
        {"no folder", {}, false},
        {"an empty folder", {{"", ""}}, false},
        {"lock files, temporary saves, set-aside records, hidden and other files",
         {{id + ".lock", ""},
          {id + ".json.tmp", "{\"torn\":"},
          {id + ".json.unreadable", "{\"torn\":"},
          {id + ".json.unreadable-2", ""},
          {".hidden.json", t.toJson().dump()},
          {"notes.txt", "not json"},
          {"UPPER.JSON", "not json"}},
         false},
        {"a record that reads", {{id + ".json", t.toJson().dump() + "\n"}}, true},
        {"a torn record", {{id + ".json", "{\"torn\":"}}, true},
        {"an empty record", {{id + ".json", ""}}, true},
        {"a record beside lock files", {{id + ".lock", ""}, {id + ".json", t.toJson().dump()}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share one folder path, so what the case before left has to go first; with no files
        // listed, the folder then stays absent.
        fs::remove_all(folder());
        for (const auto& [name, text] : c.files) {
            fs::create_directories(folder());
            // The pair with an empty name creates the folder and writes nothing, which is how the
            // empty-folder case differs from the one without a folder.
            if (!name.empty())
                write(folder() + "/" + name, text);
        }
        const S3MoveJournalStore store(folder());
        const ferrowyn::MoveJournalScan scan = store.scan();
        // The quick look and the full scan are held to the same answer. A torn or empty record
        // ends up in the scan's unreadable list, so it still counts as a record.
        EXPECT_EQ(store.hasRecords(), c.holdsRecord);
        EXPECT_EQ(!scan.transactions.empty() || !scan.unreadable.empty(), c.holdsRecord);
    }
}

// A folder whose state cannot be read (here its path runs through a link to itself) is never taken for
// an empty one by the quick look: it may hold records, so the full scan decides.
TEST_F(MoveJournalStoreTest, AFolderThatCannotBeReadCountsAsHoldingRecords) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    const std::string loop = folder() + "/loop";
    // The link points to its own path, so resolving anything below it fails with an error that
    // differs from "not found". Only with such an error can the test tell an unknown state from a
    // missing folder.
    fs::create_symlink(loop, loop);
    const S3MoveJournalStore store(loop + "/journal");
    EXPECT_TRUE(store.hasRecords());
}

// loadAll is the strict way in: it throws where scan would list the record as unreadable. Each
// case damages one valid record and leaves the rest as it was, so the change named in the case is
// the only cause of the outcome.
TEST_F(MoveJournalStoreTest, WhatDoesNotDecodeFailsTheWholeLoad) {
    const S3MoveTransaction t = transactionAt(std::chrono::system_clock::now());
    nlohmann::json lenient = t.toJson();
    for (const char* key :
         {"backupIntentKeys", "copyIntentKeys", "deleteIntentKeys", "restoredDestinationKeys", "restoredSourceETags"})
        lenient.erase(key);
    // Put back as null after being erased above, so one record covers both spellings of "no
    // value": this key is null and the other four are absent. The unknown field added next must be
    // ignored.
    lenient["copyIntentKeys"] = nullptr;
    lenient["someLaterField"] = 1;

    const struct {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        bool loads;
    } cases[] = {
        {"optional sets absent or null", [&](nlohmann::json& v) { v = lenient; }, true},
        {"no deletedSourceKeys", [](nlohmann::json& v) { v.erase("deletedSourceKeys"); }, false},
        {"an unknown phase", [](nlohmann::json& v) { v["phase"] = "paused"; }, false},
        {"a malformed UUID", [](nlohmann::json& v) { v["connectionID"] = "not-a-uuid"; }, false},
        {"a size of the wrong type", [](nlohmann::json& v) { v["plan"]["entries"][0]["source"]["size"] = "3"; },
         false},
        {"a torn record", [](nlohmann::json& v) { v = "torn"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ferrowyn::test::removeTree(folder());
        fs::create_directories(folder());
        nlohmann::json value = t.toJson();
        c.change(value);
        // The name's id differs from the plan's random id, and the good case still loads, so
        // loadAll does not need the two to match. The text also has no final newline, which a
        // record of a single line may lack.
        write(folder() + "/" + "00000000-0000-4000-8000-000000000001.json", value.dump());
        S3MoveJournalStore store(folder());
        if (c.loads) {
            const auto loaded = store.loadAll();
            ASSERT_EQ(loaded.size(), 1u);
            // Absent and null both come back as empty sets, while deletedSourceKeys, which has no
            // such default, keeps its stored value.
            EXPECT_TRUE(loaded[0].copyIntentKeys.empty() && loaded[0].restoredSourceETags.empty());
            EXPECT_EQ(loaded[0].deletedSourceKeys, t.deletedSourceKeys);
        } else {
            EXPECT_ANY_THROW(store.loadAll());
        }
    }
    // A folder named like a record cannot be read either.
    ferrowyn::test::removeTree(folder());
    fs::create_directories(folder() + "/odd.json");
    // The name ends in .json, so the entry is taken for a record and then fails to read as one. It
    // is not skipped for being a directory.
    EXPECT_ANY_THROW(S3MoveJournalStore(folder()).loadAll());
}

namespace {

// The record of a move of two entries (the first replaces an object and has a backup) in its first
// phase, as a move begins.
S3MoveTransaction freshMove() {
    // Starts from a half-finished move and clears the progress it carries, while the plan and its
    // backup key stay. The three fields not cleared here are those transactionAt leaves empty; if
    // it began to fill one, that field would have to be cleared here as well.
    S3MoveTransaction t = transactionAt(std::chrono::system_clock::now());
    t.phase = S3MovePhase::backingUp;
    t.backupETags.clear();
    t.copiedDestinationETags.clear();
    t.deletedSourceKeys.clear();
    t.deleteIntentKeys.clear();
    t.copyIntentKeys.clear();
    return t;
}

// Gives the same first line as save, down to its length, which the file-size checks below depend
// on. Setting format to 2 marks a record that steps may follow; the plain toJson text stands for
// the earlier form, without steps.
std::string headOf(const S3MoveTransaction& t) {
    nlohmann::json head = t.toJson();
    head["format"] = 2;
    return head.dump() + "\n";
}

// The newline belongs to the step: a last line without it counts as unfinished and is dropped.
std::string lineOf(const S3MoveStep& step) { return step.toJson().dump() + "\n"; }

// Entries are positions in the plan, and each ETag belongs to the entry at the same place in the
// list: {0, 1} with "c0" and "c1" gives entry 0 the ETag "c0" and entry 1 the ETag "c1". Kinds
// that record no result leave the ETags empty.
S3MoveStep stepOf(S3MoveStep::Kind kind, std::vector<std::size_t> entries, std::vector<std::string> eTags = {}) {
    S3MoveStep step = S3MoveStep::of(kind);
    step.entries = std::move(entries);
    step.eTags = std::move(eTags);
    return step;
}

} // namespace

// What each kind of step does to the record, and what a crash can leave at the end of its log.
TEST_F(MoveJournalStoreTest, TheStepsOfARecordReplayOverItsPlanAndATornLastStepIsDropped) {
    using Kind = S3MoveStep::Kind;
    const S3MoveTransaction fresh = freshMove();
    const std::string head = headOf(fresh);
    // Has its own random plan and connection, so the case that uses it expects the whole
    // transaction to be replaced, not just its phase.
    const S3MoveTransaction later = transactionAt(fresh.createdAt);
    const std::string backup = *fresh.plan.entries[0].backupKey;
    // Kept as text because several cases cut it. Without its last character it is still complete
    // JSON, yet the step must be dropped, since the missing newline is the only sign that the
    // write did not finish.
    const std::string copied = lineOf(stepOf(Kind::copied, {0, 1}, {"\"c0\"", "\"c1\""}));
    // Takes a JSON value instead of an integer, so that a fraction, a string and numbers beyond 32
    // or 64 bits can stand as the format unchanged.
    const auto ofFormat = [&](const nlohmann::json& format) {
        nlohmann::json other = fresh.toJson();
        other["format"] = format;
        return other.dump() + "\n";
    };
    const struct {
        const char* what;
        std::string text;
        std::function<void(S3MoveTransaction&)> expected; // applied to `fresh`; none: unreadable
    } cases[] = {
        {"the plan alone", head, [](S3MoveTransaction&) {}},
        {"the previous version's whole record", fresh.toJson().dump(), [](S3MoveTransaction&) {}},
        {"the previous version's record of a later phase", later.toJson().dump(),
         [&](S3MoveTransaction& t) { t = later; }},
        {"a phase", head + lineOf(S3MoveStep::enter(S3MovePhase::verifying)),
         [](S3MoveTransaction& t) { t.phase = S3MovePhase::verifying; }},
        {"backup intents", head + lineOf(stepOf(Kind::backupIntents, {0})),
         [&](S3MoveTransaction& t) { t.backupIntentKeys = {backup}; }},
        {"backups made", head + lineOf(stepOf(Kind::backedUp, {0}, {"\"b\""})),
         [&](S3MoveTransaction& t) {
             t.backupETags = {{backup, "\"b\""}};
         }},
        {"copy intents", head + lineOf(stepOf(Kind::copyIntents, {0, 1})),
         [](S3MoveTransaction& t) {
             t.copyIntentKeys = {"archive/a.txt", "archive/docs/"};
         }},
        {"copies made", head + copied,
         [](S3MoveTransaction& t) {
             t.copiedDestinationETags = {{"archive/a.txt", "\"c0\""}, {"archive/docs/", "\"c1\""}};
         }},
        {"delete intents", head + lineOf(stepOf(Kind::deleteIntents, {1})),
         [](S3MoveTransaction& t) { t.deleteIntentKeys = {"docs/"}; }},
        {"sources deleted", head + lineOf(stepOf(Kind::deleted, {0, 1})),
         [](S3MoveTransaction& t) {
             t.deletedSourceKeys = {"docs/a.txt", "docs/"};
         }},
        {"sources restored", head + lineOf(stepOf(Kind::restoredSources, {0}, {"\"r\""})),
         [](S3MoveTransaction& t) {
             t.restoredSourceETags = {{"docs/a.txt", "\"r\""}};
         }},
        {"destinations restored", head + lineOf(stepOf(Kind::restoredDestinations, {0})),
         [](S3MoveTransaction& t) { t.restoredDestinationKeys = {"archive/a.txt"}; }},
        {"steps in order, a later result over an earlier one",
         head + lineOf(S3MoveStep::enter(S3MovePhase::copying)) + copied +
             lineOf(stepOf(Kind::copied, {0}, {"\"again\""})) +
             lineOf(S3MoveStep::enter(S3MovePhase::rollingBack)),
         [](S3MoveTransaction& t) {
             // The second copied step names entry 0 only, so its ETag changes from "c0" to "again"
             // while entry 1 keeps "c1". The phase is that of the last phase step.
             t.phase = S3MovePhase::rollingBack;
             t.copiedDestinationETags = {{"archive/a.txt", "\"again\""}, {"archive/docs/", "\"c1\""}};
         }},
        {"a last step never ended", head + copied.substr(0, copied.size() - 1), [](S3MoveTransaction&) {}},
        {"a last step cut half-way",
         head + lineOf(S3MoveStep::enter(S3MovePhase::copying)) + copied.substr(0, 9),
         [](S3MoveTransaction& t) { t.phase = S3MovePhase::copying; }},
        {"a last line of zeros", head + std::string(40, '\0') + "\n", [](S3MoveTransaction&) {}},
        {"a last line of JSON torn before its end", head + "{\"copied\":[[0,\n", [](S3MoveTransaction&) {}},
        {"a line that is no JSON before another", head + "{\"copied\":[[0,\n" + copied, nullptr},
        {"a step of a kind this version does not know", head + "{\"renamed\":[0]}\n", nullptr},
        {"a step naming an entry beyond the plan", head + lineOf(stepOf(Kind::deleted, {2})), nullptr},
        {"a backup step of an entry without backup", head + lineOf(stepOf(Kind::backupIntents, {1})),
         nullptr},
        {"results without their ETags", head + "{\"copied\":[0]}\n", nullptr},
        {"an unknown phase", head + "{\"phase\":\"paused\"}\n", nullptr},
        {"a step of two kinds", head + "{\"deleted\":[0],\"copyIntents\":[0]}\n", nullptr},
        {"a record of a later format", ofFormat(3), nullptr},
        // The format compares whole: an int would read 4294967298 as 2.
        {"a record of format 4294967298", ofFormat(4294967298ULL), nullptr},
        {"a record of format 2 less 2^32", ofFormat(-4294967294LL), nullptr},
        {"a record of format 18446744073709551618, past every integer",
         ofFormat(nlohmann::json::parse("18446744073709551618")), nullptr},
        {"a record of format 2.0", ofFormat(2.0), nullptr},
        {"a record of format \"2\"", ofFormat("2"), nullptr},
        {"an empty record", "", nullptr},
        {"a torn whole record", head.substr(0, head.size() / 2), nullptr},
    };
    // Damage is forgiven only in the last line, and only if that line is unfinished or no JSON.
    // The torn text {"copied":[[0, is dropped at the end but refused before another line, and a
    // last line such as {"renamed":[0]} is refused because it parses and yet cannot be applied.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty function marks a text that must be refused, and the exact exception type is
        // required, so a failure of another kind, such as a raw parse error, does not pass for a
        // refusal.
        if (!c.expected) {
            EXPECT_THROW(S3MoveJournalStore::decode(c.text, "record"), ferrowyn::core::json::DecodingError);
            continue;
        }
        S3MoveTransaction expected = fresh;
        c.expected(expected);
        EXPECT_EQ(S3MoveJournalStore::decode(c.text, "record"), expected);
    }
}

// Each step costs its own line; a record that does not end with a whole line takes no step until a
// recovery writes it whole again.
TEST_F(MoveJournalStoreTest, AStepAppendsOnlyItsLineAndNeverToATornOne) {
    using Kind = S3MoveStep::Kind;
    S3MoveJournalStore store(folder());
    S3MoveTransaction t = freshMove();
    store.save(t);
    const std::string path = store.filePath(t.plan.id);
    // The count runs on over the store's lifetime, so the size of the first save is the base that
    // the lengths of the appended lines are added to.
    const std::uint64_t whole = store.bytesWritten();
    EXPECT_EQ(whole, fs::file_size(path));

    const S3MoveStep steps[] = {stepOf(Kind::backupIntents, {0}), stepOf(Kind::backedUp, {0}, {"\"b\""}),
                                S3MoveStep::enter(S3MovePhase::copying), stepOf(Kind::copyIntents, {0, 1})};
    std::uint64_t lines = 0;
    for (const S3MoveStep& step : steps) {
        store.append(t.plan.id, step);
        // The local copy takes the step after the file does, so the load below compares replaying
        // from disk with applying in memory.
        step.applyTo(t);
        lines += lineOf(step).size();
        // The count grows by one line per step. Had append rewritten the record, it would grow by
        // the whole file each time.
        EXPECT_EQ(store.bytesWritten(), whole + lines);
        EXPECT_EQ(store.load(t.plan.id), t);
    }
    EXPECT_EQ(fs::file_size(path), whole + lines);

    // A crash tore the next step.
    const std::string torn = lineOf(stepOf(Kind::copied, {0}, {"\"c\""}));
    // Adds half of the line straight to the file, past the store, as an interrupted append would
    // leave it.
    std::ofstream(path, std::ios::binary | std::ios::app) << torn.substr(0, torn.size() / 2);
    EXPECT_EQ(store.load(t.plan.id), t);
    const auto size = fs::file_size(path);
    // Appending here would join two steps into one line that is no JSON. Once another line
    // followed, the whole record would become unreadable, so the append must throw and leave the
    // file's size unchanged.
    EXPECT_ANY_THROW(store.append(t.plan.id, S3MoveStep::enter(S3MovePhase::rollingBack)));
    EXPECT_EQ(fs::file_size(path), size) << "nothing glued to the torn step";
    // Saving writes the transaction afresh, which removes the half line and folds the steps so far
    // into the first line; after that the record takes steps again.
    store.save(t);
    store.append(t.plan.id, S3MoveStep::enter(S3MovePhase::rollingBack));
    t.phase = S3MovePhase::rollingBack;
    EXPECT_EQ(store.load(t.plan.id), t);

    // The previous version's record, one line without end, takes steps once written whole again.
    S3MoveTransaction previous = t;
    previous.phase = S3MovePhase::copying;
    // A record without a final newline reads well but takes no step, for the same reason as the
    // torn one: the step would land on the first line.
    write(path, previous.toJson().dump());
    const S3MoveTransaction old = *store.load(t.plan.id);
    EXPECT_EQ(old, previous);
    EXPECT_ANY_THROW(store.append(t.plan.id, S3MoveStep::enter(S3MovePhase::rollingBack)));
    store.save(old);
    store.append(t.plan.id, S3MoveStep::enter(S3MovePhase::rollingBack));
    EXPECT_EQ(store.load(t.plan.id)->phase, S3MovePhase::rollingBack);
    // An append does not create a record, since steps without a plan in front of them could not be
    // replayed.
    EXPECT_ANY_THROW(store.append(ferrowyn::core::Uuid::random(), S3MoveStep::enter(S3MovePhase::copying)))
        << "no record, no step";

    // A step that does not read before another makes the record unreadable; its first line still says
    // whose move it was.
    write(path, headOf(t) + "{\"copied\":[[0,\n" + lineOf(S3MoveStep::enter(S3MovePhase::copying)));
    const ferrowyn::MoveJournalScan scan = store.scan();
    EXPECT_TRUE(scan.transactions.empty());
    // Stops the test here if the list is empty, because the next lines index into it.
    ASSERT_EQ(scan.unreadable.size(), 1u);
    EXPECT_EQ(scan.unreadable[0].connectionID, t.connectionID);
    EXPECT_EQ(scan.unreadable[0].bucket, std::optional<std::string>("bkt"));
}

// A chunk's results and the next chunk's intents go out in one append: one flush, the same lines as
// appended one by one, and a crash inside it leaves the steps before the torn one.
TEST_F(MoveJournalStoreTest, StepsAppendedTogetherShareOneFlush) {
    using Kind = S3MoveStep::Kind;
    S3MoveJournalStore store(folder());
    int flushes = 0;
    // Counts only the durable stage, which stands for one flush; other stages reported on the way
    // are ignored. The counter is captured by reference and so must outlive the store's use of the
    // observer.
    store.setSaveObserver([&](S3MoveJournalStore::SaveStage stage) {
        if (stage == S3MoveJournalStore::SaveStage::durable)
            ++flushes;
    });
    S3MoveTransaction t = freshMove();
    store.save(t);
    const S3MoveTransaction saved = t;
    const std::string path = store.filePath(t.plan.id);
    // Taken before any step is applied to t, since its text and length must match the first line
    // on disk, which append leaves as it was.
    const std::string head = headOf(t);
    const std::vector<S3MoveStep> steps = {stepOf(Kind::copied, {0}, {"\"c\""}), stepOf(Kind::copyIntents, {1})};
    // The observer was already in place during the save, so whatever that counted is dropped
    // before the append is measured.
    flushes = 0;
    store.append(t.plan.id, steps);
    EXPECT_EQ(flushes, 1);
    for (const S3MoveStep& step : steps)
        step.applyTo(t);
    EXPECT_EQ(store.load(t.plan.id), t);
    // The file holds the first line and the two steps, byte for byte as long as if each had been
    // appended on its own.
    EXPECT_EQ(fs::file_size(path), head.size() + lineOf(steps[0]).size() + lineOf(steps[1]).size());
    store.append(t.plan.id, std::vector<S3MoveStep>{});
    EXPECT_EQ(flushes, 1) << "nothing to append, nothing flushed";

    // Torn inside the second step: the first stands.
    const std::string second = lineOf(steps[1]);
    write(path, head + lineOf(steps[0]) + second.substr(0, second.size() / 2));
    // Starts from the copy made before the append, because t already carries both steps and only
    // the first may survive here.
    S3MoveTransaction first = saved;
    steps[0].applyTo(first);
    EXPECT_EQ(store.load(t.plan.id), first);
}
