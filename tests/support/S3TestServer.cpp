/*
 * Provides the S3 server that storage tests talk to: an external one described by environment
 * variables, or a local moto process. A local start picks a free port, launches the program, waits
 * until it listens and then settles the credentials, which in signature-checked mode come from
 * three IAM calls. The resulting endpoint, keys and region feed both the accessors and the AWS CLI
 * runs. The fixtures at the end hold one such server for the length of a test suite.
 */
#include "S3TestServer.h"
#include "S3TestServerName.h"

#include "Process.h"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <regex>
#include <stdexcept>

namespace ferrowyn::test {

namespace {

// Unset and empty variables look the same to callers.
std::string envOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// curl may deliver a response in several pieces, so each is appended. Returning anything but the
// full byte count would make curl abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One IAM call. The server lets the first three calls through without checking their signature;
// the signature only has to name the IAM service so the server routes it there.
std::string iamCall(int port, const std::string& form) {
    CURL* curl = curl_easy_init();
    if (!curl)
        throw std::runtime_error("curl_easy_init failed");
    std::string body;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // This option turns the request into a POST and does not copy the text, so `form` must outlive
    // the transfer. Its values must already be URL-encoded.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:iam");
    curl_easy_setopt(curl, CURLOPT_USERPWD, "bootstrap:bootstrap");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    CURLcode rc = curl_easy_perform(curl);
    // Stays 0 when no response arrived, so the error text tells a failed connection from a refused
    // call.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK || status != 200)
        throw std::runtime_error("IAM set-up call failed (" + std::to_string(status) + "): " + body);
    return body;
}

// Needed for values such as the JSON policy, where a quote becomes %22. The buffer belongs to curl
// and must be released with curl_free.
std::string escape(const std::string& s) {
    char* e = curl_easy_escape(nullptr, s.c_str(), static_cast<int>(s.size()));
    std::string out(e);
    curl_free(e);
    return out;
}

// Takes the text of the first matching element that has no attributes and no child elements:
// "<Id>abc</Id>" with the tag "Id" gives "abc". Entities are not decoded, and the tag goes into
// the pattern as it stands.
std::string xmlValue(const std::string& xml, const std::string& tag) {
    std::smatch m;
    if (std::regex_search(xml, m, std::regex("<" + tag + ">([^<]*)</" + tag + ">")))
        return m[1];
    throw std::runtime_error("no " + tag + " in " + xml);
}

// The local server's program: the one in the project's own virtual environment (made by
// `scripts/setup --tests` where none runs; FERROWYN_MOTO_VENV names another), else moto_server on PATH.
std::string motoServerProgram() {
    std::string venv = envOr("FERROWYN_MOTO_VENV");
    if (venv.empty())
        venv = FERROWYN_SOURCE_DIR "/.venv-moto";
    const std::string program = venv + "/bin/moto_server";
    // A bare name without a slash makes execvpe search PATH.
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string("moto_server");
}

} // namespace

// Needs the endpoint as well as the name, since without an endpoint `start()` uses a local server
// whatever the name says.
bool externalServerIs(const std::string& name) {
    return !envOr("FERROWYN_TEST_S3_ENDPOINT").empty() && envOr("FERROWYN_TEST_S3_SERVER") == name;
}

std::unique_ptr<S3TestServer> S3TestServer::start(Mode mode) {
    std::unique_ptr<S3TestServer> server(new S3TestServer());
    server->mode_ = mode;
    std::string endpoint = envOr("FERROWYN_TEST_S3_ENDPOINT");
    // An external server leaves `process_` null and `dataFolder_` empty, so `isLocal()` is false,
    // `port()` stays 0 and the destructor has nothing to stop or delete. The mode does not change
    // that server.
    if (!endpoint.empty()) {
        server->endpoint_ = endpoint;
        server->accessKeyId_ = envOr("FERROWYN_TEST_S3_ACCESS_KEY");
        server->secretAccessKey_ = envOr("FERROWYN_TEST_S3_SECRET_KEY");
        server->region_ = envOr("FERROWYN_TEST_S3_REGION");
        if (server->region_.empty())
            server->region_ = "us-east-1";
        return server;
    }
    return startLocal(mode);
}

std::unique_ptr<S3TestServer> S3TestServer::startLocal(Mode mode) {
    std::unique_ptr<S3TestServer> server(new S3TestServer());
    server->mode_ = mode;
    server->dataFolder_ = makeTemporaryDirectory("ferrowyn-s3");
    Process::Options options;
    // Pointing TMPDIR at the data folder puts the server's temporary files where the destructor
    // removes them.
    options.environment = {{"TMPDIR", server->dataFolder_}, {"MOTO_ALLOW_NONEXISTENT_REGION", "true"}};
    // The count must equal the number of calls in `createIamUser()`. A fourth call there would
    // have its signature checked and be refused.
    if (mode == Mode::signatureChecked)
        options.environment["INITIAL_NO_AUTH_ACTION_COUNT"] = "3";
    options.captureOutput = true;
    // The server's interpreter can need a minute to start on a loaded machine: wait as long as it is
    // alive. One that ended (another process took the free port first) is started again on another.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    // All attempts share the one deadline. If the process ends on attempts 1 or 2, the loop picks
    // a new port; the third end, or a live process that passes the deadline, throws with the
    // captured output.
    for (int attempt = 1;; ++attempt) {
        server->port_ = freeLoopbackPort();
        server->process_ =
            std::make_unique<Process>(std::vector<std::string>{motoServerProgram(), "-H", "127.0.0.1", "-p",
                                                               std::to_string(server->port_)},
                                      options);
        bool listening = false;
        // Waiting in slices of one second lets the loop notice a dead process soon, rather than
        // polling its port for three minutes.
        while (!listening && server->process_->running() && std::chrono::steady_clock::now() < deadline)
            listening = waitForPort(server->port_, std::chrono::seconds(1));
        if (listening)
            break;
        const bool ended = !server->process_->running();
        if (!ended || attempt == 3 || std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("moto_server did not start: " + server->process_->output());
    }
    server->endpoint_ = "http://127.0.0.1:" + std::to_string(server->port_);
    if (mode == Mode::signatureChecked) {
        // Only possible once the port answers, since it calls the server over HTTP.
        server->createIamUser();
    } else {
        server->accessKeyId_ = "AKIDOPENSERVER";
        server->secretAccessKey_ = "open-server-secret";
    }
    return server;
}

// The user must exist before it can get a key or a policy. The secret is taken from the reply to
// CreateAccessKey, and the policy then allows that user every action on every resource.
void S3TestServer::createIamUser() {
    iamCall(port_, "Action=CreateUser&UserName=ferrowyn-tests&Version=2010-05-08");
    std::string key = iamCall(port_, "Action=CreateAccessKey&UserName=ferrowyn-tests&Version=2010-05-08");
    const std::string policy =
        R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})";
    iamCall(port_, "Action=PutUserPolicy&UserName=ferrowyn-tests&PolicyName=allow-all&Version=2010-05-08"
                   "&PolicyDocument=" +
                       escape(policy));
    accessKeyId_ = xmlValue(key, "AccessKeyId");
    secretAccessKey_ = xmlValue(key, "SecretAccessKey");
}

S3TestServer::~S3TestServer() {
    // The process is stopped before its folder is removed, so it cannot write there during the
    // deletion.
    process_.reset();
    if (!dataFolder_.empty())
        removeTree(dataFolder_);
}

int S3TestServer::pid() const {
    return process_ ? process_->pid() : -1;
}

// The salt separates runs, the pid separates processes and the counter separates calls: a salt of
// 1234567 and pid 4321 give "t-234567-4321-0", then "t-234567-4321-1". The cut at 63 characters
// takes from the end, where the counter stands, so prefixes must be short.
std::string S3TestServer::uniqueBucketName(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    static const unsigned long salt = std::random_device{}();
    std::string name = prefix + "-" + std::to_string(salt % 1000000) + "-" + std::to_string(getpid()) + "-" +
                       std::to_string(counter++);
    return name.substr(0, 63);
}

std::pair<int, std::string> S3TestServer::aws(std::vector<std::string> arguments) const {
    return aws("aws", std::move(arguments));
}

std::pair<int, std::string> S3TestServer::aws(const std::string& command, std::vector<std::string> arguments) const {
    std::vector<std::string> argv = {command, "--endpoint-url", endpoint_, "--region", region_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process::Options options;
    // Only the test's own tool gets the key in its environment; the application never does this.
    options.environment = {{"AWS_ACCESS_KEY_ID", accessKeyId_},
                           {"AWS_SECRET_ACCESS_KEY", secretAccessKey_},
                           {"AWS_DEFAULT_REGION", region_},
                           {"AWS_PAGER", ""}};
    // An inherited session token would belong to other keys, and a profile could bring its own
    // settings.
    options.unsetEnvironment = {"AWS_SESSION_TOKEN", "AWS_PROFILE"};
    return Process::run(std::move(argv), options);
}

std::unique_ptr<S3TestServer> S3ServerTest::server_;

// Runs once per suite that derives from the fixture. The teardown empties the pointer, so the next
// suite starts a server of its own.
void S3ServerTest::SetUpTestSuite() {
    if (!server_)
        server_ = S3TestServer::start();
}

void S3ServerTest::TearDownTestSuite() {
    server_.reset();
}

// A separate pointer from that of `S3ServerTest`, so the two kinds of suite never reuse each
// other's server object.
std::unique_ptr<S3TestServer> S3OpenServerTest::server_;

void S3OpenServerTest::SetUpTestSuite() {
    if (!server_)
        server_ = S3TestServer::start(S3TestServer::Mode::open);
}

void S3OpenServerTest::TearDownTestSuite() {
    server_.reset();
}

} // namespace ferrowyn::test
