/*
 * Runs an HTTP proxy on a loopback port that forwards to one upstream and can stall or drop chosen
 * requests on the way. The accept thread gives each connection a thread in serve(), which records
 * a request, passes it through catchRequest() and waitAtHold(), forwards it, and checks the holds
 * again before the response goes back. Holds, delay and refusal are changed under mutex_, which
 * the connection threads take too, and changed_ wakes the waiting ones. Socket reads also watch
 * stopFd_, so the destructor can end them. A hold catches only requests that reach its phase after
 * it was set.
 */
#include "HoldingProxy.h"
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
#include <utility>

namespace ferrowyn::test {

namespace {

// The sizes are compared first because a string_view need not end in a null byte, and strncasecmp
// must not read past either one.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Buffered reads from one socket that give up when the proxy stops.
class Reader {
public:
    Reader(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

    // More bytes into the buffer; false at end of stream, error or stop.
    bool fill() {
        // Waits without a time limit, so stopFd_ is what ends a read on a silent peer. The stop is
        // tested before the data, so it wins when both are ready.
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            const int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || (fds[1].revents & POLLIN))
                return false;
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }
    // A head ending in an empty line, without it; none at end of stream.
    std::optional<std::string> head() {
        for (;;) {
            // The four bytes of the terminator stay in the result, so the head can be forwarded
            // exactly as it came. Whatever follows them remains buffered for the body or the next
            // request.
            if (const auto end = buffer_.find("\r\n\r\n"); end != std::string::npos) {
                std::string out = buffer_.substr(0, end + 4);
                buffer_.erase(0, end + 4);
                return out;
            }
            if (!fill())
                return std::nullopt;
        }
    }
    // A count of zero returns an empty string without touching the socket, which is what a
    // Content-Length of 0 needs.
    std::optional<std::string> exactly(std::size_t count) {
        while (buffer_.size() < count)
            if (!fill())
                return std::nullopt;
        std::string out = buffer_.substr(0, count);
        buffer_.erase(0, count);
        return out;
    }
    // The CRLF is kept in the result, so chunked() can append lines unchanged and recognise the
    // empty line that ends the trailers.
    std::optional<std::string> line() {
        for (;;) {
            if (const auto end = buffer_.find("\r\n"); end != std::string::npos) {
                std::string out = buffer_.substr(0, end + 2);
                buffer_.erase(0, end + 2);
                return out;
            }
            if (!fill())
                return std::nullopt;
        }
    }
    // A chunked body as it stands on the wire, through its last chunk and trailers.
    std::optional<std::string> chunked() {
        std::string out;
        for (;;) {
            auto sizeLine = line();
            if (!sizeLine)
                return std::nullopt;
            out += *sizeLine;
            // strtoull stops at the first character that is no hex digit, so a line of "1a;x"
            // gives 26 and the extension is ignored.
            const std::size_t size = std::strtoull(sizeLine->c_str(), nullptr, 16);
            if (size == 0) {
                for (;;) {
                    auto trailer = line();
                    if (!trailer)
                        return std::nullopt;
                    out += *trailer;
                    if (*trailer == "\r\n")
                        return out;
                }
            }
            // The two extra bytes are the CRLF after the chunk's data: for a size of 26, 28 bytes
            // are taken. Without them the next line() would return that CRLF in place of a size.
            auto data = exactly(size + 2);
            if (!data)
                return std::nullopt;
            out += *data;
        }
    }
    std::string rest() {
        while (fill()) {
        }
        return std::exchange(buffer_, {});
    }

private:
    int fd_;
    int stopFd_;
    // Received bytes not yet handed out. One recv may bring parts of several messages, so a
    // connection must keep the same Reader for its whole life.
    std::string buffer_;
};

// Headers keep their order and repetitions; header() ignores case and returns the first match.
struct Head {
    std::string startLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (iequals(k, name))
                return v;
        return std::nullopt;
    }
};

// Each pass starts with pos at the CRLF before a header line. For "GET / HTTP/1.1", "Host: a" and
// the empty line, pos is 14, the header runs from 16 to 23, and the empty line at 25 ends the
// loop. Lines without a colon are skipped.
Head parseHead(const std::string& text) {
    Head head;
    std::size_t pos = text.find("\r\n");
    head.startLine = text.substr(0, pos);
    while (pos != std::string::npos && pos + 2 < text.size()) {
        const std::size_t next = text.find("\r\n", pos + 2);
        const std::string line = text.substr(pos + 2, next - pos - 2);
        if (line.empty())
            break;
        if (const auto colon = line.find(':'); colon != std::string::npos)
            head.headers.emplace_back(trimmed(std::string_view(line).substr(0, colon)),
                                      trimmed(std::string_view(line).substr(colon + 1)));
        pos = next;
    }
    return head;
}

// The body of a message framed by its head: Content-Length, chunked, or (responses only) until the
// connection closes. `closes` is set when the sender closes after it.
std::optional<std::string> readBody(Reader& reader, const Head& head, bool isResponse, bool& closes) {
    // Chunked framing is tested before Content-Length. The body comes back with its chunk sizes
    // and trailers, so it still agrees with the head that is forwarded beside it.
    if (const auto te = head.header("Transfer-Encoding"); te && te->find("chunked") != std::string::npos)
        return reader.chunked();
    if (const auto length = head.header("Content-Length"))
        return reader.exactly(std::strtoull(length->c_str(), nullptr, 10));
    // A request without either header has no body. Reading on until close would block, since the
    // client keeps its side open while it waits for the answer.
    if (!isResponse)
        return std::string();
    closes = true;
    return reader.rest();
}

int connectTo(const std::string& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    // Head and body go out in separate sends; without TCP_NODELAY a small second one could wait
    // for the acknowledgement of the first.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// Turns "a%20b" into "a b". A percent sign without two hex digits after it is copied as it stands,
// and so is a plus sign.
std::string percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

} // namespace

std::optional<std::string> HoldingProxy::Seen::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name))
            return v;
    return std::nullopt;
}

// The query is cut off before decoding, so an encoded question mark (%3F) in a key stays part of
// the path.
std::string HoldingProxy::Seen::path() const {
    return percentDecoded(std::string_view(target).substr(0, target.find('?')));
}

// Compares whole parameter names as sent, without decoding: "uploads" is found in "?uploads" and
// in "?uploads=&prefix=a", but not in "?uploadId=7".
bool HoldingProxy::Seen::hasQuery(std::string_view name) const {
    const auto q = target.find('?');
    if (q == std::string::npos)
        return false;
    std::string_view query = std::string_view(target).substr(q + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        if (item.substr(0, item.find('=')) == name)
            return true;
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return false;
}

HoldingProxy::HoldingProxy(std::string upstreamEndpoint) {
    std::string_view rest = upstreamEndpoint;
    if (rest.starts_with("http://"))
        rest.remove_prefix(7);
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos)
        throw std::runtime_error("HoldingProxy: the upstream needs host:port");
    upstreamHost_ = std::string(rest.substr(0, colon));
    if (upstreamHost_ == "localhost")
        upstreamHost_ = "127.0.0.1";
    upstreamPort_ = std::stoi(std::string(rest.substr(colon + 1)));

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenFd_ < 0 || stopFd_ < 0)
        throw std::runtime_error("HoldingProxy: socket failed");
    // The port is left at 0, so the system picks a free one, and getsockname reads back which. The
    // socket already listens before the thread starts, so early connections queue.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("HoldingProxy: bind failed");
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

HoldingProxy::~HoldingProxy() {
    {
        // The flag is set under the lock so that a thread in waitAtHold() cannot miss it between
        // testing its condition and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Nothing reads the eventfd, so after this one write it stays readable and wakes the accept
    // thread and every Reader that polls it.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof(one));
    // The accept thread goes first: once it has ended, no new entry can appear in connections_
    // after the swap below.
    acceptThread_.join();
    // A thread that ends from here on finds its entry gone and leaves its handle to this join.
    std::map<std::uint64_t, std::thread> open;
    std::vector<std::thread> ended;
    {
        // Only the swap happens under the lock. Joining while holding it would deadlock, because a
        // connection thread takes mutex_ as its last step.
        std::lock_guard lock(mutex_);
        open.swap(connections_);
        ended.swap(finished_);
    }
    for (auto& [id, t] : open)
        t.join();
    for (auto& t : ended)
        t.join();
    ::close(listenFd_);
    ::close(stopFd_);
}

// The returned id names the hold in the other calls. It stays usable after a release, as the entry
// is kept with its counts.
int HoldingProxy::hold(Matcher matcher, int times, Phase phase) {
    std::lock_guard lock(mutex_);
    const int id = nextHold_++;
    holds_[id] = Hold{std::move(matcher), times, phase};
    return id;
}

// Counts the requests waiting at this moment; the number falls again as they leave. An unknown id
// gives 0.
std::size_t HoldingProxy::heldCount(int hold) const {
    std::lock_guard lock(mutex_);
    const auto it = holds_.find(hold);
    return it == holds_.end() ? 0 : it->second.held;
}

// Counts every request the hold has ever caught, including those that have moved on, so it does
// not fall after a release.
std::size_t HoldingProxy::caughtCount(int hold) const {
    std::lock_guard lock(mutex_);
    const auto it = holds_.find(hold);
    return it == holds_.end() ? 0 : it->second.caught;
}

// Waits on the running total rather than on the held number, so a request that was caught and has
// already left still counts. Returns false when the timeout passes first.
bool HoldingProxy::waitForCaught(int hold, std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        const auto it = holds_.find(hold);
        return it != holds_.end() && it->second.caught >= count;
    });
}

// The state stays released, so later requests that match are still counted but pass without
// waiting.
void HoldingProxy::release(int hold) {
    {
        std::lock_guard lock(mutex_);
        if (const auto it = holds_.find(hold); it != holds_.end())
            it->second.state = Hold::State::released;
    }
    changed_.notify_all();
}

// Waiting requests lose their connection without an answer, and so do later ones this hold
// catches. In the phase after the server, the upstream has already carried the request out.
void HoldingProxy::fail(int hold) {
    {
        std::lock_guard lock(mutex_);
        if (const auto it = holds_.find(hold); it != holds_.end())
            it->second.state = Hold::State::failed;
    }
    changed_.notify_all();
}

// Holds set to fail keep that state, so their requests are still dropped.
void HoldingProxy::releaseAll() {
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, h] : holds_)
            if (h.state == Hold::State::holding)
                h.state = Hold::State::released;
    }
    changed_.notify_all();
}

// The delay applies at both phases, held or not: 100 ms adds about 200 ms to a request that goes
// through.
void HoldingProxy::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

// Connections are still accepted while refusing. A request is recorded once its head has arrived,
// then its connection is closed before the body is read or the upstream contacted.
void HoldingProxy::setRefusing(bool refusing) {
    std::lock_guard lock(mutex_);
    refusing_ = refusing;
}

std::vector<HoldingProxy::Seen> HoldingProxy::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The matcher runs with mutex_ held, so it must not call back into the proxy.
std::size_t HoldingProxy::requestCount(const Matcher& matcher) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), matcher));
}

HoldingProxy::Matcher HoldingProxy::method(std::string method) {
    return [method = std::move(method)](const Seen& s) { return s.method == method; };
}

// The path may end in a slash or not. An empty query accepts any parameters; otherwise the named
// one must be present, whatever its value.
HoldingProxy::Matcher HoldingProxy::bucketRequest(std::string method, std::string bucket, std::string query) {
    return [method = std::move(method), path = "/" + bucket, query = std::move(query)](const Seen& s) {
        const std::string p = s.path();
        return s.method == method && (p == path || p == path + "/") && (query.empty() || s.hasQuery(query));
    };
}

// Bucket subresources share the path and method of a listing, so they are told apart by their
// query parameter alone.
HoldingProxy::Matcher HoldingProxy::listObjects(std::string bucket) {
    return [path = "/" + std::move(bucket)](const Seen& s) {
        const std::string p = s.path();
        return s.method == "GET" && (p == path || p == path + "/") && !s.hasQuery("versions") &&
               !s.hasQuery("uploads") && !s.hasQuery("location") && !s.hasQuery("versioning") &&
               !s.hasQuery("lifecycle");
    };
}

HoldingProxy::Matcher HoldingProxy::listBuckets() {
    return [](const Seen& s) { return s.method == "GET" && s.path() == "/"; };
}

// The size check leaves out "/bkt/" itself, which would otherwise match an empty key prefix
// although it names the bucket.
HoldingProxy::Matcher HoldingProxy::objectRequest(std::string method, std::string bucket, std::string keyPrefix) {
    return [method = std::move(method), root = "/" + bucket + "/", keyPrefix = std::move(keyPrefix)](const Seen& s) {
        const std::string p = s.path();
        return s.method == method && p.size() > root.size() && p.starts_with(root + keyPrefix);
    };
}

HoldingProxy::Matcher HoldingProxy::deletion(std::string bucket, std::string keyPrefix) {
    // The closing tag is left off so that the text matches any key starting with the prefix.
    // Ampersands and angle brackets are escaped because the search runs over the raw XML body.
    std::string named = "<Key>";
    for (const char c : keyPrefix)
        named += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
    return [one = objectRequest("DELETE", bucket, keyPrefix), batch = bucketRequest("POST", bucket, "delete"),
            named = std::move(named)](const Seen& s) {
        // A key can be deleted by its own DELETE or inside a batch POST, so either counts. A batch
        // matches when at least one of its keys has the prefix.
        return one(s) || (batch(s) && s.body.find(named) != std::string::npos);
    };
}

void HoldingProxy::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents & POLLIN)
            return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // Called before the lock is taken, since it takes mutex_ itself. Ended threads are
        // therefore collected when the next connection arrives, not at once.
        reapFinished();
        std::lock_guard lock(mutex_);
        const std::uint64_t id = nextConnection_++;
        // Started under the lock, so the entry is in place before the thread can look for it.
        connections_.emplace(id, std::thread([this, fd, id] {
                                 serve(fd);
                                 std::lock_guard ending(mutex_);
                                 // A thread cannot join itself, so it moves its handle to
                                 // finished_ for another thread to join. If the destructor has
                                 // already taken the entry, it does nothing.
                                 if (const auto it = connections_.find(id); it != connections_.end()) {
                                     finished_.push_back(std::move(it->second));
                                     connections_.erase(it);
                                 }
                             }));
    }
}

void HoldingProxy::reapFinished() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(finished_);
    }
    // Each has left serve() and at most waits for the lock released above.
    for (auto& t : ended)
        t.join();
}

std::optional<int> HoldingProxy::catchRequest(const Seen& seen, Phase phase) {
    std::lock_guard lock(mutex_);
    // The first hold that fits takes the request alone. With times set to 1, the first match
    // brings timesLeft to 0, and the next request can fall through to another hold that fits.
    for (auto& [id, h] : holds_) {
        if (h.phase != phase || h.timesLeft <= 0 || !h.matcher(seen))
            continue;
        if (h.timesLeft != unlimited)
            --h.timesLeft;
        ++h.caught;
        ++h.held;
        changed_.notify_all();
        return id;
    }
    return std::nullopt;
}

HoldingProxy::Verdict HoldingProxy::waitAtHold(std::optional<int> hold) {
    std::unique_lock lock(mutex_);
    // Without a hold only the delay applies. The wait gives up mutex_, so other connections carry
    // on while this one is held.
    if (hold) {
        Hold& h = holds_.at(*hold);
        changed_.wait(lock, [&] { return stopping_ || h.state != Hold::State::holding; });
        --h.held;
        if (stopping_ || h.state == Hold::State::failed)
            return Verdict::drop;
    }
    if (delay_.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + delay_;
        // The predicate is true only when stopping, so other notifications do not cut the delay
        // short; running out of time is the normal way through.
        if (changed_.wait_until(lock, until, [&] { return stopping_; }))
            return Verdict::drop;
    }
    return Verdict::go;
}

void HoldingProxy::serve(int client) {
    Reader fromClient(client, stopFd_);
    // Opened for the first request that gets past its hold and reused for later ones on this
    // client connection. A request dropped before that never reaches the server.
    int upstream = -1;
    std::optional<Reader> fromUpstream;
    for (;;) {
        const auto headText = fromClient.head();
        if (!headText)
            break;
        const Head head = parseHead(*headText);
        Seen seen;
        {
            // For "GET /b/k?x HTTP/1.1" the spaces are at 3 and 10, so the target is the 6
            // characters from position 4.
            const auto sp1 = head.startLine.find(' ');
            const auto sp2 = head.startLine.find(' ', sp1 + 1);
            seen.method = head.startLine.substr(0, sp1);
            seen.target = head.startLine.substr(sp1 + 1, sp2 - sp1 - 1);
            seen.headers = head.headers;
        }
        std::size_t index = 0;
        {
            // The position is remembered instead of a reference, because other connections append
            // to requests_ and may make it reallocate.
            std::lock_guard lock(mutex_);
            index = requests_.size();
            requests_.push_back(seen);
            if (refusing_)
                break;
        }
        // A client that waits for "100 Continue" gets it from here; the server's own is skipped below.
        if (const auto expect = head.header("Expect"); expect && iequals(*expect, "100-continue"))
            if (!sendAll(client, "HTTP/1.1 100 Continue\r\n\r\n"))
                break;
        bool unused = false;
        const auto body = readBody(fromClient, head, false, unused);
        if (!body)
            break;
        seen.body = *body;
        // Bodies over 65536 bytes are left out of the record, so requestCount() sees them as
        // empty. Holds match against seen, which has the whole body.
        if (body->size() <= 64 * 1024) {
            std::lock_guard lock(mutex_);
            requests_[index].body = *body;
        }
        if (waitAtHold(catchRequest(seen, Phase::beforeServer)) == Verdict::drop)
            break;

        if (upstream < 0) {
            upstream = connectTo(upstreamHost_, upstreamPort_);
            if (upstream < 0)
                break;
            fromUpstream.emplace(upstream, stopFd_);
        }
        // Both parts go out byte for byte, including any Expect header, so the upstream may send
        // an interim 100 of its own.
        if (!sendAll(upstream, *headText) || !sendAll(upstream, *body))
            break;
        std::optional<std::string> responseHeadText;
        Head responseHead;
        for (;;) {
            responseHeadText = fromUpstream->head();
            if (!responseHeadText)
                break;
            responseHead = parseHead(*responseHeadText);
            if (!responseHead.startLine.starts_with("HTTP/1.1 100") &&
                !responseHead.startLine.starts_with("HTTP/1.0 100"))
                break;
        }
        if (!responseHeadText)
            break;
        // In "HTTP/1.1 200 OK" the first space is at 8, so atoi starts at 9 and stops after 200.
        const int status = std::atoi(responseHead.startLine.c_str() + responseHead.startLine.find(' ') + 1);
        bool closes = false;
        std::optional<std::string> responseBody = std::string();
        // These answers carry no body even when their head gives a Content-Length, as one to HEAD
        // does; reading for it would block.
        if (seen.method != "HEAD" && status != 204 && status != 304)
            responseBody = readBody(*fromUpstream, responseHead, true, closes);
        if (!responseBody)
            break;
        // The whole response has been read by now, so a hold here leaves the server's work done
        // while the client still waits.
        if (waitAtHold(catchRequest(seen, Phase::afterServer)) == Verdict::drop)
            break;
        if (!sendAll(client, *responseHeadText) || !sendAll(client, *responseBody))
            break;
        // If the upstream ends its connection, the client's is closed too, which also marks the
        // end of a body without a length. Otherwise both serve the next request.
        const auto connection = responseHead.header("Connection");
        if (closes || (connection && iequals(*connection, "close")))
            break;
    }
    if (upstream >= 0)
        ::close(upstream);
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
}

} // namespace ferrowyn::test
