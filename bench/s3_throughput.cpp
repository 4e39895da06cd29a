// S3 throughput of our client beside the AWS CLI v2 (Debian's /usr/bin/aws) and plain curl (curl
// --aws-sigv4: one stream, the single-connection limit), every row through the side-by-side harness
// (warm-up, alternating order, medians, spread, memory growth), against one local moto server started
// here: listing N keys (default 100,000) through the lister, a 1 GiB PUT and GET, the same file uploaded
// in parts, copied server-side in one request and in parts, and 1,000 small PUTs of files read from disk.
// Then the same file against a loopback receiver playing a distant server (each body travels at most
// 50 MB/s, paced from its first byte, and every answer, "100 Continue" included, comes 20 ms late): one
// PUT and one GET into a file beside curl, and the upload in parts 1, 4 and 8 at a time beside the CLI,
// once with each connection limited alone and once with all of them sharing a 100 MB/s link.
// Usage: bench_s3_throughput [--keys N] [--big-mib M] [--small N] [--threads T] [--rounds R]
//        [--distant-only 1] [--download-only 1] [--distant-get-only 1]
// moto bounds every local figure (its PUT path is a Python loop, and it reads the whole object for every
// ranged GET and part copy), so the ratios matter more than the figures; rows that involve ranges say so.
#include "bench/SideBySide.h"
#include "support/KeyFiller.h"
#include "support/LoopbackResponder.h"
#include "support/Process.h"
#include "support/S3TestServer.h"

#include "core/HttpMessage.h"
#include "core/S3Client.h"
#include "core/S3ClientError.h"
#include "core/S3Copier.h"
#include "core/S3ObjectLister.h"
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
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace ferrowyn::core;
using namespace ferrowyn::bench;
using ferrowyn::test::KeyFiller;
using ferrowyn::test::Process;
using ferrowyn::test::S3TestServer;

namespace {

// Filled by parseOptions and copied into Bench, which never changes it. The thread count serves
// only to fill the bucket for the listing; the rounds go into every comparison through sized.
// distantGetOnly comes with distantOnly set, so run needs to look only at the latter to skip the
// local rows.
struct Options {
    int keys = 100000;
    std::uint64_t bigMiB = 1024;
    int smallPuts = 1000;
    int threads = 32;
    bool distantOnly = false;
    bool downloadOnly = false;
    bool distantGetOnly = false;
    int rounds = 5;
};

// Reads the arguments as pairs of name and value, so even the switches need a positive number
// after them. strtol gives 0 for text that is not a number, so "--keys abc" fails as a bad value
// just as "--keys 0" does. The loop needs a full pair, and a lone last argument is not read.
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
        else if (name == "--rounds")
            o.rounds = static_cast<int>(value);
        else
            throw std::invalid_argument("unknown option " + name);
    }
    return o;
}

// Turns a failed command or a wrong result into an exception, so that a side which did only part
// of its work cannot end up as a fast figure in the table. main prints the message and exits with
// 1.
void check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what);
}

// The key stays empty for requests on the bucket itself, such as CreateBucket. Callers that send
// data set the body on the returned request.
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
    // Each value runs from the end of its opening tag to the next closing tag, and the search goes
    // on from there: "<Key>a</Key><Key>b</Key>" gives a and b. An opening tag without its closing
    // one ends the scan, and no match gives an empty list, which the curl listing takes as "no
    // further page".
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

constexpr const char* cliCommand = "/usr/bin/aws";

// Each measurement prepares its data, wraps the same work for our code and for a peer in two Side
// objects, and passes them to row. The folder belongs to main, which creates it before and removes
// it after; the server is held by reference and must outlive the object.
class Bench {
public:
    Bench(Options options, S3TestServer& server, std::string folder)
        : options_(options), server_(server), folder_(std::move(folder)) {
        S3ClientConfiguration c;
        c.endpoint = server.endpoint();
        c.region = server.region();
        // Keeps the bucket in the path, the same form that url builds for curl, so no host name
        // per bucket has to resolve on the local endpoint.
        c.forcePathStyle = true;
        c.credentials = std::make_shared<StaticCredentialsProvider>(
            AwsCredentials{server.accessKeyId(), server.secretAccessKey(), {}, {}});
        client_ = std::make_unique<S3Client>(c);
        // curl reads the key from a private config file, never from its command line.
        curlConfig_ = folder_ + "/curl.cfg";
        std::ofstream cfg(curlConfig_);
        // The signing line makes curl sign for S3 in the server's region. "fail" turns an HTTP
        // error into a non-zero exit status, on which every check of a curl run relies, and
        // "show-error" keeps the error text that "silent" would otherwise drop.
        cfg << "aws-sigv4 = \"aws:amz:" << server.region() << ":s3\"\n"
            << "user = \"" << server.accessKeyId() << ":" << server.secretAccessKey() << "\"\n"
            << "silent\nshow-error\nfail\n";
        cfg.close();
        ::chmod(curlConfig_.c_str(), 0600);
        cliName_ = "aws CLI (" + commandVersion(cliCommand) + ")";
        curlName_ = "curl";
    }

    // The download-only switch wins over the distant ones, as it returns first. Without any switch
    // the local measurements run first, then the distant ones.
    void run() {
        printSideBySideHeader();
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
    // The amount is the work of one run, in the given unit. Sizes are passed in decimal megabytes:
    // a file of 1024 MiB is 1,073,741,824 bytes and so counts as about 1,073.7 MB.
    SideBySideOptions sized(double amount, const std::string& unit) const {
        SideBySideOptions o;
        o.rounds = options_.rounds;
        o.amount = amount;
        o.unit = unit;
        return o;
    }

    void row(const std::string& measure, const Side& ours, const Side& peer, const SideBySideOptions& o) {
        printSideBySideRow(compareSideBySide(measure, ours, peer, o));
    }

    // Every local scenario makes a bucket of its own. The listing depends on that: its sides check
    // their count against the number of keys put, which other objects in the bucket would upset.
    void createBucket(const std::string& bucket) { client_->send(request("CreateBucket", "PUT", bucket)); }

    // moto hashes a GET's query when the payload hash header is missing, so curl names it.
    static constexpr const char* emptyPayload =
        "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

    // Puts the config file with the signing settings first and the caller's arguments after it.
    // Returns the exit status and the output; judging them is left to the caller, which needs the
    // output as a page of XML when listing.
    std::pair<int, std::string> curl(std::vector<std::string> arguments) {
        std::vector<std::string> argv = {"curl", "-K", curlConfig_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Process::run(std::move(argv));
    }

    // For the CLI runs whose output matters only on failure: a non-zero status throws with the
    // output as the explanation. Runs that read the output call the server's aws directly.
    void aws(std::vector<std::string> arguments, const std::string& what) {
        auto [status, output] = server_.aws(cliCommand, std::move(arguments));
        check(status == 0, what + ": " + output);
    }

    // The second argument starts with "/" for an object or "?" for a query and is added as it
    // stands, so a value with reserved characters must be encoded by the caller, as the curl
    // listing does with its token.
    std::string url(const std::string& bucket, const std::string& pathAndQuery) {
        return server_.endpoint() + "/" + bucket + pathAndQuery;
    }

    void listing() {
        const std::string bucket = "bench-list";
        createBucket(bucket);
        std::printf("creating %d keys with %d threads...\n", options_.keys, options_.threads);
        // Shows the message before the long fill starts, even when the output goes to a pipe or a
        // file, where it would otherwise wait in the buffer.
        std::fflush(stdout);
        std::vector<std::string> keys;
        // Seven digits with leading zeros keep the order by name equal to the order by number: 42
        // becomes "k/0000042". The buffer has room for the prefix and any int.
        for (int i = 0; i < options_.keys; ++i) {
            char key[32];
            std::snprintf(key, sizeof(key), "k/%07d", i);
            keys.emplace_back(key);
        }
        KeyFiller::put(*client_, bucket, keys, static_cast<unsigned>(options_.threads));

        // Ours as a user's listing takes it: the lister, the XML codec, every object decoded.
        S3ObjectLister lister(*client_, S3QuirkProvider::detect(server_.endpoint()));
        // The first request carries no token, hence the loop that tests at its end. Pages hold up
        // to 1,000 keys, so 100,000 keys take 100 requests one after another, since each needs the
        // token of the page before. The count at the end proves that no page was lost.
        const Side ours{"ours (lister)", [&] {
                            std::size_t listed = 0;
                            std::optional<std::string> token;
                            do {
                                const S3ListedPage page =
                                    lister.page(S3ListRequest(bucket, std::nullopt, std::nullopt, token, 1000, false));
                                listed += page.objects.size();
                                token = page.nextToken;
                            } while (token);
                            check(listed == std::size_t(options_.keys), "our listing counted " + std::to_string(listed));
                        }};
        const Side cli{cliName_, [&] {
                           // The CLI pages by itself and prints each page's count.
                           auto [status, output] =
                               server_.aws(cliCommand, {"s3api", "list-objects-v2", "--bucket", bucket, "--query",
                                                        "length(Contents)", "--output", "text"});
                           // Adds up the page counts, which are separated by white space: 100
                           // pages of 1,000 make 100,000. Reading stops at the first word that is
                           // not a number, so an error text in the output leaves the total short
                           // and the check then shows that text.
                           long total = 0;
                           std::istringstream counts(output);
                           for (long n = 0; counts >> n;)
                               total += n;
                           check(status == 0 && total == options_.keys, "CLI listing: " + output);
                       }};
        // Starts a new curl process, and so a new connection, for every page, which the row's name
        // says. The raw XML is only searched for tags here, where our side decodes every object.
        const Side viaCurl{curlName_ + ", one process a page", [&] {
                               std::size_t listed = 0;
                               std::optional<std::string> token;
                               do {
                                   // In name order: curl 7.88 signs the query as written, unsorted.
                                   std::string query = "?list-type=2";
                                   if (token)
                                       query = "?continuation-token=" + uriEncode(*token, true) + "&list-type=2";
                                   auto [status, body] = curl({"-H", emptyPayload, url(bucket, query)});
                                   check(status == 0, "curl listing: " + body);
                                   listed += tagValues(body, "Key").size();
                                   const auto next = tagValues(body, "NextContinuationToken");
                                   // A page without a continuation token is the last one, and the
                                   // empty optional ends the loop.
                                   token = next.empty() ? std::nullopt : std::optional(next.front());
                               } while (token);
                               check(listed == std::size_t(options_.keys), "curl listing counted " + std::to_string(listed));
                           }};
        const std::string measure = "list " + std::to_string(options_.keys) + " keys, local server";
        row(measure, ours, cli, sized(options_.keys, "keys"));
        row(measure, ours, viaCurl, sized(options_.keys, "keys"));
    }

    // Writes one random file and measures its way through PUT, GET, download to a file, upload in
    // parts and copies. The order matters: the object "ours.bin" left by our PUT is what all later
    // downloads and copies in this bucket read, including those of the CLI and curl.
    void bigObject() {
        const std::string bucket = "bench-big";
        createBucket(bucket);
        const std::uint64_t size = options_.bigMiB << 20;
        const std::string source = folder_ + "/big.bin";
        {
            std::ofstream out(source, std::ios::binary);
            // The fixed seed gives the same file in every run of the bench. The block is refilled
            // for each MiB, so the file does not repeat itself either.
            std::mt19937_64 random(42);
            std::vector<std::uint64_t> block(1 << 17); // 1 MiB of data that does not compress
            for (std::uint64_t written = 0; written < size; written += 1 << 20) {
                for (auto& word : block)
                    word = random();
                out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
            }
        }
        const std::string label = std::to_string(options_.bigMiB) + " MiB ";
        const SideBySideOptions megabytes = sized(size / 1e6, "MB");

        // Names the file and the range from 0 to its full size as the body, so the data comes from
        // disk, as it does for the CLI and curl.
        const Side put{"ours, one PUT", [&] {
                           S3Request r = request("PutObject", "PUT", bucket, "ours.bin");
                           r.body = FileRangeBody{source, 0, size};
                           client_->send(r);
                       }};
        // A download needs its object on the server, so the PUT is called once directly, outside
        // any comparison. The source file is then removed here because the normal path to its end
        // is left early.
        if (options_.downloadOnly) {
            put.run();
            downloadToFile(bucket, size, label);
            ::unlink(source.c_str());
            return;
        }
        const Side cliPut{cliName_ + ", 8 MiB parts 10 at a time", [&] {
                              aws({"s3", "cp", source, "s3://" + bucket + "/cli.bin", "--only-show-errors"}, "CLI PUT");
                          }};
        const Side curlPut{curlName_ + ", one PUT", [&] {
                               // "-T" makes curl send the file with a PUT. The header carries the
                               // S3 value for a body that the signature does not cover.
                               auto [status, output] = curl({"-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-T",
                                                             source, url(bucket, "/curl.bin"), "-o", "/dev/null"});
                               check(status == 0, "curl PUT: " + output);
                           }};
        row(label + "PUT, local server", put, cliPut, megabytes);
        row(label + "PUT, local server", put, curlPut, megabytes);

        const std::string target = folder_ + "/download.bin";
        // Writes each piece as it arrives; a short write returns false to the sink. The file has
        // to be closed before its size is taken, because bytes still in the stdio buffer would be
        // missing from it. Opening with "wb" empties what an earlier run left, so an old download
        // cannot pass the check.
        const Side get{"ours, one GET", [&] {
                           std::FILE* file = std::fopen(target.c_str(), "wb");
                           check(file != nullptr, "cannot write " + target);
                           ResponseSink sink;
                           sink.onData = [&](const char* data, std::size_t n) {
                               return std::fwrite(data, 1, n, file) == n;
                           };
                           SendOptions options;
                           options.sink = &sink;
                           client_->send(request("GetObject", "GET", bucket, "ours.bin"), options);
                           std::fclose(file);
                           struct stat st {};
                           check(::stat(target.c_str(), &st) == 0 && std::uint64_t(st.st_size) == size,
                                 "our download is incomplete");
                       }};
        const Side cliGet{cliName_ + ", ranged GETs (moto reads the whole object for each)", [&] {
                              aws({"s3", "cp", "s3://" + bucket + "/ours.bin", target, "--only-show-errors"}, "CLI GET");
                          }};
        const Side curlGet{curlName_ + ", one GET", [&] {
                               auto [status, output] = curl({"-H", emptyPayload, url(bucket, "/ours.bin"), "-o", target});
                               check(status == 0, "curl GET: " + output);
                           }};
        row(label + "GET, local server", get, cliGet, megabytes);
        row(label + "GET, local server", get, curlGet, megabytes);
        ::unlink(target.c_str());

        downloadToFile(bucket, size, label);
        partsAndCopies(bucket, source, size, label);
        ::unlink(source.c_str());
    }

    // The downloader as the application uses it: a private staging file flushed to disk, then the rename.
    void downloadToFile(const std::string& bucket, std::uint64_t size, const std::string& label) {
        const std::string target = folder_ + "/download.bin";
        // A shared pointer with an empty owner: it points at the client but never deletes it,
        // since client_ remains the owner. The downloaders made from it are temporaries inside the
        // run and are gone long before the client.
        const std::shared_ptr<S3Client> shared(std::shared_ptr<void>(), client_.get());
        // The last callable removes the target, so that a file of the right size left by an
        // earlier run cannot make a failed download look complete, and both sides create the file
        // afresh.
        const Side ours{"ours, downloader (staging file, flush, rename)", [&] {
                            S3Downloader(shared).downloadToFile("ours.bin", bucket, std::nullopt, target);
                            struct stat st {};
                            check(::stat(target.c_str(), &st) == 0 && std::uint64_t(st.st_size) == size,
                                  "our download to a file is incomplete");
                        },
                        [&] { ::unlink(target.c_str()); }};
        const Side viaCurl{curlName_ + " -o", [&] {
                               auto [status, output] = curl({"-H", emptyPayload, url(bucket, "/ours.bin"), "-o", target});
                               check(status == 0, "curl GET: " + output);
                           },
                           [&] { ::unlink(target.c_str()); }};
        row(label + "GET to a file, local server", ours, viaCurl, sized(size / 1e6, "MB"));
        ::unlink(target.c_str());
    }

    // The uploader and the copier beside the CLI: the file in parts, then server-side copies of it.
    void partsAndCopies(const std::string& bucket, const std::string& source, std::uint64_t size,
                        const std::string& label) {
        const S3Quirks quirks = S3Quirks::forEndpoint(server_.endpoint());
        const S3UploadPlan plan = S3TransferPlanner::planUpload(static_cast<std::int64_t>(size), quirks);
        S3Operations operations(*client_);
        const SideBySideOptions megabytes = sized(size / 1e6, "MB");
        // The label takes its figures from the plan that the upload itself uses. A plan without
        // multipart is shown as one part, and the shift by 20 turns bytes into MiB.
        const Side ours{"ours, " + std::to_string(plan.multipart ? plan.partCount : 1) + " parts of " +
                            std::to_string(plan.partSize >> 20) + " MiB, 8 at a time",
                        [&] {
                            S3Uploader(*client_).upload(source, "ours-parts.bin", bucket, "application/octet-stream",
                                                        plan);
                            // Asks the server for the size of the finished object, so an upload
                            // whose completion left out a part is caught here.
                            check(operations.headObject({bucket, "ours-parts.bin"}).size ==
                                      static_cast<std::int64_t>(size),
                                  "our upload in parts is incomplete");
                        }};
        const Side cli{cliName_ + ", 8 MiB parts 10 at a time", [&] {
                           aws({"s3", "cp", source, "s3://" + bucket + "/cli-parts.bin", "--only-show-errors"},
                               "CLI upload");
                       }};
        row(label + "upload in parts, local server", ours, cli, megabytes);
        // moto holds every object; each pair is removed once measured.
        const auto remove = [&](std::initializer_list<const char*> keys) {
            for (const char* key : keys)
                operations.deleteObject({bucket, key});
        };
        remove({"ours-parts.bin", "cli-parts.bin"});

        const std::int64_t objectSize = static_cast<std::int64_t>(size);
        const S3Copier single(*client_, quirks, false);
        const Side oursCopy{"ours, one CopyObject", [&] { single.copy({bucket, "ours.bin", "ours-copy.bin", objectSize}); }};
        const Side cliCopy{cliName_ + " s3api copy-object", [&] {
                               aws({"s3api", "copy-object", "--bucket", bucket, "--key", "cli-copy.bin",
                                    "--copy-source", bucket + "/ours.bin"},
                                   "CLI copy");
                           }};
        row(label + "server-side copy, local server", oursCopy, cliCopy, megabytes);
        remove({"ours-copy.bin", "cli-copy.bin"});

        // A provider row whose cutoff is below the object sends the copy through UploadPartCopy.
        S3Quirks partQuirks = quirks;
        // With a cutoff of 0 every object that is not empty lies above it, and parseOptions allows
        // no size of 0. Only this copy of the quirks is changed; the single-request copier was
        // built from the unchanged ones.
        partQuirks.copyCutoff = 0;
        const S3Copier parts(*client_, partQuirks, false);
        // Computed only for the label, from the same size and quirks that the copier gets, so the
        // printed number of requests follows the plan.
        const auto ranges = S3TransferPlanner::copyRanges(objectSize, partQuirks);
        const Side oursParts{"ours, " + std::to_string(ranges.size()) + " UploadPartCopy of up to 100 MiB",
                             [&] { parts.copy({bucket, "ours.bin", "ours-part-copy.bin", objectSize}); }};
        const Side cliParts{cliName_ + ", 8 MiB parts 10 at a time", [&] {
                                aws({"s3", "cp", "s3://" + bucket + "/ours.bin", "s3://" + bucket + "/cli-part-copy.bin",
                                     "--only-show-errors"},
                                    "CLI copy in parts");
                            }};
        // moto reads the whole object for every part copied: this row measures the server more than us.
        row(label + "server-side copy in parts, local server (server-bound: moto reads the whole object per part)",
            oursParts, cliParts, megabytes);
        remove({"ours-part-copy.bin", "cli-part-copy.bin"});
    }

    // Every side reads the same files from disk.
    void smallPuts() {
        const std::string bucket = "bench-small";
        createBucket(bucket);
        const std::string payload(1024, 's');
        const std::string dir = folder_ + "/small";
        ::mkdir(dir.c_str(), 0700);
        const int count = options_.smallPuts;
        std::vector<std::string> files;
        // The names f0, f1 and so on are used again as the last part of the keys. The stream is a
        // temporary that closes at the end of its statement, so each file is complete on disk
        // before anything reads it.
        for (int i = 0; i < count; ++i) {
            files.push_back(dir + "/f" + std::to_string(i));
            std::ofstream(files.back()) << payload;
        }
        // Looks up the size for each PUT rather than assuming 1 KiB, so our side does the same
        // file work for every object as the others. The prefix keeps the keys of the two kinds of
        // run apart, for example "ours/f7" and "ours-parallel/f7".
        const auto putFile = [&](int i, const std::string& prefix) {
            struct stat st {};
            check(::stat(files[i].c_str(), &st) == 0, "cannot read " + files[i]);
            S3Request r = request("PutObject", "PUT", bucket, prefix + "f" + std::to_string(i));
            r.body = FileRangeBody{files[i], 0, static_cast<std::uint64_t>(st.st_size)};
            client_->send(r);
        };
        const SideBySideOptions puts = sized(count, "PUT");
        const std::string measure = std::to_string(count) + " PUTs of 1 KiB files, local server";

        // Ten workers share one counter. Each draw hands out an index once, so no file is sent
        // twice, and a worker stops when it draws an index past the end: with 1,000 files the
        // counter finishes at 1,010. Joining all of them inside the run makes it last until the
        // final PUT is done. All workers use the same client.
        const Side oursTen{"ours, 10 at a time", [&] {
                               std::atomic<int> next{0};
                               std::vector<std::thread> workers;
                               for (int t = 0; t < 10; ++t)
                                   workers.emplace_back([&] {
                                       for (int i = next++; i < count; i = next++)
                                           putFile(i, "ours-parallel/");
                                   });
                               for (auto& w : workers)
                                   w.join();
                           }};
        const Side cli{cliName_ + ", 10 at a time", [&] {
                           aws({"s3", "cp", dir, "s3://" + bucket + "/cli/", "--recursive", "--only-show-errors"},
                               "CLI PUTs");
                       }};
        row(measure, oursTen, cli, puts);

        // One curl process, one connection, the PUTs one after another.
        const std::string list = folder_ + "/curl-puts.cfg";
        {
            // Each file gets an upload, a url and an output entry, which curl pairs in the order
            // given, while the header applies to all of them. The enclosing block closes the list
            // before curl reads it.
            std::ofstream cfg(list);
            cfg << "header = \"x-amz-content-sha256: UNSIGNED-PAYLOAD\"\n";
            for (int i = 0; i < count; ++i)
                cfg << "upload-file = \"" << files[i] << "\"\nurl = \""
                    << url(bucket, "/curl/f" + std::to_string(i)) << "\"\noutput = \"/dev/null\"\n";
        }
        const Side oursOne{"ours, one at a time", [&] {
                               for (int i = 0; i < count; ++i)
                                   putFile(i, "ours/");
                           }};
        // This list comes as a second config file after the one with the signing settings that
        // curl always adds, so the PUTs are signed as well.
        const Side viaCurl{curlName_ + ", one at a time", [&] {
                               auto [status, output] = curl({"-K", list});
                               check(status == 0, "curl PUTs: " + output);
                           }};
        row(measure, oursOne, viaCurl, puts);
    }

    // A distant server limits each body, so parts in flight decide the speed there. The receiver
    // discards the bodies; it answers every request in the order they arrive.
    void distant() {
        // At 50 MB/s a body of 1 GiB needs about 21.5 seconds, however fast the sender is. Split
        // over 4 connections it needs at least about 5.4 seconds, and over 8 about 2.7, which is
        // the effect the rows with parts show.
        constexpr std::uint64_t linkBytesPerSecond = 50'000'000;
        constexpr std::chrono::milliseconds latency{20};
        const std::uint64_t size = options_.bigMiB << 20;
        const std::string source = folder_ + "/distant.bin";
        const std::string label = std::to_string(options_.bigMiB) + " MiB ";
        const SideBySideOptions megabytes = sized(size / 1e6, "MB");
        std::printf("\ndistant server: loopback receiver, %.0f MB/s per body, %lld ms per answer\n\n",
                    linkBytesPerSecond / 1e6, static_cast<long long>(latency.count()));
        using ferrowyn::test::LoopbackResponder;
        // Each row gets a fresh receiver, so its list of requests starts empty. A ceiling of 0
        // leaves the connections limited one by one only. Bodies are dropped on arrival, which
        // keeps a large upload from filling memory here.
        const auto receiver = [&](std::uint64_t sharedCeiling = 0) {
            auto r = std::make_unique<LoopbackResponder>();
            r->setDiscardRequestBodies(true);
            r->setDistance(latency, linkBytesPerSecond);
            r->setLinkCeiling(sharedCeiling);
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
        // Read back after every run, outside the timed part: what the side that ran sent since the last
        // check. The receiver drops the bytes and keeps their count: one object sent whole, in one PUT or
        // in `parts` parts numbered 1 to `parts`, each once, then completed.
        std::size_t checkedRequests = 0;
        // The receiver keeps its whole history, so the scan starts at the request where the last
        // check stopped. That mark is shared by both sides of a row and has to go back to 0
        // whenever a new receiver is made. A part count of 0 means that a single PUT is expected.
        const auto checkSent = [&](const LoopbackResponder& r, const std::string& who, std::uint64_t parts) {
            const auto requests = r.requests();
            std::map<std::string, std::uint64_t> partBytes;
            std::uint64_t bytes = 0;
            std::size_t puts = 0;
            std::size_t completions = 0;
            for (std::size_t i = checkedRequests; i < requests.size(); ++i) {
                const auto& request = requests[i];
                if (request.method == "PUT") {
                    ++puts;
                    bytes += request.bodySize;
                    const auto number = request.target.find("partNumber=");
                    // Cuts the number out of the query; 11 is the length of "partNumber=". In
                    // "/b/k?partNumber=12&uploadId=u" the name starts at 5, the value at 16 and
                    // the "&" stands at 18, which leaves the two characters "12". Without a
                    // following "&" the length is huge and substr stops at the end of the text.
                    if (number != std::string::npos)
                        partBytes[request.target.substr(number + 11, request.target.find('&', number) -
                                                                         number - 11)] += request.bodySize;
                } else if (request.method == "POST" &&
                           request.target.find("uploadId=") != std::string::npos) {
                    // The POST that starts an upload has no upload id yet, so only the completion
                    // is counted here.
                    ++completions;
                }
            }
            checkedRequests = requests.size();
            // Comparing the exact sum catches missing data as well as repeated data: a part sent
            // twice would push the total above the file's size.
            check(bytes == size,
                  who + " sent " + std::to_string(bytes) + " bytes of " + std::to_string(size));
            if (parts == 0) {
                check(puts == 1 && partBytes.empty(),
                      who + " sent " + std::to_string(puts) + " PUTs, not one");
                return;
            }
            // As many PUTs as parts and as many different numbers as PUTs means that no number
            // came twice. The loop below then makes sure that the numbers are those from 1 to the
            // part count, with no gap.
            check(puts == parts && partBytes.size() == parts && completions == 1,
                  who + " sent " + std::to_string(puts) + " part PUTs (" + std::to_string(partBytes.size()) +
                      " part numbers) and " + std::to_string(completions) + " completions, not " +
                      std::to_string(parts) + " parts and one completion");
            for (std::uint64_t n = 1; n <= parts; ++n)
                check(partBytes.count(std::to_string(n)) == 1, who + " never sent part " + std::to_string(n));
        };
        // Queues the answers in the order the requests come: one for the start, one for each part,
        // one for the completion. The part answers are all alike, so it does not matter in which
        // order parallel parts arrive, but their number must match what the client sends, or the
        // completion would get the wrong answer.
        const auto enqueueMultipart = [&](LoopbackResponder& r, std::uint64_t parts) {
            r.enqueue(xml("<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><UploadId>u"
                          "</UploadId></InitiateMultipartUploadResult>"));
            LoopbackResponder::Reply part;
            part.headers = {{"ETag", "\"e\""}};
            r.enqueue(part, static_cast<int>(parts));
            r.enqueue(xml("<CompleteMultipartUploadResult><ETag>\"e-1\"</ETag>"
                          "</CompleteMultipartUploadResult>"));
        };

        // One GET into a file, ours through the downloader beside curl -o.
        {
            const std::string target = folder_ + "/distant-download.bin";
            auto r = receiver();
            // The receiver makes the body up from its pattern at the given length, so no object of
            // that size has to be stored for the download.
            LoopbackResponder::Reply object;
            object.headers = {{"Content-Type", "application/octet-stream"}, {"ETag", "\"e\""}};
            object.generatedBodySize = size;
            auto client = clientFor(*r);
            // Again a pointer that does not own: the client stays with the local unique pointer.
            // Being declared after the receiver, that client is destroyed before it.
            const std::shared_ptr<S3Client> shared(std::shared_ptr<void>(), client.get());
            const auto complete = [&](const std::string& who) {
                struct stat st {};
                check(::stat(target.c_str(), &st) == 0 && std::uint64_t(st.st_size) == size,
                      who + "'s distant download is incomplete");
            };
            // Read back outside the timed part: the receiver's pattern, repeated to the file's end.
            const auto sameBytes = [&](const std::string& who) {
                // Compares the file piece by piece with the pattern, so memory use stays at one
                // pattern's length. The last piece is shortened to what remains of the size. The
                // count of bytes read is checked too, since a short read would leave old bytes in
                // the buffer that could still match.
                const std::string& pattern = LoopbackResponder::pattern();
                std::ifstream in(target, std::ios::binary);
                std::string read(pattern.size(), '\0');
                for (std::uint64_t at = 0; at < size; at += pattern.size()) {
                    const auto want =
                        static_cast<std::streamsize>(std::min<std::uint64_t>(pattern.size(), size - at));
                    in.read(read.data(), want);
                    check(in.gcount() == want &&
                              std::string_view(read.data(), static_cast<std::size_t>(want)) ==
                                  std::string_view(pattern).substr(0, static_cast<std::size_t>(want)),
                          who + "'s distant download differs at byte " + std::to_string(at));
                }
            };
            // Besides the download itself there is a step that removes the old file and queues
            // exactly one answer for the one GET, and a step that compares the bytes. The size
            // check is part of the run because it costs only one stat call, while reading the
            // whole file back would distort the time.
            const Side ours{"ours, downloader (staging file, flush, rename)",
                            [&] {
                                S3Downloader(shared).downloadToFile("k", "b", std::nullopt, target);
                                complete("our");
                            },
                            [&] {
                                ::unlink(target.c_str());
                                r->enqueue(object);
                            },
                            [&] { sameBytes("our"); }};
            const Side viaCurl{curlName_ + " -o",
                               [&] {
                                   // Calls curl without the config file, as the receiver needs no
                                   // signature from it, and therefore repeats the switches for
                                   // silence, error text and failing on an HTTP error.
                                   auto [status, output] =
                                       Process::run({"curl", "-sS", "--fail", "-o", target, r->endpoint() + "/b/k"});
                                   check(status == 0, "curl GET: " + output);
                                   complete("curl");
                               },
                               [&] {
                                   ::unlink(target.c_str());
                                   r->enqueue(object);
                               },
                               [&] { sameBytes("curl"); }};
            row(label + "GET to a file, 20 ms away", ours, viaCurl, megabytes);
            ::unlink(target.c_str());
        }
        // Returning before the source file is written saves creating it, since only the uploads
        // below read it.
        if (options_.distantGetOnly)
            return;
        {
            std::ofstream out(source, std::ios::binary);
            // The contents do not matter, because the receiver keeps only the byte count. The size
            // is a whole number of MiB, so blocks of 1 MiB fill it exactly.
            const std::string block(1 << 20, 'd');
            for (std::uint64_t written = 0; written < size; written += block.size())
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }

        // One PUT, ours beside curl.
        {
            auto r = receiver();
            // Back to 0 for the new receiver; a mark left from an earlier one would skip the first
            // requests of this one.
            checkedRequests = 0;
            LoopbackResponder::Reply ok;
            auto client = clientFor(*r);
            const Side ours{"ours, one PUT",
                            [&] {
                                S3Request put = request("PutObject", "PUT", "b", "k");
                                put.body = FileRangeBody{source, 0, size};
                                client->send(put);
                            },
                            [&] { r->enqueue(ok); }, [&] { checkSent(*r, "ours", 0); }};
            // Both sides of the row send to the same receiver, and each run queues one answer and
            // is then checked for one PUT carrying the whole file.
            const Side viaCurl{curlName_ + ", one PUT",
                               [&] {
                                   auto [status, output] = Process::run({"curl", "-sS", "--fail", "-T", source, "-o",
                                                                         "/dev/null", r->endpoint() + "/b/curl.bin"});
                                   check(status == 0, "curl PUT: " + output);
                               },
                               [&] { r->enqueue(ok); }, [&] { checkSent(*r, "curl", 0); }};
            row(label + "one PUT, 20 ms away", ours, viaCurl, megabytes);
        }

        // The upload in parts with 1, 4 and 8 parts in flight, beside the AWS CLI v2 with its own
        // defaults (8 MiB parts, 10 at a time).
        const S3UploadPlan plan = S3TransferPlanner::planUpload(static_cast<std::int64_t>(size),
                                                                S3Quirks::table(S3QuirkProvider::aws));
        const auto partCount = static_cast<std::uint64_t>(plan.multipart ? plan.partCount : 1);
        const std::string config = folder_ + "/distant-aws";
        // Gives the CLI a credentials and a config file of its own in the bench folder, named to
        // it through the environment below. Settings from the home directory, such as another part
        // size, would otherwise change the number of parts the check expects.
        std::ofstream(config + ".credentials")
            << "[default]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = secret\n";
        std::ofstream(config + ".config") << "[default]\nregion = us-east-1\n";
        // Each connection at 50 MB/s, then all of them together at no more than 100 MB/s, as on a real
        // link, where more streams stop paying once the link is full.
        constexpr std::uint64_t sharedCeiling = 100'000'000;
        // Pairs of shared ceiling and parts in flight. With each body at 50 MB/s, two streams
        // already fill a link of 100 MB/s, so 4 and 8 in flight should come out close together
        // there: 1 GiB cannot take less than about 10.7 seconds. Without the ceiling, 8 can still
        // be about twice as fast as 4.
        const std::pair<std::uint64_t, std::size_t> runs[] = {{0, 1},             {0, 4},
                                                              {0, 8},             {sharedCeiling, 1},
                                                              {sharedCeiling, 4}, {sharedCeiling, 8}};
        for (const auto& [ceiling, inFlight] : runs) {
            auto r = receiver(ceiling);
            checkedRequests = 0;
            auto client = clientFor(*r);
            const Side ours{
                "ours, " + std::to_string(partCount) + " parts of " + std::to_string(plan.partSize >> 20) +
                    " MiB, " + std::to_string(inFlight) + " in flight",
                [&] {
                    S3Uploader(*client, inFlight).upload(source, "k", "b", "application/octet-stream", plan);
                },
                [&] { enqueueMultipart(*r, partCount); },
                [&] { checkSent(*r, "ours", plan.multipart ? partCount : 0); }};
            // The expected number of parts is the size divided by 8 MiB, rounded up: 1024 MiB
            // makes 128 parts, 1025 MiB makes 129. The same expression serves for queuing the
            // answers and for the check, and the two have to agree.
            const Side cli{cliName_ + ", 8 MiB parts 10 at a time",
                           [&] {
                               auto [status, output] = Process::run(
                                   {"env", "AWS_CONFIG_FILE=" + config + ".config",
                                    "AWS_SHARED_CREDENTIALS_FILE=" + config + ".credentials", cliCommand,
                                    "--endpoint-url", r->endpoint(), "s3", "cp", source, "s3://b/cli.bin",
                                    "--only-show-errors"});
                               check(status == 0, "CLI upload: " + output);
                           },
                           [&] { enqueueMultipart(*r, (size + (8 << 20) - 1) / (8 << 20)); },
                           [&] { checkSent(*r, "the CLI", (size + (8 << 20) - 1) / (8 << 20)); }};
            row(label + "upload in parts, 20 ms away" +
                    (ceiling ? ", " + std::to_string(ceiling / 1'000'000) + " MB/s shared" : std::string()),
                ours, cli, megabytes);
        }
        ::unlink(source.c_str());
    }

    Options options_;
    // Not owned: main keeps the server alive for as long as this object exists.
    S3TestServer& server_;
    std::string folder_;
    std::string curlConfig_;
    std::string cliName_;
    std::string curlName_;
    // The only owner of the client for the local server. The uploader, the copier, the lister and
    // the operations take it by reference, so none of them may outlive this object.
    std::unique_ptr<S3Client> client_;
};

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parseOptions(argc, argv);
        auto server = S3TestServer::start();
        // The row labels say "local server" whatever the endpoint is, so this note tells the
        // reader when that does not hold.
        if (!server->isLocal())
            std::printf("note: using the configured server %s\n", server->endpoint().c_str());
        const std::string folder = ferrowyn::test::makeTemporaryDirectory("ferrowyn-bench");
        try {
            // The object is a temporary, so it is gone at the end of the statement, before the
            // folder with its files is removed.
            Bench(options, *server, folder).run();
        } catch (...) {
            // The folder can hold files of a gigabyte and the curl config with the key, so it is
            // removed on failure too. The exception then goes on to the outer handler, which
            // prints it and sets the exit status.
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
