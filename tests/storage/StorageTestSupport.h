#pragma once

// Shared pieces of the storage-service tests: connections to the test server, buckets made and read
// with the AWS CLI, the connection-log records and telemetry events a call leaves behind.

#include "app/diagnostics/ConnectionLogManager.h"
#include "app/model/S3RequestFailureRecord.h"
#include "core/S3Credentials.h"
#include "core/S3Telemetry.h"

#include "services/GuiTestApplication.h"
#include "support/S3TestCredentials.h"
#include "support/S3TestServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ferrowyn::test::storage {

using test::credentialsFor;

inline std::string makeBucket(const S3TestServer& server, const std::string& prefix = "svc") {
    const std::string bucket = S3TestServer::uniqueBucketName(prefix);
    const auto [status, output] = server.aws({"s3api", "create-bucket", "--bucket", bucket});
    EXPECT_EQ(status, 0) << output;
    return bucket;
}

// A second user of the local server whose policy allows everything on `bucket` and nothing else.
// Returns its access key id and secret.
inline std::pair<std::string, std::string> makeUserLimitedTo(const S3TestServer& server,
                                                             const std::string& bucket) {
    const std::string user = "limited-" + bucket;
    EXPECT_EQ(server.aws({"iam", "create-user", "--user-name", user}).first, 0);
    const std::string policy = R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*",)"
                               R"("Resource":["arn:aws:s3:::)" +
                               bucket + R"(","arn:aws:s3:::)" + bucket + R"(/*"]}]})";
    EXPECT_EQ(server
                  .aws({"iam", "put-user-policy", "--user-name", user, "--policy-name", "one-bucket",
                        "--policy-document", policy})
                  .first,
              0);
    const auto [status, output] = server.aws({"iam", "create-access-key", "--user-name", user, "--query",
                                              "AccessKey.[AccessKeyId,SecretAccessKey]", "--output", "text"});
    EXPECT_EQ(status, 0) << output;
    std::istringstream fields(output);
    std::pair<std::string, std::string> key;
    fields >> key.first >> key.second;
    return key;
}

// The records the connection log gained since the watch was made (the log is read on the GUI thread,
// where the failure path posts them).
class RecordWatch {
public:
    RecordWatch() {
        runEventLoop(50); // records of earlier calls still on their way are not this watch's
        for (const auto& record : ConnectionLogManager::shared().requestFailures())
            before_.insert(record.id.toString());
    }
    std::vector<S3RequestFailureRecord> added() const {
        runEventLoop(20);
        std::vector<S3RequestFailureRecord> found;
        for (const auto& record : ConnectionLogManager::shared().requestFailures())
            if (!before_.count(record.id.toString()))
                found.push_back(record);
        return found;
    }
    // Waits until at least `count` records arrived, then a little longer for any that should not.
    std::vector<S3RequestFailureRecord> waitFor(std::size_t count) const {
        runEventLoopUntil([&] { return added().size() >= count; });
        runEventLoop(100);
        return added();
    }

private:
    std::set<std::string> before_;
};

// Request-telemetry events while it lives, with the thread each was reported on.
class TelemetryRecorder {
public:
    struct Event {
        core::S3TelemetryEvent kind;
        nlohmann::json properties;
        std::thread::id thread;
    };
    TelemetryRecorder() {
        core::S3TelemetrySink::shared().setHandler(
            [this](core::S3TelemetryEvent kind, const nlohmann::json& p) {
                std::lock_guard lock(mutex_);
                events_.push_back({kind, p, std::this_thread::get_id()});
            });
    }
    ~TelemetryRecorder() { core::S3TelemetrySink::shared().setHandler({}); }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// A storage test against the suite's server, with the application object the connection log needs.
class StorageServerTest : public S3ServerTest {
protected:
    void SetUp() override { ASSERT_NE(guiApplication(), nullptr) << "a QCoreApplication already exists"; }
};

// The same against a server that does not check signatures, for what the checking one refuses.
class StorageOpenServerTest : public S3OpenServerTest {
protected:
    void SetUp() override { ASSERT_NE(guiApplication(), nullptr) << "a QCoreApplication already exists"; }
};

} // namespace ferrowyn::test::storage
