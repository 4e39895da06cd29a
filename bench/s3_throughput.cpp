// S3 throughput of our client against the AWS CLI and plain curl (curl --aws-sigv4: one stream, the
// single-connection limit), all against one local moto server started here:
//   listing N keys (default 100,000), a 1 GiB PUT and GET, the same file uploaded in parts, copied
//   server-side in one request and in parts, and 1,000 small PUTs.
// Then the same file against a loopback receiver playing a distant server (each connection takes at
// most 50 MB/s each way and every answer comes 20 ms late): one PUT and one GET into a file beside curl,
// the upload in parts one part at a time, 4 and 8 at a time, and the AWS CLI v2 (/usr/bin/aws).
// The download to a file goes through the application's downloader (staging file, flush to disk, rename)
// beside curl writing the file.
// Usage: bench_s3_throughput [--keys N] [--big-mib M] [--small N] [--threads T] [--distant-only 1]
//        [--download-only 1] [--distant-get-only 1]
// moto bounds every figure (its PUT path is a Python loop), so the ratios matter more than the figures:
// each compares rates, above 1 meaning ours is faster.
#include "support/KeyFiller.h"
#include "support/LoopbackResponder.h"
#include "support/Process.h"
#include "support/S3TestServer.h"

#include "core/HttpMessage.h"
#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/S3Copier.h"
#include "core/S3Downloader.h"
#include "core/S3Operations.h"
#include "core/S3Quirks.h"
#include "core/S3TransferPlanner.h"
#include "core/S3Uploader.h"
#include "s3/LoopbackClient.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ferrowyn::core;
using ferrowyn::test::KeyFiller;
using ferrowyn::test::Process;
using ferrowyn::test::S3TestServer;

namespace {

struct Options {
    int keys = 100000;
    std::uint64_t bigMiB = 1024;
    int smallPuts = 1000;
    int threads = 32;
    bool distantOnly = false;
    bool downloadOnly = false;
    bool distantGetOnly = false;
};

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (value <= 0)
            throw std::invalid_argument("bad value for " + name);
        if (name == "--keys")
            o.keys = static_cast<int>(value);
        else if (name == "--big-mib")
            o.bigMiB = static_cast<std::uint64_t>(value);
        else if (name == "--small")
            o.smallPuts = static_cast<int>(value);
        else if (name == "--threads")
            o.threads = static_cast<int>(value);
        else if (name == "--distant-only")
            o.distantOnly = true;
        else if (name == "--download-only")
            o.downloadOnly = true;
        else if (name == "--distant-get-only")
            o.distantOnly = o.distantGetOnly = true;
        else
            throw std::invalid_argument("unknown option " + name);
    }
    return o;
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what);
}

S3Request request(std::string operation, std::string method, std::string bucket,
                  std::optional<std::string> key = std::nullopt) {
    S3Request r;
    r.operation = std::move(operation);
    r.method = std::move(method);
    r.bucket = std::move(bucket);
    r.key = std::move(key);
    return r;
}

// Values between two tags, e.g. every <Key> of a listing page.
std::vector<std::string> tagValues(const std::string& xml, const std::string& tag) {
    std::vector<std::string> values;
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
        at += open.size();
        const auto end = xml.find(close, at);
        if (end == std::string::npos)
            break;
        values.push_back(xml.substr(at, end - at));
        at = end;
    }
    return values;
}

struct Row {
    std::string name;
    double ours = 0, cli = 0, curl = 0;
    std::string unit; // what one second of each figure moves
    double amount = 0;
};

void printRow(const Row& r) {
    auto rate = [&](double s) { return s > 0 ? r.amount / s : 0.0; };
    std::printf("%-34s ours %8.2f s (%9.1f %s)  cli %8.2f s (%9.1f %s)  curl %8.2f s (%9.1f %s)  "
                "ours/cli %5.2fx  ours/curl %5.2fx\n",
                r.name.c_str(), r.ours, rate(r.ours), r.unit.c_str(), r.cli, rate(r.cli), r.unit.c_str(),
                r.curl, rate(r.curl), r.unit.c_str(), r.ours > 0 ? r.cli / r.ours : 0.0,
                r.ours > 0 ? r.curl / r.ours : 0.0);
    std::fflush(stdout);
}

// Our figure beside the AWS CLI's doing the same work.
void printPair(const std::string& name, double ours, double cli, const std::string& unit, double amount) {
    auto rate = [&](double s) { return s > 0 ? amount / s : 0.0; };
    std::printf("%-34s ours %8.2f s (%9.1f %s)  cli %8.2f s (%9.1f %s)  ours/cli %5.2fx\n", name.c_str(),
                ours, rate(ours), unit.c_str(), cli, rate(cli), unit.c_str(), ours > 0 ? cli / ours : 0.0);
    std::fflush(stdout);
}

double peakResidentMiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

class Bench {
public:
    Bench(Options options, S3TestServer& server, std::string folder)
        : options_(options), server_(server), folder_(std::move(folder)) {
        S3ClientConfiguration c;
        c.endpoint = server.endpoint();
        c.region = server.region();
        c.forcePathStyle = true;
        c.credentials = std::make_shared<StaticCredentialsProvider>(
            AwsCredentials{server.accessKeyId(), server.secretAccessKey(), {}, {}});
        client_ = std::make_unique<S3Client>(c);
        // curl reads the key from a private config file, never from its command line.
        curlConfig_ = folder_ + "/curl.cfg";
        std::ofstream cfg(curlConfig_);
        cfg << "aws-sigv4 = \"aws:amz:" << server.region() << ":s3\"\n"
            << "user = \"" << server.accessKeyId() << ":" << server.secretAccessKey() << "\"\n"
            << "silent\nshow-error\nfail\n";
        cfg.close();
        ::chmod(curlConfig_.c_str(), 0600);
    }

    void run() {
        if (options_.downloadOnly) {
            bigObject();
            return;
        }
        if (!options_.distantOnly) {
            listing();
            bigObject();
            smallPuts();
        }
        distant();
    }

private:
    void createBucket(const std::string& bucket) { client_->send(request("CreateBucket", "PUT", bucket)); }

    // moto hashes a GET's query when the payload hash header is missing, so curl names it.
    static constexpr const char* emptyPayload =
        "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

    std::pair<int, std::string> curl(std::vector<std::string> arguments) {
        std::vector<std::string> argv = {"curl", "-K", curlConfig_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Process::run(std::move(argv));
    }

    std::string url(const std::string& bucket, const std::string& pathAndQuery) {
        return server_.endpoint() + "/" + bucket + pathAndQuery;
    }

    void listing() {
        const std::string bucket = "bench-list";
        createBucket(bucket);
        std::printf("creating %d keys with %d threads...\n", options_.keys, options_.threads);
        std::fflush(stdout);
        std::vector<std::string> keys;
        for (int i = 0; i < options_.keys; ++i) {
            char key[32];
            std::snprintf(key, sizeof(key), "k/%07d", i);
            keys.emplace_back(key);
        }
        const double fill =
            seconds([&] { KeyFiller::put(*client_, bucket, keys, static_cast<unsigned>(options_.threads)); });
        std::printf("  created in %.1f s (%.0f PUT/s with %d threads)\n", fill, options_.keys / fill,
                    options_.threads);

        Row row{"list " + std::to_string(options_.keys) + " keys", 0, 0, 0, "keys/s", double(options_.keys)};
        std::size_t ours = 0;
        row.ours = seconds([&] {
            std::optional<std::string> token;
            do {
                S3Request list = request("ListObjectsV2", "GET", bucket);
                list.query = {{"list-type", "2"}};
                if (token)
                    list.query.emplace_back("continuation-token", *token);
                const std::string body = client_->send(list).body;
                ours += tagValues(body, "Key").size();
                const auto next = tagValues(body, "NextContinuationToken");
                token = next.empty() ? std::nullopt : std::optional(next.front());
            } while (token);
        });
        check(ours == std::size_t(options_.keys), "our listing counted " + std::to_string(ours));

        row.cli = seconds([&] {
            // The CLI pages by itself and prints each page's count.
            auto [status, output] = server_.aws({"s3api", "list-objects-v2", "--bucket", bucket, "--query",
                                                 "length(Contents)", "--output", "text"});
            long total = 0;
            std::istringstream counts(output);
            for (long n = 0; counts >> n;)
                total += n;
            check(status == 0 && total == options_.keys, "CLI listing: " + output);
        });

        std::size_t viaCurl = 0;
        row.curl = seconds([&] {
            std::optional<std::string> token;
            do {
                // In name order: curl 7.88 signs the query as written, unsorted.
                std::string query = "?list-type=2";
                if (token)
                    query = "?continuation-token=" + uriEncode(*token, true) + "&list-type=2";
                auto [status, body] = curl({"-H", emptyPayload, url(bucket, query)});
                check(status == 0, "curl listing: " + body);
                viaCurl += tagValues(body, "Key").size();
                const auto next = tagValues(body, "NextContinuationToken");
                token = next.empty() ? std::nullopt : std::optional(next.front());
            } while (token);
        });
        check(viaCurl == std::size_t(options_.keys), "curl listing counted " + std::to_string(viaCurl));
        printRow(row);
        std::printf("  (curl starts one process per page of 1,000 keys; the CLI pages in one process)\n");
    }

    void bigObject() {
        const std::string bucket = "bench-big";
        createBucket(bucket);
        const std::uint64_t size = options_.bigMiB << 20;
        const std::string source = folder_ + "/big.bin";
        {
            std::ofstream out(source, std::ios::binary);
            std::mt19937_64 random(42);
            std::vector<std::uint64_t> block(1 << 17); // 1 MiB of data that does not compress
            for (std::uint64_t written = 0; written < size; written += 1 << 20) {
                for (auto& word : block)
                    word = random();
                out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
            }
        }
        const std::string label = std::to_string(options_.bigMiB) + " MiB ";

        Row put{label + "PUT", 0, 0, 0, "MB/s", size / 1e6};
        put.ours = seconds([&] {
            S3Request r = request("PutObject", "PUT", bucket, "ours.bin");
            r.body = FileRangeBody{source, 0, size};
            client_->send(r);
        });
        if (options_.downloadOnly) {
            downloadToFile(bucket, size, label);
            ::unlink(source.c_str());
            return;
        }
        put.cli = seconds([&] {
            auto [status, output] =
                server_.aws({"s3", "cp", source, "s3://" + bucket + "/cli.bin", "--only-show-errors"});
            check(status == 0, "CLI PUT: " + output);
        });
        put.curl = seconds([&] {
            auto [status, output] = curl({"-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-T", source,
                                          url(bucket, "/curl.bin"), "-o", "/dev/null"});
            check(status == 0, "curl PUT: " + output);
        });
        printRow(put);
        std::printf("  (ours and curl send one PUT; the CLI uploads in 8 MiB parts, 10 at a time)\n");

        Row get{label + "GET", 0, 0, 0, "MB/s", size / 1e6};
        const std::string target = folder_ + "/download.bin";
        get.ours = seconds([&] {
            std::FILE* file = std::fopen(target.c_str(), "wb");
            check(file != nullptr, "cannot write " + target);
            ResponseSink sink;
            sink.onData = [&](const char* data, std::size_t n) { return std::fwrite(data, 1, n, file) == n; };
            SendOptions options;
            options.sink = &sink;
            client_->send(request("GetObject", "GET", bucket, "ours.bin"), options);
            std::fclose(file);
        });
        struct stat st {};
        check(::stat(target.c_str(), &st) == 0 && std::uint64_t(st.st_size) == size,
              "our download is incomplete");
        get.cli = seconds([&] {
            auto [status, output] =
                server_.aws({"s3", "cp", "s3://" + bucket + "/ours.bin", target, "--only-show-errors"});
            check(status == 0, "CLI GET: " + output);
        });
        get.curl = seconds([&] {
            auto [status, output] = curl({"-H", emptyPayload, url(bucket, "/ours.bin"), "-o", target});
            check(status == 0, "curl GET: " + output);
        });
        printRow(get);
        ::unlink(target.c_str());

        downloadToFile(bucket, size, label);
        partsAndCopies(bucket, source, size, label);
        ::unlink(source.c_str());
    }

    // The downloader as the application uses it: a private staging file flushed to disk, then the rename.
    void downloadToFile(const std::string& bucket, std::uint64_t size, const std::string& label) {
        const std::string target = folder_ + "/download.bin";
        struct stat st {};
        const std::shared_ptr<S3Client> shared(std::shared_ptr<void>(), client_.get());
        const double toFile =
            seconds([&] { S3Downloader(shared).downloadToFile("ours.bin", bucket, std::nullopt, target); });
        check(::stat(target.c_str(), &st) == 0 && std::uint64_t(st.st_size) == size,
              "our download to a file is incomplete");
        ::unlink(target.c_str());
        const double curlToFile = seconds([&] {
            auto [status, output] = curl({"-H", emptyPayload, url(bucket, "/ours.bin"), "-o", target});
            check(status == 0, "curl GET: " + output);
        });
        ::unlink(target.c_str());
        std::printf("%-34s ours %8.2f s (%9.1f MB/s)  curl %8.2f s (%9.1f MB/s)  ours/curl %5.2fx\n",
                    (label + "GET to a file").c_str(), toFile, size / 1e6 / toFile, curlToFile,
                    size / 1e6 / curlToFile, curlToFile / toFile);
        std::printf(
            "  (ours through the staging file, its flush to disk and the rename; curl writes the file)\n");
    }

    // The uploader and the copier beside the CLI: the file in parts, then server-side copies of it.
    void partsAndCopies(const std::string& bucket, const std::string& source, std::uint64_t size,
                        const std::string& label) {
        const S3Quirks quirks = S3Quirks::forEndpoint(server_.endpoint());
        const S3UploadPlan plan = S3TransferPlanner::planUpload(static_cast<std::int64_t>(size), quirks);
        const double residentBefore = peakResidentMiB();
        const double ours = seconds([&] {
            S3Uploader(*client_).upload(source, "ours-parts.bin", bucket, "application/octet-stream", plan);
        });
        const double residentAfter = peakResidentMiB();
        S3Operations operations(*client_);
        check(operations.headObject({bucket, "ours-parts.bin"}).size == static_cast<std::int64_t>(size),
              "our upload in parts is incomplete");
        const double cli = seconds([&] {
            auto [status, output] =
                server_.aws({"s3", "cp", source, "s3://" + bucket + "/cli-parts.bin", "--only-show-errors"});
            check(status == 0, "CLI upload: " + output);
        });
        printPair(label + "upload in parts", ours, cli, "MB/s", size / 1e6);
        std::printf(
            "  (ours %lld parts of %lld MiB one after another, peak memory %.0f MiB before and %.0f MiB "
            "after; the CLI 8 MiB parts, 10 at a time)\n",
            static_cast<long long>(plan.multipart ? plan.partCount : 1),
            static_cast<long long>(plan.partSize >> 20), residentBefore, residentAfter);
        // moto holds every object; each pair is removed once measured.
        const auto remove = [&](std::initializer_list<const char*> keys) {
            for (const char* key : keys)
                operations.deleteObject({bucket, key});
        };
        remove({"ours-parts.bin", "cli-parts.bin"});

        const std::int64_t objectSize = static_cast<std::int64_t>(size);
        const S3Copier single(*client_, quirks, false);
        const double oursCopy = seconds([&] {
            single.copy({bucket, "ours.bin", "ours-copy.bin", objectSize});
        });
        const double cliCopy = seconds([&] {
            auto [status, output] = server_.aws({"s3api", "copy-object", "--bucket", bucket, "--key",
                                                 "cli-copy.bin", "--copy-source", bucket + "/ours.bin"});
            check(status == 0, "CLI copy: " + output);
        });
        printPair(label + "server-side copy", oursCopy, cliCopy, "MB/s", size / 1e6);
        std::printf("  (both one CopyObject)\n");
        remove({"ours-copy.bin", "cli-copy.bin"});

        // A provider row whose cutoff is below the object sends the copy through UploadPartCopy.
        S3Quirks partQuirks = quirks;
        partQuirks.copyCutoff = 0;
        const S3Copier parts(*client_, partQuirks, false);
        const auto ranges = S3TransferPlanner::copyRanges(objectSize, partQuirks);
        const double oursParts = seconds([&] {
            parts.copy({bucket, "ours.bin", "ours-part-copy.bin", objectSize});
        });
        const double cliParts = seconds([&] {
            auto [status, output] =
                server_.aws({"s3", "cp", "s3://" + bucket + "/ours.bin",
                             "s3://" + bucket + "/cli-part-copy.bin", "--only-show-errors"});
            check(status == 0, "CLI copy in parts: " + output);
        });
        check(operations.headObject({bucket, "ours-part-copy.bin"}).size == objectSize,
              "our copy in parts is incomplete");
        printPair(label + "server-side copy in parts", oursParts, cliParts, "MB/s", size / 1e6);
        std::printf(
            "  (ours %zu UploadPartCopy of up to 100 MiB one after another; the CLI 8 MiB parts, 10 at a "
            "time)\n",
            ranges.size());
        remove({"ours-part-copy.bin", "cli-part-copy.bin"});
    }

    void smallPuts() {
        const std::string bucket = "bench-small";
        createBucket(bucket);
        const std::string payload(1024, 's');
        const std::string dir = folder_ + "/small";
        ::mkdir(dir.c_str(), 0700);
        for (int i = 0; i < options_.smallPuts; ++i)
            std::ofstream(dir + "/f" + std::to_string(i)) << payload;

        Row row{std::to_string(options_.smallPuts) + " PUTs of 1 KiB",
                0,
                0,
                0,
                "PUT/s",
                double(options_.smallPuts)};
        row.ours = seconds([&] {
            for (int i = 0; i < options_.smallPuts; ++i) {
                S3Request r = request("PutObject", "PUT", bucket, "ours/f" + std::to_string(i));
                r.body = payload;
                client_->send(r);
            }
        });
        row.cli = seconds([&] {
            auto [status, output] = server_.aws(
                {"s3", "cp", dir, "s3://" + bucket + "/cli/", "--recursive", "--only-show-errors"});
            check(status == 0, "CLI PUTs: " + output);
        });
        // One curl process, one connection, the PUTs one after another.
        const std::string list = folder_ + "/curl-puts.cfg";
        {
            std::ofstream cfg(list);
            cfg << "header = \"x-amz-content-sha256: UNSIGNED-PAYLOAD\"\n";
            for (int i = 0; i < options_.smallPuts; ++i)
                cfg << "upload-file = \"" << dir << "/f" << i << "\"\nurl = \""
                    << url(bucket, "/curl/f" + std::to_string(i)) << "\"\noutput = \"/dev/null\"\n";
        }
        row.curl = seconds([&] {
            auto [status, output] = curl({"-K", list});
            check(status == 0, "curl PUTs: " + output);
        });
        printRow(row);

        std::atomic<int> next{0};
        const double concurrent = seconds([&] {
            std::vector<std::thread> workers;
            for (int t = 0; t < 10; ++t)
                workers.emplace_back([&] {
                    for (int i = next++; i < options_.smallPuts; i = next++) {
                        S3Request r =
                            request("PutObject", "PUT", bucket, "ours-parallel/f" + std::to_string(i));
                        r.body = payload;
                        client_->send(r);
                    }
                });
            for (auto& w : workers)
                w.join();
        });
        std::printf(
            "  (ours and curl one at a time; the CLI 10 at a time. Ours 10 at a time: %.2f s, %.1f PUT/s, "
            "ours/cli %.2fx)\n",
            concurrent, options_.smallPuts / concurrent, row.cli / concurrent);
    }

    // A distant server limits each connection, so parts in flight decide the speed there. The receiver
    // discards the bodies; it answers every request in the order they arrive.
    void distant() {
        constexpr std::uint64_t linkBytesPerSecond = 50'000'000;
        constexpr std::chrono::milliseconds latency{20};
        const std::uint64_t size = options_.bigMiB << 20;
        const std::string source = folder_ + "/distant.bin";
        const std::string label = std::to_string(options_.bigMiB) + " MiB ";
        std::printf("\ndistant server: loopback receiver, %.0f MB/s per connection, %lld ms per answer\n",
                    linkBytesPerSecond / 1e6, static_cast<long long>(latency.count()));
        using ferrowyn::test::LoopbackResponder;
        const auto receiver = [&] {
            auto r = std::make_unique<LoopbackResponder>();
            r->setDiscardRequestBodies(true);
            r->setDistance(latency, linkBytesPerSecond);
            return r;
        };
        const auto clientFor = [](const LoopbackResponder& r) {
            S3ClientConfiguration c = ferrowyn::test::loopbackClientConfiguration(r);
            c.region = "us-east-1";
            return std::make_unique<S3Client>(c);
        };
        const auto xml = [](std::string body) {
            LoopbackResponder::Reply reply;
            reply.headers = {{"Content-Type", "application/xml"}};
            reply.body = std::move(body);
            return reply;
        };
        const auto enqueueMultipart = [&](LoopbackResponder& r, std::uint64_t parts) {
            r.enqueue(xml("<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><UploadId>u"
                          "</UploadId></InitiateMultipartUploadResult>"));
            LoopbackResponder::Reply part;
            part.headers = {{"ETag", "\"e\""}};
            r.enqueue(part, static_cast<int>(parts));
            r.enqueue(xml("<CompleteMultipartUploadResult><ETag>\"e-1\"</ETag>"
                          "</CompleteMultipartUploadResult>"));
        };

        // One GET into a file, ours through the downloader beside curl -o; the receiver sends the body
        // at the link's rate.
        distantDownload(size, label, receiver, clientFor);
        if (options_.distantGetOnly)
            return;
        {
            std::ofstream out(source, std::ios::binary);
            const std::string block(1 << 20, 'd');
            for (std::uint64_t written = 0; written < size; written += block.size())
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }

        // One PUT, ours beside curl.
        double onePut = 0, curlPut = 0;
        {
            auto r = receiver();
            LoopbackResponder::Reply ok;
            r->enqueue(ok, 2);
            auto client = clientFor(*r);
            onePut = seconds([&] {
                S3Request put = request("PutObject", "PUT", "b", "k");
                put.body = FileRangeBody{source, 0, size};
                client->send(put);
            });
            curlPut = seconds([&] {
                auto [status, output] = Process::run({"curl", "-sS", "--fail", "-T", source, "-o",
                                                      "/dev/null", r->endpoint() + "/b/curl.bin"});
                check(status == 0, "curl PUT: " + output);
            });
        }
        std::printf("%-34s ours %8.2f s (%7.1f MB/s)  curl %8.2f s (%7.1f MB/s)  ours/curl %5.2fx\n",
                    (label + "one PUT").c_str(), onePut, size / 1e6 / onePut, curlPut, size / 1e6 / curlPut,
                    curlPut / onePut);

        // The upload in parts with 1, 4 and 8 parts in flight.
        const S3UploadPlan plan = S3TransferPlanner::planUpload(static_cast<std::int64_t>(size),
                                                                S3Quirks::table(S3QuirkProvider::aws));
        const auto partCount = static_cast<std::uint64_t>(plan.multipart ? plan.partCount : 1);
        std::vector<std::pair<std::size_t, double>> inParts;
        for (const std::size_t inFlight : {std::size_t(1), std::size_t(4), std::size_t(8)}) {
            auto r = receiver();
            enqueueMultipart(*r, partCount);
            auto client = clientFor(*r);
            const double before = peakResidentMiB();
            const double took = seconds([&] {
                S3Uploader(*client, inFlight).upload(source, "k", "b", "application/octet-stream", plan);
            });
            inParts.emplace_back(inFlight, took);
            std::printf("%-34s %zu in flight %8.2f s (%7.1f MB/s)  peak memory %.0f -> %.0f MiB\n",
                        (label + "upload in parts").c_str(), inFlight, took, size / 1e6 / took, before,
                        peakResidentMiB());
        }

        // The AWS CLI v2 with its own defaults (8 MiB parts, 10 at a time).
        double cli = 0;
        {
            auto r = receiver();
            enqueueMultipart(*r, (size + (8 << 20) - 1) / (8 << 20));
            const std::string config = folder_ + "/distant-aws";
            std::ofstream(config + ".credentials")
                << "[default]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = secret\n";
            std::ofstream(config + ".config") << "[default]\nregion = us-east-1\n";
            cli = seconds([&] {
                auto [status, output] =
                    Process::run({"env", "AWS_CONFIG_FILE=" + config + ".config",
                                  "AWS_SHARED_CREDENTIALS_FILE=" + config + ".credentials", "/usr/bin/aws",
                                  "--endpoint-url", r->endpoint(), "s3", "cp", source, "s3://b/cli.bin",
                                  "--only-show-errors"});
                check(status == 0, "CLI upload: " + output);
            });
        }
        const double single = inParts.front().second;
        for (const auto& [inFlight, took] : inParts)
            std::printf("  %zu in flight: %.2fx one part at a time, %.2fx the AWS CLI v2 (%.2f s)\n",
                        inFlight, single / took, cli / took, cli);
        ::unlink(source.c_str());
    }

    template <typename Receiver, typename ClientFor>
    void distantDownload(std::uint64_t size, const std::string& label, const Receiver& receiver,
                         const ClientFor& clientFor) {
        using ferrowyn::test::LoopbackResponder;
        const std::string target = folder_ + "/distant-download.bin";
        auto r = receiver();
        LoopbackResponder::Reply object;
        object.headers = {{"Content-Type", "application/octet-stream"}, {"ETag", "\"e\""}};
        object.generatedBodySize = size;
        r->enqueue(object, 2);
        auto client = clientFor(*r);
        const std::shared_ptr<S3Client> shared(std::shared_ptr<void>(), client.get());
        struct stat st {};
        const double ours =
            seconds([&] { S3Downloader(shared).downloadToFile("k", "b", std::nullopt, target); });
        check(::stat(target.c_str(), &st) == 0 && std::uint64_t(st.st_size) == size,
              "our distant download is incomplete");
        ::unlink(target.c_str());
        const double viaCurl = seconds([&] {
            auto [status, output] =
                Process::run({"curl", "-sS", "--fail", "-o", target, r->endpoint() + "/b/k"});
            check(status == 0, "curl GET: " + output);
        });
        check(::stat(target.c_str(), &st) == 0 && std::uint64_t(st.st_size) == size,
              "curl's distant download is incomplete");
        ::unlink(target.c_str());
        std::printf("%-34s ours %8.2f s (%7.1f MB/s)  curl %8.2f s (%7.1f MB/s)  ours/curl %5.2fx\n",
                    (label + "GET to a file").c_str(), ours, size / 1e6 / ours, viaCurl, size / 1e6 / viaCurl,
                    viaCurl / ours);
        std::printf("  (ours through the staging file, its flush to disk and the rename; curl -o)\n");
        std::fflush(stdout);
    }

    Options options_;
    S3TestServer& server_;
    std::string folder_;
    std::string curlConfig_;
    std::unique_ptr<S3Client> client_;
};

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parseOptions(argc, argv);
        auto server = S3TestServer::start();
        if (!server->isLocal())
            std::printf("note: using the configured server %s\n", server->endpoint().c_str());
        const std::string folder = ferrowyn::test::makeTemporaryDirectory("ferrowyn-bench");
        try {
            Bench(options, *server, folder).run();
        } catch (...) {
            ferrowyn::test::removeTree(folder);
            throw;
        }
        ferrowyn::test::removeTree(folder);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_s3_throughput: %s\n", e.what());
        return 1;
    }
}
