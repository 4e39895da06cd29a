#include "S3TransferTestSupport.h"

#include "core/Cancellation.h"
#include "core/S3ClientError.h"
#include "core/S3Quirks.h"
#include "core/S3TransferError.h"
#include "core/S3TransferPlanner.h"
#include "core/S3Uploader.h"

#include "s3/LoopbackClient.h"
#include "support/LoopbackResponder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ferrowyn::core;
using namespace ferrowyn::test::transfer;
using ferrowyn::test::LoopbackResponder;

namespace {

constexpr std::uint64_t mebibyte = 1 << 20;

// 0, then i/N after part i, then 1 once stored; a single request reports 0 and 1.
std::vector<double> expectedProgress(bool multipart, std::int64_t parts) {
    std::vector<double> fractions = {0.0};
    if (multipart)
        for (std::int64_t i = 1; i <= parts; ++i)
            fractions.push_back(static_cast<double>(i) / static_cast<double>(parts));
    fractions.push_back(1.0);
    return fractions;
}

void expectFractions(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_DOUBLE_EQ(actual[i], expected[i]) << "report " << i;
}

} // namespace

class S3UploaderTest : public ferrowyn::test::S3ServerTest {
protected:
    void SetUp() override {
        hooks_ = std::make_shared<WireHooks>();
        client_ = std::make_unique<S3Client>(configurationFor(server(), hooks_));
        bucket_ = std::make_unique<TransferBucket>(server(), "up");
        quirks_ = S3Quirks::forEndpoint(server().endpoint());
    }

    void TearDown() override { bucket_.reset(); }

    std::shared_ptr<WireHooks> hooks_;
    std::unique_ptr<S3Client> client_;
    std::unique_ptr<TransferBucket> bucket_;
    S3Quirks quirks_;
};

TEST_F(S3UploaderTest, StoresFilesByteIdenticalReportingProgressPerPart) {
    struct Case {
        std::uint64_t size;
        bool multipart;
        std::vector<std::uint64_t> partSizes; // of the UploadPart requests
    };
    std::vector<std::uint64_t> parts150(30, 5 * mebibyte);
    const std::vector<Case> cases = {
        {0, false, {}},
        {5 * mebibyte, false, {}},
        {5 * mebibyte + 1, true, {5 * mebibyte, 1}},
        {150 * mebibyte, true, parts150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        hooks_->clear();
        const std::string file = bucket_->path("source.bin");
        writePatternFile(file, c.size, static_cast<unsigned>(c.size % 97));
        const S3UploadPlan plan = S3TransferPlanner::planUpload(static_cast<std::int64_t>(c.size), quirks_);
        ASSERT_EQ(plan.multipart, c.multipart);
        const std::string key = "uploads/object-" + std::to_string(c.size) + ".bin";

        std::vector<double> progress;
        S3Uploader(*client_).upload(file, key, bucket_->name(), "application/x-test", plan,
                                    [&](double fraction) { progress.push_back(fraction); });

        expectFractions(progress,
                        expectedProgress(c.multipart, static_cast<std::int64_t>(c.partSizes.size())));
        std::vector<std::uint64_t> sent;
        for (const HttpRequest& part : hooks_->requests("UploadPart"))
            sent.push_back(std::stoull(part.headers.get("Content-Length").value_or("0")));
        // Parts go up several at a time, so in any order.
        std::sort(sent.begin(), sent.end());
        std::vector<std::uint64_t> planned = c.partSizes;
        std::sort(planned.begin(), planned.end());
        EXPECT_EQ(sent, planned);
        EXPECT_EQ(hooks_->requests("PutObject").size(), c.multipart ? 0u : 1u);

        const StoredObject stored = bucket_->get(key);
        ASSERT_TRUE(stored.exists) << "the object was not stored";
        EXPECT_EQ(stored.metadata.value("ContentLength", std::int64_t(-1)),
                  static_cast<std::int64_t>(c.size));
        EXPECT_EQ(stored.metadata.value("ContentType", ""), "application/x-test");
        EXPECT_EQ(stored.sha256, sha256OfFile(file));
        // The server keeps objects in memory; the next case needs the room.
        S3Operations(*client_).deleteObject({bucket_->name(), key});
    }
    EXPECT_EQ(bucket_->openUploads(), 0u);
}

TEST_F(S3UploaderTest, AbortsTheMultipartUploadWhenItFailsOrIsCancelledAfterAPart) {
    enum class Outcome { cancelled, serviceError, missingPartETag };
    struct Case {
        const char* name;
        std::function<void()> arrange; // sets the hooks of the case
        Outcome outcome;
        std::vector<double> progress;
    };
    const std::vector<Case> cases = {
        {"cancelled after the first part", [] {}, Outcome::cancelled, {0.0, 0.5}},
        {"second part refused",
         [&] {
             hooks_->sending = [](HttpRequest& request, RequestContext& context) {
                 if (context.operation == "UploadPart" && queryValue(request, "partNumber") == "2")
                     breakSignature(request);
             };
         },
         Outcome::serviceError,
         {0.0, 0.5}},
        {"second part not confirmed",
         [&] {
             hooks_->sending = [](HttpRequest& request, RequestContext& context) {
                 if (context.operation == "UploadPart")
                     context.attributes["test-part"] = queryValue(request, "partNumber").value_or("");
             };
             // The server stored the part; only its answer loses the ETag, as a faulty provider's would.
             hooks_->received = [](HttpResponse& response, RequestContext& context) {
                 if (context.operation == "UploadPart" && context.attributes["test-part"] == "2")
                     response.headers.remove("ETag");
             };
         },
         Outcome::missingPartETag,
         {0.0, 0.5}},
        {"completion refused",
         [&] {
             hooks_->sending = [](HttpRequest& request, RequestContext& context) {
                 if (context.operation == "CompleteMultipartUpload")
                     breakSignature(request);
             };
         },
         Outcome::serviceError,
         {0.0, 0.5, 1.0}},
    };

    const std::string file = bucket_->path("source.bin");
    writePatternFile(file, 5 * mebibyte + 1, 7);
    const S3UploadPlan plan = S3TransferPlanner::planUpload(5 * mebibyte + 1, quirks_);
    ASSERT_TRUE(plan.multipart);

    // One part at a time the progress is exact; with parts in flight together, it rises as far as
    // the parts that finished before the failure.
    for (const std::size_t inFlight : {std::size_t(1), std::size_t(4)})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", parts in flight: " + std::to_string(inFlight));
            hooks_->clear();
            hooks_->sending = nullptr;
            hooks_->received = nullptr;
            CancellationToken cancel;
            c.arrange();
            const bool cancelAfterFirstPart = c.outcome == Outcome::cancelled;
            std::vector<double> progress;
            const std::string key = std::string("failed/") + c.name;

            std::exception_ptr failure;
            try {
                S3Uploader(*client_, inFlight)
                    .upload(
                        file, key, bucket_->name(), "application/octet-stream", plan,
                        [&](double fraction) {
                            progress.push_back(fraction);
                            if (cancelAfterFirstPart && fraction == 0.5)
                                cancel.cancel();
                        },
                        cancel);
            } catch (...) {
                failure = std::current_exception();
            }
            ASSERT_TRUE(failure) << "the upload did not fail";
            try {
                std::rethrow_exception(failure);
            } catch (const CancellationError&) {
                EXPECT_EQ(c.outcome, Outcome::cancelled);
            } catch (const S3ClientError& e) {
                EXPECT_EQ(c.outcome, Outcome::serviceError) << e.what();
                EXPECT_EQ(e.kind(), S3ClientError::Kind::service);
                EXPECT_EQ(e.httpStatus(), 403);
            } catch (const S3TransferError& e) {
                EXPECT_EQ(c.outcome, Outcome::missingPartETag);
                EXPECT_EQ(e, S3TransferError::missingPartETag(2));
                EXPECT_STREQ(e.what(), "The storage provider did not confirm upload part 2.");
            }

            if (inFlight == 1) {
                expectFractions(progress, c.progress);
            } else {
                ASSERT_FALSE(progress.empty());
                EXPECT_EQ(progress.front(), 0.0);
                EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
                EXPECT_LE(progress.size(), c.progress.size());
                EXPECT_EQ(progress.back() == 1.0, c.progress.back() == 1.0);
            }
            const std::vector<std::string> operations = hooks_->operations();
            ASSERT_FALSE(operations.empty());
            EXPECT_EQ(operations.back(), "AbortMultipartUpload");
        }
    EXPECT_EQ(bucket_->openUploads(), 0u) << "an incomplete upload stayed behind";
    EXPECT_TRUE(bucket_->keys().empty()) << "a failed upload stored an object";
}

TEST_F(S3UploaderTest, SendsNothingWhenCancelledBeforeStartOrWhenTheFileCannotBeRead) {
    const std::string file = bucket_->path("small.bin");
    writePatternFile(file, 1024, 1);
    const S3UploadPlan single = S3TransferPlanner::planUpload(1024, quirks_);
    CancellationToken cancelled;
    cancelled.cancel();
    std::vector<double> progress;
    EXPECT_THROW(S3Uploader(*client_).upload(
                     file, "k", bucket_->name(), "text/plain", single,
                     [&](double f) { progress.push_back(f); }, cancelled),
                 CancellationError);
    EXPECT_TRUE(progress.empty());

    for (const std::string& unreadable : {bucket_->path("missing.bin"), bucket_->path("")}) {
        try {
            S3Uploader(*client_).upload(unreadable, "k", bucket_->name(), "text/plain", single);
            ADD_FAILURE() << unreadable << " was uploaded";
        } catch (const S3ClientError& e) {
            EXPECT_EQ(e.kind(), S3ClientError::Kind::invalidRequest) << e.what();
        }
    }
    EXPECT_TRUE(hooks_->operations().empty());
    EXPECT_TRUE(bucket_->keys().empty());
}

// No server leaves out the upload id on demand; the loopback responder plays that provider.
TEST(S3UploaderLoopbackTest, AnUploadWithoutUploadIdFailsWithoutAbort) {
    LoopbackResponder responder;
    LoopbackResponder::Reply created;
    created.body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><InitiateMultipartUploadResult><Bucket>b</Bucket>"
        "<Key>k</Key></InitiateMultipartUploadResult>";
    responder.enqueue(created);

    S3ClientConfiguration c = loopbackClientConfiguration(responder);
    S3Client client(c);
    const std::string folder = ferrowyn::test::makeTemporaryDirectory("ferrowyn-up-loopback");
    const std::string file = folder + "/source.bin";
    writePatternFile(file, 12 * mebibyte, 3);

    try {
        S3Uploader(client).upload(file, "k", "bucket", "application/octet-stream",
                                  S3UploadPlan{true, 5 * mebibyte, 3});
        ADD_FAILURE() << "the upload succeeded";
    } catch (const S3TransferError& e) {
        EXPECT_EQ(e, S3TransferError::missingUploadID());
        EXPECT_STREQ(e.what(), "The storage provider did not return an upload ID.");
    }
    ferrowyn::test::removeTree(folder);
    ASSERT_EQ(responder.requestCount(), 1u);
    EXPECT_EQ(responder.requests().front().method, "POST");
}
