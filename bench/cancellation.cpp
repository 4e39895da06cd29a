// How long a cancelled transfer takes to end: from the cancel call to the CancellationError in the
// calling thread, for a peer that is silent before its headers, one that stalls mid-body and one that
// drips its body. Target: under 100 ms in every run.
// Usage: bench_cancellation [--runs N]
#include "support/LoopbackResponder.h"

#include "core/S3Client.h"
#include "s3/LoopbackClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ferrowyn::core;
using ferrowyn::test::LoopbackResponder;
using Reply = LoopbackResponder::Reply;
using namespace std::chrono_literals;

namespace {

// Milliseconds from cancel() to the end of send(); none when the transfer did not end in a cancellation.
std::optional<double> cancelOnce(const Reply& reply, bool waitForData) {
    LoopbackResponder responder;
    responder.enqueue(reply);
    S3ClientConfiguration c = ferrowyn::test::loopbackClientConfiguration(responder);
    // With a single attempt, a failed transfer ends send() at once instead of starting another
    // request, for which no reply is queued.
    c.retry.maxAttempts = 1;
    S3Client client(c);

    // Set from the data callback while this thread polls it in the wait loop below, hence atomic.
    std::atomic<bool> gotData{false};
    ResponseSink sink;
    sink.onData = [&](const char*, std::size_t) {
        gotData = true;
        return true;
    };
    SendOptions options;
    options.sink = &sink;
    S3Request request;
    request.operation = "GetObject";
    request.method = "GET";
    request.bucket = "bucket";
    request.key = "k";
    // The future is declared after everything the lambda captures by reference. Its destructor
    // waits for the task, so those locals outlive the worker on each return path.
    auto stopped =
        std::async(std::launch::async, [&]() -> std::optional<std::chrono::steady_clock::time_point> {
            try {
                client.send(request, options);
            } catch (const CancellationError&) {
                // The clock is read in the worker itself, so the time the main thread needs to
                // wake from get() is not counted.
                return std::chrono::steady_clock::now();
            } catch (const std::exception&) {
            }
            return std::nullopt;
        });
    if (!responder.waitForRequests(1, 10s))
        return std::nullopt;
    // Waits at most 500 x 10 ms = 5 s for the first body bytes, and not at all when waitForData is
    // false.
    for (int i = 0; waitForData && !gotData && i < 500; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    const auto cancelledAt = std::chrono::steady_clock::now();
    options.cancel.cancel();
    const auto stoppedAt = stopped.get();
    if (!stoppedAt)
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(*stoppedAt - cancelledAt).count();
}

} // namespace

int main(int argc, char** argv) {
    int runs = 20;
    // atoi gives 0 for text that is not a number; the lower bound of 1 keeps latencies non-empty
    // for the median and back() below.
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0)
        runs = std::max(1, std::atoi(argv[2]));

    Reply silent;
    silent.stallBeforeHeaders = true;
    Reply stalled;
    stalled.body = std::string(1 << 20, 'x');
    stalled.dropAfterBodyBytes = 1000;
    stalled.stallAfterBodyBytes = true;
    Reply dripping;
    dripping.body = std::string(100000, 'y');
    // 100,000 bytes in pieces of 10 make 10,000 pieces, about 2,000 s at 200 ms each, so the body
    // cannot finish first. The gap also exceeds the 100 ms target: a cancel noticed only when the
    // next piece arrives could miss it.
    dripping.dripBytes = 10;
    dripping.dripInterval = 200ms;
    const struct {
        const char* name;
        Reply reply;
        bool waitForData;
    } cases[] = {
        {"silent before the headers", silent, false},
        {"silent in the middle of the body", stalled, true},
        {"a slowly dripping body", dripping, true},
    };

    bool allWithinTarget = true;
    for (const auto& c : cases) {
        std::vector<double> latencies;
        for (int i = 0; i < runs; ++i) {
            const std::optional<double> ms = cancelOnce(c.reply, c.waitForData);
            if (!ms) {
                std::printf("%-34s did not end in a cancellation\n", c.name);
                return 1;
            }
            latencies.push_back(*ms);
        }
        std::sort(latencies.begin(), latencies.end());
        // For an even count this is the upper of the two middle values: with 20 runs, index 10,
        // the 11th smallest.
        const double median = latencies[latencies.size() / 2];
        const double worst = latencies.back();
        // The slowest run decides, and exactly 100 ms fails. A miss sticks, but the remaining
        // cases still run and print.
        allWithinTarget = allWithinTarget && worst < 100.0;
        std::printf("%-34s median %6.2f ms  worst %6.2f ms over %d runs  (target < 100 ms)\n", c.name, median,
                    worst, runs);
    }
    std::printf(allWithinTarget ? "every cancellation landed within 100 ms\n"
                                : "some cancellation took 100 ms or more\n");
    return allWithinTarget ? 0 : 1;
}
