#include "core/HttpTransport.h"

#include "core/RequestShutdown.h"
#include "core/S3Client.h"
#include "core/S3ClientError.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowyn::core {

namespace {

// How long one wait for socket activity lasts before the cancellation flag is looked at again.
constexpr int pollIntervalMs = 20;
// Larger buffers cost more than they gain: libcurl allocates them per transfer, and beyond the
// allocator's small sizes every request pays for a fresh mapping.
constexpr long bufferSize = 64 * 1024;
constexpr std::size_t maxIdleHandles = 16;

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareDeleter {
    void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

void appendToList(Slist& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next)
        throw std::bad_alloc();
    (void)list.release();
    list.reset(next);
}

void ensureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl could not be initialised");
    });
}

[[noreturn]] void throwInvalidRequest(std::string message) {
    S3ClientError::Details d;
    d.kind = S3ClientError::Kind::invalidRequest;
    d.message = std::move(message);
    throw S3ClientError(std::move(d));
}

std::string_view trimmed(std::string_view s) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isTokenChar(unsigned char c) {
    return c > 0x20 && c < 0x7F && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
}

// Header text goes to the wire as is, so a line break in a value would smuggle in headers of its own.
Slist wireHeaders(const HttpRequest& request) {
    Slist list;
    bool hasHost = false, hasExpect = false, hasAccept = false;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); }))
            throwInvalidRequest("The request header name \"" + std::string(name) + "\" is not valid.");
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            throwInvalidRequest("The value of the request header \"" + std::string(name) +
                                "\" contains a line break.");
        hasHost = hasHost || equalsIgnoringCase(name, "Host");
        hasExpect = hasExpect || equalsIgnoringCase(name, "Expect");
        hasAccept = hasAccept || equalsIgnoringCase(name, "Accept");
        // libcurl drops a header written "Name:" and sends an empty one written "Name;".
        std::string line(name);
        if (trimmed(value).empty())
            line += ';';
        else
            line.append(": ").append(value);
        appendToList(list, line);
    }
    if (!hasHost)
        appendToList(list, "Host: " + request.authority());
    // The signature covers what we send; libcurl's own additions are switched off.
    if (!hasExpect)
        appendToList(list, "Expect:");
    if (!hasAccept)
        appendToList(list, "Accept:");
    return list;
}

// "host:port" / "address:port" pairs into libcurl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT".
std::pair<std::string, std::string> splitHostPort(const std::string& text) {
    const auto colon = text.rfind(':');
    const auto bracket = text.rfind(']');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
        return {text, ""};
    return {text.substr(0, colon), text.substr(colon + 1)};
}

} // namespace

struct HttpTransport::Impl {
    struct Slot {
        MultiHandle multi;
        EasyHandle easy;
        bool configured = false; // the options every transfer shares are set once
    };

    HttpTransportSettings settings;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks; // outlive the share, whose clean-up locks
    ShareHandle share;
    Slist connectTo;
    std::mutex poolMutex;
    std::vector<std::unique_ptr<Slot>> idle; // destroyed before the share they use

    explicit Impl(HttpTransportSettings s) : settings(std::move(s)) {
        ensureCurlGlobalInit();
        share.reset(curl_share_init());
        if (!share)
            throw std::bad_alloc();
        curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC, &Impl::lock);
        curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        // Connections stay with each handle's own cache: libcurl's shared connection cache is not
        // safe across threads.
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        for (const auto& [from, to] : settings.connectTo) {
            auto [fromHost, fromPort] = splitHostPort(from);
            auto [toHost, toPort] = splitHostPort(to);
            appendToList(connectTo, fromHost + ":" + fromPort + ":" + toHost + ":" + toPort);
        }
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    std::unique_ptr<Slot> acquire() {
        {
            std::lock_guard guard(poolMutex);
            if (!idle.empty()) {
                auto slot = std::move(idle.back());
                idle.pop_back();
                return slot;
            }
        }
        auto slot = std::make_unique<Slot>();
        slot->multi.reset(curl_multi_init());
        slot->easy.reset(curl_easy_init());
        if (!slot->multi || !slot->easy)
            throw std::bad_alloc();
        return slot;
    }

    // The handle keeps the options every transfer shares; only pointers into the finished transfer
    // are cleared.
    void release(std::unique_ptr<Slot> slot) {
        CURL* easy = slot->easy.get();
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
        for (CURLoption data : {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_XFERINFODATA, CURLOPT_READDATA,
                                CURLOPT_SEEKDATA})
            curl_easy_setopt(easy, data, nullptr);
        std::lock_guard guard(poolMutex);
        if (idle.size() < maxIdleHandles)
            idle.push_back(std::move(slot));
    }
};

namespace {

// The state of one exchange, shared with libcurl's callbacks.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpTransferHooks* hooks = nullptr;
    CURL* easy = nullptr;

    // Request body.
    enum class Source { none, buffer, file, stream } source = Source::none;
    const std::string* buffer = nullptr;
    const StreamBody* stream = nullptr;
    FileDescriptor file;
    std::uint64_t fileOffset = 0;
    std::optional<std::uint64_t> length;
    std::uint64_t position = 0;
    bool bodyRead = false;
    std::optional<std::string> bodyFailure;

    // Response.
    HttpResponse response;
    bool headersComplete = false;
    bool streaming = false;
    bool stoppedByReceiver = false;
    std::exception_ptr failure;

    TransferProgress lastProgress;
    // When a byte last moved either way; a transfer quiet for longer than the stall timeout fails.
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

std::size_t readBody(char* out, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t capacity = size * count;
    try {
        std::size_t n = 0;
        switch (t.source) {
        case Transfer::Source::none:
            return 0;
        case Transfer::Source::buffer:
            n = std::min<std::size_t>(capacity, t.buffer->size() - t.position);
            std::memcpy(out, t.buffer->data() + t.position, n);
            break;
        case Transfer::Source::file: {
            const std::uint64_t remaining = *t.length - t.position;
            if (remaining == 0)
                return 0;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, remaining));
            ssize_t got;
            do {
                got = ::pread(t.file.get(), out, want, static_cast<off_t>(t.fileOffset + t.position));
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                t.bodyFailure = std::string("The upload file could not be read: ") + std::strerror(errno);
                return CURL_READFUNC_ABORT;
            }
            if (got == 0) {
                t.bodyFailure = "The upload file became shorter while it was being sent.";
                return CURL_READFUNC_ABORT;
            }
            n = static_cast<std::size_t>(got);
            break;
        }
        case Transfer::Source::stream:
            n = t.stream->read ? t.stream->read(out, capacity) : 0;
            if (n > capacity) {
                t.bodyFailure = "The upload stream returned more bytes than asked for.";
                return CURL_READFUNC_ABORT;
            }
            break;
        }
        t.position += n;
        t.bodyRead = t.bodyRead || n > 0;
        t.lastActivity = std::chrono::steady_clock::now();
        return n;
    } catch (...) {
        t.failure = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// libcurl rewinds the body when it sends the request again on a fresh connection.
int seekBody(void* user, curl_off_t offset, int origin) {
    auto& t = *static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0)
        return CURL_SEEKFUNC_CANTSEEK;
    const auto target = static_cast<std::uint64_t>(offset);
    switch (t.source) {
    case Transfer::Source::none:
        return target == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    case Transfer::Source::buffer:
    case Transfer::Source::file:
        if (target > t.length.value_or(0))
            return CURL_SEEKFUNC_FAIL;
        t.position = target;
        return CURL_SEEKFUNC_OK;
    case Transfer::Source::stream:
        if (target != 0 || !t.stream->rewind)
            return CURL_SEEKFUNC_CANTSEEK;
        try {
            if (!t.stream->rewind())
                return CURL_SEEKFUNC_FAIL;
            t.position = 0;
            return CURL_SEEKFUNC_OK;
        } catch (...) {
            t.failure = std::current_exception();
            return CURL_SEEKFUNC_FAIL;
        }
    }
    return CURL_SEEKFUNC_CANTSEEK;
}

std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    t.lastActivity = std::chrono::steady_clock::now();
    try {
        if (line.starts_with("HTTP/")) { // a new response (after 100 Continue, or a fresh connection)
            t.response.headers = HttpHeaders();
            t.headersComplete = false;
            return n;
        }
        if (t.headersComplete) // trailers
            return n;
        const std::string_view text = trimmed(line);
        if (text.empty()) {
            long status = 0;
            curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
            if (status < 200) // an interim answer; the final one follows
                return n;
            t.headersComplete = true;
            t.response.status = status;
            if (t.hooks->onResponseHeaders)
                t.streaming = t.hooks->onResponseHeaders(t.response);
            return n;
        }
        const auto colon = text.find(':');
        if (colon != std::string_view::npos)
            t.response.headers.add(std::string(trimmed(text.substr(0, colon))),
                                   std::string(trimmed(text.substr(colon + 1))));
        return n;
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
}

std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.lastActivity = std::chrono::steady_clock::now();
    if (t.streaming) {
        try {
            if (!t.hooks->onBody || !t.hooks->onBody(data, n)) {
                t.stoppedByReceiver = true;
                return 0;
            }
        } catch (...) {
            t.failure = std::current_exception();
            return 0;
        }
        return n;
    }
    std::size_t keep = n;
    if (t.response.status >= 300) {
        const std::size_t room = t.hooks->maxErrorBodyInMemory > t.response.body.size()
                                     ? t.hooks->maxErrorBodyInMemory - t.response.body.size()
                                     : 0;
        keep = std::min(n, room);
    }
    try {
        t.response.body.append(data, keep);
    } catch (...) {
        t.failure = std::current_exception();
        return 0;
    }
    return n;
}

int reportProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t,
                   curl_off_t uploaded) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.hooks->cancel.isCancelled() || everyRequestStopped())
        return 1;
    TransferProgress p;
    p.bytesSent = static_cast<std::uint64_t>(std::max<curl_off_t>(uploaded, 0));
    p.totalToSend = t.length;
    p.bytesReceived = static_cast<std::uint64_t>(std::max<curl_off_t>(downloaded, 0));
    if (downloadTotal > 0)
        p.totalToReceive = static_cast<std::uint64_t>(downloadTotal);
    if (p.bytesSent == t.lastProgress.bytesSent && p.bytesReceived == t.lastProgress.bytesReceived &&
        p.totalToReceive == t.lastProgress.totalToReceive)
        return 0;
    t.lastProgress = p;
    // Bytes leaving libcurl's send buffer count as movement even while the body is not read.
    t.lastActivity = std::chrono::steady_clock::now();
    if (!t.hooks->progress)
        return 0;
    try {
        t.hooks->progress(p);
    } catch (...) {
        t.failure = std::current_exception();
        return 1;
    }
    return 0;
}

void prepareBody(Transfer& t, const HttpBody& body) {
    if (std::holds_alternative<std::string>(body)) {
        t.source = Transfer::Source::buffer;
        t.buffer = &std::get<std::string>(body);
        t.length = t.buffer->size();
    } else if (std::holds_alternative<FileRangeBody>(body)) {
        const auto& range = std::get<FileRangeBody>(body);
        FileDescriptor fd(::open(range.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0)
            throwInvalidRequest("The upload file could not be opened: " + std::string(std::strerror(errno)));
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            throwInvalidRequest("The upload file is not a regular file.");
        if (range.offset > static_cast<std::uint64_t>(st.st_size) ||
            range.length > static_cast<std::uint64_t>(st.st_size) - range.offset)
            throwInvalidRequest("The upload range lies outside the file.");
        t.source = Transfer::Source::file;
        t.file.reset(fd.release());
        t.fileOffset = range.offset;
        t.length = range.length;
    } else if (std::holds_alternative<StreamBody>(body)) {
        t.source = Transfer::Source::stream;
        t.stream = &std::get<StreamBody>(body);
        t.length = t.stream->length;
    }
}

bool methodSendsBody(const HttpRequest& request) {
    return !std::holds_alternative<std::monostate>(request.body) || request.method == "PUT" ||
           request.method == "POST";
}

template <class T> void setOption(CURL* easy, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(easy, option, value);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("libcurl option failed: ") + curl_easy_strerror(rc));
}

} // namespace

HttpTransport::HttpTransport(HttpTransportSettings settings)
    : impl_(std::make_unique<Impl>(std::move(settings))) {}

HttpTransport::~HttpTransport() = default;

int HttpTransport::transportCodeFor(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OK:
        return 0;
    case CURLE_OPERATION_TIMEDOUT:
        return TransportCode::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
        return TransportCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return TransportCode::cannotConnectToHost;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM: // the stream was reset under the transfer
        return TransportCode::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return TransportCode::secureConnectionFailed;
    case CURLE_ABORTED_BY_CALLBACK:
        return TransportCode::cancelled;
    default:
        return TransportCode::unknown;
    }
}

std::string HttpTransport::messageFor(int transportCode) {
    switch (transportCode) {
    case TransportCode::timedOut:
        return "The request timed out.";
    case TransportCode::cannotFindHost:
        return "A server with the specified hostname could not be found.";
    case TransportCode::cannotConnectToHost:
        return "Could not connect to the server.";
    case TransportCode::networkConnectionLost:
        return "The network connection was lost.";
    case TransportCode::secureConnectionFailed:
        return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case TransportCode::cancelled:
        return "cancelled";
    default:
        return "An unknown error occurred.";
    }
}

namespace {
// The request's own cancellation, or the end of the process.
void throwIfStopped(const CancellationToken& cancel) {
    throwIfCancelled(cancel);
    if (everyRequestStopped())
        throw CancellationError();
}
} // namespace

HttpTransferOutcome HttpTransport::perform(const HttpRequest& request, HttpTransferHooks& hooks) {
    throwIfStopped(hooks.cancel);
    const Slist headers = wireHeaders(request);
    Transfer t;
    t.request = &request;
    t.hooks = &hooks;
    prepareBody(t, request.body);
    const std::string url = request.url();

    // The handle goes back to the pool on every path; leaving the multi handle first ends a transfer
    // still running (its connection is closed, not reused).
    struct Lease {
        Impl& impl;
        std::unique_ptr<Impl::Slot> slot;
        bool added = false;
        ~Lease() {
            if (added)
                curl_multi_remove_handle(slot->multi.get(), slot->easy.get());
            impl.release(std::move(slot));
        }
    } lease{*impl_, impl_->acquire()};
    CURL* easy = lease.slot->easy.get();
    CURLM* multi = lease.slot->multi.get();
    t.easy = easy;
    const auto& settings = impl_->settings;

    if (!lease.slot->configured) {
#if LIBCURL_VERSION_NUM >= 0x075500
        setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
#else
        setOption(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
        setOption(easy, CURLOPT_NOSIGNAL, 1L);
        setOption(easy, CURLOPT_SHARE, impl_->share.get());
        setOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (settings.caBundlePath)
            setOption(easy, CURLOPT_CAINFO, settings.caBundlePath->c_str());
        setOption(easy, CURLOPT_CONNECTTIMEOUT_MS,
                  static_cast<long>(std::max<std::int64_t>(settings.connectTimeout.count(), 1)));
        setOption(easy, CURLOPT_TCP_KEEPALIVE, 1L);
        // Object keys go out exactly as given: "a/../b" and "./" are not squashed.
        setOption(easy, CURLOPT_PATH_AS_IS, 1L);
        if (impl_->connectTo)
            setOption(easy, CURLOPT_CONNECT_TO, impl_->connectTo.get());
        setOption(easy, CURLOPT_BUFFERSIZE, bufferSize);
        setOption(easy, CURLOPT_UPLOAD_BUFFERSIZE, bufferSize);
        setOption(easy, CURLOPT_HEADERFUNCTION, &receiveHeader);
        setOption(easy, CURLOPT_WRITEFUNCTION, &receiveBody);
        setOption(easy, CURLOPT_NOPROGRESS, 0L);
        setOption(easy, CURLOPT_XFERINFOFUNCTION, &reportProgress);
        setOption(easy, CURLOPT_READFUNCTION, &readBody);
        setOption(easy, CURLOPT_SEEKFUNCTION, &seekBody);
        lease.slot->configured = true;
    }
    setOption(easy, CURLOPT_URL, url.c_str());
    setOption(easy, CURLOPT_HTTPHEADER, headers.get());
    setOption(easy, CURLOPT_ERRORBUFFER, t.errorBuffer);
    for (CURLoption data :
         {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_XFERINFODATA, CURLOPT_READDATA, CURLOPT_SEEKDATA})
        setOption(easy, data, static_cast<void*>(&t));

    // Back to a plain GET first (this also clears NOBODY and UPLOAD of the handle's previous request).
    setOption(easy, CURLOPT_HTTPGET, 1L);
    setOption(easy, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    setOption(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(-1));
    if (request.method == "HEAD") {
        setOption(easy, CURLOPT_NOBODY, 1L);
    } else if (methodSendsBody(request)) {
        setOption(easy, CURLOPT_UPLOAD, 1L);
        if (t.source == Transfer::Source::none)
            t.length = 0;
        if (t.length)
            setOption(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*t.length));
        if (request.method != "PUT")
            setOption(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
        setOption(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        throw std::runtime_error("libcurl could not start the transfer");
    lease.added = true;

    // Driving the transfer here rather than with curl_easy_perform keeps every wait short, so a
    // cancellation is seen within one poll interval even when the peer sends nothing.
    CURLcode result = CURLE_OK;
    const auto stallTimeout =
        std::max<std::chrono::steady_clock::duration>(settings.stallTimeout, std::chrono::seconds(1));
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK)
            throw std::runtime_error(std::string("libcurl transfer failed: ") + curl_multi_strerror(mc));
        bool done = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        throwIfStopped(hooks.cancel);
        mc = curl_multi_poll(multi, nullptr, 0, pollIntervalMs, nullptr);
        if (mc != CURLM_OK)
            throw std::runtime_error(std::string("libcurl transfer failed: ") + curl_multi_strerror(mc));
        throwIfStopped(hooks.cancel);
        // libcurl's low-speed check averages over several seconds; this fails a silent peer on time.
        if (std::chrono::steady_clock::now() - t.lastActivity > stallTimeout) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
    }

    if (t.failure)
        std::rethrow_exception(t.failure);
    if (t.bodyFailure)
        throwInvalidRequest(*t.bodyFailure);
    if (result != CURLE_OK && (hooks.cancel.isCancelled() || everyRequestStopped() || t.stoppedByReceiver ||
                               result == CURLE_ABORTED_BY_CALLBACK))
        throw CancellationError();

    HttpTransferOutcome outcome;
    outcome.requestBodyRead = t.bodyRead;
    outcome.responseBodyStreamed = t.streaming;
    outcome.response = std::move(t.response);
    if (result != CURLE_OK) {
        outcome.transportCode = transportCodeFor(result);
        outcome.transportMessage = messageFor(outcome.transportCode);
        if (outcome.transportCode == TransportCode::unknown && t.errorBuffer[0] != '\0')
            outcome.transportMessage = t.errorBuffer;
        else if (outcome.transportCode == TransportCode::unknown)
            outcome.transportMessage = curl_easy_strerror(result);
    } else if (outcome.response.status == 0) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outcome.response.status);
    }
    return outcome;
}

} // namespace ferrowyn::core
