// Time to sign a typical PutObject request and to presign a GetObject link. Prints figures only, by the
// wall clock and by the thread's own CPU time (on a shared machine the first counts the time the
// thread waited for a core; the second counts only the signing). Signing is timed twice: with the
// copy of the request each call makes (and its destruction), and alone, on copies made beforehand.
// It also counts the allocations a copy of the request and its signing make, and says how SHA-256
// compresses its blocks on this machine.
#include "core/Sha256.h"
#include "core/SigV4Signer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

using namespace ferrowyn::core;

namespace {

// The bench runs on one thread; a plain count adds no locked instruction to what it times.
long allocations = 0;

} // namespace

// Every allocation of the program goes through these, counted.
void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

HttpRequest putObjectRequest() {
    HttpRequest r;
    r.method = "PUT";
    r.host = "photos-archive.s3.eu-central-1.amazonaws.com";
    r.path = "/2024/holiday/IMG 0042 (edited).jpg";
    r.headers.set("Content-Type", "image/jpeg");
    r.headers.set("Content-Length", "3481920");
    r.headers.set("Content-MD5", "XrY7u+Ae7tCTyyK7j1rNww==");
    r.headers.set("x-amz-storage-class", "STANDARD_IA");
    r.headers.set("x-amz-meta-camera", "X100V");
    r.headers.set("User-Agent", "ferrowyn/0.1 linux");
    r.headers.set("amz-sdk-invocation-id", "5C7E1F1A-0B4C-4E55-9D0A-2D9F0F6E2B11");
    r.headers.set("amz-sdk-request", "attempt=1; max=3");
    return r;
}

SigningParams params() {
    SigningParams p;
    p.credentials.accessKeyId = "AKIAIOSFODNN7EXAMPLE";
    p.credentials.secretAccessKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    p.region = "eu-central-1";
    p.time = std::chrono::system_clock::now();
    p.payloadHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
    return p;
}

double threadCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

struct PerCall {
    double wall = 0; // ns
    double cpu = 0;  // ns of the thread's CPU time
};

// Accumulates the time of timed stretches, so work done between them (making copies) is not counted.
class Stopwatch {
public:
    template <class F> void time(F&& f) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuNanoseconds();
        f();
        cpu_ += threadCpuNanoseconds() - cpuStart;
        wall_ += std::chrono::steady_clock::now() - start;
    }
    PerCall perCall(int calls) const {
        return {std::chrono::duration<double, std::nano>(wall_).count() / calls, cpu_ / calls};
    }

private:
    std::chrono::steady_clock::duration wall_{};
    double cpu_ = 0;
};

template <class F> PerCall nanosecondsPerCall(int iterations, F&& f) {
    Stopwatch watch;
    watch.time([&] {
        for (int i = 0; i < iterations; ++i)
            f();
    });
    return watch.perCall(iterations);
}

// Signs copies of `base` made beforehand, a pool at a time: only the signing is timed, not the copying
// of the request nor its destruction.
PerCall signingLessTheCopy(int iterations, const HttpRequest& base, const SigningParams& p,
                           std::size_t& sink) {
    constexpr int poolSize = 256;
    std::vector<HttpRequest> pool;
    pool.reserve(poolSize);
    Stopwatch watch;
    for (int done = 0; done < iterations;) {
        const int round = std::min(poolSize, iterations - done);
        pool.assign(static_cast<std::size_t>(round), base);
        watch.time([&] {
            for (HttpRequest& r : pool)
                SigV4Signer::sign(r, p);
        });
        for (const HttpRequest& r : pool)
            sink += r.headers.size();
        done += round;
    }
    return watch.perCall(iterations);
}

// FERROWYN_BENCH_ITERATIONS makes a shorter run (under callgrind, say).
int iterationsFromEnvironment(int fallback) {
    const char* text = std::getenv("FERROWYN_BENCH_ITERATIONS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

} // namespace

int main() {
    const HttpRequest base = putObjectRequest();
    const SigningParams p = params();
    std::size_t sink = 0;

    const int iterations = iterationsFromEnvironment(200000);
    const int warmup = std::min(2000, iterations);
    nanosecondsPerCall(warmup, [&] {
        HttpRequest r = base;
        SigV4Signer::sign(r, p);
    });
    const PerCall copyOnly = nanosecondsPerCall(iterations, [&] {
        HttpRequest r = base;
        sink += r.headers.size();
    });
    const PerCall sign = nanosecondsPerCall(iterations, [&] {
        HttpRequest r = base;
        SigV4Signer::sign(r, p);
        sink += r.headers.size();
    });
    const PerCall signOnly = signingLessTheCopy(iterations, base, p, sink);
    HttpRequest get;
    get.host = base.host;
    get.path = base.path;
    const PerCall presign = nanosecondsPerCall(
        iterations, [&] { sink += SigV4Signer::presign(get, p, std::chrono::hours(1)).size(); });

    // Allocations per request, counted over a short run apart from the timed ones.
    constexpr int counted = 1000;
    const long beforeCopies = allocations;
    for (int i = 0; i < counted; ++i) {
        HttpRequest r = base;
        sink += r.headers.size();
    }
    const long copies = allocations - beforeCopies;
    const long beforeSigned = allocations;
    for (int i = 0; i < counted; ++i) {
        HttpRequest r = base;
        SigV4Signer::sign(r, p);
        sink += r.headers.size();
    }
    const long signedCopies = allocations - beforeSigned;

    std::printf(
        "sign PutObject:        %8.0f ns per request with its copy, %.0f ns less the copy (copying alone "
        "%.0f ns)\n",
        sign.wall, signOnly.wall, copyOnly.wall);
    std::printf("presign GetObject URL: %8.0f ns per URL\n", presign.wall);
    std::printf(
        "CPU time: sign PutObject %.0f ns with its copy, %.0f ns less the copy (copying alone %.0f ns), "
        "presign GetObject URL %.0f ns\n",
        sign.cpu, signOnly.cpu, copyOnly.cpu, presign.cpu);
    std::printf("allocations: %.1f per copy of the request, %.1f per signature\n",
                static_cast<double>(copies) / counted, static_cast<double>(signedCopies - copies) / counted);
    std::printf("SHA-256 blocks: %s\n",
                Sha256::usesHardware() ? "the processor's SHA instructions" : "OpenSSL's block function");
    std::printf("(%zu)\n", sink % 10);
    return 0;
}
