/*
 * Checks how an update feed is read, how versions are compared and how an update check reports its
 * outcome. Literal feed documents go through AppcastFeed::parse, and the items it returns go on to
 * newestUpdate with 1.2.0 as the installed version. The later tests drive
 * UpdaterController::runCheck, which takes the address, the installed version and a fetcher: a
 * counting stub where no request may happen, the real transport against a local responder where
 * replies matter. The responder's replies are queued, so the checks must run in the order in which
 * their replies were added.
 */
#include "app/services/AppcastFeed.h"
#include "app/services/UpdateChecker.h"
#include "core/HttpMessage.h"
#include "support/LoopbackResponder.h"

#include <gtest/gtest.h>

namespace ferrowyn {
namespace {

// Puts the given items inside a complete feed. The root element declares the sparkle prefix, so
// the items can use sparkle: names without declaring it themselves; an undeclared prefix is an
// error to a namespace-aware XML reader.
std::string feedWith(const char* items) {
    return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><title>Ferrowyn</title>)") +
           items + "</channel></rss>";
}

// One feed and what must come of it. The name becomes part of the test's name, so it must be
// unique and made of letters and digits.
struct FeedCase {
    const char* name;
    std::string document;
    std::vector<QString> versions; // of the items read, in order
    const char* newest;            // newer than 1.2.0, or "" for none
};

class AppcastFeedParse : public ::testing::TestWithParam<FeedCase> {};

TEST_P(AppcastFeedParse, ReadsItsItems) {
    const FeedCase& c = GetParam();
    const auto items = AppcastFeed::parse(QByteArray::fromStdString(c.document));
    std::vector<QString> versions;
    for (const auto& item : items)
        versions.push_back(item.version);
    // Each item with a version is expected here, in document order, even one that newestUpdate
    // will pass over: "otherChannelSkipped" still reads 9.0.
    EXPECT_EQ(versions, c.versions);
    const auto newest = AppcastFeed::newestUpdate(items, QStringLiteral("1.2.0"));
    // No update and the "" of the table both compare as an empty string, since a null QString
    // equals an empty one.
    EXPECT_EQ(newest ? newest->version : QString(), QString::fromLatin1(c.newest));
}

// The enclosure case takes 130 from sparkle:version, not the short 1.3.0. In "elementsAndOlder"
// 1.10 wins over 1.9 because 10 is more than 9, though it is neither first nor last. In
// "otherChannelSkipped" the beta 9.0 is not offered, and 1.2.0 only equals the installed version,
// so there is no update.
INSTANTIATE_TEST_SUITE_P(
    Feeds, AppcastFeedParse,
    ::testing::Values(
        FeedCase{"enclosureAttributes",
                 feedWith(R"(<item><title>1.3</title><enclosure url="https://example.test/f-1.3.tar.gz"
                     sparkle:version="130" sparkle:shortVersionString="1.3.0" length="1" type="application/octet-stream"/></item>)"),
                 {"130"},
                 "130"},
        FeedCase{"elementsAndOlder",
                 feedWith(R"(<item><sparkle:version>1.1</sparkle:version></item>
                             <item><sparkle:version>1.10</sparkle:version></item>
                             <item><sparkle:version>1.9</sparkle:version></item>)"),
                 {"1.1", "1.10", "1.9"},
                 "1.10"},
        FeedCase{
            "otherChannelSkipped",
            feedWith(
                R"(<item><sparkle:version>9.0</sparkle:version><sparkle:channel>beta</sparkle:channel></item>
                             <item><sparkle:version>1.2.0</sparkle:version></item>)"),
            {"9.0", "1.2.0"},
            ""},
        FeedCase{"itemWithoutVersionLeftOut", feedWith("<item><title>no version</title></item>"), {}, ""},
        FeedCase{"emptyChannel", feedWith(""), {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppcastFeedTest, RefusesWhatIsNoFeed) {
    // In turn: nothing, tags left open, a closing tag that does not match, well-formed XML with
    // another root, plain text, and an entity that is not declared. An empty but complete channel
    // is different: it parses to no items.
    for (const char* document : {"", "<rss><channel><item>", "<rss><channel></rss>", "<html><body/></html>",
                                 "not xml at all", "<?xml version=\"1.0\"?><rss>&undefined;</rss>"}) {
        SCOPED_TRACE(document);
        EXPECT_THROW(AppcastFeed::parse(QByteArray(document)), AppcastParseError);
    }
}

TEST(AppcastFeedTest, ComparesDottedVersionsAsNumbers) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {{"1.10", "1.9", 1},  {"1.2", "1.2.0", 0}, {"2", "10", -1},
                 {"1.2.1", "1.2", 1}, {"1.2b", "1.2", -1}, {"1.0", "1.0", 0}};
    // A missing part counts as zero, so 1.2 equals 1.2.0, while a letter after the number ranks
    // below the plain number: 1.2b comes before 1.2. The result is compared exactly, so it must be
    // -1, 0 or 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(AppcastFeed::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)),
                  c.expected);
    }
}

TEST(UpdateCheckTest, NothingIsFetchedWithoutAnAddress) {
    int fetches = 0;
    const auto fetcher = [&](const core::HttpRequest&) {
        ++fetches;
        return QByteArray();
    };
    // An address of blanks alone counts as none, and the result is its own kind, apart from a
    // failed check.
    EXPECT_EQ(UpdaterController::runCheck(QStringLiteral("  "), QStringLiteral("1.0"), fetcher).kind,
              UpdateCheckResult::Kind::notConfigured);
    EXPECT_EQ(fetches, 0);
}

// Plain http passes for the loopback address but not for another host. A user name and password in
// the address rule it out even over https, and a bare file name has no scheme to ask with.
TEST(UpdateCheckTest, OnlyHttpsOrThisComputerIsAsked) {
    EXPECT_TRUE(UpdaterController::feedRequest(QStringLiteral("https://updates.example.test/appcast.xml")));
    EXPECT_TRUE(UpdaterController::feedRequest(QStringLiteral("http://127.0.0.1:8080/appcast.xml")));
    EXPECT_FALSE(UpdaterController::feedRequest(QStringLiteral("http://updates.example.test/appcast.xml")));
    EXPECT_FALSE(UpdaterController::feedRequest(QStringLiteral("ftp://updates.example.test/appcast.xml")));
    EXPECT_FALSE(
        UpdaterController::feedRequest(QStringLiteral("https://user:pw@updates.example.test/appcast.xml")));
    EXPECT_FALSE(UpdaterController::feedRequest(QStringLiteral("appcast.xml")));
}

// The loopback responder plays an update server: no S3 server serves a feed.
TEST(UpdateCheckTest, ReadsTheFeedOverHttpAndReportsFailures) {
    test::LoopbackResponder server;
    const auto reply = [](int status, std::string body) {
        test::LoopbackResponder::Reply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    };
    // One reply for each check below: a good feed, a document cut short under status 200, and an
    // error status.
    server.enqueue(reply(200, feedWith("<item><sparkle:version>2.0</sparkle:version></item>")));
    server.enqueue(reply(200, "<rss><channel><item>"));
    server.enqueue(reply(404, "missing"));
    const QString address = QString::fromStdString(server.endpoint()) + QStringLiteral("/appcast.xml");
    const auto fetcher = UpdaterController::transportFetcher();

    const auto found = UpdaterController::runCheck(address, QStringLiteral("1.0"), fetcher);
    // Stops the test here if no update was found, as the next line dereferences found.update.
    ASSERT_EQ(found.kind, UpdateCheckResult::Kind::updateAvailable);
    EXPECT_EQ(found.update->version, QStringLiteral("2.0"));
    EXPECT_EQ(server.requests().front().target, "/appcast.xml");

    const auto malformed = UpdaterController::runCheck(address, QStringLiteral("1.0"), fetcher);
    // A successful status is not enough: the body must parse too, and the failure text names XML
    // so that it can be told from a transport error.
    EXPECT_EQ(malformed.kind, UpdateCheckResult::Kind::failed);
    EXPECT_TRUE(malformed.failure.contains(QStringLiteral("XML"))) << malformed.failure.toStdString();

    const auto missing = UpdaterController::runCheck(address, QStringLiteral("1.0"), fetcher);
    EXPECT_EQ(missing.kind, UpdateCheckResult::Kind::failed);
    // The failure text carries the status the server gave.
    EXPECT_TRUE(missing.failure.contains(QStringLiteral("404")));
}

} // namespace
} // namespace ferrowyn
