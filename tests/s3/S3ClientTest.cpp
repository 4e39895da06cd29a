/*
 * Exercises S3Client end to end against real HTTP servers and cross-checks its results with tools
 * that share none of its code: the AWS CLI and plain curl. Two fixtures each keep one client, one
 * bucket and one scratch folder in static members, set up once per suite after the base class has
 * its server and released before that server goes away. Free helpers build requests, read the
 * bucket through the CLI and run a whole key life cycle that both fixtures reuse with different
 * key lists. Standalone tests use a loopback receiver, unreachable endpoints or a TLS server of
 * their own for memory use, transport errors and certificate checks.
 */
#include "support/LoopbackResponder.h"
#include "support/Process.h"
#include "support/S3TestServer.h"

#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/SigV4Signer.h"
#include "s3/LoopbackClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

using namespace ferrowyn::core;
using namespace ferrowyn::test;
using namespace std::chrono_literals;

namespace {

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened gives an empty
// string rather than an exception, so a missing download shows up as a content mismatch in the
// caller.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a caller can hand its path to the client.
void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Escapes in a single pass over the input, so the ampersands it inserts are not escaped again: the
// key "amp&lt;.txt" becomes "amp&amp;lt;.txt". Quotes stay as they are, because the result is only
// compared with element text.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Without a key the request addresses the bucket itself, as the list, create-bucket and
// delete-bucket calls need. Query, headers and body are left for the caller to fill in.
S3Request objectRequest(std::string operation, std::string method, std::string bucket,
                        std::optional<std::string> key = std::nullopt) {
    S3Request r;
    r.operation = std::move(operation);
    r.method = std::move(method);
    r.bucket = std::move(bucket);
    r.key = std::move(key);
    return r;
}

// Hands the thrown error back as a value so that a test can check many of its fields. If nothing
// is thrown it records a non-fatal failure and returns an empty error, so the caller's remaining
// checks still run; an exception of another type passes through to the test framework.
template <class F> S3ClientError clientError(F&& call) {
    try {
        call();
    } catch (const S3ClientError& e) {
        return e;
    }
    ADD_FAILURE() << "no S3ClientError";
    return S3ClientError({});
}

using AwsCli = std::function<std::pair<int, std::string>(std::vector<std::string>)>;

// The keys of a bucket as the independent client lists them.
std::vector<std::string> cliKeys(const AwsCli& aws, const std::string& bucket) {
    auto [status, output] = aws({"s3api", "list-objects-v2", "--bucket", bucket, "--output", "json"});
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> keys;
    // Parsing starts at the first brace so that text printed before the JSON does no harm. An
    // empty bucket is handled in two forms: no JSON at all, or an object without "Contents"; both
    // give an empty vector.
    const auto start = output.find('{');
    if (start == std::string::npos)
        return keys;
    const auto json = nlohmann::json::parse(output.substr(start));
    if (json.contains("Contents"))
        for (const auto& entry : json["Contents"])
            keys.push_back(entry["Key"].get<std::string>());
    return keys;
}

// An object's bytes as the independent client downloads them.
std::string cliGet(const AwsCli& aws, const std::string& bucket, const std::string& key,
                   const std::string& folder) {
    // exerciseKeys calls this from several threads at once, so the counter is atomic and each call
    // gets a file of its own. The name does not come from the key, since keys here hold slashes,
    // dot segments and trailing "/" that would not work as a local file name.
    static std::atomic<int> counter{0};
    const std::string path = folder + "/cli-get-" + std::to_string(counter++);
    auto [status, output] = aws({"s3api", "get-object", "--bucket", bucket, "--key", key, path});
    EXPECT_EQ(status, 0) << output;
    return readFile(path);
}

// Puts every key, reads them back with the independent client, gets each whole and ranged, heads it,
// finds it in a raw ListObjectsV2 answer and deletes it again.
void exerciseKeys(S3Client& client, const std::string& bucket, const AwsCli& aws, const std::string& folder,
                  const std::vector<std::string>& keys) {
    // The body is derived from the key, so an answer that belongs to another key is noticed. Its
    // prefix alone is 12 bytes, which guarantees that the range 3-8 requested below lies inside
    // every object.
    auto bodyOf = [](const std::string& key) { return "contents of " + key; };
    for (const auto& key : keys) {
        S3Request put = objectRequest("PutObject", "PUT", bucket, key);
        put.body = bodyOf(key);
        EXPECT_EQ(client.send(put).status, 200) << key;
    }

    // The independent client lists exactly these keys and reads exactly these bytes.
    auto listedKeys = cliKeys(aws, bucket);
    // Both sides are sorted, so the comparison ignores listing order but still catches a missing,
    // extra or altered key. It therefore needs a bucket that was empty when this function was
    // called.
    std::sort(listedKeys.begin(), listedKeys.end());
    auto expectedKeys = keys;
    std::sort(expectedKeys.begin(), expectedKeys.end());
    EXPECT_EQ(listedKeys, expectedKeys);
    // Each download waits on a separate CLI process, so they run in parallel to save time. The
    // lambdas hold references to this function's arguments; that works because a future from
    // std::async with the async policy waits for its task when destroyed, even on an early exit.
    std::vector<std::future<std::string>> downloads;
    for (const auto& key : keys)
        downloads.push_back(
            std::async(std::launch::async, [&, key] { return cliGet(aws, bucket, key, folder); }));
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(downloads[i].get(), bodyOf(keys[i])) << keys[i];

    // The same listing through the client under test. It comes back as raw XML in the response
    // body, so the checks below search the text for each key.
    S3Request list = objectRequest("ListObjectsV2", "GET", bucket);
    list.query = {{"list-type", "2"}};
    const HttpResponse listing = client.send(list);
    EXPECT_EQ(listing.status, 200);

    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        const std::string body = bodyOf(key);
        // The surrounding tags make this an exact match: a key that is only part of a longer key
        // would not satisfy it.
        EXPECT_NE(listing.body.find("<Key>" + xmlEscaped(key) + "</Key>"), std::string::npos);

        const HttpResponse whole = client.send(objectRequest("GetObject", "GET", bucket, key));
        EXPECT_EQ(whole.status, 200);
        EXPECT_EQ(whole.body, body);
        S3Request ranged = objectRequest("GetObject", "GET", bucket, key);
        // Both ends of an HTTP byte range are inclusive, so 3-8 means six bytes. For "contents of
        // ..." that is "tents " with its trailing space, the same as substr(3, 6).
        ranged.headers.set("Range", "bytes=3-8");
        const HttpResponse range = client.send(ranged);
        EXPECT_EQ(range.status, 206);
        EXPECT_EQ(range.body, body.substr(3, 6));

        const HttpResponse head = client.send(objectRequest("HeadObject", "HEAD", bucket, key));
        EXPECT_EQ(head.status, 200);
        // A HEAD answer carries the object's size in Content-Length but no body, so the client
        // must neither wait for those bytes nor report the header as zero.
        EXPECT_EQ(head.headers.get("Content-Length"), std::to_string(body.size()));
        EXPECT_TRUE(head.headers.get("ETag"));
        EXPECT_TRUE(head.body.empty());

        EXPECT_EQ(client.send(objectRequest("DeleteObject", "DELETE", bucket, key)).status, 204);
    }
    // Confirms through the CLI that the deletes took effect. The callers rely on this too, because
    // S3 refuses to delete a bucket that still holds objects.
    EXPECT_TRUE(cliKeys(aws, bucket).empty());
}

// Keys whose every byte matters on the wire: reserved and sub-delimiter characters, a literal
// percent sequence, non-ASCII text, empty segments, dot segments and a folder's trailing "/".
const std::vector<std::string> awkwardKeys = {
    "with space.txt",    "plus+sign.txt", "percent%41literal.txt",        "hash#tag.txt",
    "question?mark.txt", "amp&lt;.txt",   "naïve café/日本語.txt",        "a//b",
    "photos/",           "dots/../x/./y", "~tilde=eq;semi,comma@at:colon"};

// moto's signature check in IAM mode re-encodes the path its own way and so refuses keys holding
// "+", "%", "&", sub-delimiters or non-ASCII text, from any client (the AWS CLI included). Those keys
// are exercised against a moto that does not check signatures (S3ClientOpenServerTest).
const std::vector<std::string> keysMotoVerifies = {"with space.txt", "hash#tag.txt", "question?mark.txt",
                                                   "a//b",           "photos/",      "dots/../x/./y"};

// A moto of the test's own, for what the suite's server cannot be: TLS, or no signature check.
struct LocalMoto {
    // Starts the server and waits up to 30 seconds for its port. A timeout does not throw; it
    // leaves `ready` false, so a test must check that before sending anything, and can print the
    // captured process output to explain the failure.
    explicit LocalMoto(std::vector<std::string> extraArguments = {})
        : folder(makeTemporaryDirectory("ferrowyn-moto")), port(freeLoopbackPort()) {
        std::vector<std::string> argv = {"moto_server", "-H", "127.0.0.1", "-p", std::to_string(port)};
        argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
        Process::Options options;
        // The server's temporary files go into the folder this object owns, so the destructor
        // removes them along with it.
        options.environment = {{"TMPDIR", folder}};
        options.captureOutput = true;
        process = std::make_unique<Process>(std::move(argv), options);
        ready = waitForPort(port, 30s);
    }
    // The process is stopped first because the folder is its TMPDIR; removing it earlier would
    // take files away from a running server.
    ~LocalMoto() {
        process->stop();
        removeTree(folder);
    }
    std::string folder;
    int port;
    std::unique_ptr<Process> process;
    bool ready = false;
};

// Fetches a URL with plain curl into `target`; returns the HTTP status it got.
std::string fetchWithCurl(const std::string& url, const std::string& target) {
    // The body goes to the file and "-w" prints only the status, so the captured output is just
    // the code, such as "200". Curl runs without "-f", so an HTTP error still exits with 0 and a
    // 403 reaches the caller as a result to compare.
    auto [status, code] = Process::run({"curl", "-s", "-o", target, "-w", "%{http_code}", url});
    EXPECT_EQ(status, 0) << code;
    return code;
}

// The value is a high-water mark that does not fall when memory is freed. The difference between
// two readings is thus growth beyond the earlier peak, not current use. Linux reports it in KiB.
long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

class S3ClientTest : public S3ServerTest {
public:
    // The order matters: the base class must have the server before its name, endpoint and
    // credentials can be asked for, and the client must exist before it can create the bucket. The
    // bucket is shared by the tests of this suite, so those that need an exact listing make their
    // own.
    static void SetUpTestSuite() {
        S3ServerTest::SetUpTestSuite();
        folder_ = makeTemporaryDirectory("ferrowyn-client");
        bucket_ = S3TestServer::uniqueBucketName("client");
        client_ = std::make_unique<S3Client>(configuration());
        S3Request create = objectRequest("CreateBucket", "PUT", bucket_);
        create.body = createBucketBody();
        client_->send(create);
    }

    static void TearDownTestSuite() {
        // A null client means setup stopped before the bucket was created, so there is nothing to
        // remove. "--force" empties the bucket first, which lets tests leave their objects behind,
        // and this must run while the server is still up.
        if (client_)
            server().aws({"s3", "rb", "s3://" + bucket_, "--force"});
        client_.reset();
        removeTree(folder_);
        S3ServerTest::TearDownTestSuite();
    }

protected:
    // CreateBucket is a PUT on "/bucket"; outside us-east-1 it names its region in the body.
    static HttpBody createBucketBody() {
        if (server().region() == "us-east-1")
            return std::string();
        return "<CreateBucketConfiguration "
               "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>" +
               server().region() + "</LocationConstraint></CreateBucketConfiguration>";
    }

    // Passing credentials replaces only the identity and keeps endpoint, region and addressing the
    // same, so a refusal in the wrong-identity test can be put down to the credentials.
    static S3ClientConfiguration configuration(std::optional<AwsCredentials> credentials = std::nullopt) {
        S3ClientConfiguration c;
        c.endpoint = server().endpoint();
        c.region = server().region();
        c.forcePathStyle = true;
        c.credentials = std::make_shared<StaticCredentialsProvider>(
            credentials.value_or(AwsCredentials{server().accessKeyId(), server().secretAccessKey(), {}, {}}));
        // A short base delay keeps retried requests from slowing the suite.
        c.retry.baseDelay = 10ms;
        return c;
    }

    // The default client is looked up at each call, not when the class is defined, so it refers to
    // the one SetUpTestSuite created. Calling this before setup would dereference a null pointer.
    static HttpResponse put(const std::string& key, HttpBody body, S3Client& client = *client_) {
        S3Request r = objectRequest("PutObject", "PUT", bucket_, key);
        r.body = std::move(body);
        return client.send(r);
    }

    static HttpResponse get(const std::string& key, std::optional<std::string> range = std::nullopt) {
        S3Request r = objectRequest("GetObject", "GET", bucket_, key);
        if (range)
            r.headers.set("Range", *range);
        return client_->send(r);
    }

    static AwsCli aws() {
        return [](std::vector<std::string> arguments) { return server().aws(std::move(arguments)); };
    }

    // The leading "::" is needed: inside the class the plain name finds this one-argument member
    // and hides the free function.
    static std::string cliGet(const std::string& key) { return ::cliGet(aws(), bucket_, key, folder_); }

    // Static because GoogleTest builds a new fixture object for each test, while the client,
    // bucket and folder must last for the whole suite.
    static std::unique_ptr<S3Client> client_;
    static std::string bucket_;
    static std::string folder_;
};

std::unique_ptr<S3Client> S3ClientTest::client_;
std::string S3ClientTest::bucket_;
std::string S3ClientTest::folder_;

TEST_F(S3ClientTest, StoresReadsListsAndDeletesKeysExactlyAsGiven) {
    // A bucket of its own: the listing must hold exactly these keys.
    const std::string bucket = S3TestServer::uniqueBucketName("keys");
    S3Request create = objectRequest("CreateBucket", "PUT", bucket);
    create.body = createBucketBody();
    ASSERT_EQ(client_->send(create).status, 200);
    // The local server checks signatures in its own way and takes only the shorter list; a
    // configured server gets every awkward key. The rest of the keys are covered locally by
    // S3ClientOpenServerTest.
    exerciseKeys(*client_, bucket, aws(), folder_, server().isLocal() ? keysMotoVerifies : awkwardKeys);
    EXPECT_EQ(client_->send(objectRequest("DeleteBucket", "DELETE", bucket)).status, 204);
}

TEST_F(S3ClientTest, UploadsFileRangesAndStreamsAndDownloadsToASink) {
    const std::string path = folder_ + "/range.bin";
    writeFile(path, "0123456789abcdef");
    // The range is an offset and a length, not two offsets: starting at 3 and taking 5 bytes of
    // "0123456789abcdef" gives "34567".
    EXPECT_EQ(put("range.bin", FileRangeBody{path, 3, 5}).status, 200);
    EXPECT_EQ(cliGet("range.bin"), "34567");

    const std::string payload(200000, 's');
    std::size_t position = 0;
    // The length is declared up front while the bytes are handed out in pieces. Each call copies
    // the smaller of the buffer's capacity and what is left, so after 200000 bytes it returns 0.
    // The position is not rewound, so this source can be read through only once.
    StreamBody stream;
    stream.length = payload.size();
    stream.read = [&](char* buffer, std::size_t capacity) {
        const std::size_t n = std::min(capacity, payload.size() - position);
        std::memcpy(buffer, payload.data() + position, n);
        position += n;
        return n;
    };
    EXPECT_EQ(put("stream.bin", stream).status, 200);
    EXPECT_EQ(cliGet("stream.bin"), payload);

    // Every header callback is recorded, so the comparison with a single 200 below also fails if
    // the callback runs twice or not at all.
    std::vector<long> statuses;
    std::string received;
    ResponseSink sink;
    sink.onHeaders = [&](const HttpResponse& head) { statuses.push_back(head.status); };
    sink.onData = [&](const char* data, std::size_t size) {
        // Pieces are appended in the order they arrive, so the test does not depend on how the
        // transfer is split up.
        received.append(data, size);
        return true;
    };
    SendOptions options;
    // The options hold only a pointer, so the sink and the variables its lambdas capture must
    // outlive the send call.
    options.sink = &sink;
    const HttpResponse response =
        client_->send(objectRequest("GetObject", "GET", bucket_, "stream.bin"), options);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.get("Content-Length"), std::to_string(payload.size()));
    EXPECT_EQ(statuses, std::vector<long>{200});
    EXPECT_EQ(received, payload);
}

// Eight threads write and read back five keys each through the one shared client, with no locking
// in the test. The keys run from "parallel/0-0" to "parallel/7-4", so no two threads touch the
// same object and a wrong body points to mixed-up requests.
TEST_F(S3ClientTest, OneClientSendsFromManyThreadsAtOnce) {
    constexpr int threads = 8, perThread = 5;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // An exception leaving a std::thread would end the whole test process, so it is
                // caught here and counted as a failure for the main thread to report after the
                // join.
                try {
                    const std::string key = "parallel/" + std::to_string(t) + "-" + std::to_string(i);
                    if (put(key, key).status != 200 || get(key).body != key)
                        ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    const auto keys = cliKeys(aws(), bucket_);
    // The bucket is shared with other tests, so only keys with this test's prefix are counted; 8 *
    // 5 = 40 are expected.
    EXPECT_EQ(std::count_if(keys.begin(), keys.end(),
                            [](const std::string& k) { return k.starts_with("parallel/"); }),
              threads * perThread);
}

TEST_F(S3ClientTest, InterceptorsSeeTheRequestBeforeAndAfterSigningAndTheResponse) {
    // Records the order of the hooks and changes a message in each one. The headers set before and
    // after signing are later looked up on the stored object, and the one set on the response is
    // looked up in what send returns.
    struct Recorder : RequestInterceptor {
        std::vector<std::string> calls;
        std::string payloadHash;
        void beforeSigning(HttpRequest& r, RequestContext& c) override {
            calls.push_back("beforeSigning:" + c.operation);
            EXPECT_FALSE(r.headers.contains("Authorization"));
            // The payload hash is already among the context's attributes when this hook runs; the
            // test later compares it with the SHA-256 of "hello".
            payloadHash = c.attributes["X-Amz-Content-Sha256"];
            r.headers.set("x-amz-meta-before-signing", "yes"); // covered by the signature
        }
        void beforeSending(HttpRequest& r, RequestContext& c) override {
            calls.push_back("beforeSending");
            EXPECT_TRUE(r.headers.contains("Authorization"));
            ASSERT_TRUE(c.sign);
            r.headers.set("x-amz-meta-after-signing", "re-signed");
            c.sign(r); // without this the server would refuse the changed request
        }
        void beforeDeserialization(HttpResponse& r, RequestContext&) override {
            calls.push_back("beforeDeserialization");
            // The response is changed in place before send returns it, so the caller sees this
            // header although the server did not send it.
            r.headers.set("x-seen-by-interceptor", std::to_string(r.status));
        }
    };
    // Shared ownership lets the test go on reading the recorder after the configuration has been
    // given its own pointer to it.
    auto recorder = std::make_shared<Recorder>();
    S3ClientConfiguration c = configuration();
    c.interceptors.push_back(recorder);
    S3Client client(c);

    const HttpResponse response = put("intercepted.txt", std::string("hello"), client);
    EXPECT_EQ(response.headers.get("x-seen-by-interceptor"), "200");
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"beforeSigning:PutObject", "beforeSending",
                                                         "beforeDeserialization"}));
    EXPECT_EQ(recorder->payloadHash, SigV4Signer::sha256Hex("hello"));

    // The CLI reads the stored metadata, which shows that both headers reached the server. S3
    // reports them without the "x-amz-meta-" prefix, hence the shorter names below.
    auto [status, output] = server().aws(
        {"s3api", "head-object", "--bucket", bucket_, "--key", "intercepted.txt", "--output", "json"});
    ASSERT_EQ(status, 0) << output;
    const auto metadata = nlohmann::json::parse(output.substr(output.find('{')))["Metadata"];
    EXPECT_EQ(metadata["before-signing"], "yes");
    EXPECT_EQ(metadata["after-signing"], "re-signed");
}

// moto checks neither the signature nor the expiry of a presigned request: in its IAM mode it answers
// every presigned request with 500 (the AWS CLI's own links included), and without it anything goes.
// So this runs against a configured server only; locally the link's signature is checked against an
// independent signer (S3ClientAddressingTest) and the link's address by S3ClientOpenServerTest.
TEST_F(S3ClientTest, PresignedGetWorksWithPlainCurlUntilItExpires) {
    if (server().isLocal())
        GTEST_SKIP() << "moto does not check presigned signatures or their expiry";
    const std::string key = "shared file.txt";
    ASSERT_EQ(put(key, std::string("shared contents")).status, 200);
    const S3Request request = objectRequest("GetObject", "GET", bucket_, key);
    const std::string target = folder_ + "/presigned.out";
    EXPECT_EQ(fetchWithCurl(client_->presign(request, 60s), target), "200");
    EXPECT_EQ(readFile(target), "shared contents");

    // The link lives for one second and the test waits two, so it has expired by the time curl
    // uses it. The first link had 60 seconds, which leaves room for a slow run.
    const std::string shortLived = client_->presign(request, 1s);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(fetchWithCurl(shortLived, target), "403");
}

TEST_F(S3ClientTest, AWrongIdentityIsRefusedWithTheServiceCodeStatusAndRequestId) {
    // Each case breaks one half of the identity: a real key id with an altered secret, then an
    // unknown key id with the real secret. Both give status 403, so the service code is what tells
    // them apart.
    const std::tuple<std::string, AwsCredentials, std::string> cases[] = {
        {"wrong secret",
         {server().accessKeyId(), "x" + server().secretAccessKey(), {}, {}},
         "SignatureDoesNotMatch"},
        {"unknown key", {"AKIAUNKNOWNUNKNOWN00", server().secretAccessKey(), {}, {}}, "InvalidAccessKeyId"},
    };
    for (const auto& [name, credentials, code] : cases) {
        SCOPED_TRACE(name);
        S3Client client(configuration(credentials));
        S3Request list = objectRequest("ListObjectsV2", "GET", bucket_);
        list.query = {{"list-type", "2"}};
        const S3ClientError e = clientError([&] { client.send(list); });
        EXPECT_EQ(e.kind(), S3ClientError::Kind::service);
        EXPECT_EQ(e.operation(), "ListObjectsV2");
        EXPECT_EQ(e.code(), code);
        EXPECT_EQ(e.httpStatus(), 403);
        // Stops the test if there is no request id, because the next line dereferences the
        // optional.
        ASSERT_TRUE(e.requestId());
        EXPECT_FALSE(e.requestId()->empty());
        EXPECT_FALSE(e.details().bodyExcerpt.empty());
        // The secret must not leak into the error text. The altered secret is the real one with
        // "x" in front, so searching for the real one catches either form.
        EXPECT_EQ(std::string(e.what()).find(server().secretAccessKey()), std::string::npos);
    }
}

// The local S3 server keeps objects in its own memory and takes minutes over 2 GiB, long enough to
// trip the stall timeout; what is measured here is our process, so the upload goes to a loopback
// receiver that reads and drops the body.
TEST(S3ClientUploadMemoryTest, UploadsATwoGibibyteFileInBoundedMemory) {
    // This is 2147483648 bytes, one more than a signed 32-bit integer can hold, so a length
    // squeezed into such a type anywhere along the way would not survive.
    constexpr std::uint64_t size = 2ull << 30;
    const std::string folder = makeTemporaryDirectory("ferrowyn-upload");
    const std::string path = folder + "/sparse.bin";
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Setting the length without writing data leaves a hole, so on file systems with sparse
        // files the test needs almost no disk space. The four bytes written next end exactly at
        // the file's size and do not extend it.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(::pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)), 4);
        ::close(fd);
    }
    LoopbackResponder receiver;
    receiver.setDiscardRequestBodies(true);
    LoopbackResponder::Reply stored;
    stored.headers = {{"ETag", "\"e\""}};
    receiver.enqueue(stored);
    S3ClientConfiguration c = loopbackClientConfiguration(receiver);
    S3Client client(c);
    // Read once the client and receiver exist, so that setting them up does not count as growth.
    const long before = peakResidentKiB();
    S3Request request = objectRequest("PutObject", "PUT", "photos", "sparse.bin");
    request.body = FileRangeBody{path, 0, size};
    EXPECT_EQ(client.send(request).status, 200);
    const long growthKiB = peakResidentKiB() - before;
    // The limit is 256 MiB, an eighth of the file, so it leaves room for buffers but fails a
    // client that loads the whole body into memory.
    EXPECT_LT(growthKiB, 256 * 1024) << "peak resident memory grew by " << growthKiB << " KiB";
    const auto requests = receiver.requests();
    // Exactly one request means the upload was not sent a second time, and the check also guards
    // the indexing below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].bodySize, size);
    EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(size));
    removeTree(folder);
}

TEST(S3ClientTransportTest, UnreachableServersGiveTheirTransportCodes) {
    // One endpoint is a loopback port with no listener, the other a name under ".invalid", a
    // top-level domain reserved so that it does not resolve. They fail at different stages,
    // connecting and name lookup, and must give different codes.
    const std::tuple<std::string, int, std::string> cases[] = {
        {"http://127.0.0.1:" + std::to_string(freeLoopbackPort()), TransportCode::cannotConnectToHost,
         "Could not connect to the server."},
        {"http://nonexistent.invalid", TransportCode::cannotFindHost,
         "A server with the specified hostname could not be found."},
    };
    for (const auto& [endpoint, code, message] : cases) {
        SCOPED_TRACE(endpoint);
        S3ClientConfiguration c;
        c.endpoint = endpoint;
        c.forcePathStyle = true;
        c.credentials =
            std::make_shared<StaticCredentialsProvider>(AwsCredentials{"AKIDEXAMPLE", "secret", {}, {}});
        c.retry.baseDelay = 1ms;
        S3Client client(c);
        S3Request put = objectRequest("PutObject", "PUT", "photos", "k");
        put.body = std::string("x");
        put.idempotent = false; // a refused connection never reached the server, so it is still retried
        const S3ClientError e = clientError([&] { client.send(put); });
        EXPECT_EQ(e.kind(), S3ClientError::Kind::transport);
        EXPECT_EQ(e.transportCode(), code);
        EXPECT_EQ(e.message(), message);
        EXPECT_EQ(e.operation(), "PutObject");
    }
}

// Amazon's own addressing (virtual-hosted, TLS on 443) sent to a local TLS server through the
// connect-to seam; the certificate is trusted only through the test's bundle, so verification is on.
TEST(S3ClientTlsTest, ReachesAmazonAddressesThroughConnectToWithVerifiedTls) {
    // With an endpoint configured the suite is meant for that server, so the test does not start a
    // local one.
    if (std::getenv("FERROWYN_TEST_S3_ENDPOINT"))
        GTEST_SKIP() << "needs a local moto_server to serve TLS";
    const std::string folder = makeTemporaryDirectory("ferrowyn-tls");
    const std::string cert = folder + "/cert.pem";
    const std::string key = folder + "/key.pem";
    // The certificate names both the regional host and a wildcard below it, because virtual-hosted
    // addressing puts the bucket into the host name: "ferrowyn-tls.s3.us-east-1.amazonaws.com"
    // matches only the wildcard. "-nodes" leaves the key unencrypted so the server can load it
    // without a passphrase.
    auto [rc, output] =
        Process::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                      cert, "-days", "1", "-subj", "/CN=s3.us-east-1.amazonaws.com", "-addext",
                      "subjectAltName=DNS:s3.us-east-1.amazonaws.com,DNS:*.s3.us-east-1.amazonaws.com"});
    ASSERT_EQ(rc, 0) << output;
    LocalMoto moto({"-c", cert, "-k", key});
    ASSERT_TRUE(moto.ready) << moto.process->output();
    const int port = moto.port;

    S3ClientConfiguration c;
    c.region = "us-east-1";
    c.credentials =
        std::make_shared<StaticCredentialsProvider>(AwsCredentials{"AKIDEXAMPLE", "secret", {}, {}});
    const std::string local = "127.0.0.1:" + std::to_string(port);
    // Only the address connected to changes; the URL and the name checked against the certificate
    // remain Amazon's. Each host needs an entry of its own, as the bucket's host differs from the
    // regional one.
    c.connectTo = {{"s3.us-east-1.amazonaws.com:443", local},
                   {"ferrowyn-tls.s3.us-east-1.amazonaws.com:443", local}};
    // A single attempt makes the expected TLS failure surface at once instead of after retries.
    c.retry.maxAttempts = 1;

    {
        S3Client untrusting(c); // the system's trust store does not know this certificate
        const S3ClientError e =
            clientError([&] { untrusting.send(objectRequest("CreateBucket", "PUT", "ferrowyn-tls")); });
        EXPECT_EQ(e.transportCode(), TransportCode::secureConnectionFailed);
        EXPECT_EQ(e.message(),
                  "An SSL error has occurred and a secure connection to the server cannot be made.");
    }

    // This is the only setting that differs from the refused client above, so the success that
    // follows is due to the bundle and not to skipped verification.
    c.caBundlePath = cert;
    S3Client client(c);
    const S3Request create = objectRequest("CreateBucket", "PUT", "ferrowyn-tls");
    // The URL shows neither the local address nor its port: the bucket is in the host name and the
    // path of a bucket request is just "/".
    EXPECT_EQ(client.prepare(create).url(), "https://ferrowyn-tls.s3.us-east-1.amazonaws.com/");
    EXPECT_EQ(client.send(create).status, 200);
    S3Request put = objectRequest("PutObject", "PUT", "ferrowyn-tls", "greeting.txt");
    put.body = std::string("hello over TLS");
    EXPECT_EQ(client.send(put).status, 200);
    EXPECT_EQ(client.send(objectRequest("GetObject", "GET", "ferrowyn-tls", "greeting.txt")).body,
              "hello over TLS");
    removeTree(folder);
}

// A server that checks no signatures: the keys moto's IAM mode refuses, and the address of a presigned
// link, are exercised there (see keysMotoVerifies and the presigned test above for why).
class S3ClientOpenServerTest : public S3OpenServerTest {
public:
    // Follows the same order as S3ClientTest: server first, then folder and bucket name, then the
    // client that creates the bucket. The location is sent only outside us-east-1, where S3
    // expects a bucket to name its region.
    static void SetUpTestSuite() {
        S3OpenServerTest::SetUpTestSuite();
        folder_ = makeTemporaryDirectory("ferrowyn-open");
        bucket_ = S3TestServer::uniqueBucketName("open");
        S3ClientConfiguration c;
        c.endpoint = server().endpoint();
        c.region = server().region();
        c.forcePathStyle = true;
        c.credentials = std::make_shared<StaticCredentialsProvider>(
            AwsCredentials{server().accessKeyId(), server().secretAccessKey(), {}, {}});
        client_ = std::make_unique<S3Client>(c);
        S3Request create = objectRequest("CreateBucket", "PUT", bucket_);
        if (server().region() != "us-east-1")
            create.body = "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                          "<LocationConstraint>" +
                          server().region() + "</LocationConstraint></CreateBucketConfiguration>";
        client_->send(create);
    }
    static void TearDownTestSuite() {
        // As in S3ClientTest, a null client means no bucket was made, and the removal has to come
        // before the base class lets go of the server.
        if (client_)
            server().aws({"s3", "rb", "s3://" + bucket_, "--force"});
        client_.reset();
        removeTree(folder_);
        S3OpenServerTest::TearDownTestSuite();
    }

protected:
    static AwsCli aws() {
        return [](std::vector<std::string> arguments) { return server().aws(std::move(arguments)); };
    }

    static std::unique_ptr<S3Client> client_;
    static std::string bucket_;
    static std::string folder_;
};

std::unique_ptr<S3Client> S3ClientOpenServerTest::client_;
std::string S3ClientOpenServerTest::bucket_;
std::string S3ClientOpenServerTest::folder_;

TEST_F(S3ClientOpenServerTest, StoresReadsListsAndDeletesTheKeysMotoCannotVerify) {
    if (!server().isLocal())
        GTEST_SKIP() << "the configured server takes every key in S3ClientTest";
    std::vector<std::string> keys; // those the signature-checking server cannot take
    // Computed as a difference of the two lists rather than written out, so a key added to
    // awkwardKeys is exercised here unless it is also put in keysMotoVerifies. At present 11 minus
    // 6 leaves five: the plus, percent, ampersand, non-ASCII and tilde keys.
    std::copy_if(
        awkwardKeys.begin(), awkwardKeys.end(), std::back_inserter(keys), [](const std::string& key) {
            return std::find(keysMotoVerifies.begin(), keysMotoVerifies.end(), key) == keysMotoVerifies.end();
        });
    const std::string bucket = S3TestServer::uniqueBucketName("keys");
    ASSERT_EQ(client_->send(objectRequest("CreateBucket", "PUT", bucket)).status, 200);
    exerciseKeys(*client_, bucket, aws(), folder_, keys);
    EXPECT_EQ(client_->send(objectRequest("DeleteBucket", "DELETE", bucket)).status, 204);
}

TEST_F(S3ClientOpenServerTest, PresignedGetAddressesTheObjectForPlainCurl) {
    // Each key stresses the link's encoding. In "plus+and%25.txt" the percent sequence is literal
    // text, so the path must carry it as "%2525"; left as it is, the server would decode it and
    // look for "plus+and%.txt".
    for (const std::string key : {"shared file.txt", "plus+and%25.txt", "naïve/日本語.txt", "folder/"}) {
        SCOPED_TRACE(key);
        S3Request put = objectRequest("PutObject", "PUT", bucket_, key);
        // The body contains the key, so a link that leads to another object fails on content even
        // when the status is 200. That matters here because every round reuses the same output
        // file.
        put.body = "shared " + key;
        ASSERT_EQ(client_->send(put).status, 200);
        const std::string target = folder_ + "/presigned.out";
        const std::string url = client_->presign(objectRequest("GetObject", "GET", bucket_, key), 60s);
        EXPECT_EQ(fetchWithCurl(url, target), "200");
        EXPECT_EQ(readFile(target), "shared " + key);
    }
}
