/*
 * Checks the window title and the subtitle that DetailText builds from a view model: the item
 * count, the size and how long ago the listing was updated. Each test changes the fake model's
 * values in place and asks for the text again, so a value stays set until a later step resets it.
 * The clock is passed in and fixed, which makes the ages exact. The cases settle which source
 * wins: a partial listing over everything, then stored metrics over the listing's own count, and
 * no count at all while nothing has been counted.
 */
#include "app/shell/DetailText.h"
#include "ShellTestSupport.h"
#include "core/ByteCountFormat.h"

#include <gtest/gtest.h>

#include <tuple>

namespace ferrowyn {
namespace {

using namespace std::chrono_literals;

TEST(DetailTextTest, UpdatedAgoBoundaries) {
    // A fixed moment, so that the result does not depend on when the test runs.
    const auto reference = std::chrono::system_clock::time_point(1'700'000'000s);
    const struct {
        std::chrono::seconds age;
        const char* text;
    } cases[] = {{0s, "Updated just now"},   {59s, "Updated just now"},  {60s, "Updated 1m ago"},
                 {3599s, "Updated 59m ago"}, {3600s, "Updated 1h ago"},  {86399s, "Updated 23h ago"},
                 {86400s, "Updated 1d ago"}, {-30s, "Updated just now"}, {3 * 86400s, "Updated 3d ago"}};
    // The cases sit on both sides of each change of unit, and parts of a unit are dropped: 3599
    // seconds is 59 whole minutes, 3600 is 1 hour, and 86399 is still 23 hours.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age.count());
        // A negative age puts the update after the reference: -30s gives a time 30 seconds ahead,
        // which reads as just now and not as a negative number.
        EXPECT_EQ(DetailText::updatedAgoText(reference - c.age, reference).toStdString(), c.text);
    }
}

TEST(DetailTextTest, SubtitleAndTitle) {
    const auto clock = std::chrono::system_clock::time_point(1'700'000'000s);
    test::FakeViewModel model;
    // A reference into the model, so what is written to it shows in the next call without being
    // handed over again.
    test::FakeViewModel::State& state = model.values();
    // With no bucket selected there is no subtitle, and the title falls back to the application's
    // name.
    EXPECT_EQ(DetailText::detailSubtitle(model, clock), QString());
    EXPECT_EQ(DetailText::title(model), QStringLiteral("Ferrowyn"));

    state.selectedBucket = S3BucketSummary{"photos"};
    state.objectCount = 1;
    state.objectsTotalSize = 532;
    EXPECT_EQ(DetailText::title(model), QStringLiteral("photos"));
    // The count's noun agrees with it.
    for (const auto& [count, text] : {std::pair{0, "0 items \u00B7 532 bytes"}, std::pair{1, "1 item \u00B7 532 bytes"},
                                      std::pair{2, "2 items \u00B7 532 bytes"}}) {
        state.objectCount = count;
        EXPECT_EQ(DetailText::detailSubtitle(model, clock), QString::fromUtf8(text)) << count;
    }

    // Stored metrics win over the listing; a time after the clock reads as just now.
    state.openBucketMetrics = BucketMetrics{1234567, 12000, clock};
    // The metrics hold 1234567 items and 12000 bytes, shown as 12 KB since a KB is 1000 bytes
    // here. The listing still says 2 items and 532 bytes from the loop above, and neither may
    // appear.
    state.openBucketLastUpdated = clock + 30s;
    // The count in the user's locale's digits and grouping.
    EXPECT_EQ(DetailText::detailSubtitle(model, clock),
              QString::fromStdString(core::formatDecimalCount(1234567)) +
                  QStringLiteral(" items \u00B7 12 KB \u00B7 Updated just now"));
    state.openBucketLastUpdated = clock - 2h;
    // Only the end is compared, as the count and size before it have not changed.
    EXPECT_TRUE(DetailText::detailSubtitle(model, clock).endsWith(QStringLiteral("Updated 2h ago")));

    // A large bucket not loaded has no known count: no "0 items".
    state.openBucketMetrics.reset();
    state.objectCount = 0;
    state.objectsTotalSize = 0;
    // The update time is still set from above, so it stands alone, without a separator in front of
    // it.
    state.shouldPromptLargeBucketSearch = true;
    EXPECT_EQ(DetailText::detailSubtitle(model, clock), QStringLiteral("Updated 2h ago"));
    state.openBucketLastUpdated.reset();
    // With the time gone too, nothing is left to say.
    EXPECT_EQ(DetailText::detailSubtitle(model, clock), QString());

    // A listing that failed counted nothing: no "0 items" under its error, whatever the listing held.
    state.shouldPromptLargeBucketSearch = false;
    // Set only after the large-bucket prompt is switched off, so that the failure alone accounts
    // for the missing count.
    state.isListingFailed = true;
    // The second case holds 3 rows and still shows no count; the third shows that the update time
    // is kept without one.
    for (const auto& [count, updated, text] :
         {std::tuple{0, false, ""}, std::tuple{3, false, ""}, std::tuple{0, true, "Updated 2h ago"}}) {
        state.objectCount = count;
        state.openBucketLastUpdated = updated ? std::optional(clock - 2h) : std::nullopt;
        EXPECT_EQ(DetailText::detailSubtitle(model, clock), QString::fromUtf8(text)) << count << updated;
    }
    // Metrics measured before still tell the count.
    state.openBucketMetrics = BucketMetrics{4, 40, clock};
    // Only the start is compared, because the last round of the loop left an update time that
    // follows the count.
    EXPECT_TRUE(DetailText::detailSubtitle(model, clock).startsWith(QStringLiteral("4 items")));
}

// A listing still read, from the server or from the cache, has counted nothing yet: no "0 items" for a
// bucket never measured; rows already shown, or metrics measured before, still tell the count.
TEST(DetailTextTest, AListingStillReadShowsNoCount) {
    const auto clock = std::chrono::system_clock::time_point(1'700'000'000s);
    test::FakeViewModel model;
    test::FakeViewModel::State& state = model.values();
    state.selectedBucket = S3BucketSummary{"photos"};
    // The first case is the baseline: with nothing being read, an empty listing does say 0 items.
    // The others switch on one or both kinds of reading, and a count returns only with rows or
    // metrics.
    const struct {
        bool loading, awaitingCache;
        int rows;
        bool measured, updated;
        const char* text;
    } cases[] = {
        {false, false, 0, false, false, "0 items \u00B7 0 bytes"},
        {true, false, 0, false, false, ""},
        {false, true, 0, false, false, ""},
        {true, true, 0, false, true, "Updated 2h ago"},
        {true, false, 3, false, false, "3 items \u00B7 30 bytes"},
        {false, true, 0, true, false, "4 items \u00B7 40 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loading << c.awaitingCache << c.rows << c.measured << c.updated);
        // Each round sets every value the table covers, so no case depends on the one before it.
        state.isLoadingObjects = c.loading;
        state.isAwaitingCachedListing = c.awaitingCache;
        state.objectCount = c.rows;
        // Ten bytes a row, so 3 rows make 30 bytes. The metrics below hold 4 items and 40 bytes,
        // so the text tells which source was used.
        state.objectsTotalSize = c.rows * 10;
        state.openBucketMetrics = c.measured ? std::optional(BucketMetrics{4, 40, clock}) : std::nullopt;
        state.openBucketLastUpdated = c.updated ? std::optional(clock - 2h) : std::nullopt;
        EXPECT_EQ(DetailText::detailSubtitle(model, clock), QString::fromUtf8(c.text));
    }
}

// Only the first pages on show: the subtitle says so and how to load all, whatever totals are known.
TEST(DetailTextTest, APartialListingIsSaidPartial) {
    const auto clock = std::chrono::system_clock::time_point(1'700'000'000s);
    test::FakeViewModel model;
    test::FakeViewModel::State& state = model.values();
    state.selectedBucket = S3BucketSummary{"photos"};
    state.isOpenListingPartial = true;
    state.objectCount = 1000;
    state.objectsTotalSize = 6000;
    // The count goes through the same formatter as the subtitle, so the digit grouping matches in
    // any locale. The 6000 bytes are not mentioned.
    const QString expected = QStringLiteral("Showing the first ") +
                             QString::fromStdString(core::formatDecimalCount(1000)) +
                             QStringLiteral(" items \u00B7 Refresh to load all");
    // All four combinations must give the same text: neither the prompt for a large bucket nor the
    // 2300 measured items and their update time may replace the notice.
    for (const bool prompt : {false, true})
        for (const bool measured : {false, true}) {
            SCOPED_TRACE(std::to_string(prompt) + std::to_string(measured));
            state.shouldPromptLargeBucketSearch = prompt;
            state.openBucketMetrics = measured ? std::optional(BucketMetrics{2300, 9000, clock}) : std::nullopt;
            state.openBucketLastUpdated = measured ? std::optional(clock) : std::nullopt;
            EXPECT_EQ(DetailText::detailSubtitle(model, clock), expected);
        }
    // With the flag off and the other values cleared, the same 1000 rows count as a whole listing,
    // so the notice must go.
    state.isOpenListingPartial = false;
    state.openBucketMetrics.reset();
    state.openBucketLastUpdated.reset();
    state.shouldPromptLargeBucketSearch = false;
    EXPECT_FALSE(DetailText::detailSubtitle(model, clock).startsWith(QStringLiteral("Showing the first")));
}

} // namespace
} // namespace ferrowyn
