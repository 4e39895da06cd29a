#pragma once

// What the benches that list a large bucket on a local moto server share: their options, a bucket
// filled with keys, the process's memory and the AWS CLI's own run for comparison.

#include "support/KeyFiller.h"
#include "support/Process.h"
#include "support/S3TestCredentials.h"
#include "support/S3TestServer.h"

#include "app/storage/S3Service.h"
#include "core/S3Client.h"
#include "core/S3Credentials.h"
#include "core/S3Operations.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ferrowyn::bench {

using test::credentialsFor;

struct ListingOptions {
    int keys = 100000;
    int threads = 32;
};

// [--keys N] [--threads T] [--rounds R]
inline ListingOptions parseListingOptions(int argc, char** argv) {
    ListingOptions o;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            throw std::invalid_argument("no value for " + name);
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (value <= 0)
            throw std::invalid_argument("bad value for " + name);
        if (name == "--keys")
            o.keys = static_cast<int>(value);
        else if (name == "--threads")
            o.threads = static_cast<int>(value);
        else if (name != "--rounds") // the side-by-side harness reads it
            throw std::invalid_argument("unknown option " + name);
    }
    return o;
}

// Creates `bucket` and puts options.keys keys into it, spread over 50 folders.
inline void fillBucket(S3Service& service, const test::S3TestServer& server, const std::string& bucket,
                       const ListingOptions& options) {
    core::S3Operations(*service.s3Client()).createBucket({bucket, server.region(), false});
    std::printf("creating %d keys with %d threads...\n", options.keys, options.threads);
    std::fflush(stdout);
    std::vector<std::string> keys;
    for (int i = 0; i < options.keys; ++i) {
        char key[40];
        std::snprintf(key, sizeof(key), "folder-%02d/object-%07d.txt", i % 50, i);
        keys.emplace_back(key);
    }
    test::KeyFiller::put(*service.s3Client(), bucket, keys, static_cast<unsigned>(options.threads));
}

// A field of /proc/<process>/status in MiB ("VmRSS", "VmHWM").
inline double statusMiB(const std::string& field, const std::string& process = "self") {
    std::ifstream status("/proc/" + process + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream value(line.substr(field.size() + 1));
            double kib = 0;
            value >> kib;
            return kib / 1024.0;
        }
    }
    return 0;
}

// Starts a new peak-memory measurement of this process (VmHWM back to the current size).
inline bool resetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

struct CliRun {
    int status = -1;
    std::string output;
    double peakMiB = 0; // the CLI's own peak resident size, as last seen while it ran
};

// Runs the AWS CLI against the server (or `endpoint`, a proxy in front of it), watching its memory
// while it runs.
inline CliRun runCli(const test::S3TestServer& server, std::vector<std::string> arguments,
                     const std::string& endpoint = {}) {
    // Debian's AWS CLI v2, the reference peer, whatever `aws` the path finds first.
    std::vector<std::string> argv = {"/usr/bin/aws", "--endpoint-url", endpoint.empty() ? server.endpoint() : endpoint,
                                     "--region", server.region()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    test::Process::Options options;
    // Only the benchmark's own tool gets the key in its environment.
    options.environment = {{"AWS_ACCESS_KEY_ID", server.accessKeyId()},
                           {"AWS_SECRET_ACCESS_KEY", server.secretAccessKey()},
                           {"AWS_DEFAULT_REGION", server.region()},
                           {"AWS_PAGER", ""}};
    options.unsetEnvironment = {"AWS_SESSION_TOKEN", "AWS_PROFILE"};
    options.captureOutput = true;
    test::Process cli(std::move(argv), options);
    CliRun run;
    const std::string pid = std::to_string(cli.pid());
    while (cli.running()) {
        run.peakMiB = std::max(run.peakMiB, statusMiB("VmHWM", pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.status = cli.wait();
    run.output = cli.output();
    return run;
}

// The number of keys the CLI's paged listing counted (it prints each page's count).
inline long cliKeyCount(const std::string& output) {
    std::istringstream counts(output);
    long total = 0;
    for (long n = 0; counts >> n;)
        total += n;
    return total;
}

} // namespace ferrowyn::bench
