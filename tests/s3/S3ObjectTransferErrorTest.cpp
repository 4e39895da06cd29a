/*
 * Pins down the error type for failed object transfers: the sentence built from a list of failed
 * deletes, the two fixed sentences, equality, and the mapping to ClassifiedS3Error. The tests
 * build errors through the static factories and read them back through kind, text and failures. No
 * server or client takes part, so a failure here points at the error types themselves.
 */
#include "core/S3ObjectTransferError.h"
#include "core/ClassifiedS3Error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ferrowyn::core;

namespace {

using Failures = std::vector<S3DeleteFailure>;

// The count covers the whole list, but the reason in brackets comes from the first failure alone:
// its code if it has one, else its message, else no brackets. With three failures whose first has
// no code but "Object is locked", the text is "3 items couldn't be deleted (Object is locked)."
TEST(S3ObjectTransferErrorTest, PartialDeleteTextCountsKeysAndNamesTheFirstFailure) {
    const struct {
        const char* name;
        Failures failures;
        std::string expected;
    } cases[] = {
        {"one with a code",
         {{"a", "AccessDenied", "Access Denied"}},
         "1 item couldn't be deleted (AccessDenied)."},
        {"three, first with only a message",
         {{"a", std::nullopt, "Object is locked"}, {"b", "AccessDenied", std::nullopt}, {"c", "X", "Y"}},
         "3 items couldn't be deleted (Object is locked)."},
        {"first with neither",
         {{"a", std::nullopt, std::nullopt}, {"b", "AccessDenied", std::nullopt}},
         "2 items couldn't be deleted."},
        {"empty code is still a code", {{"a", "", "message"}}, "1 item couldn't be deleted ()."},
        {"empty list", {}, "0 items couldn't be deleted."},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since the checks below share their lines across
        // the whole table.
        SCOPED_TRACE(c.name);
        const auto error = S3ObjectTransferError::partialDelete(c.failures);
        EXPECT_EQ(error.kind(), S3ObjectTransferError::Kind::partialDelete);
        EXPECT_EQ(error.errorDescription(), c.expected);
        EXPECT_EQ(error.failures(), c.failures);
    }
}

TEST(S3ObjectTransferErrorTest, FixedTexts) {
    EXPECT_STREQ(S3ObjectTransferError::emptyBody().what(),
                 "The storage provider returned an empty response.");
    EXPECT_STREQ(S3ObjectTransferError::couldNotCreateFile().what(), "Couldn't create the file.");
    EXPECT_TRUE(S3ObjectTransferError::emptyBody().failures().empty());
}

TEST(S3ObjectTransferErrorTest, EqualWhenCaseAndFailuresAreEqualInOrder) {
    const S3DeleteFailure a{"a", "AccessDenied", std::nullopt};
    const S3DeleteFailure b{"b", std::nullopt, "locked"};
    EXPECT_EQ(S3ObjectTransferError::partialDelete({a, b}), S3ObjectTransferError::partialDelete({a, b}));
    EXPECT_FALSE(S3ObjectTransferError::partialDelete({a, b}) ==
                 S3ObjectTransferError::partialDelete({b, a}));
    EXPECT_FALSE(S3ObjectTransferError::partialDelete({a}) == S3ObjectTransferError::partialDelete({a, b}));
    // Key and code agree here and the message alone differs, so the message counts towards
    // equality too.
    EXPECT_FALSE(S3ObjectTransferError::partialDelete({a}) ==
                 S3ObjectTransferError::partialDelete({{"a", "AccessDenied", "Access Denied"}}));
    // Both sides hold no failures, so the kind is what tells them apart.
    EXPECT_FALSE(S3ObjectTransferError::partialDelete({}) == S3ObjectTransferError::emptyBody());
    EXPECT_EQ(S3ObjectTransferError::emptyBody(), S3ObjectTransferError::emptyBody());
    EXPECT_FALSE(S3ObjectTransferError::emptyBody() == S3ObjectTransferError::couldNotCreateFile());
}

TEST(S3ObjectTransferErrorTest, CoreServiceShowsItsTextUnchanged) {
    const S3ObjectTransferError errors[] = {
        S3ObjectTransferError::partialDelete({{"a", "AccessDenied", std::nullopt}}),
        S3ObjectTransferError::emptyBody(),
        S3ObjectTransferError::couldNotCreateFile(),
    };
    for (const auto& error : errors) {
        const ClassifiedS3Error mapped = ClassifiedS3Error::mapError(error);
        EXPECT_EQ(mapped.kind(), ClassifiedS3Error::Kind::validationError) << error.what();
        // The user sees this text, so mapping must neither reword it nor add a prefix.
        EXPECT_STREQ(mapped.what(), error.what());
    }
}

} // namespace
