#pragma once

#include "app/move/S3MoveJournalStore.h"
#include "app/move/S3MoveTransaction.h"
#include "app/storage/S3MoveObjectStore.h"
#include "core/Cancellation.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn {

class S3MoveCoordinatorError : public std::runtime_error {
public:
    enum class Kind { alreadyRunning, verificationFailed, cleanupPending, recoveryPending };
    // `cause`: what stopped the move or its rollback, where known.
    explicit S3MoveCoordinatorError(Kind kind, std::exception_ptr cause = nullptr);
    Kind kind() const { return kind_; }
    const std::exception_ptr& cause() const { return cause_; }
    static const char* textOf(Kind kind);

private:
    Kind kind_;
    std::exception_ptr cause_;
};

// Whether the failure of a move, or the cause that a coordinator error carries, is a journal write
// that the disk refused for want of space (or of the user's quota).
bool isJournalDiskFull(const std::exception_ptr& failure);
// Why such a move stopped, and what the user does, as its notices say it: `ending` is one of the two
// below, for a move rolled back and for one whose rollback waits.
inline constexpr const char* journalDiskFullRolledBackEnding =
    "Any completed changes were restored. Free some disk space, then try again";
inline constexpr const char* journalDiskFullPendingEnding =
    "Free some disk space, then reconnect to this bucket to finish restoring changes";
std::string journalDiskFullText(const std::string& journalFolder, const char* ending);

// An unreadable journal record that a recovery moved out of the journal.
struct S3MoveSetAsideRecord {
    std::string path;  // where it is now
    bool ofThisBucket; // false: it does not say whose it was
};

// Phase, objects done, objects in the phase. Called on the thread that runs the move.
using S3MoveProgress = std::function<void(S3MovePhase phase, int completed, int total)>;

// Runs one move plan as a journaled transaction: backs up the destinations it replaces, copies each
// source under a condition on its destination, reads every copy back, deletes each source only while
// it is unchanged, then deletes the backups and the record. A failure before the clean-up rolls the
// bucket back; a record left by a crash is rolled back or finished by recoverPending.
//
// Every call blocks the calling thread (run it off the GUI thread). `cancel` may be called from any
// thread; it takes effect before the next object and stops a copy in flight.
class S3MoveCoordinator {
public:
    S3MoveCoordinator(std::shared_ptr<S3MoveObjectStore> objectStore,
                      std::shared_ptr<S3MoveJournalStore> journalStore);

    // Throws core::CancellationError after a cancelled move was rolled back, S3MoveCoordinatorError,
    // or the storage or journal error that made the move roll back.
    void start(const S3MovePlan& plan, const core::Uuid& connectionID, const S3MoveProgress& progress = {});
    void cancel();
    // After start() returns or throws: what the move's copies could not carry over from their sources
    // (each copy's own list, by destination key, in no particular order).
    const std::vector<std::pair<std::string, std::vector<std::string>>>& notKept() const { return notKept_; }

    // Rolls back, or finishes the clean-up of, every journaled move of the connection (and bucket),
    // oldest first; the first failure ends the call.
    void recoverPending(const core::Uuid& connectionID, const std::optional<std::string>& bucket,
                        const S3MoveProgress& progress = {});
    // Records of moves that a live process runs (this one or another) are neither counted nor
    // recovered: only their owner finishes or rolls them back.
    int pendingTransactionCount(const core::Uuid& connectionID, const std::optional<std::string>& bucket) const;
    // Sets aside the unreadable records of this bucket and those that name no bucket at all; records of
    // other buckets and connections are left to their own recovery.
    std::vector<S3MoveSetAsideRecord> setAsideUnreadable(const core::Uuid& connectionID, const std::string& bucket);

    // How many objects share one journal save of their intents and one of their results. It grows with
    // the move (1 up to 63 objects), so the journal costs the same per object however large the move is.
    // The requests of a step stay in flight without a pause between batches (up to 16 at once, on
    // threads kept for the whole run): the next batch's intents are saved while the last one's requests
    // run, and each request starts only once its own batch's intents are durable.
    static std::size_t journalBatchSize(std::size_t entryCount);

private:
    void run(S3MoveTransaction& transaction, const S3MoveProgress& progress);
    void rollback(S3MoveTransaction& transaction, const S3MoveProgress& progress);
    void finishCleanup(S3MoveTransaction& transaction, const S3MoveProgress& progress);
    // Rolls back; when that fails, saves the record as waiting for recovery and throws recoveryPending,
    // carrying what stopped the rollback (a journal write it could not make, else its own failure), or
    // `stoppedBy`, what stopped the move, when there is no such cause or when the move was stopped by a
    // full journal disk.
    void rollbackOrPark(S3MoveTransaction& transaction, const S3MoveProgress& progress,
                        const std::exception_ptr& stoppedBy = nullptr);
    void checkCancellation() const;
    // Whether the object at an entry's destination is the move's copy of its source, known from what
    // the journal recorded before and after the copy, and where that is not enough, from the bytes.
    enum class CopyRecognition { moveCopy, someoneElses, unknown };
    CopyRecognition recogniseCopy(const S3MoveEntry& entry, const S3MoveObjectSnapshot& current,
                                  const std::optional<std::string>& copiedETag, const std::string& bucket);
    S3MoveObjectSnapshot copyObject(const std::string& fromKey, const std::string& toKey,
                                    const std::string& bucket, std::int64_t size,
                                    const std::optional<std::string>& sourceETag,
                                    const core::S3MoveDestinationCondition& condition);
    // Runs call(token) with a token that cancel() cancels.
    template <typename Call> auto cancellable(const Call& call);
    // Applies the step to the record in memory and appends it to the journal, after the held steps,
    // all durable on return.
    void record(S3MoveTransaction& transaction, const S3MoveStep& step);
    // Applies results to the record in memory and holds them for the next append: a chunk's results
    // then share one flush with the intents of the chunk opened next. saveHeld() appends them alone.
    void hold(S3MoveTransaction& transaction, const S3MoveStep& step);
    void saveHeld(const S3MoveTransaction& transaction);

    class RunningScope;

    std::shared_ptr<S3MoveObjectStore> objectStore_;
    std::shared_ptr<S3MoveJournalStore> journalStore_;
    std::atomic<bool> running_{false};
    std::atomic<bool> cancellationRequested_{false};
    mutable std::mutex copyMutex_;
    std::list<core::CancellationToken> activeCopies_; // the copies in flight
    std::mutex recordMutex_;                          // the record while several objects are in flight
    std::vector<S3MoveStep> held_;                    // results applied, not yet appended
    std::vector<std::pair<std::string, std::vector<std::string>>> notKept_; // guarded by recordMutex_
};

// ETags as servers write them differ in quoting and in a weak-validator prefix; compared after both
// are taken off.
std::string normalizedETag(std::string_view eTag);
bool sameETag(const std::optional<std::string>& a, const std::optional<std::string>& b);

} // namespace ferrowyn
