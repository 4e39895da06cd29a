#include "app/model/BucketCustomDomain.h"
#include "app/model/BucketMetrics.h"
#include "app/model/BucketSelectionKey.h"
#include "app/model/CacheMetadata.h"
#include "app/model/LargeBucketState.h"
#include "app/storage/S3Service.h"
#include "app/model/Sha256Hex.h"
#include "app/model/SortType.h"
#include "app/model/UploadItem.h"
#include "core/JsonCoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

using namespace ferrowyn;
using core::Uuid;
using core::json::DecodingError;
using core::json::Json;
using Clock = std::chrono::system_clock;

namespace {

constexpr const char* idLower = "6f1c2a3e-9b7d-4c21-8a5e-0123456789ab";
constexpr const char* idUpper = "6F1C2A3E-9B7D-4C21-8A5E-0123456789AB";

Uuid uuid(const char* text) {
    return *Uuid::parse(text);
}

// 2001-01-01 00:00:00 UTC plus the given seconds.
Clock::time_point at(double secondsSince2001) {
    return core::json::dateFromReferenceSeconds(secondsSince2001);
}

struct DecodeCase {
    const char* label;
    std::function<void(const Json&)> decode;
    const char* json;
    bool decodes;
};

void decodeLarge(const Json& j) {
    LargeBucketState::fromJson(j);
}
void decodeDomain(const Json& j) {
    BucketCustomDomain::fromJson(j);
}
void decodeCache(const Json& j) {
    CacheMetadata::fromJson(j);
}
void decodeMetrics(const Json& j) {
    BucketMetrics::fromJson(j);
}

} // namespace

TEST(BucketSelectionKeyTest, EqualityAndHashFollowBothFieldsExactly) {
    const BucketSelectionKey key{uuid(idUpper), "photos"};
    EXPECT_EQ(key, (BucketSelectionKey{uuid(idLower), "photos"})); // a UUID is the same whatever its case
    EXPECT_EQ(std::hash<BucketSelectionKey>{}(key),
              std::hash<BucketSelectionKey>{}({uuid(idLower), "photos"}));

    const BucketSelectionKey different[] = {
        {uuid(idUpper), "Photos"},  // bucket names differ only in letter case
        {uuid(idUpper), "photos "}, // trailing blank
        {Uuid::random(), "photos"}, // another connection
    };
    std::unordered_set<BucketSelectionKey> selection{key};
    for (const auto& other : different) {
        EXPECT_NE(key, other) << other.bucketId;
        selection.insert(other);
    }
    selection.insert({uuid(idLower), "photos"});
    EXPECT_EQ(selection.size(), 4u);
}

TEST(BrowserStateJsonTest, DecodesOnlyWhatTheRecordsAllow) {
    const std::string id = idLower;
    const DecodeCase cases[] = {
        {"large: both flags only", decodeLarge, R"({"isLarge":true,"isIndexed":false})", true},
        {"large: lastIndexedAt null", decodeLarge,
         R"({"isLarge":true,"isIndexed":true,"lastIndexedAt":null})", true},
        {"large: unknown key", decodeLarge, R"({"isLarge":false,"isIndexed":false,"extra":[1,2]})", true},
        {"large: no isIndexed", decodeLarge, R"({"isLarge":true})", false},
        {"large: isLarge null", decodeLarge, R"({"isLarge":null,"isIndexed":true})", false},
        {"large: isLarge a number", decodeLarge, R"({"isLarge":1,"isIndexed":true})", false},
        {"large: isIndexed a string", decodeLarge, R"({"isLarge":true,"isIndexed":"true"})", false},
        {"large: lastIndexedAt a string", decodeLarge,
         R"({"isLarge":true,"isIndexed":true,"lastIndexedAt":"x"})", false},
        {"large: not an object", decodeLarge, R"([true,true])", false},

        {"domain: complete, lower-case UUID", decodeDomain,
         R"({"bucketName":"b","dataSourceId":"6f1c2a3e-9b7d-4c21-8a5e-0123456789ab","customDomainURL":"https://x"})",
         true},
        {"domain: empty texts", decodeDomain,
         R"({"bucketName":"","dataSourceId":"6F1C2A3E-9B7D-4C21-8A5E-0123456789AB","customDomainURL":""})",
         true},
        {"domain: no customDomainURL", decodeDomain,
         R"({"bucketName":"b","dataSourceId":"6F1C2A3E-9B7D-4C21-8A5E-0123456789AB"})", false},
        {"domain: customDomainURL null", decodeDomain,
         R"({"bucketName":"b","dataSourceId":"6F1C2A3E-9B7D-4C21-8A5E-0123456789AB","customDomainURL":null})",
         false},
        {"domain: dataSourceId not a UUID", decodeDomain,
         R"({"bucketName":"b","dataSourceId":"6F1C2A3E-9B7D","customDomainURL":"https://x"})", false},
        {"domain: bucketName a number", decodeDomain,
         R"({"bucketName":7,"dataSourceId":"6F1C2A3E-9B7D-4C21-8A5E-0123456789AB","customDomainURL":"https://x"})",
         false},

        {"cache: no dataSourceId", decodeCache, R"({"cachedAt":0,"expiresAt":604800})", true},
        {"cache: dataSourceId null", decodeCache, R"({"cachedAt":1.5,"expiresAt":2,"dataSourceId":null})",
         true},
        {"cache: negative dates", decodeCache, R"({"cachedAt":-86400,"expiresAt":-1})", true},
        {"cache: no expiresAt", decodeCache, R"({"cachedAt":0})", false},
        {"cache: cachedAt a string", decodeCache, R"({"cachedAt":"2024-01-01","expiresAt":0})", false},
        {"cache: dataSourceId not a UUID", decodeCache,
         R"({"cachedAt":0,"expiresAt":0,"dataSourceId":"abc"})", false},
        {"cache: dataSourceId a number", decodeCache, R"({"cachedAt":0,"expiresAt":0,"dataSourceId":12})",
         false},

        {"metrics: complete", decodeMetrics, R"({"totalObjects":3,"totalSize":9000000000,"computedAt":1})",
         true},
        {"metrics: no totalSize", decodeMetrics, R"({"totalObjects":3,"computedAt":1})", false},
        {"metrics: computedAt null", decodeMetrics, R"({"totalObjects":3,"totalSize":1,"computedAt":null})",
         false},
        {"metrics: fractional count", decodeMetrics, R"({"totalObjects":1.5,"totalSize":1,"computedAt":1})",
         false},
        {"metrics: count as text", decodeMetrics, R"({"totalObjects":"3","totalSize":1,"computedAt":1})",
         false},
        {"metrics: count a Boolean", decodeMetrics, R"({"totalObjects":true,"totalSize":1,"computedAt":1})",
         false},
        {"metrics: size beyond 64 bits", decodeMetrics,
         R"({"totalObjects":1,"totalSize":18446744073709551615,"computedAt":1})", false},
        {"metrics: size just past the signed range", decodeMetrics,
         R"({"totalObjects":1,"totalSize":9223372036854775808,"computedAt":1})", false},
    };
    for (const auto& c : cases) {
        const Json j = Json::parse(c.json);
        if (c.decodes)
            EXPECT_NO_THROW(c.decode(j)) << c.label;
        else
            EXPECT_THROW(c.decode(j), DecodingError) << c.label;
    }
}

TEST(BrowserStateJsonTest, DecodedValuesAreTheStoredOnes) {
    const auto large = LargeBucketState::fromJson(Json::parse(R"({"isLarge":true,"isIndexed":false})"));
    EXPECT_TRUE(large.isLarge);
    EXPECT_FALSE(large.isIndexed);
    EXPECT_FALSE(large.lastIndexedAt);
    const auto indexed = LargeBucketState::fromJson(
        Json::parse(R"({"isLarge":false,"isIndexed":true,"lastIndexedAt":86400.5})"));
    EXPECT_EQ(indexed.lastIndexedAt, at(86400.5));

    const auto domain = BucketCustomDomain::fromJson(Json::parse(
        R"({"bucketName":"media","dataSourceId":"6f1c2a3e-9b7d-4c21-8a5e-0123456789ab","customDomainURL":"https://cdn.example.com"})"));
    EXPECT_EQ(domain.bucketName, "media");
    EXPECT_EQ(domain.dataSourceId, uuid(idUpper));
    EXPECT_EQ(domain.customDomainURL, "https://cdn.example.com");

    // 0 is the first second of 2001 in UTC.
    const auto cache = CacheMetadata::fromJson(
        Json::parse(R"({"cachedAt":0,"expiresAt":604800,"dataSourceId":null,"future":true})"));
    EXPECT_EQ(Clock::to_time_t(cache.cachedAt), 978307200);
    EXPECT_EQ(cache.expiresAt - cache.cachedAt, std::chrono::seconds(604800));
    EXPECT_FALSE(cache.dataSourceId);
    EXPECT_EQ(CacheMetadata::fromJson(Json::parse(R"({"cachedAt":0,"expiresAt":0,"dataSourceId":")" +
                                                  std::string(idLower) + "\"}"))
                  .dataSourceId,
              uuid(idUpper));

    EXPECT_EQ(BucketMetrics::fromJson(
                  Json::parse(R"({"totalObjects":3,"totalSize":9000000000,"computedAt":-2.25})")),
              (BucketMetrics{3, 9000000000, at(-2.25)}));
}

TEST(BrowserStateJsonTest, EncodesFieldNamesAndLeavesAbsentOptionalsOut) {
    const Uuid id = uuid(idLower);
    const struct {
        const char* label;
        Json encoded;
        Json expected;
    } cases[] = {
        {"large without lastIndexedAt", toJson(LargeBucketState{true, false, std::nullopt}),
         Json::parse(R"({"isLarge":true,"isIndexed":false})")},
        {"large with lastIndexedAt", toJson(LargeBucketState{false, true, at(60.5)}),
         Json::parse(R"({"isLarge":false,"isIndexed":true,"lastIndexedAt":60.5})")},
        {"domain", toJson(BucketCustomDomain{"media", id, "https://cdn.example.com"}),
         Json::parse(std::string(R"({"bucketName":"media","dataSourceId":")") + idUpper +
                     R"(","customDomainURL":"https://cdn.example.com"})")},
        {"cache without connection", toJson(CacheMetadata{at(0), at(604800), std::nullopt}),
         Json::parse(R"({"cachedAt":0,"expiresAt":604800})")},
        {"cache with connection", toJson(CacheMetadata{at(1), at(2), id}),
         Json::parse(std::string(R"({"cachedAt":1,"expiresAt":2,"dataSourceId":")") + idUpper + "\"}")},
        {"metrics", toJson(BucketMetrics{9223372036854775807, 0, at(-10)}),
         Json::parse(R"({"totalObjects":9223372036854775807,"totalSize":0,"computedAt":-10})")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.encoded, c.expected) << c.label << ": " << c.encoded.dump();

    const Json metrics = toJson(BucketMetrics{12, 3456, at(0)});
    EXPECT_TRUE(metrics["totalObjects"].is_number_integer());
    EXPECT_TRUE(metrics["totalSize"].is_number_integer());
}

TEST(BrowserStateJsonTest, RoundTripsThroughTextKeepEveryField) {
    const auto reread = [](const Json& j) { return Json::parse(j.dump()); };
    const Uuid id = Uuid::random();
    const auto date = at(734567890.125);

    const auto large = LargeBucketState::fromJson(reread(toJson(LargeBucketState{true, true, date})));
    EXPECT_TRUE(large.isLarge && large.isIndexed);
    ASSERT_TRUE(large.lastIndexedAt);
    EXPECT_EQ(core::json::secondsSinceReferenceDate(*large.lastIndexedAt), 734567890.125);

    const auto domain = BucketCustomDomain::fromJson(
        reread(toJson(BucketCustomDomain{"caf\xC3\xA9-bucket", id, "https://d.example/\xE6\x97\xA5"})));
    EXPECT_EQ(domain.bucketName, "caf\xC3\xA9-bucket");
    EXPECT_EQ(domain.dataSourceId, id);
    EXPECT_EQ(domain.customDomainURL, "https://d.example/\xE6\x97\xA5");

    const auto cache =
        CacheMetadata::fromJson(reread(toJson(CacheMetadata{date, at(734567890.125 + 604800), id})));
    EXPECT_EQ(core::json::secondsSinceReferenceDate(cache.cachedAt), 734567890.125);
    EXPECT_EQ(core::json::secondsSinceReferenceDate(cache.expiresAt), 734567890.125 + 604800);
    EXPECT_EQ(cache.dataSourceId, id);

    const BucketMetrics metrics{-1, 9223372036854775807, date};
    EXPECT_EQ(BucketMetrics::fromJson(reread(toJson(metrics))), metrics);
}

TEST(BucketMetricsTest, EqualOnlyWhenAllThreeFieldsAre) {
    const BucketMetrics base{10, 2048, at(100)};
    EXPECT_EQ(base, (BucketMetrics{10, 2048, at(100)}));
    for (const auto& other : {BucketMetrics{11, 2048, at(100)}, BucketMetrics{10, 2049, at(100)},
                              BucketMetrics{10, 2048, at(100.5)}})
        EXPECT_NE(base, other);
}

TEST(SortOptionsTest, RawValuesMatchExactly) {
    const struct {
        const char* text;
        std::optional<SortType> expected;
    } types[] = {{"name", SortType::name},         {"size", SortType::size},   {"type", SortType::type},
                 {"modified", SortType::modified}, {"Modified", std::nullopt}, {"MODIFIED", std::nullopt},
                 {" modified", std::nullopt},      {"date", std::nullopt},     {"", std::nullopt}};
    for (const auto& c : types) {
        EXPECT_EQ(SortType::fromRawValue(c.text), c.expected) << c.text;
        if (c.expected) {
            EXPECT_EQ(c.expected->rawValue(), c.text);
        }
    }
    EXPECT_EQ(SortOrder::fromRawValue("descending"), SortOrder::descending);
    EXPECT_EQ(SortOrder::fromRawValue("ascending"), SortOrder::ascending);
    EXPECT_EQ(SortOrder::fromRawValue("Descending"), std::nullopt);
    EXPECT_EQ(SortOrder::fromRawValue("desc"), std::nullopt);

    const auto typeCases = SortType::allCases();
    ASSERT_EQ(typeCases.size(), 4u);
    EXPECT_EQ(SortType(typeCases[0]).rawValue(), "name");
    EXPECT_EQ(SortType(typeCases[1]).rawValue(), "size");
    EXPECT_EQ(SortType(typeCases[2]).rawValue(), "type");
    EXPECT_EQ(SortType(typeCases[3]).rawValue(), "modified");
    const auto orderCases = SortOrder::allCases();
    ASSERT_EQ(orderCases.size(), 2u);
    EXPECT_EQ(SortOrder(orderCases[0]).rawValue(), "ascending");
    EXPECT_EQ(SortOrder(orderCases[1]).rawValue(), "descending");

    std::unordered_set<SortType> typeSet;
    for (auto kind : SortType::allCases())
        typeSet.insert(kind);
    typeSet.insert(*SortType::fromRawValue("size"));
    EXPECT_EQ(typeSet.size(), 4u);
}

TEST(SortOptionsTest, JsonIsTheRawValueString) {
    for (auto kind : SortType::allCases()) {
        const Json j = toJson(SortType(kind));
        EXPECT_EQ(j, std::string(SortType(kind).rawValue()));
        EXPECT_EQ(SortType::fromJson(Json::parse(j.dump())), SortType(kind));
    }
    for (auto kind : SortOrder::allCases())
        EXPECT_EQ(SortOrder::fromJson(toJson(SortOrder(kind))), SortOrder(kind));

    for (const char* bad : {R"("Name")", R"("")", R"(null)", R"(0)", R"(["name"])"}) {
        EXPECT_THROW(SortType::fromJson(Json::parse(bad)), DecodingError) << bad;
        EXPECT_THROW(SortOrder::fromJson(Json::parse(bad)), DecodingError) << bad;
    }
}

TEST(Sha256HexTest, LowerCaseDigestOfTheUtf8Bytes) {
    const struct {
        const char* label;
        std::string text;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Composed and decomposed forms of the same word hash differently: no normalisation.
        {"composed", "caf\xC3\xA9", "850f7dc43910ff890f8879c0ed26fe697c93a067ad93a7d50f466a7028a9bf4e"},
        {"decomposed", "cafe\xCC\x81", "81ef060bcd98adc7824eb5c1ada83c32491b16018e11e79f00ab9d09e04b015a"},
        {"mixed scripts",
         "\xC3\x9Cn\xC3\xAF"
         "c\xC3\xB8"
         "d\xC3\xA9/\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87/\xE6\x97\xA5\xE6\x9C\xAC.png",
         "8f31407b60bcf5a66ecff3acaffde48338995d1b66a4f86b32899b549fb0ddc4"},
        {"embedded NUL", std::string("a\0b", 3), nullptr},
    };
    for (const auto& c : cases) {
        const std::string hex = sha256Hex(c.text);
        if (c.digest) {
            EXPECT_EQ(hex, c.digest) << c.label;
        }
        ASSERT_EQ(hex.size(), 64u) << c.label;
        EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << c.label;
    }
    EXPECT_NE(sha256Hex(std::string("a\0b", 3)), sha256Hex("a"));
}

namespace {

struct RecordingTask : UploadTask {
    int cancelCalls = 0;
    void cancel() override { ++cancelCalls; }
};

DataSource sampleDataSource() {
    DataSource source;
    source.id = Uuid::random();
    source.name = "Archive";
    source.credentials.region = "eu-west-1";
    source.providerName = "Amazon S3";
    source.lastConnected = at(0);
    return source;
}

} // namespace

TEST(UploadItemTest, QueuedItemStartsCleanWithItsTargetsFixed) {
    const DataSource source = sampleDataSource();
    const auto service = std::make_shared<S3Service>(core::S3Credentials{});
    const S3BucketSummary bucket{"media", at(5)};

    const UploadItem item =
        UploadItem::queued("/home/user/Pictures/a.png", "Pictures", bucket, source, "photos/2024/", service);
    EXPECT_FALSE(item.id.isNil());
    EXPECT_EQ(item.fileURL, std::filesystem::path("/home/user/Pictures/a.png"));
    EXPECT_EQ(item.folderName, "Pictures");
    EXPECT_EQ(item.progress, 0.0);
    EXPECT_FALSE(item.isUploading || item.isFinished || item.isCancelled);
    EXPECT_FALSE(item.error);
    EXPECT_FALSE(item.task);
    EXPECT_EQ(item.targetBucket.name, "media");
    EXPECT_EQ(item.targetBucket.creationDate, at(5));
    EXPECT_EQ(item.targetDataSource, source);
    EXPECT_EQ(item.targetPrefix, "photos/2024/");
    EXPECT_EQ(item.targetService, service);
    EXPECT_EQ(item.state(), UploadItem::State::queued);

    const UploadItem second = UploadItem::queued("/tmp/b", std::nullopt, bucket, source, "", nullptr);
    EXPECT_NE(second.id, item.id);
    EXPECT_FALSE(second.folderName);
    EXPECT_FALSE(second.targetService);
}

TEST(UploadItemTest, StateFollowsTheFlagsInPrecedence) {
    using State = UploadItem::State;
    const struct {
        bool cancelled, uploading, finished, failed;
        State expected;
    } cases[] = {
        {false, false, false, false, State::queued},  {true, false, true, false, State::cancelled},
        {true, true, true, true, State::cancelled},   {false, true, false, true, State::uploading},
        {false, true, true, false, State::uploading}, {false, false, true, true, State::finished},
        {false, false, false, true, State::failed},
    };
    UploadItem item =
        UploadItem::queued("/tmp/x", std::nullopt, {"b", std::nullopt}, sampleDataSource(), "", nullptr);
    for (const auto& c : cases) {
        item.isCancelled = c.cancelled;
        item.isUploading = c.uploading;
        item.isFinished = c.finished;
        item.error = c.failed ? std::optional<std::string>("Access Denied") : std::nullopt;
        EXPECT_EQ(item.state(), c.expected) << c.cancelled << c.uploading << c.finished << c.failed;
    }
}

TEST(UploadItemTest, ReplacedCopiesShareTheRunningTask) {
    UploadItem item =
        UploadItem::queued("/tmp/x", std::nullopt, {"b", std::nullopt}, sampleDataSource(), "", nullptr);
    auto task = std::make_shared<RecordingTask>();
    item.task = task;
    item.isUploading = true;

    UploadItem replacement = item; // the list replaces items by id with updated copies
    replacement.progress = 0.5;
    replacement.task->cancel();
    EXPECT_EQ(task->cancelCalls, 1);
    EXPECT_EQ(replacement.id, item.id);
}
