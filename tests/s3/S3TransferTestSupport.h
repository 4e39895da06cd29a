#pragma once

// Shared pieces of the upload and copy tests: a client for the test server, an interceptor that
// records or alters what goes over the wire, files of known content and their SHA-256, and a bucket
// that is emptied and removed (open multipart uploads included) after each test.

#include "core/S3Client.h"
#include "core/S3ClientConfiguration.h"
#include "core/S3Operations.h"

#include "support/BucketEmptying.h"
#include "support/Process.h"
#include "support/S3TestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test::transfer {

using namespace ferrowyn::core;

// Hooks into every request of a client: records the operations in order and lets a test change a
// request after signing or an answer before it is read.
class WireHooks : public RequestInterceptor {
public:
    std::function<void(HttpRequest&, RequestContext&)> sending;
    std::function<void(HttpResponse&, RequestContext&)> received;

    void beforeSending(HttpRequest& request, RequestContext& context) override {
        {
            std::lock_guard lock(mutex_);
            operations_.push_back(context.operation);
            requests_.push_back(request);
            requests_.back().body = {};
        }
        if (sending)
            sending(request, context);
    }
    void beforeDeserialization(HttpResponse& response, RequestContext& context) override {
        if (received)
            received(response, context);
    }

    std::vector<std::string> operations() const {
        std::lock_guard lock(mutex_);
        return operations_;
    }
    // The requests as signed, without their bodies.
    std::vector<HttpRequest> requests(const std::string& operation) const {
        std::lock_guard lock(mutex_);
        std::vector<HttpRequest> found;
        for (std::size_t i = 0; i < requests_.size(); ++i)
            if (operations_[i] == operation)
                found.push_back(requests_[i]);
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        operations_.clear();
        requests_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> operations_;
    std::vector<HttpRequest> requests_;
};

inline std::optional<std::string> queryValue(const HttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.query)
        if (key == name)
            return value;
    return std::nullopt;
}

// Makes the server refuse the request: the signature no longer matches what was signed.
inline void breakSignature(HttpRequest& request) {
    std::string authorization = request.headers.get("Authorization").value_or("");
    if (!authorization.empty())
        authorization.back() = authorization.back() == '0' ? '1' : '0';
    request.headers.set("Authorization", authorization);
}

inline S3ClientConfiguration configurationFor(const S3TestServer& server,
                                              std::shared_ptr<WireHooks> hooks = {}) {
    S3ClientConfiguration c;
    c.region = server.region();
    c.endpoint = server.endpoint();
    c.forcePathStyle = true;
    c.credentials = std::make_shared<StaticCredentialsProvider>(
        AwsCredentials{server.accessKeyId(), server.secretAccessKey(), {}, {}});
    if (hooks)
        c.interceptors.push_back(std::move(hooks));
    return c;
}

// Bytes that do not repeat within a part, so a part stored at the wrong offset changes the digest.
inline void writePatternFile(const std::string& path, std::uint64_t size, unsigned seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    std::uint64_t state = 0x9E3779B97F4A7C15ULL * (seed + 1);
    for (std::uint64_t written = 0; written < size;) {
        for (std::uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const std::uint64_t n = std::min<std::uint64_t>(block.size() * sizeof(std::uint64_t), size - written);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

inline std::string sha256OfFile(const std::string& path) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "unreadable " + path;
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// What the AWS CLI downloaded: its JSON answer (content type, metadata, ...) and the body's SHA-256.
struct StoredObject {
    bool exists = false;
    nlohmann::json metadata;
    std::string sha256;
};

// A bucket and a scratch folder of one test, both removed afterwards. Set-up and clean-up go through
// our own client (each AWS CLI run costs seconds); what a test checks is read with the AWS CLI, the
// independent client.
class TransferBucket {
public:
    explicit TransferBucket(S3TestServer& server, const std::string& prefix)
        : server_(server), client_(configurationFor(server)), name_(S3TestServer::uniqueBucketName(prefix)),
          folder_(makeTemporaryDirectory("ferrowyn-" + prefix)) {
        S3Operations(client_).createBucket({name_, server.region(), false});
    }

    ~TransferBucket() {
        try {
            empty();
            S3Operations(client_).deleteBucket({name_});
        } catch (const std::exception& e) {
            ADD_FAILURE() << "clean-up of " << name_ << " failed: " << e.what();
        }
        removeTree(folder_);
    }

    TransferBucket(const TransferBucket&) = delete;
    TransferBucket& operator=(const TransferBucket&) = delete;

    const std::string& name() const { return name_; }
    std::string path(const std::string& file) const { return folder_ + "/" + file; }

    // Removes every object version and open upload (the server keeps objects in memory).
    void empty() {
        S3Operations ops(client_);
        emptyBucket(ops, name_);
    }

    // The CLI's JSON answer; an empty object when it printed nothing, a null on failure.
    nlohmann::json cli(const std::vector<std::string>& arguments) const {
        const auto [rc, out] = server_.aws(arguments);
        if (rc != 0)
            return nlohmann::json();
        if (out.find_first_not_of(" \r\n") == std::string::npos)
            return nlohmann::json::object();
        return nlohmann::json::parse(out, nullptr, false);
    }

    nlohmann::json head(const std::string& key) const {
        return cli({"s3api", "head-object", "--bucket", name_, "--key", key});
    }

    StoredObject get(const std::string& key) const {
        const std::string target = path("cli-download");
        StoredObject object;
        object.metadata = cli({"s3api", "get-object", "--bucket", name_, "--key", key, target});
        object.exists = object.metadata.is_object();
        if (object.exists)
            object.sha256 = sha256OfFile(target);
        std::remove(target.c_str());
        return object;
    }

    std::vector<std::string> keys() const {
        std::vector<std::string> found;
        for (const auto& object :
             cli({"s3api", "list-objects-v2", "--bucket", name_}).value("Contents", nlohmann::json::array()))
            found.push_back(object.value("Key", ""));
        std::sort(found.begin(), found.end());
        return found;
    }

    std::size_t openUploads() const {
        const nlohmann::json answer = cli({"s3api", "list-multipart-uploads", "--bucket", name_});
        EXPECT_TRUE(answer.is_object()) << "list-multipart-uploads failed";
        return answer.value("Uploads", nlohmann::json::array()).size();
    }

    // "k=v" texts of the object's tags in key order.
    std::vector<std::string> tags(const std::string& key) const {
        std::vector<std::string> texts;
        for (const auto& tag : cli({"s3api", "get-object-tagging", "--bucket", name_, "--key", key})
                                   .value("TagSet", nlohmann::json::array()))
            texts.push_back(tag.value("Key", "") + "=" + tag.value("Value", ""));
        std::sort(texts.begin(), texts.end());
        return texts;
    }

private:
    S3TestServer& server_;
    S3Client client_;
    std::string name_;
    std::string folder_;
};

} // namespace ferrowyn::test::transfer
