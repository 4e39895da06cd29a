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

#include <fcntl.h>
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

std::vector<S3MoveTransaction> S3MoveJournalStore::loadAll() const {
    std::lock_guard lock(mutex_);
    std::vector<S3MoveTransaction> transactions;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(directory_, error)))
        return transactions;
    for (const fs::directory_entry& item : fs::directory_iterator(directory_)) {
        const fs::path path = item.path();
        const std::string name = path.filename().string();
        if (name.starts_with('.') || path.extension() != ".json")
            continue; // hidden files, other extensions and the temporary files of unfinished saves
        std::ifstream file(path, std::ios::binary);
        if (!file)
            throw std::runtime_error("Could not read " + path.string());
        std::stringstream content;
        content << file.rdbuf();
        if (file.bad())
            throw std::runtime_error("Could not read " + path.string());
        nlohmann::json value;
        try {
            value = nlohmann::json::parse(content.str());
        } catch (const nlohmann::json::exception& e) {
            throw core::json::DecodingError(path.string() + ": " + e.what());
        }
        transactions.push_back(S3MoveTransaction::fromJson(value));
    }
    std::stable_sort(transactions.begin(), transactions.end(),
                     [](const S3MoveTransaction& a, const S3MoveTransaction& b) { return a.createdAt < b.createdAt; });
    return transactions;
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
