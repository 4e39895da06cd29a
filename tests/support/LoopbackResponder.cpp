/*
 * Accepts connections on one thread and gives each its own, which reads requests in turn, records
 * each, takes the next scripted reply and sends it with the delays, pacing or cut it asks for. The
 * script belongs to the server and not to a connection, so with parallel connections a reply goes
 * to whichever request is recorded first. Replies, recorded requests and the connection count
 * share one mutex, and the shared link's timetable has its own. The stop descriptor is part of
 * every poll, which is how the destructor wakes threads that wait for a peer.
 */
#include "LoopbackResponder.h"
#include "HttpWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace ferrowyn::test {

namespace {

const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

// Built once, on first use. Byte i is (i * 131 + 7) mod 256, so the block starts 7, 138, 13. The
// values repeat every 256 bytes and 65536 is a multiple of that, so the sequence runs on unbroken
// where one block follows another.
const std::string& LoopbackResponder::pattern() {
    static const std::string bytes = [] {
        std::string block(65536, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 131 + 7) & 0xff);
        return block;
    }();
    return bytes;
}

// Names match without regard to case, and the first of several equal names wins. Sizes are
// compared first because a string_view need not end in a null character.
std::optional<std::string> LoopbackResponder::Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0)
            return v;
    return std::nullopt;
}

LoopbackResponder::LoopbackResponder() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Nothing reads this counter back, so after the destructor's single write it stays readable
    // and wakes every thread that polls it, now or later.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenFd_ < 0 || stopFd_ < 0)
        throw std::runtime_error("LoopbackResponder: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname below reads back which one it
    // was.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("LoopbackResponder: bind failed");
    port_ = ntohs(addr.sin_port);
    // Started last, since the thread uses both descriptors at once.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The accept thread is joined first, because it adds to connections_ and the loop over that vector
// must not race with it. The descriptors are closed only when no thread can still poll them. A
// connection thread in a timed sleep finishes that sleep before it sees the stop.
LoopbackResponder::~LoopbackResponder() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof(one));
    acceptThread_.join();
    for (auto& t : connections_)
        t.join();
    ::close(listenFd_);
    ::close(stopFd_);
}

void LoopbackResponder::enqueue(Reply reply, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i)
        replies_.push_back(reply);
}

std::vector<LoopbackResponder::Request> LoopbackResponder::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackResponder::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t LoopbackResponder::connectionCount() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

bool LoopbackResponder::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so requests that came before the call count too.
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

LoopbackResponder::Reply LoopbackResponder::takeReplyLocked() {
    if (replies_.empty()) {
        Reply fallback;
        fallback.status = 500;
        return fallback;
    }
    Reply r = std::move(replies_.front());
    replies_.pop_front();
    return r;
}

void LoopbackResponder::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before accepting, so a connection still in the backlog at shutdown is not taken
        // up.
        if (fds[1].revents)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Head and body go out in separate writes; without this the client's delayed ACK stalls each answer.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        {
            // Counted before its thread starts, so a recorded request's connection is already in
            // the count.
            std::lock_guard lock(mutex_);
            ++accepted_;
        }
        // Only this thread starts connections and only the destructor joins them, after it ends.
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

// Returns true only when the timeout ran out with the peer still there; a closed connection and a
// stopping server both give false. Whatever the client sends meanwhile is read and thrown away,
// since reading is how its closing is noticed.
bool LoopbackResponder::waitQuietly(int fd, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    char sink[4096];
    for (;;) {
        int wait = -1;
        if (timeout.count() >= 0) {
            // Worked out anew on each round, so bytes that arrive or an interrupted poll do not
            // lengthen the wait.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return true;
            wait = static_cast<int>(left.count());
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, wait) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents)
            return false;
        if (fds[0].revents) {
            const ssize_t n = ::recv(fd, sink, sizeof(sink), 0);
            if (n <= 0)
                return false; // the client went away
        }
    }
}

void LoopbackResponder::serve(int fd) {
    // Outlives a single request: bytes read beyond the end of one request are the start of the
    // next on this connection.
    std::string buffer;
    char chunk[65536];
    // A slow link paces each request body from its first byte: a connection that sat idle between
    // requests earns no credit for the next one.
    bool pacing = false;
    auto bodyStarted = std::chrono::steady_clock::now();
    std::uint64_t bodyReceived = 0;
    const auto startBody = [&](std::uint64_t size) {
        pacing = bytesPerSecond_ > 0 || linkBytesPerSecond_ > 0;
        bodyStarted = std::chrono::steady_clock::now();
        // Body bytes that came in the same read as the head count as received. With a body of 1000
        // bytes and 300 already buffered, pacing goes on from 300.
        bodyReceived = std::min<std::uint64_t>(buffer.size(), size);
    };
    // Reads until `pred` holds for the buffer; false when the peer or the server goes away.
    auto readUntil = [&](auto pred) {
        // The buffer is tested before reading, so data already here is used without waiting for
        // more.
        while (!pred()) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (fds[1].revents)
                return false;
            const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0)
                return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
            if (pacing) { // a slow link: the body's bytes so far may not arrive before this
                bodyReceived += static_cast<std::uint64_t>(n);
                // The deadline is measured from the body's start, so oversleeping on one read is
                // not added to the next. At 1,000,000 bytes per second, 500,000 bytes are not
                // passed on before half a second has gone by. Reading slowly fills the socket's
                // buffers, which in turn slows the sender.
                if (bytesPerSecond_ > 0)
                    std::this_thread::sleep_until(
                        bodyStarted + std::chrono::microseconds(bodyReceived * 1'000'000 / bytesPerSecond_));
                crossLink(static_cast<std::uint64_t>(n));
            }
        }
        return true;
    };

    for (;;) {
        if (!readUntil([&] { return buffer.find("\r\n\r\n") != std::string::npos; }))
            return;
        const auto headerEnd = buffer.find("\r\n\r\n");
        Request request;
        {
            const std::string head = buffer.substr(0, headerEnd);
            // Drops the head and its blank line, so the buffer now begins with the body.
            buffer.erase(0, headerEnd + 4);
            std::size_t lineEnd = head.find("\r\n");
            const std::string requestLine = head.substr(0, lineEnd);
            const auto sp1 = requestLine.find(' ');
            // The target lies between the first and the last space: "GET /a?b HTTP/1.1" gives
            // "/a?b".
            const auto sp2 = requestLine.rfind(' ');
            request.method = requestLine.substr(0, sp1);
            request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
            while (lineEnd != std::string::npos) {
                const std::size_t start = lineEnd + 2;
                lineEnd = head.find("\r\n", start);
                const std::string line =
                    head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
                const auto colon = line.find(':');
                if (colon != std::string::npos)
                    request.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
            }
        }
        // A client that asks first sends its body only once told to go on; a distant server's
        // answer to that takes the latency too.
        if (auto expect = request.header("Expect"); expect && strcasecmp(expect->c_str(), "100-continue") == 0) {
            if (latency_.count() > 0)
                std::this_thread::sleep_for(latency_);
            if (!sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
                return;
        }
        // Content-Length is looked at first, and a request with neither this nor a chunked body is
        // taken to have no body.
        if (auto length = request.header("Content-Length")) {
            const std::size_t size = std::stoull(*length);
            request.bodySize = size;
            startBody(size);
            if (discardBodies_) {
                // Takes no more than the body still lacks: with 10 bytes left and 14 buffered, the
                // last 4 stay for the next request. Erasing as it goes keeps the buffer small
                // whatever the body's size.
                for (std::size_t left = size; left > 0;) {
                    if (buffer.empty() && !readUntil([&] { return !buffer.empty(); }))
                        return;
                    const std::size_t n = std::min(left, buffer.size());
                    buffer.erase(0, n);
                    left -= n;
                }
            } else {
                if (!readUntil([&] { return buffer.size() >= size; }))
                    return;
                request.body = buffer.substr(0, size);
                buffer.erase(0, size);
            }
        } else if (auto te = request.header("Transfer-Encoding");
                   te && strcasecmp(te->c_str(), "chunked") == 0) {
            // The total is not known ahead, so all that is buffered counts towards the pace, chunk
            // framing included.
            startBody(buffer.size());
            for (;;) {
                if (!readUntil([&] { return buffer.find("\r\n") != std::string::npos; }))
                    return;
                const auto eol = buffer.find("\r\n");
                // The size is hexadecimal, and parsing stops at the first other character, so an
                // extension is ignored: "1a;x" gives 26.
                const std::size_t size = std::stoull(buffer.substr(0, eol), nullptr, 16);
                buffer.erase(0, eol + 2);
                // The two extra bytes are the line end after the chunk's data. For the last chunk,
                // of size 0, they are the blank line that closes the body.
                if (!readUntil([&] { return buffer.size() >= size + 2; }))
                    return;
                request.body += buffer.substr(0, size);
                request.bodySize += size;
                buffer.erase(0, size + 2);
                if (size == 0)
                    break;
            }
        }
        // The next request's head must not be slowed as if it were part of this body.
        pacing = false;
        // The wait comes before the request is recorded, so requestCount() and waitForRequests()
        // see it only after the latency.
        if (latency_.count() > 0)
            std::this_thread::sleep_for(latency_);
        const bool isHead = request.method == "HEAD";
        // A request takes its reply as it is recorded, so replies follow the order requests are seen.
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            reply = takeReplyLocked();
        }
        // Comes before the reply is acted on, so waiters also learn of requests that are dropped
        // or never answered.
        arrived_.notify_all();

        if (reply.closeBeforeAnswering)
            return;
        if (reply.stallBeforeHeaders) {
            waitQuietly(fd, std::chrono::milliseconds(-1));
            return;
        }
        std::string head =
            "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
        bool hasServer = false;
        for (const auto& [k, v] : reply.headers) {
            hasServer = hasServer || strcasecmp(k.c_str(), "Server") == 0;
            head += k + ": " + v + "\r\n";
        }
        if (!hasServer)
            head += "Server: LoopbackResponder\r\n";
        const bool generated = reply.generatedBodySize > 0;
        const std::uint64_t bodySize = generated ? reply.generatedBodySize : reply.body.size();
        // An announced length may differ from what is sent, which is how a reply promises more
        // than it delivers.
        head += "Content-Length: " + std::to_string(reply.contentLength.value_or(bodySize)) + "\r\n\r\n";
        if (!sendAll(fd, head))
            return;
        // An answer to HEAD announces the length but carries no body, so the drip and drop
        // settings do not apply.
        if (isHead)
            continue;

        // The default for dropAfterBodyBytes is the largest size there is, so without a drop the
        // limit is the whole body.
        const std::uint64_t limit = std::min<std::uint64_t>(reply.dropAfterBodyBytes, bodySize);
        // A slow link sends in small pieces, each no earlier than the link could have carried it.
        const bool paced = bytesPerSecond_ > 0 || linkBytesPerSecond_ > 0;
        // An explicit drip size wins. Otherwise a paced or generated body goes out in blocks of
        // 65536 bytes, and a plain one in a single piece.
        const std::uint64_t piece = reply.dripBytes > 0  ? reply.dripBytes
                                    : paced || generated ? pattern().size()
                                                         : std::max<std::uint64_t>(limit, 1);
        const auto bodyStarted = std::chrono::steady_clock::now();
        for (std::uint64_t sent = 0; sent < limit;) {
            std::uint64_t n = std::min(piece, limit - sent);
            std::string_view data;
            if (generated) {
                const std::size_t at = static_cast<std::size_t>(sent % pattern().size());
                // A piece ends where the pattern block ends. With drips of 1000 bytes, the one
                // that starts at 65000 is cut to 536, and the next begins again at the block's
                // first byte.
                n = std::min<std::uint64_t>(n, pattern().size() - at);
                data = std::string_view(pattern()).substr(at, static_cast<std::size_t>(n));
            } else {
                data = std::string_view(reply.body)
                           .substr(static_cast<std::size_t>(sent), static_cast<std::size_t>(n));
            }
            if (!sendAll(fd, data))
                return;
            sent += n;
            if (bytesPerSecond_ > 0)
                std::this_thread::sleep_until(bodyStarted +
                                              std::chrono::microseconds(sent * 1'000'000 / bytesPerSecond_));
            crossLink(n);
            // The interval lies between pieces, not after the last one. A client that leaves
            // meanwhile ends the connection.
            if (reply.dripInterval.count() > 0 && sent < limit && !waitQuietly(fd, reply.dripInterval))
                return;
        }
        // The connection cannot be used again when the client is still owed bytes, as it would
        // read the next answer as the rest of this body. A 60-byte body announced as 100 therefore
        // ends in a close, or in silence until the client leaves or the server stops. Setting a
        // drop point ends the connection even if the body was shorter than that.
        if (reply.dropAfterBodyBytes != never || reply.contentLength.value_or(bodySize) > bodySize) {
            if (reply.stallAfterBodyBytes)
                waitQuietly(fd, std::chrono::milliseconds(-1));
            return;
        }
        if (auto connection = request.header("Connection");
            connection && strcasecmp(connection->c_str(), "close") == 0)
            return;
    }
}

// Each caller books the link's next free stretch under the lock, then sleeps without it so that
// others can book behind it. At 1,000,000 bytes per second, two connections that each bring 65536
// bytes at the same moment to an idle link wake after about 66 ms and 131 ms.
void LoopbackResponder::crossLink(std::uint64_t bytes) {
    if (linkBytesPerSecond_ == 0)
        return;
    std::chrono::steady_clock::time_point carried;
    {
        // An idle link earns no credit: its turn starts now at the earliest.
        std::lock_guard lock(linkMutex_);
        linkFree_ = std::max(linkFree_, std::chrono::steady_clock::now()) +
                    std::chrono::microseconds(bytes * 1'000'000 / linkBytesPerSecond_);
        carried = linkFree_;
    }
    std::this_thread::sleep_until(carried);
}

} // namespace ferrowyn::test
