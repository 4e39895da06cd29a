#include "app/move/S3MoveJournalStore.h"

#include "app/services/ApplicationFolders.h"
#include "core/JsonCoding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrowyn {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const std::string& what, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path);
}

void writeAll(int fd, const std::string& bytes, const std::string& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("Could not write", path);
        }
        written += static_cast<std::size_t>(n);
    }
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwErrno("Could not open", folder);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        errno = error;
        throwErrno("Could not flush", folder);
    }
}

} // namespace

S3MoveJournalStore::S3MoveJournalStore(std::optional<std::string> directory)
    : directory_(directory ? std::move(*directory) : defaultDirectory()) {}

std::string S3MoveJournalStore::defaultDirectory() {
    return (ApplicationFolders::dataFolder() + "/MoveTransactions").toStdString();
}

std::string S3MoveJournalStore::filePath(const core::Uuid& planId) const {
    std::string name = planId.toString();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return (fs::path(directory_) / (name + ".json")).string();
}

void S3MoveJournalStore::save(const S3MoveTransaction& transaction) {
    std::lock_guard lock(mutex_);
    fs::create_directories(directory_); // throws filesystem_error
    const std::string bytes = transaction.toJson().dump();
    const std::string target = filePath(transaction.plan.id);
    const std::string temporary = target + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throwErrno("Could not create", temporary);
    try {
        writeAll(fd, bytes, temporary);
        if (::fsync(fd) != 0)
            throwErrno("Could not flush", temporary);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    ::close(fd);
    if (saveObserver_)
        saveObserver_(SaveStage::written);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        throwErrno("Could not replace", target);
    }
    syncFolder(directory_);
    bytesWritten_ += bytes.size();
    if (saveObserver_)
        saveObserver_(SaveStage::replaced);
}

namespace {

std::string readWhole(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("Could not read " + path.string());
    std::stringstream content;
    content << file.rdbuf();
    if (file.bad())
        throw std::runtime_error("Could not read " + path.string());
    return content.str();
}

S3MoveTransaction decodeRecord(const fs::path& path) {
    const std::string content = readWhole(path);
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(content);
    } catch (const nlohmann::json::exception& e) {
        throw core::json::DecodingError(path.string() + ": " + e.what());
    }
    return S3MoveTransaction::fromJson(value);
}

// What an unreadable record still says about whose move it was.
UnreadableMoveRecord describeUnreadable(const fs::path& path, std::string reason) {
    UnreadableMoveRecord record{path.string(), std::move(reason), std::nullopt, std::nullopt};
    try {
        const nlohmann::json value = nlohmann::json::parse(readWhole(path));
        if (!value.is_object())
            return record;
        if (const auto id = value.find("connectionID"); id != value.end() && id->is_string())
            record.connectionID = core::Uuid::parse(id->get<std::string>());
        if (const auto plan = value.find("plan"); plan != value.end() && plan->is_object())
            if (const auto bucket = plan->find("bucket"); bucket != plan->end() && bucket->is_string())
                record.bucket = bucket->get<std::string>();
    } catch (const std::exception&) {
    }
    if (!record.connectionID || !record.bucket) { // half an owner is no owner
        record.connectionID.reset();
        record.bucket.reset();
    }
    return record;
}

bool isRecordName(const fs::path& path) {
    return !path.filename().string().starts_with('.') && path.extension() == ".json";
}

} // namespace

MoveJournalScan S3MoveJournalStore::scan() const {
    std::lock_guard lock(mutex_);
    MoveJournalScan result;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(directory_, error)))
        return result;
    for (const fs::directory_entry& item : fs::directory_iterator(directory_)) {
        const fs::path path = item.path();
        if (!isRecordName(path))
            continue; // hidden files, other extensions, lock files and the temporary files of unfinished saves
        try {
            result.transactions.push_back(decodeRecord(path));
        } catch (const std::exception& failure) {
            result.unreadable.push_back(describeUnreadable(path, failure.what()));
        }
    }
    std::stable_sort(result.transactions.begin(), result.transactions.end(),
                     [](const S3MoveTransaction& a, const S3MoveTransaction& b) { return a.createdAt < b.createdAt; });
    return result;
}

std::vector<S3MoveTransaction> S3MoveJournalStore::loadAll() const {
    std::lock_guard lock(mutex_);
    std::vector<S3MoveTransaction> transactions;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(directory_, error)))
        return transactions;
    for (const fs::directory_entry& item : fs::directory_iterator(directory_))
        if (isRecordName(item.path()))
            transactions.push_back(decodeRecord(item.path()));
    std::stable_sort(transactions.begin(), transactions.end(),
                     [](const S3MoveTransaction& a, const S3MoveTransaction& b) { return a.createdAt < b.createdAt; });
    return transactions;
}

std::optional<S3MoveTransaction> S3MoveJournalStore::load(const core::Uuid& planId) const {
    std::lock_guard lock(mutex_);
    const std::string path = filePath(planId);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error)))
        return std::nullopt;
    return decodeRecord(path);
}

std::string S3MoveJournalStore::setAside(const std::string& recordPath) {
    std::lock_guard lock(mutex_);
    for (int n = 1;; ++n) {
        const std::string target = recordPath + ".unreadable" + (n == 1 ? std::string() : "-" + std::to_string(n));
        if (::renameat2(AT_FDCWD, recordPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            syncFolder(directory_);
            return target;
        }
        if (errno != EEXIST)
            throwErrno("Could not set aside", recordPath);
    }
}

namespace {

std::string lockPathOf(const std::string& recordPath) {
    fs::path path(recordPath);
    path.replace_extension(".lock");
    return path.string();
}

} // namespace

MoveRecordClaim::MoveRecordClaim(int fd, std::string lockPath, std::string recordPath)
    : fd_(fd), lockPath_(std::move(lockPath)), recordPath_(std::move(recordPath)) {}

MoveRecordClaim::~MoveRecordClaim() {
    // Only the holder removes the lock file, and only once the record is gone: a process that opened
    // the old file meanwhile sees that it was unlinked and opens the path again.
    std::error_code error;
    if (!fs::exists(fs::symlink_status(recordPath_, error)))
        ::unlink(lockPath_.c_str());
    ::close(fd_);
}

std::unique_ptr<MoveRecordClaim> S3MoveJournalStore::claim(const core::Uuid& planId) const {
    return claimPath(filePath(planId));
}

std::unique_ptr<MoveRecordClaim> S3MoveJournalStore::claimPath(const std::string& recordPath) const {
    fs::create_directories(directory_); // throws filesystem_error
    const std::string lockPath = lockPathOf(recordPath);
    for (;;) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throwErrno("Could not open", lockPath);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return nullptr;
            errno = error;
            throwErrno("Could not lock", lockPath);
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return std::make_unique<MoveRecordClaim>(fd, lockPath, recordPath);
        ::close(fd); // the file was removed by its last holder while this one waited: take the new one
    }
}

void S3MoveJournalStore::remove(const core::Uuid& planId) {
    std::lock_guard lock(mutex_);
    const std::string path = filePath(planId);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error)))
        return;
    fs::remove(path); // throws filesystem_error
    syncFolder(directory_);
}

std::uint64_t S3MoveJournalStore::bytesWritten() const {
    std::lock_guard lock(mutex_);
    return bytesWritten_;
}

void S3MoveJournalStore::setSaveObserver(std::function<void(SaveStage)> observer) {
    std::lock_guard lock(mutex_);
    saveObserver_ = std::move(observer);
}

} // namespace ferrowyn
