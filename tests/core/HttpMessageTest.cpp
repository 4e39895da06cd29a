#include "core/HttpMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
    // The same bytes cut otherwise are other fields.
    HttpHeaders longName;
    longName.add("Ab", "c");
    HttpHeaders longValue;
    longValue.add("A", "bc");
    EXPECT_NE(longName, longValue);
}

TEST(HttpMessageTest, HeaderChangesKeepTheOtherFieldsAsTheyWere) {
    using Entries = std::vector<HttpHeaders::Entry>;
    const Entries start = {{"Content-Type", "text/plain"},
                           {"x-amz-meta-a-rather-long-name", "first value of a long name"},
                           {"Host", "bucket.example.com"},
                           {"X-AMZ-META-A-RATHER-LONG-NAME", "second"},
                           {"x-amz-meta-title", "Grüße aus 日本"}};
    struct Case {
        const char* what;
        std::function<void(HttpHeaders&)> change;
        Entries expected;
    };
    const Case cases[] = {
        {"nothing", [](HttpHeaders&) {}, start},
        {"add",
         [](HttpHeaders& h) { h.add("Range", "bytes=0-9"); },
         {start[0], start[1], start[2], start[3], start[4], {"Range", "bytes=0-9"}}},
        {"remove in the middle, every case",
         [](HttpHeaders& h) { h.remove("X-Amz-Meta-A-Rather-Long-Name"); },
         {start[0], start[2], start[4]}},
        {"remove the first and the last",
         [](HttpHeaders& h) {
             h.remove({"content-type", "x-amz-meta-title"});
         },
         {start[1], start[2], start[3]}},
        {"remove what is not there", [](HttpHeaders& h) { h.remove("Expect"); }, start},
        {"set replaces every field of the name, at the end",
         [](HttpHeaders& h) { h.set("x-amz-meta-a-rather-long-name", "only"); },
         {start[0], start[2], start[4], {"x-amz-meta-a-rather-long-name", "only"}}},
        {"set to an empty value",
         [](HttpHeaders& h) { h.set("Host", ""); },
         {start[0], start[1], start[3], start[4], {"Host", ""}}},
        {"add a field read from the headers themselves",
         [](HttpHeaders& h) {
             for (int i = 0; i < 20; ++i) // enough to move the text more than once
                 h.add(h.field(4).first, h.field(1).second);
         },
         [&] {
             Entries e = start;
             for (int i = 0; i < 20; ++i)
                 e.emplace_back(start[4].first, start[1].second);
             return e;
         }()},
        {"set a field to a value read from itself",
         [](HttpHeaders& h) { h.set(h.field(2).first, h.field(2).second); },
         {start[0], start[1], start[3], start[4], start[2]}},
        {"remove by a name read from the headers",
         [](HttpHeaders& h) { h.remove(h.field(3).first); },
         {start[0], start[2], start[4]}},
    };
    for (const auto& c : cases) {
        HttpHeaders headers;
        for (const auto& [name, value] : start)
            headers.add(name, value);
        c.change(headers);
        EXPECT_EQ(headers.entries(), c.expected) << c.what;
        EXPECT_EQ(headers.size(), c.expected.size()) << c.what;
        std::size_t i = 0;
        for (const auto& [name, value] : headers) {
            ASSERT_LT(i, c.expected.size()) << c.what;
            EXPECT_EQ(name, c.expected[i].first) << c.what;
            EXPECT_EQ(value, c.expected[i].second) << c.what;
            ++i;
        }
        EXPECT_EQ(i, c.expected.size()) << c.what;
        for (const auto& [name, value] : c.expected) {
            EXPECT_TRUE(headers.contains(name)) << c.what << " " << name;
            // The first field of the name, whatever its case.
            const auto first = std::find_if(c.expected.begin(), c.expected.end(),
                                            [&](const auto& e) { return equalsIgnoringCase(e.first, name); });
            EXPECT_EQ(headers.get(name), first->second) << c.what << " " << name;
        }
        EXPECT_FALSE(headers.contains("Authorization")) << c.what;
        EXPECT_EQ(headers.get("Authorization"), std::nullopt) << c.what;
        const HttpHeaders copied = headers;
        EXPECT_EQ(copied, headers) << c.what;
        EXPECT_EQ(copied.entries(), c.expected) << c.what;
    }
}
