#pragma once

// Pieces of the storage tests that look at the requests themselves: scripted S3 answers for the
// loopback responder, a view of what it received, and a way to put the responder behind an Amazon S3
// or Google Cloud Storage endpoint, whose provider rules no local server can take part in.

#include "core/S3Credentials.h"

#include "support/LoopbackResponder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test::wire {

using Reply = LoopbackResponder::Reply;
using Request = LoopbackResponder::Request;

// Keys the responder never checks.
inline core::S3Credentials credentialsFor(std::string endpoint) {
    core::S3Credentials credentials;
    credentials.accessKeyId = "AKIDEXAMPLE";
    credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    credentials.region = "us-east-1";
    credentials.endpoint = std::move(endpoint);
    return credentials;
}

struct ListedKey {
    std::string key;
    std::string eTag; // quotes included
    std::int64_t size = 3;
};

// A ListObjectsV2 page that is the whole listing.
inline Reply listingReply(const std::vector<ListedKey>& keys) {
    Reply reply;
    reply.headers = {{"Content-Type", "application/xml"}};
    reply.body = "<ListBucketResult><Name>bkt</Name><IsTruncated>false</IsTruncated><KeyCount>" +
                 std::to_string(keys.size()) + "</KeyCount>";
    for (const ListedKey& listed : keys)
        reply.body += "<Contents><Key>" + listed.key + "</Key><Size>" + std::to_string(listed.size) +
                      "</Size><ETag>" + listed.eTag + "</ETag></Contents>";
    reply.body += "</ListBucketResult>";
    return reply;
}

// A HeadObject answer; `extraHeaders` such as x-amz-storage-class or x-amz-restore.
inline Reply headReply(const std::string& eTag, std::uint64_t size,
                       std::vector<std::pair<std::string, std::string>> extraHeaders = {}) {
    Reply reply;
    reply.headers = std::move(extraHeaders);
    reply.headers.emplace_back("ETag", eTag);
    reply.headers.emplace_back("Last-Modified", "Wed, 01 May 2024 10:00:00 GMT");
    reply.contentLength = size;
    return reply;
}

inline Reply copyReply(const std::string& eTag = "\"copied\"") {
    Reply reply;
    reply.headers = {{"Content-Type", "application/xml"}};
    reply.body = "<CopyObjectResult><LastModified>2024-05-01T10:00:00.000Z</LastModified><ETag>" + eTag +
                 "</ETag></CopyObjectResult>";
    return reply;
}

// Every header S3 keeps with an object that a copy must send again, as a HEAD answers them and as the
// copy must carry them.
inline const std::vector<std::pair<std::string, std::string>>& everyStoredHeader() {
    static const std::vector<std::pair<std::string, std::string>> headers = {
        {"x-amz-server-side-encryption", "aws:kms"},
        {"x-amz-server-side-encryption-aws-kms-key-id", "arn:aws:kms:eu-west-1:1:key/k1"},
        {"x-amz-server-side-encryption-bucket-key-enabled", "true"},
        {"x-amz-website-redirect-location", "/moved"},
        {"Content-Type", "text/csv"},
        {"Cache-Control", "no-cache"},
        {"Content-Disposition", "inline"},
        {"Content-Encoding", "gzip"},
        {"Content-Language", "fr"},
        {"Expires", "Thu, 01 Jan 2037 00:00:00 GMT"},
        {"x-amz-meta-owner", "finance"},
    };
    return headers;
}

// A GetObjectAcl answer: the owner's full control, and the group's grant when one is named.
inline Reply aclReply(const std::string& groupPermission = {}) {
    Reply reply;
    reply.headers = {{"Content-Type", "application/xml"}};
    reply.body =
        "<AccessControlPolicy><Owner><ID>o</ID></Owner><AccessControlList><Grant><Grantee "
        "xsi:type=\"CanonicalUser\"><ID>o</ID></Grantee><Permission>FULL_CONTROL</Permission></Grant>";
    if (!groupPermission.empty())
        reply.body +=
            "<Grant><Grantee xsi:type=\"Group\"><URI>http://acs.amazonaws.com/groups/global/AllUsers</URI>"
            "</Grantee><Permission>" +
            groupPermission + "</Permission></Grant>";
    reply.body += "</AccessControlList></AccessControlPolicy>";
    return reply;
}

// A GetBucketOwnershipControls answer with the bucket's one rule.
inline Reply ownershipReply(const std::string& objectOwnership) {
    Reply reply;
    reply.headers = {{"Content-Type", "application/xml"}};
    reply.body = "<OwnershipControls><Rule><ObjectOwnership>" + objectOwnership +
                 "</ObjectOwnership></Rule></OwnershipControls>";
    return reply;
}

inline Reply statusReply(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

inline Reply errorReply(int status, const std::string& code, const std::string& message) {
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/xml"}, {"x-amz-request-id", "REQ-" + code}};
    reply.body = "<Error><Code>" + code + "</Code><Message>" + message + "</Message></Error>";
    return reply;
}

// The request target's path, also when the request went to the responder as to a proxy
// ("http://host/path?query").
inline std::string pathOf(const Request& request) {
    std::string target = request.target;
    if (const auto scheme = target.find("://"); scheme != std::string::npos)
        target.erase(0, target.find('/', scheme + 3));
    return target.substr(0, target.find('?'));
}

inline std::string queryOf(const Request& request) {
    const auto question = request.target.find('?');
    return question == std::string::npos ? std::string() : request.target.substr(question + 1);
}

// "GET /bkt", "PUT /bkt/key", ... for comparing and for messages.
inline std::vector<std::string> summary(const std::vector<Request>& requests) {
    std::vector<std::string> lines;
    for (const Request& request : requests)
        lines.push_back(request.method + " " + pathOf(request));
    return lines;
}

// Sends every plain-HTTP request of the process through the responder, as through a proxy, for as
// long as it lives: libcurl takes the proxy from http_proxy. The endpoint keeps its real host name,
// so provider rules apply while no request leaves the machine.
class ThroughResponder {
public:
    explicit ThroughResponder(const LoopbackResponder& responder) {
        save("http_proxy");
        save("no_proxy");
        save("NO_PROXY");
        ::setenv("http_proxy", responder.endpoint().c_str(), 1);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
    }
    ~ThroughResponder() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ThroughResponder(const ThroughResponder&) = delete;
    ThroughResponder& operator=(const ThroughResponder&) = delete;

private:
    void save(const char* name) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace ferrowyn::test::wire
