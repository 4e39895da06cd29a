#pragma once

#include "app/move/S3MoveTransaction.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

// A record of the journal that does not read as a move: empty, torn, not JSON, or written by a later
// version. Its connection and bucket are known when the record still says them.
struct UnreadableMoveRecord {
    std::string path;
    std::string reason;
    std::optional<core::Uuid> connectionID;
    std::optional<std::string> bucket;

    // Whether it is a record of this connection (and bucket); a record that names neither belongs to
    // nobody.
    bool belongsTo(const core::Uuid& connection, const std::optional<std::string>& bucketName) const {
        return connectionID && *connectionID == connection && (!bucketName || (bucket && *bucket == *bucketName));
    }
};

struct MoveJournalScan {
    std::vector<S3MoveTransaction> transactions; // oldest first
    std::vector<UnreadableMoveRecord> unreadable;
};

// The claim of one process on one record: an exclusive flock on "<id>.lock" beside the record, held
// from the first save of a move until its record is removed, or for the length of a recovery. The
// kernel drops it when the process ends, however it ends, so a record whose lock can be taken has no
// live owner. Released (and the lock file removed once the record is gone) by the destructor.
class MoveRecordClaim {
public:
    MoveRecordClaim(int fd, std::string lockPath, std::string recordPath);
    ~MoveRecordClaim();
    MoveRecordClaim(const MoveRecordClaim&) = delete;
    MoveRecordClaim& operator=(const MoveRecordClaim&) = delete;

private:
    int fd_;
    std::string lockPath_;
    std::string recordPath_;
};

// One file per journaled move, named by the plan's identifier in lower case with the extension "json".
// Its first line is the whole record as it stood when written, its format marked; each further line
// is one step of the move, appended as it happens (S3MoveStep). A move's record is written whole once,
// when it begins (and again when a recovery takes it over); after that each save appends only what it
// records, so a save costs the size of its step, not of the move.
//
// Durability: a whole record is written to a temporary file, flushed, renamed over the record and the
// folder flushed; a step is appended and flushed (fdatasync) before append returns. A crash leaves the
// whole record or none, and at most the last step torn: a last line without its end, or one that is no
// JSON at all, is dropped as never made (its request was never sent, or its result never recorded). A
// record written by the previous version (one whole record on one line, no steps) reads as it did.
// Thread-safe: the operations of one store run one at a time. Failures are thrown as
// std::runtime_error (or core::json::DecodingError for a record that does not decode).
class S3MoveJournalStore {
public:
    // No folder: "MoveTransactions" in the application's data folder. Nothing is created yet.
    explicit S3MoveJournalStore(std::optional<std::string> directory = std::nullopt);

    static std::string defaultDirectory();

    const std::string& directory() const { return directory_; }
    std::string filePath(const core::Uuid& planId) const;

    // Writes the whole record, in place of any earlier one: when a move begins, and when a recovery
    // takes over a record (which drops a torn last step and gives a record of the previous version the
    // form that steps can follow).
    void save(const S3MoveTransaction& transaction);
    // Appends one step to the record written by save, flushed before this returns. Throws, appending
    // nothing, when the record does not end with a whole line (one not rewritten since it was read
    // from disk): a step glued to a torn one would make the record unreadable.
    void append(const core::Uuid& planId, const S3MoveStep& step);
    // Appends several steps, in order, with one flush: the same as appending them one by one, at the
    // cost of one.
    void append(const core::Uuid& planId, const std::vector<S3MoveStep>& steps);
    // Every record in the folder, oldest first. One unreadable record fails the whole call.
    std::vector<S3MoveTransaction> loadAll() const;
    // Every record in the folder: those that read, oldest first, and those that do not. Throws only
    // when the folder cannot be listed.
    MoveJournalScan scan() const;
    // Whether the folder holds any record, readable or not (what scan would return something for):
    // one read of the folder, no record opened. No folder holds none; a folder whose state cannot be
    // read counts as holding some. Throws when the folder cannot be listed.
    bool hasRecords() const;
    // The move that a record's text holds, its steps replayed; `name` goes into the errors. Throws
    // core::json::DecodingError.
    static S3MoveTransaction decode(const std::string& text, const std::string& name);
    // The record of this plan as it is on disk now; none when there is no such file.
    std::optional<S3MoveTransaction> load(const core::Uuid& planId) const;
    // Moves an unreadable record out of the journal to "<name>.unreadable" (or "-2", "-3"... when that
    // name is taken; nothing is replaced) and returns the new path.
    std::string setAside(const std::string& recordPath);

    // Takes the record's lock, or returns none when a live process holds it.
    std::unique_ptr<MoveRecordClaim> claim(const core::Uuid& planId) const;
    std::unique_ptr<MoveRecordClaim> claimPath(const std::string& recordPath) const;
    // No file is no error.
    void remove(const core::Uuid& planId);

    // Bytes written by the saves and appends of this store so far.
    std::uint64_t bytesWritten() const;

    // Called twice by each save and each append: once it is partly on disk but does not count yet (a
    // whole record flushed to its temporary file, before it replaces the old one; the first half of a
    // step's line), and once it is durable. The crash trials stop the process there.
    enum class SaveStage { partial, durable };
    void setSaveObserver(std::function<void(SaveStage)> observer);

private:
    std::string directory_;
    mutable std::mutex mutex_;
    std::uint64_t bytesWritten_ = 0;
    std::function<void(SaveStage)> saveObserver_;
};

} // namespace ferrowyn
