#pragma once

#include "core/S3Client.h"
#include "core/S3Operations.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferrowyn::test {

// Stores many tiny objects quickly: PUTs from a few threads through our client (the local server
// answers each small PUT in a few milliseconds, so one thread would take seconds for thousands).
struct KeyFiller {
    // Each object holds "x", or what `body` gives for its key.
    static void put(core::S3Client& client, const std::string& bucket, const std::vector<std::string>& keys,
                    unsigned threads = 8, const std::function<std::string(const std::string&)>& body = {}) {
        std::atomic<std::size_t> next{0};
        std::exception_ptr failure;
        std::mutex failureMutex;
        std::vector<std::thread> workers;
        threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(keys.size())));
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                core::S3Operations ops(client);
                for (std::size_t i = next++; i < keys.size(); i = next++) {
                    try {
                        core::PutObjectRequest request;
                        request.bucket = bucket;
                        request.key = keys[i];
                        request.body = body ? body(keys[i]) : std::string("x");
                        ops.putObject(std::move(request));
                    } catch (...) {
                        std::lock_guard guard(failureMutex);
                        if (!failure)
                            failure = std::current_exception();
                        next = keys.size();
                    }
                }
            });
        }
        for (auto& worker : workers)
            worker.join();
        if (failure)
            std::rethrow_exception(failure);
    }
};

} // namespace ferrowyn::test
