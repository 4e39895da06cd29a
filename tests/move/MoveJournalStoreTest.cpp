#include "app/move/S3MoveJournalStore.h"

#include "support/Process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

using ferrowyn::S3MoveJournalStore;
using ferrowyn::S3MovePhase;
using ferrowyn::S3MoveTransaction;
namespace fs = std::filesystem;

namespace {

S3MoveTransaction transactionAt(std::chrono::system_clock::time_point createdAt) {
    S3MoveTransaction t;
    t.connectionID = ferrowyn::core::Uuid::random();
    t.plan.id = ferrowyn::core::Uuid::random();
    t.plan.bucket = "bkt";
    t.plan.entries = {{{"docs/a.txt", 3, "\"s\"", false}, "archive/a.txt", {{"archive/a.txt", 7, std::nullopt, false}},
                       ferrowyn::moveBackupKey(t.plan.id, 0)},
                      {{"docs/", 0, "\"f\"", true}, "archive/docs/", std::nullopt, std::nullopt}};
    t.phase = S3MovePhase::deletingSources;
    t.backupETags = {{*t.plan.entries[0].backupKey, "\"b\""}};
    t.copiedDestinationETags = {{"archive/a.txt", "\"s\""}};
    t.deletedSourceKeys = {"docs/a.txt"};
    t.deleteIntentKeys = {"docs/a.txt", "docs/"};
    t.copyIntentKeys = {"archive/a.txt", "archive/docs/"};
    t.createdAt = std::chrono::time_point_cast<std::chrono::milliseconds>(createdAt);
    return t;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class MoveJournalStoreTest : public ::testing::Test {
protected:
    void SetUp() override { root_ = ferrowyn::test::makeTemporaryDirectory("ferrowyn-journal"); }
    void TearDown() override { ferrowyn::test::removeTree(root_); }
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
    std::string lower = t.plan.id.toString();
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(fs::exists(folder() + "/" + lower + ".json"));
    std::ifstream file(folder() + "/" + lower + ".json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one compact line";
    const nlohmann::json value = nlohmann::json::parse(text);
    EXPECT_EQ(value["plan"]["id"], t.plan.id.toString()) << "upper case inside the file";
    EXPECT_EQ(value.size(), 12u);
    EXPECT_EQ(value["phase"], "deletingSources");
    EXPECT_FALSE(value["plan"]["entries"][0]["destination"].contains("eTag"));
    EXPECT_FALSE(value["plan"]["entries"][1].contains("backupKey"));

    const auto loaded = store.loadAll();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], t);

    S3MoveTransaction second = t;
    second.phase = S3MovePhase::cleaningUp;
    store.save(second);
    EXPECT_EQ(store.loadAll(), std::vector<S3MoveTransaction>{second}) << "one file per plan";

    store.remove(t.plan.id);
    EXPECT_TRUE(store.loadAll().empty());
    EXPECT_NO_THROW(store.remove(t.plan.id));
}

TEST_F(MoveJournalStoreTest, OldestFirstAndOnlyJsonFiles) {
    S3MoveJournalStore store(folder());
    const auto at = [](int hour, int minute) {
        return std::chrono::system_clock::time_point(std::chrono::hours(hour) + std::chrono::minutes(minute));
    };
    const S3MoveTransaction ten = transactionAt(at(10, 0));
    const S3MoveTransaction nine = transactionAt(at(9, 0));
    const S3MoveTransaction halfPast = transactionAt(at(9, 30));
    for (const auto& t : {ten, nine, halfPast})
        store.save(t);
    write(folder() + "/.hidden.json", "not json");
    write(folder() + "/notes.txt", "not json");
    write(folder() + "/UPPER.JSON", "not json");
    write(folder() + "/left.json.tmp", "{\"torn\":");
    EXPECT_EQ(store.loadAll(), (std::vector<S3MoveTransaction>{nine, halfPast, ten}));
}

TEST_F(MoveJournalStoreTest, WhatDoesNotDecodeFailsTheWholeLoad) {
    const S3MoveTransaction t = transactionAt(std::chrono::system_clock::now());
    nlohmann::json lenient = t.toJson();
    for (const char* key :
         {"backupIntentKeys", "copyIntentKeys", "deleteIntentKeys", "restoredDestinationKeys", "restoredSourceETags"})
        lenient.erase(key);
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
        write(folder() + "/" + "00000000-0000-4000-8000-000000000001.json", value.dump());
        S3MoveJournalStore store(folder());
        if (c.loads) {
            const auto loaded = store.loadAll();
            ASSERT_EQ(loaded.size(), 1u);
            EXPECT_TRUE(loaded[0].copyIntentKeys.empty() && loaded[0].restoredSourceETags.empty());
            EXPECT_EQ(loaded[0].deletedSourceKeys, t.deletedSourceKeys);
        } else {
            EXPECT_ANY_THROW(store.loadAll());
        }
    }
    // A folder named like a record cannot be read either.
    ferrowyn::test::removeTree(folder());
    fs::create_directories(folder() + "/odd.json");
    EXPECT_ANY_THROW(S3MoveJournalStore(folder()).loadAll());
}
