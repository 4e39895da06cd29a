/*
 * Keeps records of moves as files that are replaced whole or grown by appended lines, and reads
 * them back by replaying those lines over the first one. A save puts a flushed temporary file in
 * the record's place, an append extends that file and cuts a failed write off again, and the
 * reading calls share one decoder that accepts a torn last line. A mutex serialises file work
 * within one store, while ownership between processes rests on lock files taken outside that
 * mutex. A record has to be saved before steps are appended, and removed before its claim ends if
 * the lock file is to go too.
 */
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

// Takes the reason from errno as it stands, so a caller that closes or unlinks something after the
// failed call has to put that call's errno back first.
[[noreturn]] void throwErrno(const std::string& what, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped: if 4 of 10
// bytes go out, the next call starts at byte 4 with 6 left. A signal that interrupts the call is
// no failure.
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

// Flushing a file does not make its name durable. A rename or a removal survives a power loss for
// certain once the folder that holds the name is flushed as well.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwErrno("Could not open", folder);
    const int result = ::fsync(fd);
    // Kept because close may overwrite errno before the result of fsync is examined.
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
    // One identifier must give one file name whatever the case of its text form. The lambda takes
    // unsigned char because tolower is undefined for negative char values.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return (fs::path(directory_) / (name + ".json")).string();
}

namespace {

// The first line of a record says its format: 2 is a whole record followed by steps; a record without
// it was written whole, alone, by the previous version.
constexpr const char* formatKey = "format";
constexpr int stepsFormat = 2;

} // namespace

void S3MoveJournalStore::save(const S3MoveTransaction& transaction) {
    std::lock_guard lock(mutex_);
    fs::create_directories(directory_); // throws filesystem_error
    nlohmann::json head = transaction.toJson();
    head[formatKey] = stepsFormat;
    // dump() without an indent writes no line breaks and escapes those inside strings, so the
    // first newline in the file is the end of the whole record and steps can follow it.
    const std::string bytes = head.dump() + "\n";
    const std::string target = filePath(transaction.plan.id);
    const std::string temporary = target + ".tmp";
    // O_TRUNC clears what an interrupted save may have left under this name. The name ends in
    // ".json.tmp", whose extension is ".tmp", so the folder scans pass over it.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throwErrno("Could not create", temporary);
    try {
        writeAll(fd, bytes, temporary);
        // The bytes must be on disk before the rename. In the other order a crash could leave the
        // record's name on an empty or partial file, with the earlier record already gone.
        if (::fsync(fd) != 0)
            throwErrno("Could not flush", temporary);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    ::close(fd);
    if (saveObserver_)
        saveObserver_(SaveStage::partial);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        throwErrno("Could not replace", target);
    }
    // The new record is already in place here, so an exception from this flush does not mean that
    // the old one is still there.
    syncFolder(directory_);
    bytesWritten_ += bytes.size();
    if (saveObserver_)
        saveObserver_(SaveStage::durable);
}

void S3MoveJournalStore::append(const core::Uuid& planId, const S3MoveStep& step) {
    append(planId, std::vector<S3MoveStep>{step});
}

void S3MoveJournalStore::append(const core::Uuid& planId, const std::vector<S3MoveStep>& steps) {
    if (steps.empty())
        return;
    std::lock_guard lock(mutex_);
    // The text is built before the file is opened, so a failure to encode a step leaves neither an
    // open descriptor nor a changed record.
    std::string lines;
    for (const S3MoveStep& step : steps)
        lines += step.toJson().dump() + "\n";
    const std::string path = filePath(planId);
    // Without O_CREAT a step cannot start a record of its own: a missing file is an error. Reading
    // is asked for as well because the check below reads the last byte.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        throwErrno("Could not open", path);
    struct stat status {};
    char last = 0;
    if (::fstat(fd, &status) != 0 || status.st_size == 0 || ::pread(fd, &last, 1, status.st_size - 1) != 1 ||
        last != '\n') {
        ::close(fd);
        throw std::runtime_error("Could not append to " + path + ": it does not end with a whole line");
    }
    // The size taken above is the point to return to: if the record had 120 bytes and 30 more went
    // out before the disk filled up, the handler cuts it back to 120. The exception already
    // carries its error code, so the calls in the handler cannot change it.
    try {
        // The split is by bytes of the joined text, not by steps: with steps of 40 and 60 bytes
        // the first half holds the whole first step and 10 bytes of the second.
        if (saveObserver_) { // half the bytes first, so that the trials can leave a torn step
            writeAll(fd, lines.substr(0, lines.size() / 2), path);
            saveObserver_(SaveStage::partial);
            writeAll(fd, lines.substr(lines.size() / 2), path);
        } else {
            writeAll(fd, lines, path);
        }
        // fdatasync also writes the new file size, without which the added bytes could not be read
        // back. The file's name does not change, so the folder needs no flush.
        if (::fdatasync(fd) != 0)
            throwErrno("Could not flush", path);
    } catch (...) {
        // A line left half written would glue the next step to it: the record goes back to its end.
        if (::ftruncate(fd, status.st_size) == 0)
            ::fdatasync(fd);
        ::close(fd);
        throw;
    }
    ::close(fd);
    bytesWritten_ += lines.size();
    if (saveObserver_)
        saveObserver_(SaveStage::durable);
}

namespace {

std::string readWhole(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("Could not read " + path.string());
    std::stringstream content;
    // An empty file sets the fail bit of the receiving stream, not the bad bit of the file, so it
    // comes back as an empty string and the decoder then rejects it as not JSON.
    content << file.rdbuf();
    if (file.bad())
        throw std::runtime_error("Could not read " + path.string());
    return content.str();
}

// The record as its lines say: the whole record of the first line, then every step in order. A last
// line that was never ended, or that is no JSON, is a step torn by a crash and counts as never made;
// any other line that does not read makes the record unreadable.
S3MoveTransaction decodeRecordText(const std::string& content, const std::string& name) {
    const std::size_t headEnd = content.find('\n');
    // The last argument turns off the parser's exceptions: text that is no JSON gives a discarded
    // value, which lets the loop below tell a torn last line from damage further up.
    const auto parse = [&](std::size_t from, std::size_t to) {
        return nlohmann::json::parse(content.begin() + static_cast<std::ptrdiff_t>(from),
                                     content.begin() + static_cast<std::ptrdiff_t>(to), nullptr, false);
    };
    const nlohmann::json head = parse(0, headEnd == std::string::npos ? content.size() : headEnd);
    if (head.is_discarded())
        throw core::json::DecodingError(name + ": the record is not JSON");
    S3MoveTransaction transaction = S3MoveTransaction::fromJson(head);
    if (const auto format = head.find(formatKey);
        format != head.end() && !core::json::isWholeNumber(*format, stepsFormat))
        throw core::json::DecodingError(name + ": a record of another format");
    if (headEnd == std::string::npos)
        return transaction; // the previous version's whole record
    std::size_t at = headEnd + 1;
    std::size_t number = 2;
    while (at < content.size()) {
        const std::size_t end = content.find('\n', at);
        if (end == std::string::npos)
            break; // torn: never ended
        const nlohmann::json value = parse(at, end);
        // True when this line's newline is the last byte of the file: in 150 bytes with the
        // newline at 149, 149 + 1 equals 150.
        const bool isLast = end + 1 == content.size();
        if (value.is_discarded()) {
            if (isLast)
                break; // torn: ended, but its bytes did not all reach the disk
            throw core::json::DecodingError(name + ": line " + std::to_string(number) + " is not JSON");
        }
        // Being last excuses a line that is no JSON, but not one that parses and then fails to
        // decode as a step: that makes the record unreadable, wherever the line stands.
        try {
            S3MoveStep::fromJson(value).applyTo(transaction);
        } catch (const core::json::DecodingError& error) {
            throw core::json::DecodingError(name + ": line " + std::to_string(number) + ": " + error.what());
        }
        at = end + 1;
        ++number;
    }
    return transaction;
}

S3MoveTransaction decodeRecord(const fs::path& path) { return decodeRecordText(readWhole(path), path.string()); }

// What an unreadable record still says about whose move it was.
UnreadableMoveRecord describeUnreadable(const fs::path& path, std::string reason) {
    UnreadableMoveRecord record{path.string(), std::move(reason), std::nullopt, std::nullopt};
    try {
        const std::string content = readWhole(path);
        // The owner stands in the first line, so a record spoilt by a later step still names it.
        // With no newline, find gives npos and substr takes the whole text. This parse does throw,
        // and the handler below turns that into a record without an owner.
        const nlohmann::json value = nlohmann::json::parse(content.substr(0, content.find('\n')));
        if (!value.is_object())
            return record;
        if (const auto id = value.find("connectionID"); id != value.end() && id->is_string())
            record.connectionID = core::Uuid::parse(id->get<std::string>());
        if (const auto plan = value.find("plan"); plan != value.end() && plan->is_object())
            if (const auto bucket = plan->find("bucket"); bucket != plan->end() && bucket->is_string())
                record.bucket = bucket->get<std::string>();
    } catch (const std::exception&) {
        // A record that cannot be read has no owner; the check below says so.
    }
    if (!record.connectionID || !record.bucket) { // half an owner is no owner
        record.connectionID.reset();
        record.bucket.reset();
    }
    return record;
}

// Matches "ab12.json" but not "ab12.lock", "ab12.json.tmp" or "ab12.json.unreadable-2", since the
// extension is what follows the last dot. This is how a record that was set aside drops out of the
// journal.
bool isRecordName(const fs::path& path) {
    return !path.filename().string().starts_with('.') && path.extension() == ".json";
}

} // namespace

S3MoveTransaction S3MoveJournalStore::decode(const std::string& text, const std::string& name) {
    return decodeRecordText(text, name);
}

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
        // The catch is inside the loop so that one bad record does not hide the others.
        try {
            result.transactions.push_back(decodeRecord(path));
        } catch (const std::exception& failure) {
            result.unreadable.push_back(describeUnreadable(path, failure.what()));
        }
    }
    // Folder listings come in no defined order, hence the sort; moves with equal creation times
    // keep the order in which they were listed.
    std::stable_sort(result.transactions.begin(), result.transactions.end(),
                     [](const S3MoveTransaction& a, const S3MoveTransaction& b) { return a.createdAt < b.createdAt; });
    return result;
}

bool S3MoveJournalStore::hasRecords() const {
    std::lock_guard lock(mutex_);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(directory_, error);
    // Tested before the error code, because a missing path may set that too, and a missing folder
    // has to count as holding no records.
    if (status.type() == fs::file_type::not_found)
        return false;
    // A folder whose state cannot be read may hold records: the full check reads it and says why not.
    if (error)
        return true;
    for (const fs::directory_entry& item : fs::directory_iterator(directory_))
        if (isRecordName(item.path()))
            return true;
    return false;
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

// The record must lie directly in the store's folder, since that is the folder flushed after the
// rename. For "ab12.json" the names tried are "ab12.json.unreadable", then
// "ab12.json.unreadable-2" and so on.
std::string S3MoveJournalStore::setAside(const std::string& recordPath) {
    std::lock_guard lock(mutex_);
    for (int n = 1;; ++n) {
        const std::string target = recordPath + ".unreadable" + (n == 1 ? std::string() : "-" + std::to_string(n));
        // RENAME_NOREPLACE makes the test for a free name and the rename one atomic step; with a
        // separate test, a file created in between would be overwritten.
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
    // The unlink comes before the close, while the lock is still held. After the close another
    // process could own the lock file, and removing it would let a third one lock a new file
    // beside it.
    if (!fs::exists(fs::symlink_status(recordPath_, error)))
        ::unlink(lockPath_.c_str());
    ::close(fd_);
}

std::unique_ptr<MoveRecordClaim> S3MoveJournalStore::claim(const core::Uuid& planId) const {
    return claimPath(filePath(planId));
}

// The record itself need not exist, so a move can be claimed before its first save. Two claims
// within one process exclude each other too, because each call opens the lock file anew and flock
// belongs to that opening.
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
        // fstat describes the file that was locked, stat the one that the path names now. If inode
        // 7 was locked but the path now leads to inode 9, another process could lock 9 at the same
        // time, so the claim counts only when device and inode agree.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return std::make_unique<MoveRecordClaim>(fd, lockPath, recordPath);
        ::close(fd); // the file was removed by its last holder while this one waited: take the new one
    }
}

// Leaves the lock file alone: the claim's destructor removes it once it finds the record gone.
void S3MoveJournalStore::remove(const core::Uuid& planId) {
    std::lock_guard lock(mutex_);
    const std::string path = filePath(planId);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error)))
        return;
    fs::remove(path); // throws filesystem_error
    // Without this flush a crash could bring the removed record back, and a later scan would
    // report the move as still pending.
    syncFolder(directory_);
}

std::uint64_t S3MoveJournalStore::bytesWritten() const {
    std::lock_guard lock(mutex_);
    return bytesWritten_;
}

// The observer runs while the store's mutex is held, so it must not call back into a method that
// locks it, this one included. An empty function turns observation off, and appends then write
// their text in one piece.
void S3MoveJournalStore::setSaveObserver(std::function<void(SaveStage)> observer) {
    std::lock_guard lock(mutex_);
    saveObserver_ = std::move(observer);
}

} // namespace ferrowyn
