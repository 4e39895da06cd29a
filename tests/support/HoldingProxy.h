#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ferrowyn::test {

// A forwarding HTTP/1.1 proxy on 127.0.0.1 in front of a real S3 server, so a test can make any await
// of the application observable: it holds a chosen request until the test releases it, or delays
// every answer. Clients point their endpoint at `endpoint()`; the Host header is passed on unchanged,
// so signatures made for the proxy's address still verify at the server.
//
// A hold catches requests whose method and target match. Held before the server (the default), the
// server has not seen the request yet; held after the server, the server has acted and its answer
// waits. A released hold lets its requests go on; a failed hold closes their connections unanswered,
// as a server that went away would.
class HoldingProxy {
public:
    struct Seen {
        std::string method;
        std::string target; // as sent: encoded path and query
        std::vector<std::pair<std::string, std::string>> headers;
        // The body as it came (a chunked one with its framing). Holds always see it; requests() keep it
        // only up to 64 KiB.
        std::string body{};
        std::optional<std::string> header(std::string_view name) const;
        // The target's path, decoded once ("/bucket/key"), and whether its query holds `name`
        // (as "name" or "name=...").
        std::string path() const;
        bool hasQuery(std::string_view name) const;
    };
    using Matcher = std::function<bool(const Seen&)>;
    enum class Phase { beforeServer, afterServer };
    static constexpr int unlimited = std::numeric_limits<int>::max();

    explicit HoldingProxy(std::string upstreamEndpoint); // "http://127.0.0.1:PORT"
    ~HoldingProxy();
    HoldingProxy(const HoldingProxy&) = delete;
    HoldingProxy& operator=(const HoldingProxy&) = delete;

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Holds the next `times` matching requests; returns the hold's id. The first hold that matches
    // and still has catches left takes a request.
    int hold(Matcher matcher, int times = 1, Phase phase = Phase::beforeServer);
    // Requests held now by the hold (caught and not yet let go).
    std::size_t heldCount(int hold) const;
    // Requests the hold has caught so far.
    std::size_t caughtCount(int hold) const;
    // Blocks until the hold has caught `count` requests; false on timeout. Only for requests that are
    // sent off the waiting thread (a GUI-thread test waits with QTRY_* on heldCount instead).
    bool waitForCaught(int hold, std::size_t count, std::chrono::milliseconds timeout) const;
    // Lets the hold's requests go on, and every later one it catches.
    void release(int hold);
    // Closes the connections of the hold's requests unanswered, and of every later one it catches.
    void fail(int hold);
    // Lets every hold go.
    void releaseAll();

    // Every request waits this much before it goes on to the server, and its answer as much again
    // before it goes back: a request takes twice the delay longer (0: none).
    void setDelay(std::chrono::milliseconds delay);
    // While set, connections are closed as soon as a request arrives: the server seems gone.
    void setRefusing(bool refusing);

    // Every request seen so far, in arrival order.
    std::vector<Seen> requests() const;
    std::size_t requestCount(const Matcher& matcher) const;

    // Matchers for the requests of the S3 calls tests hold most.
    static Matcher method(std::string method);
    // A request on the bucket itself (no key) with this query parameter ("list-type", "delete", "versioning"...);
    // empty: any query.
    static Matcher bucketRequest(std::string method, std::string bucket, std::string query = {});
    // A listing of the bucket (ListObjects or ListObjectsV2).
    static Matcher listObjects(std::string bucket);
    // ListBuckets.
    static Matcher listBuckets();
    // A request on one object of the bucket whose key starts with `keyPrefix`.
    static Matcher objectRequest(std::string method, std::string bucket, std::string keyPrefix = {});
    // A deletion of an object of the bucket whose key starts with `keyPrefix`: its DeleteObject, or a
    // DeleteObjects that names it among others.
    static Matcher deletion(std::string bucket, std::string keyPrefix = {});

private:
    struct Hold {
        Matcher matcher;
        int timesLeft = 0;
        Phase phase = Phase::beforeServer;
        enum class State { holding, released, failed } state = State::holding;
        std::size_t held = 0;
        std::size_t caught = 0;
    };
    // What became of a request at a hold point.
    enum class Verdict { go, drop };

    void acceptLoop();
    void serve(int client);
    // Joins the connection threads that have ended; called by the accept loop before each new one.
    void reapFinished();
    std::optional<int> catchRequest(const Seen& seen, Phase phase); // the hold that caught it
    Verdict waitAtHold(std::optional<int> hold);

    std::string upstreamHost_;
    int upstreamPort_ = 0;
    int listenFd_ = -1;
    int stopFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<int, Hold> holds_;
    int nextHold_ = 1;
    std::vector<Seen> requests_;
    std::chrono::milliseconds delay_{0};
    bool refusing_ = false;
    bool stopping_ = false;
    // One thread per open connection, by the connection's number. A thread that ends moves itself to
    // finished_, and the accept loop joins it: a server that closes after every answer (moto does)
    // means one connection per request, and threads left unjoined keep their stacks mapped until the
    // process runs out of mappings (about 32,000 threads).
    std::map<std::uint64_t, std::thread> connections_;
    std::vector<std::thread> finished_;
    std::uint64_t nextConnection_ = 0;
};

} // namespace ferrowyn::test
