#include "app/model/S3Error.h"

#include <gtest/gtest.h>

using ferrowyn::S3Error;

TEST(S3ErrorTest, DescriptionsAndEquality) {
    EXPECT_EQ(S3Error::httpError(503).errorDescription(), "HTTP error: 503");
    EXPECT_EQ(S3Error::httpError(503).httpStatus(), 503);
    EXPECT_EQ(S3Error::invalidResponse().errorDescription(), "Invalid response from S3 service");
    EXPECT_EQ(S3Error::parsingError().errorDescription(), "Failed to parse S3 response");
    EXPECT_EQ(S3Error::parsingError().httpStatus(), std::nullopt);

    EXPECT_TRUE(S3Error::httpError(503) == S3Error::httpError(503));
    EXPECT_FALSE(S3Error::httpError(503) == S3Error::httpError(500));
    EXPECT_FALSE(S3Error::invalidResponse() == S3Error::parsingError());
    try {
        throw S3Error::invalidResponse();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid response from S3 service");
    }
}

TEST(S3ErrorTest, CarriesItsUserTextAndComparesByCaseAndCode) {
    EXPECT_EQ(S3Error::httpError(503).errorDescription(), "HTTP error: 503");
    EXPECT_EQ(S3Error::httpError(-1).errorDescription(), "HTTP error: -1");
    EXPECT_EQ(S3Error::invalidResponse().errorDescription(), "Invalid response from S3 service");
    EXPECT_EQ(S3Error::parsingError().errorDescription(), "Failed to parse S3 response");
    EXPECT_STREQ(S3Error::parsingError().what(), "Failed to parse S3 response");
    EXPECT_EQ(S3Error::httpError(503), S3Error::httpError(503));
    EXPECT_NE(S3Error::httpError(503), S3Error::httpError(500));
    EXPECT_NE(S3Error::invalidResponse(), S3Error::parsingError());
    EXPECT_EQ(S3Error::httpError(404).httpStatus(), 404);
    EXPECT_EQ(S3Error::invalidResponse().httpStatus(), std::nullopt);
    EXPECT_EQ(S3Error::httpError(404).kind(), S3Error::Kind::httpError);
    EXPECT_EQ(S3Error::invalidResponse().kind(), S3Error::Kind::invalidResponse);
    EXPECT_EQ(S3Error::parsingError().kind(), S3Error::Kind::parsingError);
}
