#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test {

class Process;

// An S3-compatible server for storage tests. By default a moto server on 127.0.0.1 in its IAM mode,
// so request signatures are checked; when FERROWYN_TEST_S3_ENDPOINT, _ACCESS_KEY, _SECRET_KEY and
// _REGION are set, that server is used instead and nothing is started.
class S3TestServer {
public:
    enum class Mode {
        // Signatures are checked (moto's IAM mode): the default for every storage test.
        signatureChecked,
        // Signatures are not checked. moto's IAM mode refuses correct signatures for keys holding
        // "+", "%", non-ASCII and other characters, and answers every presigned URL with a 500;
        // tests of exactly those keys and of presigned links use this mode, and say so.
        open,
    };
    static std::unique_ptr<S3TestServer> start(Mode mode = Mode::signatureChecked);
    // A local moto server whatever server the run is configured with: the second of two servers that
    // must be apart, beside the configured one.
    static std::unique_ptr<S3TestServer> startLocal(Mode mode = Mode::signatureChecked);
    S3TestServer(const S3TestServer&) = delete;
    S3TestServer& operator=(const S3TestServer&) = delete;
    ~S3TestServer();

    const std::string& endpoint() const { return endpoint_; } // "http://127.0.0.1:PORT"
    const std::string& accessKeyId() const { return accessKeyId_; }
    const std::string& secretAccessKey() const { return secretAccessKey_; }
    const std::string& region() const { return region_; }
    int port() const { return port_; }
    // True for the server the fixture started itself; tests relying on its quirks skip otherwise.
    bool isLocal() const { return process_ != nullptr; }
    bool checksSignatures() const { return mode_ == Mode::signatureChecked || !isLocal(); }
    int pid() const;

    // A bucket name no other test uses: lower case, 3..63 characters.
    static std::string uniqueBucketName(const std::string& prefix = "t");

    // Runs the AWS CLI (the independent client) against this server; returns exit code and output.
    std::pair<int, std::string> aws(std::vector<std::string> arguments) const;
    // The same with a chosen AWS CLI ("/usr/bin/aws"), for benches that name the version they ran.
    std::pair<int, std::string> aws(const std::string& command, std::vector<std::string> arguments) const;

private:
    S3TestServer() = default;
    void createIamUser();

    std::unique_ptr<Process> process_;
    std::string dataFolder_;
    std::string endpoint_;
    std::string accessKeyId_;
    std::string secretAccessKey_;
    std::string region_ = "us-east-1";
    int port_ = 0;
    Mode mode_ = Mode::signatureChecked;
};

// Base fixture: one server per test suite, started before its first test and stopped after its last.
class S3ServerTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    static S3TestServer& server() { return *server_; }
    static std::unique_ptr<S3TestServer> server_;
};

// The same with a server that does not check signatures (see S3TestServer::Mode::open). With an
// external server configured it is that server.
class S3OpenServerTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    static S3TestServer& server() { return *server_; }
    static std::unique_ptr<S3TestServer> server_;
};

} // namespace ferrowyn::test
