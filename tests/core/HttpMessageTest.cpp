#include "core/HttpMessage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

using namespace ferrowyn::core;

TEST(HttpMessageTest, UriEncodingOfEveryByteValue) {
    const std::string_view unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const std::string text(1, byte);
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", b);
        const std::string encoded = unreserved.find(byte) != std::string_view::npos ? text : std::string(hex);
        EXPECT_EQ(uriEncode(text, true), encoded) << b;
        EXPECT_EQ(uriEncode(text, false), b == '/' ? "/" : encoded) << b;
    }
}

TEST(HttpMessageTest, UriEncodingOfTexts) {
    struct Case {
        std::string_view text;
        std::string_view keepingSlash;
        std::string_view encodingSlash;
    };
    const Case cases[] = {
        {"", "", ""},
        {"/", "/", "%2F"},
        {"photos/2024/IMG_0042.jpg", "photos/2024/IMG_0042.jpg", "photos%2F2024%2FIMG_0042.jpg"},
        {"a b  c", "a%20b%20%20c", "a%20b%20%20c"},
        {"//a//", "//a//", "%2F%2Fa%2F%2F"},
        {"100% (edited).jpg", "100%25%20%28edited%29.jpg", "100%25%20%28edited%29.jpg"},
        {"a+b=c&d", "a%2Bb%3Dc%26d", "a%2Bb%3Dc%26d"},
        {"Grüße/日本語.txt", "Gr%C3%BC%C3%9Fe/%E6%97%A5%E6%9C%AC%E8%AA%9E.txt",
         "Gr%C3%BC%C3%9Fe%2F%E6%97%A5%E6%9C%AC%E8%AA%9E.txt"},
        {"😀", "%F0%9F%98%80", "%F0%9F%98%80"},
        {std::string_view("a\0b", 3), "a%00b", "a%00b"},
        {"averyveryverylongrunofunreservedbytes-._~0123456789",
         "averyveryverylongrunofunreservedbytes-._~0123456789",
         "averyveryverylongrunofunreservedbytes-._~0123456789"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uriEncode(c.text, false), c.keepingSlash) << c.text;
        EXPECT_EQ(uriEncode(c.text, true), c.encodingSlash) << c.text;
        std::string appended = "prefix/";
        appendUriEncoded(appended, c.text, false);
        EXPECT_EQ(appended, "prefix/" + std::string(c.keepingSlash)) << c.text;
    }
}

TEST(HttpMessageTest, CopiedHeadersAreEqualToTheirSource) {
    HttpHeaders shortList;
    shortList.add("Host", "example.com");
    HttpHeaders longList;
    for (const char* name :
         {"Content-Type", "Content-Length", "x-amz-meta-a-rather-long-name", "Range", "Host"})
        longList.add(name, std::string(40, name[0]));

    const HttpHeaders copied = longList;
    EXPECT_EQ(copied, longList);
    HttpHeaders assigned = longList;
    assigned = shortList; // over more fields than the source has
    EXPECT_EQ(assigned, shortList);
    assigned = longList; // over fewer
    EXPECT_EQ(assigned, longList);
    assigned.add("Authorization", "x");
    EXPECT_NE(assigned, longList);
    EXPECT_EQ(longList.entries().size(), 5u);
}
