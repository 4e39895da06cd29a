#include "core/SigV4Signer.h"

#include "support/S3TestServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

using namespace ferrowyn::core;
using namespace std::chrono_literals;

namespace {

std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

SigningParams awsExampleParams() {
    SigningParams p;
    p.credentials.accessKeyId = "AKIAIOSFODNN7EXAMPLE";
    p.credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    p.region = "us-east-1";
    p.time = utc(2013, 5, 24);
    return p;
}

HttpRequest exampleBucketRequest(std::string method, std::string path) {
    HttpRequest r;
    r.method = std::move(method);
    r.host = "examplebucket.s3.amazonaws.com";
    r.path = std::move(path);
    return r;
}

std::string signatureOf(const HttpRequest& r) {
    const std::string auth = r.headers.get("Authorization").value_or("");
    const auto at = auth.find("Signature=");
    return at == std::string::npos ? std::string() : auth.substr(at + 10);
}

std::string signedHeadersOf(const HttpRequest& r) {
    const std::string auth = r.headers.get("Authorization").value_or("");
    const auto at = auth.find("SignedHeaders=");
    if (at == std::string::npos)
        return {};
    return auth.substr(at + 14, auth.find(',', at) - at - 14);
}

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(sep, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::string queryItem(const std::string& url, const std::string& name) {
    for (const auto& item : split(url.substr(url.find('?') + 1), '&'))
        if (item.starts_with(name + "="))
            return item.substr(name.size() + 1);
    return {};
}

// ---------------------------------------------------------------------------------------------
// AWS's published SigV4 examples for S3.

struct PublishedExample {
    const char* name;
    HttpRequest request;
    std::string payloadHash;
    const char* signedHeaders;
    const char* signature;
};

TEST(SigV4SignerAwsExamples, HeaderSigningMatchesThePublishedSignatures) {
    HttpRequest get = exampleBucketRequest("GET", "/test.txt");
    get.headers.set("Range", "bytes=0-9");
    HttpRequest put = exampleBucketRequest("PUT", "/test$file.text");
    put.headers.set("Date", "Fri, 24 May 2013 00:00:00 GMT");
    put.headers.set("x-amz-storage-class", "REDUCED_REDUNDANCY");
    put.body = std::string("Welcome to Amazon S3.");
    HttpRequest lifecycle = exampleBucketRequest("GET", "/");
    lifecycle.query = {{"lifecycle", ""}};
    HttpRequest list = exampleBucketRequest("GET", "/");
    list.query = {{"prefix", "J"}, {"max-keys", "2"}};

    const PublishedExample examples[] = {
        {"GET Object", get, emptyPayloadSha256, "host;range;x-amz-content-sha256;x-amz-date",
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"PUT Object", put, SigV4Signer::sha256Hex("Welcome to Amazon S3."),
         "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"GET Bucket lifecycle", lifecycle, emptyPayloadSha256, "host;x-amz-content-sha256;x-amz-date",
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"GET Bucket (list objects)", list, emptyPayloadSha256, "host;x-amz-content-sha256;x-amz-date",
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    for (const auto& example : examples) {
        SCOPED_TRACE(example.name);
        HttpRequest request = example.request;
        SigningParams params = awsExampleParams();
        params.payloadHash = example.payloadHash;
        SigV4Signer::sign(request, params);
        EXPECT_EQ(request.headers.get("Authorization"),
                  std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
                              "aws4_request, SignedHeaders=") +
                      example.signedHeaders + ", Signature=" + example.signature);
        EXPECT_EQ(request.headers.get("x-amz-date"), "20130524T000000Z");
        EXPECT_EQ(request.headers.get("x-amz-content-sha256"), example.payloadHash);
        EXPECT_FALSE(request.headers.contains("x-amz-security-token"));
    }
    EXPECT_EQ(SigV4Signer::sha256Hex("Welcome to Amazon S3."),
              "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
}

TEST(SigV4SignerAwsExamples, CanonicalRequestOfTheGetObjectExample) {
    HttpRequest request = exampleBucketRequest("GET", "/test.txt");
    request.headers.set("Range", "bytes=0-9");
    SigV4Signer::sign(request, awsExampleParams());
    EXPECT_EQ(SigV4Signer::canonicalRequest(request, "host;range;x-amz-content-sha256;x-amz-date",
                                            emptyPayloadSha256),
              "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
              "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
              "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SigV4SignerAwsExamples, PresignedUrlMatchesThePublishedExample) {
    const std::string url =
        SigV4Signer::presign(exampleBucketRequest("GET", "/test.txt"), awsExampleParams(), 86400s);
    EXPECT_EQ(url, "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
                   "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
                   "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
                   "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4SignerTest, Sha256HexOfKnownInputs) {
    EXPECT_EQ(SigV4Signer::sha256Hex(""), emptyPayloadSha256);
    EXPECT_EQ(SigV4Signer::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(SigV4Signer::sha256Hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// ---------------------------------------------------------------------------------------------
// Requests signed by botocore (tests/tools/make_sigv4_cases.py wrote tests/data/sigv4_cases.json).

nlohmann::json loadBotocoreCases() {
    const char* dir = std::getenv("FERROWYN_TEST_DATA");
    const std::filesystem::path data =
        dir && *dir ? std::filesystem::path(dir)
                    : std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
    std::ifstream in(data / "sigv4_cases.json");
    if (!in)
        throw std::runtime_error("cannot read " + (data / "sigv4_cases.json").string());
    return nlohmann::json::parse(in);
}

HttpRequest requestFromCase(const nlohmann::json& r) {
    HttpRequest request;
    request.method = r.at("method");
    request.scheme = r.value("scheme", "https");
    request.host = r.at("host");
    if (r.contains("port"))
        request.port = r.at("port").get<std::uint16_t>();
    request.path = r.at("path");
    for (const auto& item : r.value("query", nlohmann::json::array()))
        request.query.emplace_back(item.at(0), item.at(1));
    for (const auto& header : r.value("headers", nlohmann::json::array()))
        request.headers.add(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    if (r.contains("body"))
        request.body = r.at("body").get<std::string>();
    return request;
}

SigningParams paramsFromCase(const nlohmann::json& c) {
    SigningParams params;
    const auto& creds = c.at("credentials");
    params.credentials.accessKeyId = creds.at("accessKeyId");
    params.credentials.secretAccessKey = creds.at("secretAccessKey");
    if (creds.contains("sessionToken"))
        params.credentials.sessionToken = creds.at("sessionToken");
    params.region = c.at("region");
    params.service = c.at("service");
    params.time =
        std::chrono::system_clock::time_point(std::chrono::seconds(c.at("time").get<std::int64_t>()));
    params.payloadHash = c.at("expected").at("payloadHash");
    return params;
}

TEST(SigV4SignerBotocoreCases, HeaderSignaturesAndCanonicalRequestsAgree) {
    const nlohmann::json all = loadBotocoreCases();
    int count = 0;
    for (const auto& c : all.at("cases")) {
        if (c.at("mode") != "header")
            continue;
        ++count;
        SCOPED_TRACE(c.at("name").get<std::string>());
        const auto& expected = c.at("expected");
        HttpRequest request = requestFromCase(c.at("request"));
        const SigningParams params = paramsFromCase(c);
        if (const auto* body = std::get_if<std::string>(&request.body);
            body && params.payloadHash != unsignedPayload) {
            EXPECT_EQ(SigV4Signer::sha256Hex(*body), params.payloadHash);
        }

        SigV4Signer::sign(request, params);
        EXPECT_EQ(request.headers.get("Authorization"), expected.at("authorization").get<std::string>());
        EXPECT_EQ(request.headers.get("X-Amz-Date"), expected.at("amzDate").get<std::string>());
        EXPECT_EQ(request.headers.get("X-Amz-Content-SHA256"), params.payloadHash);
        EXPECT_EQ(request.headers.get("X-Amz-Security-Token"), params.credentials.sessionToken);
        EXPECT_EQ(SigV4Signer::canonicalRequest(request, expected.at("signedHeaders"), params.payloadHash),
                  expected.at("canonicalRequest").get<std::string>());
    }
    EXPECT_GE(count, 20);
}

TEST(SigV4SignerBotocoreCases, PresignedUrlsAndCanonicalRequestsAgree) {
    const nlohmann::json all = loadBotocoreCases();
    int count = 0;
    for (const auto& c : all.at("cases")) {
        if (c.at("mode") != "presign")
            continue;
        ++count;
        SCOPED_TRACE(c.at("name").get<std::string>());
        const auto& expected = c.at("expected");
        const HttpRequest request = requestFromCase(c.at("request"));
        const std::string url = SigV4Signer::presign(request, paramsFromCase(c),
                                                     std::chrono::seconds(c.at("lifetime").get<long>()));

        // botocore orders the items differently; the set of items and the signature must agree.
        const auto question = url.find('?');
        ASSERT_NE(question, std::string::npos) << url;
        EXPECT_EQ(url.substr(0, question), expected.at("urlPrefix").get<std::string>());
        std::vector<std::string> ours = split(url.substr(question + 1), '&');
        EXPECT_TRUE(ours.back().starts_with("X-Amz-Signature=")) << url;
        auto theirs = expected.at("queryItems").get<std::vector<std::string>>();
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs);

        HttpRequest withItems = request;
        withItems.query.clear(); // the request's own items are among them
        for (const auto& item : expected.at("signedQuery"))
            withItems.query.emplace_back(item.at(0), item.at(1));
        EXPECT_EQ(SigV4Signer::canonicalRequest(withItems, expected.at("signedHeaders"), unsignedPayload),
                  expected.at("canonicalRequest").get<std::string>());
    }
    EXPECT_GE(count, 6);
}

// ---------------------------------------------------------------------------------------------
// Behaviour beyond the oracles.

SigningParams testParams() {
    SigningParams p;
    p.credentials.accessKeyId = "AKIDTEST";
    p.credentials.secretAccessKey = "test-secret";
    p.region = "eu-west-1";
    p.time = utc(2024, 6, 30, 23, 59, 59);
    return p;
}

// The signature of a signed request worked out from its canonical request text by the rules alone,
// with OpenSSL's own HMAC: the signer hashes that text as it writes it, in pieces, and the two must agree
// wherever the pieces fall.
std::string signatureFromRules(const std::string& canonical, const std::string& amzDate,
                               const SigningParams& params) {
    const auto hmac = [](const std::string& key, const std::string& data) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
        return std::string(reinterpret_cast<const char*>(out), length);
    };
    const std::string day = amzDate.substr(0, 8);
    const std::string scope = day + "/" + params.region + "/" + params.service + "/aws4_request";
    std::string key = hmac("AWS4" + params.credentials.secretAccessKey, day);
    key = hmac(key, params.region);
    key = hmac(key, params.service);
    key = hmac(key, "aws4_request");
    const std::string toSign =
        "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + SigV4Signer::sha256Hex(canonical);
    std::string hex;
    for (unsigned char byte : hmac(key, toSign)) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

TEST(SigV4SignerTest, LongRequestsAreSignedAsTheirCanonicalTextSays) {
    std::string longUtf8Key;
    while (longUtf8Key.size() < 1000)
        longUtf8Key += "Ünïcødé 日本語 ファイル/";
    std::string longAsciiKey;
    while (longAsciiKey.size() < 1020)
        longAsciiKey += "a b/";
    std::string repeatedValue;
    while (repeatedValue.size() < 5000)
        repeatedValue += "word  \t value ";
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::pair<std::string, std::string>> query;
    };
    std::vector<Case> cases = {
        {"a key of 1,000 UTF-8 bytes, encoded three times as long", "/bucket/" + longUtf8Key, {}, {}},
        {"a key of 1,020 bytes with spaces", "/bucket/" + longAsciiKey, {}, {}},
        {"a header value of 1,023 bytes", "/bucket/k", {{"x-amz-meta-a", std::string(1023, 'v')}}, {}},
        {"a header value of 1,024 bytes", "/bucket/k", {{"x-amz-meta-a", std::string(1024, 'v')}}, {}},
        {"a header value of 5,000 bytes to fold", "/bucket/k", {{"x-amz-meta-folded", repeatedValue}}, {}},
        {"a long query",
         "/bucket",
         {},
         {{"prefix", longUtf8Key}, {"list-type", "2"}, {"start-after", longAsciiKey}}},
    };
    Case many{"sixty headers", "/bucket/" + longAsciiKey.substr(0, 300), {}, {}};
    for (int i = 0; i < 60; ++i)
        many.headers.emplace_back("X-Amz-Meta-Field-" + std::to_string(i), std::string(40 + i, 'a' + i % 26));
    cases.push_back(many);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.method = "PUT";
        request.host = "examplebucket.s3.eu-west-1.amazonaws.com";
        request.path = c.path;
        request.query = c.query;
        for (const auto& [name, value] : c.headers)
            request.headers.add(name, value);
        SigningParams params;
        params.credentials.accessKeyId = "AKIDEXAMPLE";
        params.credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
        params.region = "eu-west-1";
        params.time = std::chrono::system_clock::time_point(std::chrono::seconds(1766145600));
        params.payloadHash = unsignedPayload;
        SigV4Signer::sign(request, params);

        const std::string authorization = request.headers.get("Authorization").value_or("");
        const auto signedAt = authorization.find("SignedHeaders=");
        const auto signatureAt = authorization.find(", Signature=");
        ASSERT_NE(signedAt, std::string::npos);
        ASSERT_NE(signatureAt, std::string::npos);
        const std::string signedHeaders = authorization.substr(signedAt + 14, signatureAt - signedAt - 14);
        const std::string canonical =
            SigV4Signer::canonicalRequest(request, signedHeaders, params.payloadHash);
        EXPECT_GT(canonical.size(), 1024u) << "the case must be longer than the signer's hash buffer";
        EXPECT_EQ(authorization.substr(signatureAt + 12),
                  signatureFromRules(canonical, request.headers.get("X-Amz-Date").value_or(""), params));
    }
}

TEST(SigV4SignerTest, RequestsSignedInTurnAtTheSameOrAnotherSecondAgreeWithTheRules) {
    // One thread signs for an identity at one second again and again; each case changes one thing
    // from the case before it, or goes back to an earlier one.
    struct Case {
        const char* name;
        const char* secret;
        const char* region;
        const char* service;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {"first", "secretA", "eu-west-1", "s3", 1766145600},
        {"the same second again", "secretA", "eu-west-1", "s3", 1766145600},
        {"the next second", "secretA", "eu-west-1", "s3", 1766145601},
        {"back to the first second", "secretA", "eu-west-1", "s3", 1766145600},
        {"another secret at that second", "secretB", "eu-west-1", "s3", 1766145600},
        {"another region at that second", "secretB", "us-east-2", "s3", 1766145600},
        {"another service at that second", "secretB", "us-east-2", "sts", 1766145600},
        {"a region long enough to move the block edge", "secretB", "ap-southeast-north-east-west-99", "s3",
         1766145600},
        {"the next day at the same time of day", "secretB", "us-east-2", "s3", 1766145600 + 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = exampleBucketRequest("PUT", "/photos/a b.jpg");
        request.headers.set("Content-Type", "image/jpeg");
        SigningParams params;
        params.credentials.accessKeyId = "AKIDEXAMPLE";
        params.credentials.secretAccessKey = c.secret;
        params.region = c.region;
        params.service = c.service;
        params.time = std::chrono::system_clock::time_point(std::chrono::seconds(c.seconds));
        SigV4Signer::sign(request, params);
        const std::string signedHeaders = signedHeadersOf(request);
        const std::string canonical =
            SigV4Signer::canonicalRequest(request, signedHeaders, params.payloadHash);
        EXPECT_EQ(signatureOf(request),
                  signatureFromRules(canonical, request.headers.get("X-Amz-Date").value_or(""), params));
    }
}

TEST(SigV4SignerTest, RequestsSignedInTurnWithTheSameOrOtherHeaderNamesAgreeWithTheRules) {
    // One thread signs these in turn: each keeps the names of the one before it with other values,
    // host or port, or changes the names a little (case, order, one more, a repeat).
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        Fields fields;
        std::string host;
        std::optional<std::uint16_t> port;
        std::string signedNames;
    };
    const std::string common = "content-length;content-type;host;x-amz-content-sha256;x-amz-date";
    const Case cases[] = {
        {"first", {{"Content-Type", "text/plain"}, {"Content-Length", "5"}}, "a.example.com", {}, common},
        {"the same names, other values",
         {{"Content-Type", "image/png"}, {"Content-Length", "123456"}},
         "a.example.com",
         {},
         common},
        {"the same names, another host and port",
         {{"Content-Type", "image/png"}, {"Content-Length", "1"}},
         "b.example.com",
         8443,
         common},
        {"a value to trim and fold",
         {{"Content-Type", "  a   b  "}, {"Content-Length", "2"}},
         "a.example.com",
         {},
         common},
        {"the names in lower case",
         {{"content-type", "x/y"}, {"content-length", "3"}},
         "a.example.com",
         {},
         common},
        {"the names in the other order",
         {{"Content-Length", "4"}, {"Content-Type", "x/z"}},
         "a.example.com",
         {},
         common},
        {"one name more",
         {{"Content-Length", "4"}, {"Content-Type", "x/z"}, {"X-Amz-Meta-A", "1"}},
         "a.example.com",
         {},
         common + ";x-amz-meta-a"},
        {"a repeated name",
         {{"X-Amz-Meta-A", "1"}, {"X-Amz-Meta-A", "2"}},
         "a.example.com",
         {},
         "host;x-amz-content-sha256;x-amz-date;x-amz-meta-a"},
        {"the repeated name's values the other way",
         {{"X-Amz-Meta-A", "2"}, {"X-Amz-Meta-A", "1"}},
         "a.example.com",
         {},
         "host;x-amz-content-sha256;x-amz-date;x-amz-meta-a"},
        {"the repeated name again, its values to trim and fold",
         {{"X-Amz-Meta-A", " 2  b "}, {"X-Amz-Meta-A", "1\t"}},
         "a.example.com",
         {},
         "host;x-amz-content-sha256;x-amz-date;x-amz-meta-a"},
        {"a Host header of its own",
         {{"Host", "c.example.com"}, {"Content-Type", "x/y"}},
         "a.example.com",
         {},
         "content-type;host;x-amz-content-sha256;x-amz-date"},
        {"the same names, another Host value",
         {{"Host", "d.example.com"}, {"Content-Type", "x/y"}},
         "a.example.com",
         {},
         "content-type;host;x-amz-content-sha256;x-amz-date"},
        {"an unsigned name among them",
         {{"User-Agent", "ferrowyn"}, {"Content-Type", "x/y"}, {"Content-Length", "5"}},
         "a.example.com",
         {},
         common},
        {"back to the first",
         {{"Content-Type", "text/plain"}, {"Content-Length", "5"}},
         "a.example.com",
         {},
         common},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = exampleBucketRequest("PUT", "/k");
        request.host = c.host;
        request.port = c.port;
        for (const auto& [name, value] : c.fields)
            request.headers.add(name, value);
        const SigningParams params = testParams();
        SigV4Signer::sign(request, params);
        EXPECT_EQ(signedHeadersOf(request), c.signedNames);
        const std::string canonical =
            SigV4Signer::canonicalRequest(request, c.signedNames, params.payloadHash);
        EXPECT_EQ(signatureOf(request),
                  signatureFromRules(canonical, request.headers.get("X-Amz-Date").value_or(""), params));
    }
}

TEST(SigV4SignerTest, SigningAgainReplacesTheSignatureHeaders) {
    HttpRequest original = exampleBucketRequest("PUT", "/k");
    original.headers.set("Content-Type", "text/plain");

    SigningParams first = testParams();
    first.credentials.sessionToken = "old-token";
    first.payloadHash = unsignedPayload;
    HttpRequest resigned = original;
    SigV4Signer::sign(resigned, first);
    // Headers as another casing would leave them must go as well.
    resigned.headers.add("authorization", "stale");
    resigned.headers.add("x-amz-date", "20000101T000000Z");

    SigningParams second = testParams();
    second.time += 90s;
    SigV4Signer::sign(resigned, second);
    HttpRequest fresh = original;
    SigV4Signer::sign(fresh, second);

    EXPECT_EQ(resigned.headers.get("Authorization"), fresh.headers.get("Authorization"));
    EXPECT_FALSE(resigned.headers.contains("X-Amz-Security-Token")) << "a token of the old identity was kept";
    for (const char* name : {"authorization", "x-amz-date", "x-amz-content-sha256"}) {
        const auto n = std::count_if(resigned.headers.begin(), resigned.headers.end(),
                                     [&](const auto& e) { return equalsIgnoringCase(e.first, name); });
        EXPECT_EQ(n, 1) << name;
    }
    EXPECT_EQ(resigned.headers.get("x-amz-content-sha256"), emptyPayloadSha256);
}

TEST(SigV4SignerTest, CanonicalHeaderNamesAreLowerCasedAndValuesTrimmedAndFolded) {
    struct Case {
        std::string name;
        std::string value;
        std::string line; // as the canonical request has it
    };
    const Case cases[] = {
        {"X-Amz-Meta-A", "abcdefghij  klm", "x-amz-meta-a:abcdefghij klm"},
        {"X-AMZ-META-LONGER-NAME", "abcdefghijklmnop\tq", "x-amz-meta-longer-name:abcdefghijklmnop q"},
        {"x-amz-meta-Mixed", "abcdefgh ijklmnop", "x-amz-meta-mixed:abcdefgh ijklmnop"},
        {"X-Amz-Meta-B", "0123456789abcdef ", "x-amz-meta-b:0123456789abcdef"},
        {"X-Amz-Meta-C", "exactly8", "x-amz-meta-c:exactly8"},
        {"X-Amz-Meta-D", "seven 7", "x-amz-meta-d:seven 7"},
        {"X-Amz-Meta-E", "a b c d e f g h i j", "x-amz-meta-e:a b c d e f g h i j"},
        {"X-Amz-Meta-F", "abcdefgh\x01ijklmnop", "x-amz-meta-f:abcdefgh\x01ijklmnop"},
        {"X-Amz-Meta-G", "abcdefghijklmnopqrstuvwxy\r\n z", "x-amz-meta-g:abcdefghijklmnopqrstuvwxy z"},
        {"X-Amz-Meta-Größe", "Grüße  aus Köln", "x-amz-meta-größe:Grüße aus Köln"},
        {"X-Amz-Meta-@[`{Z", "\t", "x-amz-meta-@[`{z:"},
        // Values of every size class the copy takes at once, with white space where each reads.
        {"X-Amz-Meta-H", "a", "x-amz-meta-h:a"},
        {"X-Amz-Meta-I", " a", "x-amz-meta-i:a"},
        {"X-Amz-Meta-J", "a b", "x-amz-meta-j:a b"},
        {"X-Amz-Meta-K", "ab ", "x-amz-meta-k:ab"},
        {"X-Amz-Meta-L", "a  b", "x-amz-meta-l:a b"},
        {"X-Amz-Meta-M", "ab\tcd", "x-amz-meta-m:ab cd"},
        {"X-Amz-Meta-N", "abcd\x1f", "x-amz-meta-n:abcd\x1f"},
        {"X-Amz-Meta-O", "abc  d\n", "x-amz-meta-o:abc d"},
        {"X-Amz-Meta-P", "abcdefghijklmno ", "x-amz-meta-p:abcdefghijklmno"},
        {"X-Amz-Meta-Q", "abcdefghijklmn\t\tp", "x-amz-meta-q:abcdefghijklmn p"},
        {"X-Amz-Meta-R", "abcdefghijklmnopq  r", "x-amz-meta-r:abcdefghijklmnopq r"},
        {"X-Amz-Meta-S", "abcdefghijklmnopqrstuvwxyz0123  4",
         "x-amz-meta-s:abcdefghijklmnopqrstuvwxyz0123 4"},
        {"X-Amz-Meta-T", "abcdefghijklmnopqrstuvwxyz012345", "x-amz-meta-t:abcdefghijklmnopqrstuvwxyz012345"},
        {"X-Amz-Meta-U", "Köln,Düsseldorf,Zürich,Genève\x7f",
         "x-amz-meta-u:Köln,Düsseldorf,Zürich,Genève\x7f"},
    };
    for (const auto& c : cases) {
        HttpRequest request = exampleBucketRequest("GET", "/k");
        request.headers.add(c.name, c.value);
        const std::string lower = c.line.substr(0, c.line.find(':'));
        EXPECT_EQ(SigV4Signer::canonicalRequest(request, "host;" + lower, emptyPayloadSha256),
                  "GET\n/k\n\nhost:examplebucket.s3.amazonaws.com\n" + c.line + "\n\nhost;" + lower + "\n" +
                      emptyPayloadSha256)
            << c.name;
    }
}

// S3's encoding of a path or a query text by the rules, one byte at a time.
std::string encodedByTheRules(std::string_view text, bool encodeSlash) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                          b == '-' || b == '.' || b == '_' || b == '~' || (b == '/' && !encodeSlash);
        if (kept) {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", b);
            out += hex;
        }
    }
    return out;
}

TEST(SigV4SignerTest, PathsAndQueryTextsOfEveryLengthAreEncodedByteByByte) {
    // Every length up to 40 bytes, with a character to encode (or a kept neighbour of one) at each
    // position in turn among kept bytes of every kind, and texts to encode whole: the bytes are read
    // in blocks, so each length and position meets another cut.
    const std::string_view others[] = {" ",    "/",    "%", "@", "[",  "`", "{", ",", ":",
                                       "\x7f", "\x80", "ü", "Ж", "日", "😀", "~", "-"};
    const std::string_view keptBytes = "Az09-._~mZ";
    std::vector<std::string> texts;
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string plain;
        for (std::size_t i = 0; i < length; ++i)
            plain += keptBytes[i % keptBytes.size()];
        texts.push_back(plain);
        for (std::size_t at = 0; at < length; ++at) {
            std::string text = plain;
            text.replace(at, 1, others[(length + at) % std::size(others)]);
            texts.push_back(text);
        }
        texts.push_back(std::string(length, ' '));
        std::string utf8;
        while (utf8.size() < length)
            utf8 += "日本語ü";
        texts.push_back(utf8);
    }
    for (const std::string& text : texts) {
        HttpRequest request = exampleBucketRequest("GET", "/" + text);
        request.query = {{"k", text}};
        const std::vector<std::string> lines =
            split(SigV4Signer::canonicalRequest(request, "host", emptyPayloadSha256), '\n');
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], "/" + encodedByTheRules(text, false)) << text;
        EXPECT_EQ(lines[2], "k=" + encodedByTheRules(text, true)) << text;
    }
}

TEST(SigV4SignerTest, HeadersChangedOnTheWayAreNotSigned) {
    HttpRequest base = exampleBucketRequest("GET", "/k");
    SigV4Signer::sign(base, testParams());
    const std::string baseSignature = signatureOf(base);

    const std::pair<const char*, const char*> unsignedHeaders[] = {{"User-Agent", "ferrowyn/1"},
                                                                   {"Expect", "100-continue"},
                                                                   {"Connection", "close"},
                                                                   {"X-Amzn-Trace-Id", "Root=1-1"},
                                                                   {"Transfer-Encoding", "chunked"},
                                                                   {"amz-sdk-invocation-id", "2d3a6a0e-1"},
                                                                   {"AMZ-SDK-Request", "attempt=2; max=3"}};
    for (const auto& [name, value] : unsignedHeaders) {
        SCOPED_TRACE(name);
        HttpRequest request = exampleBucketRequest("GET", "/k");
        request.headers.add(name, value);
        SigV4Signer::sign(request, testParams());
        EXPECT_EQ(signatureOf(request), baseSignature);
        EXPECT_EQ(signedHeadersOf(request), "host;x-amz-content-sha256;x-amz-date");
    }
    HttpRequest withMetadata = exampleBucketRequest("GET", "/k");
    withMetadata.headers.add("x-amz-meta-a", "1");
    SigV4Signer::sign(withMetadata, testParams());
    EXPECT_NE(signatureOf(withMetadata), baseSignature);
}

TEST(SigV4SignerTest, OtherServicesGetNoPayloadHashHeader) {
    HttpRequest request;
    request.method = "POST";
    request.host = "sts.amazonaws.com";
    SigningParams params = testParams();
    params.service = "sts";
    params.payloadHash = SigV4Signer::sha256Hex("Action=GetCallerIdentity&Version=2011-06-15");
    SigV4Signer::sign(request, params);
    EXPECT_FALSE(request.headers.contains("x-amz-content-sha256"));
    EXPECT_EQ(signedHeadersOf(request), "host;x-amz-date");
    EXPECT_NE(request.headers.get("Authorization")->find("/20240630/eu-west-1/sts/aws4_request"),
              std::string::npos);
}

TEST(SigV4SignerTest, PresignLifetimeIsClampedToOneSecondToSevenDays) {
    const std::pair<std::chrono::seconds, const char*> table[] = {
        {-30s, "1"},
        {0s, "1"},
        {1s, "1"},
        {3600s, "3600"},
        {604800s, "604800"},
        {604801s, "604800"},
        {std::chrono::seconds(std::numeric_limits<std::int32_t>::max()), "604800"}};
    for (const auto& [lifetime, expires] : table) {
        SCOPED_TRACE(lifetime.count());
        const std::string url =
            SigV4Signer::presign(exampleBucketRequest("GET", "/k"), testParams(), lifetime);
        EXPECT_EQ(queryItem(url, "X-Amz-Expires"), expires);
    }
}

TEST(SigV4SignerTest, PresignSignsOnlyHostAndChosenAmzHeaders) {
    HttpRequest request = exampleBucketRequest("GET", "/k");
    request.headers.set("Content-Type", "text/plain");
    request.headers.set("User-Agent", "ferrowyn");
    request.headers.set("x-amz-request-payer", "requester");
    // Left by an earlier header signing; the link carries its own date and token.
    SigV4Signer::sign(request, testParams());
    const std::string url = SigV4Signer::presign(request, testParams(), 60s);
    EXPECT_EQ(queryItem(url, "X-Amz-SignedHeaders"), "host%3Bx-amz-request-payer");
}

TEST(SigV4SignerTest, PresignReplacesEarlierSignatureItems) {
    HttpRequest clean = exampleBucketRequest("GET", "/k");
    clean.query = {{"versionId", "v1"}};
    HttpRequest stale = clean;
    stale.query.insert(stale.query.begin(), {"X-Amz-Signature", "00"});
    stale.query.emplace_back("X-Amz-Date", "20000101T000000Z");
    stale.query.emplace_back("x-amz-expires", "5");
    SigningParams params = testParams();
    params.credentials.sessionToken = "tok/en+=";
    EXPECT_EQ(SigV4Signer::presign(stale, params, 300s), SigV4Signer::presign(clean, params, 300s));
    const std::string url = SigV4Signer::presign(clean, params, 300s);
    EXPECT_EQ(queryItem(url, "X-Amz-Security-Token"), "tok%2Fen%2B%3D");
    EXPECT_EQ(queryItem(url, "versionId"), "v1");
}

// The derived key is cached per identity and day: interleaving many identities, evicting and
// signing from several threads at once must give each request the signature it had alone.
TEST(SigV4SignerTest, CachedSigningKeysNeverMixIdentities) {
    struct Identity {
        SigningParams params;
        std::string expected;
    };
    std::vector<Identity> identities;
    for (int i = 0; i < 40; ++i) {
        SigningParams p = testParams();
        // 28 characters: "AWS4" and the secret are exactly as long as a derived key.
        p.credentials.secretAccessKey = std::string(27, 'k') + std::to_string(i % 10);
        p.region = (i / 10) % 2 ? "eu-west-1" : "us-east-2";
        p.time = utc(2024, 1, 1 + i / 20, 12);
        identities.push_back({p, {}});
    }
    for (auto& id : identities) {
        HttpRequest r = exampleBucketRequest("GET", "/k");
        SigV4Signer::sign(r, id.params);
        id.expected = signatureOf(r);
    }
    // Distinct identities sign differently, or the table proves nothing.
    std::vector<std::string> all;
    for (const auto& id : identities)
        all.push_back(id.expected);
    std::sort(all.begin(), all.end());
    EXPECT_TRUE(std::unique(all.begin(), all.end()) == all.end());

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            for (int n = 0; n < 300; ++n) {
                const auto& id = identities[random() % identities.size()];
                HttpRequest r = exampleBucketRequest("GET", "/k");
                SigV4Signer::sign(r, id.params);
                if (signatureOf(r) != id.expected)
                    ++mismatches;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(SigV4SignerTest, SecretNeverAppearsInWhatIsSent) {
    SigningParams params = testParams();
    params.credentials.secretAccessKey = "Very+Secret/Key=1234567890abcdefghij";
    HttpRequest request = exampleBucketRequest("GET", "/k");
    SigV4Signer::sign(request, params);
    for (const auto& [name, value] : request.headers)
        EXPECT_EQ(value.find(params.credentials.secretAccessKey), std::string::npos) << name;
    const std::string url = SigV4Signer::presign(request, params, 60s);
    EXPECT_EQ(url.find("Very"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The local S3 server accepts what we sign (the full client lives elsewhere; this is only a
// minimal libcurl call to prove the signatures).

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Sends the request as it stands (headers, string body); returns status and body.
std::pair<long, std::string> perform(const HttpRequest& request, const std::string& url) {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl)
        throw std::runtime_error("curl_easy_init failed");
    std::unique_ptr<curl_slist, SlistFree> list;
    for (const auto& [name, value] : request.headers) {
        const std::string line = std::string(name) + ": " + std::string(value);
        curl_slist* appended = curl_slist_append(list.get(), line.c_str());
        if (!appended)
            throw std::runtime_error("curl_slist_append failed");
        (void)list.release();
        list.reset(appended);
    }
    std::string response;
    const std::string* body = std::get_if<std::string>(&request.body);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (body) {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
    const CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("request failed: ") + curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return {status, response};
}

class SigV4SignerServerTest : public ferrowyn::test::S3ServerTest {
protected:
    void SetUp() override {
        bucket_ = ferrowyn::test::S3TestServer::uniqueBucketName("sigv4");
        auto [rc, out] = server().aws({"s3api", "create-bucket", "--bucket", bucket_});
        ASSERT_EQ(rc, 0) << out;
    }

    void TearDown() override { server().aws({"s3", "rb", "s3://" + bucket_, "--force"}); }

    // A path-style request for `key` on the test server.
    HttpRequest requestFor(std::string method, const std::string& key) const {
        HttpRequest r;
        r.method = std::move(method);
        const std::string& endpoint = server().endpoint();
        const auto schemeEnd = endpoint.find("://");
        r.scheme = endpoint.substr(0, schemeEnd);
        std::string authority = endpoint.substr(schemeEnd + 3);
        authority = authority.substr(0, authority.find('/'));
        const auto colon = authority.rfind(':');
        if (colon != std::string::npos) {
            r.port = static_cast<std::uint16_t>(std::stoi(authority.substr(colon + 1)));
            authority.resize(colon);
        }
        r.host = authority;
        r.path = "/" + bucket_ + "/" + key;
        return r;
    }

    SigningParams params() const {
        SigningParams p;
        p.credentials.accessKeyId = server().accessKeyId();
        p.credentials.secretAccessKey = server().secretAccessKey();
        p.region = server().region();
        p.time = std::chrono::system_clock::now();
        return p;
    }

    std::pair<long, std::string> signedPut(const std::string& key, const std::string& content,
                                           SigningParams p) const {
        HttpRequest put = requestFor("PUT", key);
        put.headers.set("Content-Type", "text/plain");
        put.headers.set("x-amz-meta-origin", "  sigv4   test ");
        put.body = content;
        p.payloadHash = SigV4Signer::sha256Hex(content);
        SigV4Signer::sign(put, p);
        return perform(put, put.url());
    }

    std::string bucket_;
};

TEST_F(SigV4SignerServerTest, ServerAcceptsObjectsWithHostileKeysSignedByUs) {
    // The local server checks a signature against its own re-encoding of the path and so refuses the
    // AWS SDK's signatures too for keys with "+", "%", ";", "=", "&", "(", "!", "," or non-ASCII
    // characters; those keys are checked against botocore above and here only on another server.
    std::string longKey;
    while (longKey.size() < 1000)
        longKey += "long key/";
    std::vector<std::string> keys = {"space and #hash?query~tilde.txt",
                                     "a//b/c",
                                     "folder with space/",
                                     "#/?/ /",
                                     "dots/../x/./y",
                                     longKey};
    if (!server().isLocal())
        keys.insert(keys.end(), {"plus+percent%25semi;eq=amp&.txt", "Ünïcødé/日本語 ファイル 😀.txt",
                                 "(1)!*'$@,[brackets]{curly}^`|\"<q>.txt"});
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("sigv4-" + bucket_);
    std::filesystem::create_directories(folder);
    int n = 0;
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        const std::string content = "content of key " + std::to_string(n) + " ü";
        const auto [status, body] = signedPut(key, content, params());
        ASSERT_EQ(status, 200) << body;

        // Read back by the independent client under the exact key.
        const std::string file = (folder / ("object-" + std::to_string(n++))).string();
        auto [rc, out] = server().aws({"s3api", "get-object", "--bucket", bucket_, "--key", key, file});
        ASSERT_EQ(rc, 0) << out;
        std::ifstream in(file, std::ios::binary);
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(stored, content);
        EXPECT_NE(out.find("\"origin\": \"sigv4"), std::string::npos) << out;
    }
    std::filesystem::remove_all(folder);
}

TEST_F(SigV4SignerServerTest, ServerServesOurPresignedUrlOfAHostileKey) {
    if (server().isLocal())
        GTEST_SKIP() << "the local server answers every presigned URL with 500 while it checks signatures "
                        "(the AWS SDK's own presigned URLs too)";
    const std::string key = "shared/a b#c?d//e.txt";
    ASSERT_EQ(signedPut(key, "presigned content", params()).first, 200);

    const std::string url = SigV4Signer::presign(requestFor("GET", key), params(), 300s);
    const auto [status, body] = perform(requestFor("GET", key), url);
    EXPECT_EQ(status, 200) << body;
    EXPECT_EQ(body, "presigned content");
}

TEST_F(SigV4SignerServerTest, ServerRefusesAWrongSecret) {
    SigningParams wrong = params();
    wrong.credentials.secretAccessKey = "not-the-secret";
    const auto [status, body] = signedPut("k", "x", wrong);
    EXPECT_EQ(status, 403);
    EXPECT_NE(body.find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos) << body;
}

} // namespace
