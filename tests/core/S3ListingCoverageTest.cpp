/*
 * Feeds recorded listings to S3ListingCoverage and then asks which keys they can speak for. The
 * order of calls matters: returned() for each key of a page, pageEnded() once per page with
 * whether more follows, and covers() after the last page. Listings that break the rules, with a
 * key outside the prefix, at or before the start-after, out of order or repeated, cover none of
 * the keys tried.
 */
#include "core/S3ListingCoverage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using ferrowyn::core::S3ListingCoverage;

// A key the listing did not return is known missing only inside the range the listing showed: after
// its start-after, within its prefix, and no further than its last key while more followed.
TEST(S3ListingCoverageTest, AListingCoversOnlyTheRangeItShowed) {
    using Keys = std::vector<std::string>;
    // Keys compare as bytes. After start-after "d/caf", the longer "d/cafe" is covered but "d/caf"
    // itself is not. In the emoji case 0xEE sorts before 0xF0; compared as UTF-16 units, the
    // emoji's surrogate would come first and the listing would look out of order. {{}} is one
    // empty page, so pageEnded() still runs.
    const struct {
        const char* what;
        std::optional<std::string> prefix;
        std::optional<std::string> startAfter;
        std::vector<Keys> pages; // every page but the last says more follow
        bool lastSaysMore;
        Keys covered;
        Keys notCovered;
    } cases[] = {
        {"a whole listing of a prefix",
         "d/",
         std::nullopt,
         {{"d/a", "d/c"}},
         false,
         {"d/", "d/b", "d/zz"},
         {"e/a", "c", "d"}},
        {"an empty listing", "d/", std::nullopt, {{}}, false, {"d/a"}, {"e"}},
        {"after its start-after only",
         "d/",
         "d/caf",
         {{"d/caf\xC3\xA9"}},
         false,
         {"d/cafe", "d/caf\xC3\xA8", "d/z"},
         {"d/caf", "d/ca", "d/b"}},
        {"a page that stopped: up to its last key",
         "d/",
         std::nullopt,
         {{"d/a", "d/c"}},
         true,
         {"d/b", "d/c"},
         {"d/ca", "d/d"}},
        {"pages that stopped later",
         "d/",
         std::nullopt,
         {{"d/a"}, {"d/c", "d/e"}},
         true,
         {"d/b", "d/d"},
         {"d/f"}},
        {"nothing returned while more follow", "d/", std::nullopt, {{}}, true, {}, {"d/a"}},
        {"keys outside the prefix: the server read another request",
         "d/",
         std::nullopt,
         {{"e/a"}},
         false,
         {},
         {"d/a", "e/b"}},
        {"a key at or before the start-after", "d/", "d/b", {{"d/b", "d/c"}}, false, {}, {"d/bb", "d/d"}},
        {"keys out of byte order", "d/", std::nullopt, {{"d/c", "d/b"}}, false, {}, {"d/a", "d/d"}},
        {"a key returned twice", "d/", std::nullopt, {{"d/a"}, {"d/a"}}, false, {}, {"d/b"}},
        {"byte order, not code points: an emoji after a private-use character",
         "d/",
         std::nullopt,
         {{"d/\xEE\x80\x80", "d/\xF0\x9F\x98\x80"}},
         false,
         {"d/\xEF\xBC\xA1"},
         {}},
        {"no prefix and no start-after: the whole bucket",
         std::nullopt,
         std::nullopt,
         {{"a", "b"}},
         false,
         {"aa", "zz"},
         {}},
    };
    for (const auto& c : cases) {
        S3ListingCoverage coverage(c.prefix, c.startAfter);
        for (std::size_t p = 0; p < c.pages.size(); ++p) {
            for (const std::string& key : c.pages[p])
                coverage.returned(key);
            // Every page before the last reports more to come; the last one reports lastSaysMore.
            // Two pages with lastSaysMore false give true, then false.
            coverage.pageEnded(p + 1 < c.pages.size() || c.lastSaysMore);
        }
        for (const std::string& key : c.covered)
            EXPECT_TRUE(coverage.covers(key)) << c.what << ": " << key;
        for (const std::string& key : c.notCovered)
            EXPECT_FALSE(coverage.covers(key)) << c.what << ": " << key;
    }
}
