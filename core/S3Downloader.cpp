#include "core/S3Downloader.h"

#include "core/S3Client.h"
#include "core/S3ObjectTransferError.h"
#include "core/S3Operations.h"
#include "core/Uuid.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrowyn::core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view stagingSuffix = ".download";

// The process that owns a staging file named "<UUID>-<pid>.download"; none for any other name.
std::optional<pid_t> stagingOwner(std::string_view name) {
    constexpr std::size_t uuidLength = 36;
    if (!name.ends_with(stagingSuffix) || name.size() < uuidLength + 2 + stagingSuffix.size() ||
        name[uuidLength] != '-')
        return std::nullopt;
    for (std::size_t i = 0; i < uuidLength; ++i) {
        const char c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    const std::string_view digits = name.substr(uuidLength + 1, name.size() - uuidLength - 1 - stagingSuffix.size());
    long long pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid > INT32_MAX)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool processRuns(pid_t pid) {
    return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM;
}

// Adds `folder` to this process's record of staging folders, once per process, before the first staging
// file is made there. A record that cannot be written costs only the sweep of that folder.
void noteStagingFolder(const fs::path& folder) {
    static std::mutex mutex;
    static std::set<fs::path> noted;
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    const fs::path records = stagingRecordsFolder();
    if (error || records.empty())
        return;
    const std::lock_guard lock(mutex);
    if (noted.contains(absolute))
        return;
    fs::create_directories(records, error);
    // The record names the user's folders: the user's alone.
    fs::permissions(records, fs::perms::owner_all, fs::perm_options::replace, error);
    const fs::path record = records / std::to_string(::getpid());
    const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // One entry per folder, ended by a NUL: the one byte no path holds.
    std::string entry = absolute.string();
    entry.push_back('\0');
    const bool written = ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
    ::close(fd);
    if (written)
        noted.insert(absolute);
}

// Gathers the transport's pieces of a body into chunks of at most S3Downloader::chunkSize, hands each
// to `consume` and reports progress.
class ChunkedBody {
public:
    ChunkedBody(std::function<void(std::string_view)> consume, const S3Downloader::ProgressHandler& progress,
                const CancellationToken& cancel)
        : consume_(std::move(consume)), progress_(progress), cancel_(cancel) {
        sink_.onHeaders = [this](const HttpResponse& head) { onHeaders(head); };
        sink_.onData = [this](const char* data, std::size_t size) { return onData(data, size); };
    }
    ChunkedBody(const ChunkedBody&) = delete;
    ChunkedBody& operator=(const ChunkedBody&) = delete;

    ResponseSink* sink() { return &sink_; }

    // After the request returned: the last chunk, then 1.0.
    void finish() {
        if (!headersSeen_) {
            report(0.0);
            throw S3ObjectTransferError::emptyBody();
        }
        flush();
        throwIfCancelled(cancel_);
        report(1.0);
    }

private:
    void onHeaders(const HttpResponse& head) {
        headersSeen_ = true;
        report(0.0);
        // 204 is the one success answer that by definition has no body.
        if (head.status == 204)
            throw S3ObjectTransferError::emptyBody();
        length_ = contentLength(head);
        chunk_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
            length_ > 0 ? length_ : S3Downloader::chunkSize, S3Downloader::chunkSize)));
    }

    bool onData(const char* data, std::size_t size) {
        while (size > 0) {
            const std::size_t take = std::min(size, S3Downloader::chunkSize - chunk_.size());
            chunk_.append(data, take);
            data += take;
            size -= take;
            if (chunk_.size() == S3Downloader::chunkSize)
                flush();
        }
        return true;
    }

    void flush() {
        if (chunk_.empty())
            return;
        throwIfCancelled(cancel_);
        consume_(chunk_);
        received_ += chunk_.size();
        chunk_.clear();
        if (length_ >= 1)
            report(std::min(static_cast<double>(received_) / static_cast<double>(length_), 0.99));
    }

    void report(double fraction) const {
        if (progress_)
            progress_(fraction);
    }

    static std::uint64_t contentLength(const HttpResponse& head) {
        const std::optional<std::string> text = head.headers.get("Content-Length");
        std::uint64_t value = 0;
        if (!text)
            return 0;
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        return error == std::errc() && end == text->data() + text->size() ? value : 0;
    }

    std::function<void(std::string_view)> consume_;
    const S3Downloader::ProgressHandler& progress_;
    const CancellationToken& cancel_;
    ResponseSink sink_;
    std::string chunk_;
    std::uint64_t length_ = 0;
    std::uint64_t received_ = 0;
    bool headersSeen_ = false;
};

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void throwSystemError(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A file created exclusively and privately in the destination's folder, so that the final rename
// stays on one file system and replaces the destination in one step. Removed unless committed.
class StagingFile {
public:
    explicit StagingFile(const fs::path& destination) : destination_(destination) {
        folder_ = destination.parent_path();
        if (folder_.empty())
            folder_ = ".";
        noteStagingFolder(folder_);
        // A name collision is next to impossible; a few fresh names settle it.
        for (int attempt = 0; attempt < 4; ++attempt) {
            path_ = folder_ / (Uuid::random().toString() + "-" + std::to_string(::getpid()) +
                                std::string(stagingSuffix));
            const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                fd_ = fd;
                return;
            }
            if (errno != EEXIST)
                break;
        }
        throw S3ObjectTransferError::couldNotCreateFile();
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;

    ~StagingFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!committed_)
            ::unlink(path_.c_str());
    }

    void write(std::string_view data) {
        while (!data.empty()) {
            const ssize_t written = ::write(fd_, data.data(), data.size());
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throwSystemError("Couldn't write the downloaded file");
            }
            data.remove_prefix(static_cast<std::size_t>(written));
            written_ += static_cast<std::uint64_t>(written);
        }
        // Starts writing back what has arrived so far without waiting for it, so the flush before the
        // rename finds little left to do; an error here surfaces again at that flush.
        if (written_ - writebackFrom_ >= writebackStep) {
            ::sync_file_range(fd_, static_cast<off_t>(writebackFrom_),
                              static_cast<off_t>(written_ - writebackFrom_), SYNC_FILE_RANGE_WRITE);
            writebackFrom_ = written_;
        }
    }

    // Puts the complete file at the destination, replacing what is there.
    void commit() {
        if (const auto mode = newFileMode(); mode && ::fchmod(fd_, *mode) != 0)
            throwSystemError("Couldn't set the permissions of the downloaded file");
        // The data and the size are on disk before the name points at them.
        if (::fdatasync(fd_) != 0)
            throwSystemError("Couldn't write the downloaded file");
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0)
            throwSystemError("Couldn't close the downloaded file");
        // Fails only when the destination cannot be replaced (a folder, a busy or protected entry).
        if (::rename(path_.c_str(), destination_.c_str()) != 0)
            throw S3ObjectTransferError::couldNotCreateFile();
        committed_ = true;
        // Makes the rename itself durable; the file is in place either way.
        if (UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder.get() >= 0)
            ::fsync(folder.get());
    }

private:
    static constexpr std::uint64_t writebackStep = 8 << 20;

    fs::path destination_;
    fs::path folder_;
    fs::path path_;
    int fd_ = -1;
    bool committed_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t writebackFrom_ = 0;
};

} // namespace

std::optional<mode_t> newFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0)
            continue;
        const std::string_view digits = std::string_view(line).substr(line.find_first_not_of(" \t", 6));
        unsigned mask = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), mask, 8);
        if (error != std::errc())
            return std::nullopt;
        return static_cast<mode_t>(0666 & ~mask);
    }
    return std::nullopt;
}

std::string S3Downloader::downloadData(const std::string& key, const std::string& bucket,
                                       const std::optional<std::string>& range,
                                       const std::optional<std::string>& versionId,
                                       const ProgressHandler& progressHandler,
                                       const CancellationToken& cancel) const {
    std::string data;
    ChunkedBody body([&data](std::string_view chunk) { data.append(chunk); }, progressHandler, cancel);
    SendOptions options;
    options.cancel = cancel;
    options.sink = body.sink();
    S3Operations(*client_).getObject(GetObjectRequest{bucket, key, versionId, range}, options);
    body.finish();
    return data;
}

std::pair<std::string, ObjectHead> S3Downloader::downloadDataWithHead(const std::string& key,
                                                                    const std::string& bucket,
                                                                    const CancellationToken& cancel) const {
    std::string data;
    const ProgressHandler noProgress; // the body keeps a reference to it
    ChunkedBody body([&data](std::string_view chunk) { data.append(chunk); }, noProgress, cancel);
    SendOptions options;
    options.cancel = cancel;
    options.sink = body.sink();
    GetObjectResult result =
        S3Operations(*client_).getObject(GetObjectRequest{bucket, key, std::nullopt, std::nullopt}, options);
    body.finish();
    return {std::move(data), std::move(result.head)};
}

ObjectHead S3Downloader::downloadToFile(const std::string& key, const std::string& bucket,
                                  const std::optional<std::string>& versionId, const fs::path& destination,
                                  const ProgressHandler& progressHandler,
                                  const CancellationToken& cancel) const {
    StagingFile staging(destination);
    ChunkedBody body([&staging](std::string_view chunk) { staging.write(chunk); }, progressHandler, cancel);
    SendOptions options;
    options.cancel = cancel;
    options.sink = body.sink();
    // The range is for in-memory reads only: a file always receives the whole object.
    GetObjectResult result =
        S3Operations(*client_).getObject(GetObjectRequest{bucket, key, versionId, std::nullopt}, options);
    body.finish();
    staging.commit();
    return std::move(result.head);
}

fs::path stagingRecordsFolder() {
    fs::path state;
    if (const char* home = std::getenv("XDG_STATE_HOME"); home && *home == '/')
        state = home;
    else if (const char* user = std::getenv("HOME"); user && *user == '/')
        state = fs::path(user) / ".local" / "state";
    else
        return {};
    return state / "Ferrowyn" / "DownloadStaging";
}

std::size_t removeRecordedStaleStagingFiles(const fs::path& records) {
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(records, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        long long pid = 0;
        const auto [last, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (failed != std::errc() || last != name.data() + name.size() || pid <= 0 || pid > INT32_MAX ||
            processRuns(static_cast<pid_t>(pid)))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        for (std::string folder; std::getline(in, folder, '\0');)
            if (!folder.empty())
                removed += removeStaleStagingFiles(folder);
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
    return removed;
}

std::size_t removeStaleStagingFiles(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::optional<pid_t> owner = stagingOwner(it->path().filename().string());
        std::error_code ignored;
        if (!owner || processRuns(*owner) || !it->is_regular_file(ignored))
            continue;
        if (fs::remove(it->path(), ignored))
            ++removed;
    }
    return removed;
}

} // namespace ferrowyn::core
