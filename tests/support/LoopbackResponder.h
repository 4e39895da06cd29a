#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ferrowyn::test {

// A tiny HTTP/1.1 server on 127.0.0.1 that plays scripted answers, for what no S3 server produces on
// demand: a body that drips or stalls, a connection dropped mid-body, a storm of 503/429, a malformed
// error document. Storage behaviour itself is always tested against the real server.
class LoopbackResponder {
public:
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers; // "Server" is added unless given
        std::string body;
        std::optional<std::uint64_t> contentLength; // announced; the body's size when absent
        bool closeBeforeAnswering = false;          // read the request, answer nothing, close
        bool stallBeforeHeaders = false;            // read the request, then send nothing at all
        std::size_t dropAfterBodyBytes = never;     // close after this many body bytes
        bool stallAfterBodyBytes = false;           // ...or keep the connection open and silent instead
        std::size_t dripBytes = 0;                  // send the body in pieces of this size...
        std::chrono::milliseconds dripInterval{0};  // ...this far apart
        // When set, the body is this many bytes of a fixed pattern, made as they are sent, so a download
        // far larger than memory can be served; `body` is then ignored.
        std::uint64_t generatedBodySize = 0;
    };

    struct Request {
        std::string method;
        std::string target; // as sent: encoded path and query
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;           // empty when bodies are discarded
        std::uint64_t bodySize = 0; // bytes of body received
        std::optional<std::string> header(std::string_view name) const;
    };

    LoopbackResponder();
    ~LoopbackResponder();
    LoopbackResponder(const LoopbackResponder&) = delete;
    LoopbackResponder& operator=(const LoopbackResponder&) = delete;

    // Replies are used in order, one per request; with none left the answer is a 500 without body.
    void enqueue(Reply reply, int times = 1);
    // Read request bodies and drop them, keeping only their size: for uploads far larger than memory.
    void setDiscardRequestBodies(bool discard) { discardBodies_ = discard; }
    // Plays a distant server: every answer waits `latency` more (the "100 Continue" to a request that
    // expects one too), and each request body and each response body travels at no more than
    // `bytesPerSecond` (0: no limit), paced from its own first byte. Set before the first request.
    void setDistance(std::chrono::milliseconds latency, std::uint64_t bytesPerSecond) {
        latency_ = latency;
        bytesPerSecond_ = bytesPerSecond;
    }
    // A link that all connections share: every body byte, sent or received, on any connection, passes
    // it at no more than `bytesPerSecond` in all (0: none). With a per-connection limit too, a body gets
    // the slower of the two. Set before the first request.
    void setLinkCeiling(std::uint64_t bytesPerSecond) { linkBytesPerSecond_ = bytesPerSecond; }
    // The bytes a generated body repeats from its start.
    static const std::string& pattern();
    int port() const { return port_; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    std::size_t connectionCount() const; // connections accepted so far
    // Waits until at least `count` requests have arrived; false on timeout.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void acceptLoop();
    void serve(int fd);
    Reply takeReplyLocked(); // with mutex_ held
    // Waits up to `timeout` (forever when negative) for the peer to go away or the server to stop.
    bool waitQuietly(int fd, std::chrono::milliseconds timeout);
    // Waits until the shared link has carried `bytes` more, in turn with the other connections.
    void crossLink(std::uint64_t bytes);

    int listenFd_ = -1;
    int stopFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::deque<Reply> replies_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
    std::size_t accepted_ = 0;
    std::atomic<bool> discardBodies_{false};
    std::chrono::milliseconds latency_{0};
    std::uint64_t bytesPerSecond_ = 0;
    std::uint64_t linkBytesPerSecond_ = 0;
    std::mutex linkMutex_;
    std::chrono::steady_clock::time_point linkFree_{}; // when the shared link has carried what it was given
};

} // namespace ferrowyn::test
