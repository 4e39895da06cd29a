// The texts and classes of share links: lifetime classes and toast texts, the dialog's reading of a
// typed duration, and the history rows' location, lifetime and search.

#include "app/sharing/views/PresignedURLDialog.h"
#include "app/sharing/ShareLinkLifetime.h"
#include "app/sharing/views/SharedLinksSettingsView.h"
#include "services/GuiTestApplication.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ferrowyn;

// Pins both sides of each limit. The unit turns to hours at 3600 and to days at 86400, but the
// bucket counts exactly 86400 as 1h_to_24h and moves on only at 86401, so unit and bucket disagree
// there on purpose. Texts round down: 5400 seconds is one and a half hours and reads "1 hour", and
// 30 seconds reads "0 minutes".
TEST(ShareLinkLifetimeTest, ClassesAndToastTexts) {
    const struct {
        double seconds;
        const char* unit;
        const char* bucket;
        const char* text;
    } cases[] = {
        {30, "minutes", "lt_1h", "0 minutes"},       {60, "minutes", "lt_1h", "1 minute"},
        {1800, "minutes", "lt_1h", "30 minutes"},    {3599, "minutes", "lt_1h", "59 minutes"},
        {3600, "hours", "1h_to_24h", "1 hour"},     {5400, "hours", "1h_to_24h", "1 hour"},
        {86399, "hours", "1h_to_24h", "23 hours"},   {86400, "days", "1h_to_24h", "1 day"},
        {86401, "days", "gt_24h", "1 day"},         {604800, "days", "gt_24h", "7 days"},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ carries on after a failure, so the trace is what tells which row a message
        // belongs to.
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(sharelifetime::unit(c.seconds), c.unit);
        EXPECT_EQ(sharelifetime::bucket(c.seconds), c.bucket);
        EXPECT_EQ(sharelifetime::text(c.seconds), QString::fromLatin1(c.text));
    }
}

// Runs three readings over the same typed text. durationValue ignores the unit; the other two need
// it. A number over the limit keeps its value, sets tooLong and has no seconds, while unreadable,
// zero or negative text has no value and is not too long, so the two kinds of refusal stay apart.
// For example, 169 hours is 608400 seconds, above the 604800 of seven days.
TEST(PresignedURLDialogTest, ReadsTheTypedDuration) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        const char* unit;
        std::optional<double> value;
        bool tooLong;
        std::optional<double> seconds; // what Copy link makes the link for
    } cases[] = {
        {"1", "hours", 1, false, 3600},
        {"0.5", "hours", 0.5, false, 1800},
        {"7", "days", 7, false, 604800},          // exactly seven days is allowed
        {"169", "hours", 169, true, std::nullopt}, // longer: refused, not shortened
        {"10081", "minutes", 10081, true, std::nullopt},
        {"1e1", "minutes", 10, false, 600},
        {"2", "weeks", 2, false, 7200}, // a unit the picker cannot give counts as hours
        {"inf", "days", inf, true, std::nullopt},
        {"", "hours", std::nullopt, false, std::nullopt},
        {" 1", "hours", std::nullopt, false, std::nullopt},
        {"1 ", "hours", std::nullopt, false, std::nullopt},
        {"abc", "hours", std::nullopt, false, std::nullopt},
        {"1h", "hours", std::nullopt, false, std::nullopt},
        {"0", "hours", std::nullopt, false, std::nullopt},
        {"-3", "hours", std::nullopt, false, std::nullopt},
        {"nan", "hours", std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotes make a leading or trailing blank visible in a failure message, which matters
        // for the " 1" and "1 " rows.
        SCOPED_TRACE(std::string("\"") + c.text + "\" " + c.unit);
        EXPECT_EQ(PresignedURLDialog::durationValue(c.text), c.value);
        EXPECT_EQ(PresignedURLDialog::exceedsSevenDays(c.text, c.unit), c.tooLong);
        EXPECT_EQ(PresignedURLDialog::chosenSeconds(c.text, c.unit), c.seconds);
    }
}

namespace {

// Leaves duration, createdAt and expirationDate alone; a test that reads them has to set them
// itself, as the expiry test does.
PresignedURLRecord record(std::optional<std::string> connection, std::optional<std::string> bucket,
                          std::optional<std::string> key, std::string fileName, std::string url = "https://x/y") {
    PresignedURLRecord r;
    r.id = core::Uuid::random();
    r.connectionName = std::move(connection);
    r.bucketName = std::move(bucket);
    r.key = std::move(key);
    r.fileName = std::move(fileName);
    r.url = std::move(url);
    return r;
}

} // namespace

// The parts that are present are joined with " / ", and a missing one leaves no stray separator.
// Slashes inside the key stay as they are, and the file name stands in when there is no key.
TEST(SharedLinkRowTest, LocationAndLifetimeTexts) {
    EXPECT_EQ(SharedLinkRow::locationText(record("Work", "photos", "2024/a b.jpg", "a b.jpg")),
              QStringLiteral("Work / photos / 2024/a b.jpg"));
    EXPECT_EQ(SharedLinkRow::locationText(record(std::nullopt, std::nullopt, "dir/k.txt", "k.txt")),
              QStringLiteral("dir/k.txt"));
    EXPECT_EQ(SharedLinkRow::locationText(record(std::nullopt, "b", std::nullopt, "k.txt")),
              QStringLiteral("b / k.txt"));

    // Rounds down like the toast texts: 172799 seconds is one second short of two days and still
    // reads "1 day".
    const struct {
        double seconds;
        const char* text;
    } durations[] = {{30, "0 minutes"},   {60, "1 minute"},  {90, "1 minute"},   {120, "2 minutes"},
                     {3600, "1 hour"},    {7199, "1 hour"},  {7200, "2 hours"},  {86400, "1 day"},
                     {172799, "1 day"},   {604800, "7 days"}};
    for (const auto& d : durations)
        EXPECT_EQ(SharedLinkRow::durationText(d.seconds), QString::fromLatin1(d.text)) << d.seconds;
    // A record edited by hand may hold what no link is made with.
    EXPECT_EQ(SharedLinkRow::durationText(std::nan("")), QStringLiteral("unknown duration"));
}

TEST(SharedLinkRowTest, ExpiredLinksSayTheyHaveExpired) {
    PresignedURLRecord r = record("c", "b", "k", "k");
    r.duration = 3600;
    // Created two hours ago for one hour, the link ran out an hour ago. That wide margin keeps the
    // later clock readings from changing the result.
    r.createdAt = std::chrono::system_clock::now() - std::chrono::hours(2);
    r.expirationDate = r.createdAt + std::chrono::hours(1);
    EXPECT_EQ(SharedLinkRow::expiryText(r, std::chrono::system_clock::now()), QStringLiteral("Expired (1 hour)"));
    // Only the expiration date moves, so it alone decides between the two wordings. The dates now
    // lie three hours apart, yet the text must still say "1 hour", which shows that it comes from
    // the duration field.
    r.expirationDate = std::chrono::system_clock::now() + std::chrono::hours(1);
    const QString live = SharedLinkRow::expiryText(r, std::chrono::system_clock::now());
    // Only the two ends are compared, because the moment shown between them changes with every
    // run.
    EXPECT_TRUE(live.startsWith(QStringLiteral("Expires: "))) << live.toStdString();
    EXPECT_TRUE(live.endsWith(QStringLiteral(" (1 hour)"))) << live.toStdString();
}

TEST(SharedLinksSettingsViewTest, SearchMatchesAnyFieldIgnoringCase) {
    const std::vector<PresignedURLRecord> links = {
        record("Work", "photos", "2024/summer.jpg", "summer.jpg", "https://photos.example/a"),
        record(std::nullopt, "backups", "db/dump.sql", "dump.sql", "https://b.example/dump?X-Amz-Expires=60"),
        record("Home", std::nullopt, std::nullopt, "Ünïcode.txt", "https://h.example/u"),
    };
    // Returns file names in the order the filter gives them, so the comparisons below check order
    // as well as content.
    const auto names = [&](const QString& search) {
        QStringList found;
        for (const auto& r : SharedLinksSettingsView::filteredLinks(links, search))
            found << QString::fromStdString(r.fileName);
        return found;
    };
    // An empty search keeps every link in its original order.
    EXPECT_EQ(names(QString()), (QStringList{"summer.jpg", "dump.sql", "Ünïcode.txt"}));
    EXPECT_EQ(names(QStringLiteral("SUMMER")), QStringList{"summer.jpg"}); // key and file name
    EXPECT_EQ(names(QStringLiteral("2024/")), QStringList{"summer.jpg"});   // key only
    EXPECT_EQ(names(QStringLiteral("backups")), QStringList{"dump.sql"});  // bucket
    EXPECT_EQ(names(QStringLiteral("home")), QStringList{"Ünïcode.txt"});  // connection
    EXPECT_EQ(names(QStringLiteral("x-amz")), QStringList{"dump.sql"});    // the link
    // Case is ignored beyond ASCII too: ü has to match Ü, and Ï has to match ï.
    EXPECT_EQ(names(QStringLiteral("üNÏ")), QStringList{"Ünïcode.txt"});
    EXPECT_EQ(names(QStringLiteral(" summer")), QStringList{}); // the search text is not trimmed
    EXPECT_EQ(names(QStringLiteral("nothing like it")), QStringList{});
}
