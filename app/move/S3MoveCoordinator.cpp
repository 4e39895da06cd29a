#include "app/move/S3MoveCoordinator.h"

#include "app/storage/S3ServiceError.h"
#include "core/S3Copier.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ferrowyn {

using Condition = core::S3MoveDestinationCondition;
using Error = S3MoveCoordinatorError;

namespace {

std::optional<std::string> recorded(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// A copy made by one CopyObject request carries the MD5 of its bytes as ETag, like a source that was
// not uploaded in parts; ETags of multipart objects ("…-N") say nothing about the bytes of a copy.
bool singlePartETag(const std::optional<std::string>& eTag) {
    return eTag && normalizedETag(*eTag).find('-') == std::string::npos;
}

} // namespace

std::string normalizedETag(std::string_view eTag) {
    if (eTag.starts_with("W/"))
        eTag.remove_prefix(2);
    if (eTag.size() >= 2 && eTag.front() == '"' && eTag.back() == '"')
        eTag = eTag.substr(1, eTag.size() - 2);
    return std::string(eTag);
}

bool sameETag(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b)
        return !a && !b;
    return normalizedETag(*a) == normalizedETag(*b);
}

const char* S3MoveCoordinatorError::textOf(Kind kind) {
    switch (kind) {
    case Kind::alreadyRunning:
        return "Another move is already in progress.";
    case Kind::verificationFailed:
        return "A copied item could not be verified.";
    case Kind::cleanupPending:
        return "The move completed, but temporary recovery data still needs cleanup.";
    case Kind::recoveryPending:
        return "Some changes still need to be restored.";
    }
    return "";
}

S3MoveCoordinatorError::S3MoveCoordinatorError(Kind kind, std::exception_ptr cause)
    : std::runtime_error(textOf(kind)), kind_(kind), cause_(std::move(cause)) {}

bool isJournalDiskFull(const std::exception_ptr& failure) {
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const S3MoveCoordinatorError& error) {
        return isJournalDiskFull(error.cause());
    } catch (const std::system_error& error) { // the journal's writes, and std::filesystem's
        const std::error_code code = error.code();
        return (code.category() == std::generic_category() || code.category() == std::system_category()) &&
               (code.value() == ENOSPC || code.value() == EDQUOT);
    } catch (...) {
        // Any other failure is no full disk.
    }
    return false;
}

std::string journalDiskFullText(const std::string& journalFolder, const char* ending) {
    return "The disk that holds the move's recovery data (" + journalFolder + ") is full. " + ending;
}

// Admits one start or recovery at a time and clears the flag on every way out.
class S3MoveCoordinator::RunningScope {
public:
    explicit RunningScope(std::atomic<bool>& running) : running_(running) {
        if (running_.exchange(true))
            throw Error(Error::Kind::alreadyRunning);
    }
    ~RunningScope() { running_ = false; }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;

private:
    std::atomic<bool>& running_;
};

S3MoveCoordinator::S3MoveCoordinator(std::shared_ptr<S3MoveObjectStore> objectStore,
                                     std::shared_ptr<S3MoveJournalStore> journalStore)
    : objectStore_(std::move(objectStore)), journalStore_(std::move(journalStore)) {}

namespace {
constexpr std::size_t maxInFlight = 16; // requests of one step at once
} // namespace

std::size_t S3MoveCoordinator::journalBatchSize(std::size_t entryCount) {
    return std::max<std::size_t>(1, entryCount / 32);
}

namespace {

// Threads kept for a whole run: every step of the move is handed to the same workers, so each reuses its
// connection from step to step. A step runs over objects [0, n) in chunks that share one journal save of
// their intents and one of their results: open(c), on the calling thread, checks chunk c and records its
// intents; work(i) sends object i's requests on a worker, up to `size` at once; close(c), on the calling
// thread again, records the chunk's results once its last object ended. No object starts before its
// chunk was opened. Chunks are opened ahead while earlier ones are in flight (enough to keep every worker
// busy), so the journal's flushes and the checks overlap the requests instead of pausing them. close(c)
// may hold its results for the save of the next open(), which follows it at once where another chunk
// may open; flush() saves them when none may. A step whose objects end later than their last request
// started (a group's delete follows the group's reads) keeps `extraAhead` more chunks open.
//
// After a failure no further object starts; once the objects in flight ended, every opened chunk is
// closed with what it gathered, and the first failure of an object (in object order) is thrown, else
// the caller's own. When no thread can be started the caller runs the objects itself.
class Workers {
public:
    explicit Workers(std::size_t size) : size_(size) {}
    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    template <typename Open, typename Work, typename Close, typename Flush>
    void run(std::size_t n, std::size_t chunk, const Open& open, const Work& work, const Close& close,
             const Flush& flush, std::size_t extraAhead = 0) {
        if (n == 0)
            return;
        chunk = std::max<std::size_t>(1, chunk);
        const std::size_t chunks = (n + chunk - 1) / chunk;
        const auto sizeOf = [&](std::size_t c) { return std::min(n, (c + 1) * chunk) - c * chunk; };
        std::vector<std::exception_ptr> failures(n);
        const std::function<bool(std::size_t)> job = [&](std::size_t i) {
            try {
                work(i);
                return true;
            } catch (...) {
                failures[i] = std::current_exception();
                return false;
            }
        };
        while (threads_.size() < std::min(size_, n)) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                size_ = threads_.size(); // the system has no thread to spare: fewer in flight
            }
        }
        {
            std::lock_guard lock(mutex_);
            job_ = &job;
            chunk_ = chunk;
            next_ = ready_ = 0;
            halted_ = false;
            ended_.assign(chunks, 0);
        }
        // On every way out: nothing starts any more, and nothing in flight still uses this frame.
        struct Finish {
            Workers& self;
            ~Finish() {
                std::unique_lock lock(self.mutex_);
                self.halted_ = true;
                self.endedOne_.wait(lock, [&] { return self.busy_ == 0; });
                self.job_ = nullptr;
            }
        } finish{*this};

        std::exception_ptr own;
        std::size_t opened = 0;
        std::size_t closed = 0;
        const std::size_t ahead =
            std::max<std::size_t>(2, (std::max<std::size_t>(1, size_) + chunk - 1) / chunk + 1) + extraAhead;
        for (;;) {
            bool canOpen = false;
            {
                std::lock_guard lock(mutex_);
                canOpen = !halted_ && opened < chunks && opened - closed < ahead;
            }
            if (canOpen) {
                try {
                    open(opened);
                } catch (...) {
                    own = std::current_exception();
                    std::lock_guard lock(mutex_);
                    halted_ = true;
                    continue;
                }
                std::lock_guard lock(mutex_);
                ++opened;
                ready_ = std::min(n, opened * chunk);
                work_.notify_all();
                continue;
            }
            flush(); // nothing opens now: what close() held waits for no later save
            if (closed == opened)
                break;
            {
                std::unique_lock lock(mutex_);
                for (;;) {
                    if (ended_[closed] == sizeOf(closed) || (halted_ && busy_ == 0))
                        break;
                    if (threads_.empty() && takeOne(lock))
                        continue;
                    endedOne_.wait(lock);
                }
            }
            close(closed++);
        }
        for (const std::exception_ptr& failure : failures)
            if (failure)
                std::rethrow_exception(failure);
        if (own)
            std::rethrow_exception(own);
    }

private:
    // Runs the next object that may start, outside the lock; false when none may.
    bool takeOne(std::unique_lock<std::mutex>& lock) {
        if (!job_ || halted_ || next_ >= ready_)
            return false;
        const std::size_t i = next_++;
        const std::function<bool(std::size_t)>* job = job_;
        ++busy_;
        lock.unlock();
        const bool ok = (*job)(i);
        lock.lock();
        if (!ok)
            halted_ = true;
        ++ended_[i / chunk_];
        --busy_;
        endedOne_.notify_all();
        return true;
    }
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stopping_ || (job_ && !halted_ && next_ < ready_); });
            if (stopping_)
                return;
            takeOne(lock);
        }
    }

    std::size_t size_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_;     // an object may start
    std::condition_variable endedOne_; // an object ended
    const std::function<bool(std::size_t)>* job_ = nullptr;
    std::size_t chunk_ = 1;
    std::size_t next_ = 0;  // the next object to start
    std::size_t ready_ = 0; // objects below it may start: their chunk is open
    std::size_t busy_ = 0;
    bool halted_ = false;
    bool stopping_ = false;
    std::vector<std::size_t> ended_; // objects ended, per chunk
};

} // namespace

void S3MoveCoordinator::record(S3MoveTransaction& transaction, const S3MoveStep& step) {
    if (!step.empty()) {
        std::lock_guard lock(recordMutex_); // workers read the record meanwhile
        step.applyTo(transaction);
        held_.push_back(step);
    }
    saveHeld(transaction);
}

void S3MoveCoordinator::hold(S3MoveTransaction& transaction, const S3MoveStep& step) {
    if (step.empty())
        return;
    std::lock_guard lock(recordMutex_);
    step.applyTo(transaction);
    held_.push_back(step);
}

void S3MoveCoordinator::saveHeld(const S3MoveTransaction& transaction) {
    if (held_.empty())
        return;
    // Steps whose append failed are not tried again, like a single step's.
    const std::vector<S3MoveStep> steps = std::exchange(held_, {});
    journalStore_->append(transaction.plan.id, steps);
}

void S3MoveCoordinator::start(const S3MovePlan& plan, const core::Uuid& connectionID,
                              const S3MoveProgress& progress) {
    const RunningScope scope(running_);
    const MoveJournalScan journal = journalStore_->scan();
    for (const S3MoveTransaction& pending : journal.transactions) {
        if (pending.connectionID != connectionID || pending.plan.bucket != plan.bucket)
            continue;
        if (!journalStore_->claim(pending.plan.id))
            throw Error(Error::Kind::alreadyRunning); // a move of this bucket runs in another process
        if (pending.phase != S3MovePhase::cleaningUp)
            throw Error(Error::Kind::recoveryPending);
    }
    for (const UnreadableMoveRecord& record : journal.unreadable)
        if (record.belongsTo(connectionID, plan.bucket))
            throw Error(Error::Kind::recoveryPending);
    // Held until the record is gone, or left for a recovery when the move ends with it.
    const std::unique_ptr<MoveRecordClaim> claim = journalStore_->claim(plan.id);
    if (!claim)
        throw Error(Error::Kind::alreadyRunning);
    cancellationRequested_ = false;
    notKept_.clear();

    S3MoveTransaction transaction;
    transaction.connectionID = connectionID;
    transaction.plan = plan;
    transaction.phase = S3MovePhase::backingUp;
    // Whole milliseconds, so the record reads back equal to what was written.
    transaction.createdAt = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    journalStore_->save(transaction); // the plan, written once; each step after it is appended
    try {
        run(transaction, progress);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (transaction.phase == S3MovePhase::cleaningUp)
            throw Error(Error::Kind::cleanupPending);
        rollbackOrPark(transaction, progress, failure);
        std::rethrow_exception(failure);
    }
}

void S3MoveCoordinator::cancel() {
    cancellationRequested_ = true;
    std::lock_guard lock(copyMutex_);
    for (const core::CancellationToken& copy : activeCopies_)
        copy.cancel();
}

void S3MoveCoordinator::checkCancellation() const {
    if (cancellationRequested_)
        throw core::CancellationError();
}

template <typename Call> auto S3MoveCoordinator::cancellable(const Call& call) {
    core::CancellationToken token;
    std::list<core::CancellationToken>::iterator registered;
    {
        std::lock_guard lock(copyMutex_);
        registered = activeCopies_.insert(activeCopies_.end(), token);
    }
    struct Clear {
        S3MoveCoordinator& self;
        std::list<core::CancellationToken>::iterator registered;
        ~Clear() {
            std::lock_guard lock(self.copyMutex_);
            self.activeCopies_.erase(registered);
        }
    } clear{*this, registered};
    return call(token);
}

S3MoveObjectSnapshot S3MoveCoordinator::copyObject(const std::string& fromKey, const std::string& toKey,
                                                   const std::string& bucket, std::int64_t size,
                                                   const std::optional<std::string>& sourceETag,
                                                   const Condition& condition) {
    return cancellable([&](const core::CancellationToken& token) {
        return objectStore_->copyMoveObject(fromKey, toKey, bucket, size, sourceETag, condition, token);
    });
}

void S3MoveCoordinator::run(S3MoveTransaction& transaction, const S3MoveProgress& progress) {
    const S3MovePlan& plan = transaction.plan;
    std::size_t done = 0; // objects finished in the current step, guarded by recordMutex_
    const auto report = [&](S3MovePhase phase, std::size_t completed, std::size_t total) {
        if (progress)
            progress(phase, static_cast<int>(completed), static_cast<int>(total));
    };
    // One more object of the step finished: its result goes into the record, then the report.
    const auto finished = [&](S3MovePhase phase, std::size_t total, const std::function<void()>& record) {
        std::lock_guard lock(recordMutex_);
        record();
        report(phase, ++done, total);
    };
    const auto copiedETag = [&](const std::string& destinationKey) {
        std::lock_guard lock(recordMutex_);
        return recorded(transaction.copiedDestinationETags, destinationKey);
    };
    std::vector<std::size_t> replacing; // positions of the entries whose destination exists
    for (std::size_t i = 0; i < plan.entries.size(); ++i)
        if (plan.entries[i].destination)
            replacing.push_back(i);
    const std::size_t n = plan.entries.size();
    const std::size_t d = replacing.size();
    const std::size_t batch = journalBatchSize(n);
    const auto chunksOf = [&](std::size_t count) { return (count + batch - 1) / batch; };
    Workers workers(maxInFlight);
    const auto saveHeldSteps = [&] { saveHeld(transaction); };
    // Where the server does not evaluate conditions, each batch's objects are read in one go and the
    // conditions checked here, before the batch's requests.
    const bool checkHere = !objectStore_->evaluatesMoveConditions();
    const auto keysOf = [&](std::size_t first, std::size_t last, auto key) {
        std::vector<std::string> keys;
        for (std::size_t i = first; i < last; ++i)
            keys.push_back(key(plan.entries[i]));
        return keys;
    };

    // Backups of the objects the move replaces. The intents of a chunk are saved before its first
    // request, its results after its last.
    report(S3MovePhase::backingUp, 0, d);
    done = 0;
    std::vector<S3MoveStep> backedUp(chunksOf(d), S3MoveStep::of(S3MoveStep::Kind::backedUp));
    workers.run(
        d, batch,
        [&](std::size_t c) {
            checkCancellation();
            S3MoveStep intents = S3MoveStep::of(S3MoveStep::Kind::backupIntents);
            for (std::size_t i = c * batch; i < std::min(d, (c + 1) * batch); ++i)
                if (plan.entries[replacing[i]].backupKey &&
                    !transaction.backupIntentKeys.count(*plan.entries[replacing[i]].backupKey))
                    intents.add(replacing[i]);
            record(transaction, intents);
        },
        [&](std::size_t i) {
            const S3MoveEntry& entry = plan.entries[replacing[i]];
            if (!entry.backupKey)
                return;
            checkCancellation();
            const S3MoveObjectSnapshot backup =
                copyObject(entry.destination->key, *entry.backupKey, plan.bucket, entry.destination->size,
                           entry.destination->eTag, Condition::missing());
            if (!backup.eTag)
                throw Error(Error::Kind::verificationFailed);
            finished(S3MovePhase::backingUp, d, [&] { backedUp[i / batch].add(replacing[i], *backup.eTag); });
        },
        [&](std::size_t c) { hold(transaction, backedUp[c]); }, saveHeldSteps);
    record(transaction, S3MoveStep::enter(S3MovePhase::copying));

    // Copies, each under a condition on what its destination holds.
    const auto destinationCondition = [](const S3MoveEntry& entry) {
        return entry.destination && entry.destination->eTag ? Condition::matchingETag(*entry.destination->eTag)
                                                            : Condition::missing();
    };
    report(S3MovePhase::copying, 0, n);
    done = 0;
    std::vector<S3MoveStep> copied(chunksOf(n), S3MoveStep::of(S3MoveStep::Kind::copied));
    workers.run(
        n, batch,
        [&](std::size_t c) {
            const std::size_t first = c * batch;
            const std::size_t last = std::min(n, first + batch);
            checkCancellation();
            if (checkHere) {
                const auto current = objectStore_->getMoveObjects(
                    keysOf(first, last, [](const S3MoveEntry& e) { return e.destinationKey; }), plan.bucket);
                for (std::size_t i = first; i < last; ++i) {
                    std::optional<std::optional<std::string>> existing;
                    if (current[i - first])
                        existing = current[i - first]->eTag;
                    if (!core::S3Copier::destinationMatches(existing, destinationCondition(plan.entries[i])))
                        throw S3ServiceError::validationError(moveDestinationChangedText);
                }
            }
            record(transaction, S3MoveStep::of(S3MoveStep::Kind::copyIntents, first, last));
        },
        [&](std::size_t i) {
            const S3MoveEntry& entry = plan.entries[i];
            checkCancellation();
            const S3MoveObjectSnapshot copy = cancellable([&](const core::CancellationToken& token) {
                return objectStore_->sendMoveCopy(entry.source.key, entry.destinationKey, plan.bucket,
                                                  entry.source.size, entry.source.eTag, destinationCondition(entry),
                                                  token);
            });
            if (!copy.eTag)
                throw Error(Error::Kind::verificationFailed);
            finished(S3MovePhase::copying, n, [&] {
                copied[i / batch].add(i, *copy.eTag);
                if (!copy.notKept.empty())
                    notKept_.emplace_back(entry.destinationKey, copy.notKept);
            });
        },
        [&](std::size_t c) { hold(transaction, copied[c]); }, saveHeldSteps);
    record(transaction, S3MoveStep::enter(S3MovePhase::verifying));

    // Every copy is checked against what the journal recorded, whatever the server said about the
    // conditions it was given: a server that ignores the source condition copies whatever the source
    // holds by then.
    const auto matches = [&](const S3MoveEntry& entry, const S3MoveObjectSnapshot& current) {
        if (current.size != entry.source.size || !sameETag(current.eTag, copiedETag(entry.destinationKey)))
            return false;
        return !(singlePartETag(entry.source.eTag) && singlePartETag(current.eTag) &&
                 !sameETag(current.eTag, entry.source.eTag));
    };
    // A copy whose own answer carries the source's single-part ETag, the MD5 of the bytes the plan read,
    // holds exactly those bytes: the server said so of the object it wrote. Only the other copies are
    // read back here; every copy is read once more, with its batch, right before its source goes.
    std::vector<std::size_t> unproven;
    report(S3MovePhase::verifying, 0, n);
    done = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const S3MoveEntry& entry = plan.entries[i];
        const std::optional<std::string> eTag = copiedETag(entry.destinationKey);
        if (singlePartETag(entry.source.eTag) && sameETag(eTag, entry.source.eTag))
            finished(S3MovePhase::verifying, n, [] {});
        else
            unproven.push_back(i);
    }
    workers.run(
        unproven.size(), unproven.size(), [&](std::size_t) { checkCancellation(); },
        [&](std::size_t u) {
            checkCancellation();
            const S3MoveEntry& entry = plan.entries[unproven[u]];
            if (!matches(entry, objectStore_->getMoveObject(entry.destinationKey, plan.bucket)))
                throw Error(Error::Kind::verificationFailed);
            finished(S3MovePhase::verifying, n, [] {});
        },
        [](std::size_t) {}, [] {});
    record(transaction, S3MoveStep::enter(S3MovePhase::deletingSources));

    // Before its sources go, each chunk's copies are looked at once more (one listing per folder
    // page). Where the server evaluates conditions, each source goes with its own delete carrying the
    // ETag the plan read. Elsewhere a chunk's sources go in groups of at most as many as are in flight,
    // each group on one worker: its sources are read with one listing of exactly their keys and
    // compared with the plan, and the group goes with one DeleteObjects right after that answer, only
    // when none had changed. A source rewritten after the listing answered and before the server acts
    // on that DeleteObjects is deleted with its new bytes: the window is one round trip, which no
    // request of S3 closes without a conditional delete.
    report(S3MovePhase::deletingSources, 0, n);
    done = 0;
    std::vector<S3MoveStep> deleted(chunksOf(n), S3MoveStep::of(S3MoveStep::Kind::deleted));
    // Where a group starts, its end; zero elsewhere.
    std::vector<std::size_t> groupEnd(checkHere ? n : 0);
    if (checkHere)
        for (std::size_t first = 0; first < n; first += batch) {
            const std::size_t size = std::min(n, first + batch) - first;
            const std::size_t count = (size + maxInFlight - 1) / maxInFlight;
            for (std::size_t g = 0; g < count; ++g)
                groupEnd[first + size * g / count] = first + size * (g + 1) / count;
        }
    const auto deleteGroup = [&](std::size_t first, std::size_t last) {
        const std::vector<std::string> sources =
            keysOf(first, last, [](const S3MoveEntry& e) { return e.source.key; });
        checkCancellation();
        const auto current = objectStore_->getMoveObjects(sources, plan.bucket);
        for (std::size_t i = first; i < last; ++i) {
            const S3MoveEntry& entry = plan.entries[i];
            const std::optional<S3MoveObjectSnapshot>& found = current[i - first];
            if (!found || found->size != entry.source.size ||
                (entry.source.eTag && !sameETag(found->eTag, entry.source.eTag)))
                throw S3ServiceError::validationError(moveSourceChangedText);
        }
        checkCancellation();
        const std::vector<std::pair<std::string, std::string>> refused =
            objectStore_->deleteMoveObjects(sources, plan.bucket);
        std::set<std::string> kept;
        for (const auto& [key, reason] : refused)
            kept.insert(key);
        for (std::size_t i = first; i < last; ++i)
            if (!kept.count(plan.entries[i].source.key))
                finished(S3MovePhase::deletingSources, n, [&] { deleted[i / batch].add(i); });
        if (!refused.empty())
            throw S3ServiceError::validationError(refused.front().second);
    };
    workers.run(
        n, batch,
        [&](std::size_t c) {
            const std::size_t first = c * batch;
            const std::size_t last = std::min(n, first + batch);
            checkCancellation();
            const auto copies = objectStore_->getMoveObjects(
                keysOf(first, last, [](const S3MoveEntry& e) { return e.destinationKey; }), plan.bucket);
            for (std::size_t i = first; i < last; ++i)
                if (!copies[i - first] || !matches(plan.entries[i], *copies[i - first]))
                    throw Error(Error::Kind::verificationFailed);
            record(transaction, S3MoveStep::of(S3MoveStep::Kind::deleteIntents, first, last));
        },
        [&](std::size_t i) {
            if (checkHere) {
                if (groupEnd[i] != 0)
                    deleteGroup(i, groupEnd[i]);
                return; // the rest of a group goes with its first source
            }
            const S3MoveEntry& entry = plan.entries[i];
            checkCancellation();
            objectStore_->deleteMoveObject(entry.source.key, plan.bucket, entry.source.eTag);
            finished(S3MovePhase::deletingSources, n, [&] { deleted[i / batch].add(i); });
        },
        // A chunk ends only once its last group's delete answered, two round trips after the group
        // started: one more chunk open keeps the workers busy meanwhile.
        [&](std::size_t c) { hold(transaction, deleted[c]); }, saveHeldSteps, checkHere ? 1 : 0);
    record(transaction, S3MoveStep::enter(S3MovePhase::cleaningUp));

    // The move is complete; from here on nothing is cancelled.
    report(S3MovePhase::cleaningUp, 0, d);
    done = 0;
    workers.run(
        d, d, [](std::size_t) {},
        [&](std::size_t i) {
            const S3MoveEntry& entry = plan.entries[replacing[i]];
            if (!entry.backupKey)
                return;
            std::optional<std::string> expected;
            {
                std::lock_guard lock(recordMutex_);
                expected = recorded(transaction.backupETags, *entry.backupKey);
            }
            objectStore_->deleteMoveObject(*entry.backupKey, plan.bucket, expected);
            finished(S3MovePhase::cleaningUp, d, [] {});
        },
        [](std::size_t) {}, [] {});
    journalStore_->remove(plan.id);
}

void S3MoveCoordinator::rollback(S3MoveTransaction& transaction, const S3MoveProgress& progress) {
    const S3MovePlan& plan = transaction.plan;
    const std::string& bucket = plan.bucket;
    const int n = static_cast<int>(plan.entries.size());
    // Every write of the rollback is decided by what the bucket holds right before it, so a step the
    // journal cannot take (a full disk) does not stop it: the step is applied to the record in memory,
    // and a later recovery from the older record on disk reads the bucket again. A rollback that
    // restored everything then ends rolled back; one that cannot says what the journal refused.
    std::exception_ptr unsaved;
    const auto note = [&](const S3MoveStep& step) {
        try {
            record(transaction, step);
        } catch (...) {
            if (!unsaved)
                unsaved = std::current_exception();
        }
    };
    const auto pending = [&] { return Error(Error::Kind::recoveryPending, unsaved); };
    note(S3MoveStep::enter(S3MovePhase::rollingBack));
    if (progress)
        progress(S3MovePhase::rollingBack, 0, n);

    // Sources the move deleted, or may have deleted, come back from their copies. A source that is
    // still there is left as it is, whoever wrote it last.
    for (std::size_t position = plan.entries.size(); position-- > 0;) {
        const S3MoveEntry& entry = plan.entries[position];
        const std::string& sourceKey = entry.source.key;
        if (!transaction.deletedSourceKeys.count(sourceKey) && !transaction.deleteIntentKeys.count(sourceKey))
            continue;
        if (objectStore_->getMoveObjectIfExists(sourceKey, bucket))
            continue;
        const std::optional<std::string> copied = recorded(transaction.copiedDestinationETags, entry.destinationKey);
        const auto destination = objectStore_->getMoveObjectIfExists(entry.destinationKey, bucket);
        if (!destination || !copied || !destination->eTag || !sameETag(destination->eTag, copied) ||
            destination->size != entry.source.size)
            throw pending();
        const S3MoveObjectSnapshot restored = copyObject(destination->key, sourceKey, bucket, entry.source.size,
                                                         destination->eTag, Condition::missing());
        if (!restored.eTag)
            throw pending();
        S3MoveStep step = S3MoveStep::of(S3MoveStep::Kind::restoredSources);
        step.add(position, *restored.eTag);
        note(step);
    }

    // Destinations: the move's copies go, and what they replaced comes back from its backup. An object
    // that is neither what the plan found there nor the move's copy was written by someone else during
    // the move and is left alone; one that cannot be told apart stops the rollback.
    std::set<std::string> settled; // destinations that no longer hold a copy of the move
    for (std::size_t position = plan.entries.size(); position-- > 0;) {
        const S3MoveEntry& entry = plan.entries[position];
        const std::string& key = entry.destinationKey;
        if ((!transaction.copyIntentKeys.count(key) && !transaction.copiedDestinationETags.count(key)) ||
            transaction.restoredDestinationKeys.count(key)) {
            settled.insert(key); // the move never wrote there, or its object is back
            continue;
        }
        const auto current = objectStore_->getMoveObjectIfExists(key, bucket);
        const std::optional<std::string> currentETag = current ? current->eTag : std::nullopt;
        if (entry.destination && current && sameETag(currentETag, entry.destination->eTag)) {
            settled.insert(key); // still the object the plan found
            continue;
        }
        if (!current) {
            if (entry.destination)
                throw pending(); // the replaced object is gone, and its backup stays
            settled.insert(key);
            continue;
        }
        const CopyRecognition recognised =
            recogniseCopy(entry, *current, recorded(transaction.copiedDestinationETags, key), bucket);
        if (recognised == CopyRecognition::unknown)
            throw pending();
        if (recognised == CopyRecognition::someoneElses) {
            settled.insert(key);
            continue;
        }
        if (!entry.destination) {
            objectStore_->deleteMoveObject(key, bucket, current->eTag);
            settled.insert(key);
            continue;
        }
        if (!entry.backupKey)
            throw pending();
        const auto backup = objectStore_->getMoveObjectIfExists(*entry.backupKey, bucket);
        if (!backup)
            throw pending();
        copyObject(*entry.backupKey, entry.destination->key, bucket, backup->size, backup->eTag,
                   Condition::matchingETag(*current->eTag));
        S3MoveStep step = S3MoveStep::of(S3MoveStep::Kind::restoredDestinations);
        step.add(position);
        note(step);
        settled.insert(key);
    }

    // A backup goes only once its destination holds no copy of the move any more.
    for (auto it = plan.entries.rbegin(); it != plan.entries.rend(); ++it) {
        if (!it->backupKey)
            continue;
        if (!settled.count(it->destinationKey))
            throw pending();
        if (const auto backup = objectStore_->getMoveObjectIfExists(*it->backupKey, bucket))
            objectStore_->deleteMoveObject(*it->backupKey, bucket, backup->eTag);
    }
    journalStore_->remove(plan.id);
    if (progress)
        progress(S3MovePhase::rollingBack, n, n);
}

S3MoveCoordinator::CopyRecognition S3MoveCoordinator::recogniseCopy(const S3MoveEntry& entry,
                                                                  const S3MoveObjectSnapshot& current,
                                                                  const std::optional<std::string>& copiedETag,
                                                                  const std::string& bucket) {
    // The copy's own answer, where it came, decides: a server that ignores the copy's source condition
    // copies a source rewritten meanwhile, and that copy, of another size than the plan's, is still
    // the move's own.
    if (copiedETag)
        return sameETag(current.eTag, copiedETag) ? CopyRecognition::moveCopy : CopyRecognition::someoneElses;
    if (current.size != entry.source.size)
        return CopyRecognition::someoneElses;
    if (!current.eTag)
        return CopyRecognition::unknown;
    // The answer was lost. A copy that kept the source's ETag is the source's bytes.
    if (entry.source.eTag && sameETag(current.eTag, entry.source.eTag))
        return CopyRecognition::moveCopy;
    // A copy of an object uploaded in parts gets an ETag of its own, the MD5 of its bytes: those of
    // the source, still there as the plan read it, since no source goes before its copy is recorded.
    if (!singlePartETag(current.eTag) || !entry.source.eTag)
        return CopyRecognition::unknown;
    const auto source = objectStore_->getMoveObjectIfExists(entry.source.key, bucket);
    if (!source || source->size != entry.source.size || !sameETag(source->eTag, entry.source.eTag))
        return CopyRecognition::unknown;
    const std::optional<std::string> digest = objectStore_->moveObjectContentMD5(*source, bucket);
    if (!digest)
        return CopyRecognition::unknown;
    std::string eTag = normalizedETag(*current.eTag);
    std::transform(eTag.begin(), eTag.end(), eTag.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return eTag == *digest ? CopyRecognition::moveCopy : CopyRecognition::someoneElses;
}

void S3MoveCoordinator::finishCleanup(S3MoveTransaction& transaction, const S3MoveProgress& progress) {
    const S3MovePlan& plan = transaction.plan;
    std::vector<std::string> backups;
    for (const S3MoveEntry& entry : plan.entries)
        if (entry.backupKey)
            backups.push_back(*entry.backupKey);
    const int total = static_cast<int>(backups.size());
    if (progress)
        progress(S3MovePhase::cleaningUp, 0, total);
    for (int i = 0; i < total; ++i) {
        const std::string& key = backups[static_cast<std::size_t>(i)];
        if (const auto backup = objectStore_->getMoveObjectIfExists(key, plan.bucket)) {
            const std::optional<std::string> expected = recorded(transaction.backupETags, key);
            if (!expected || !backup->eTag || !sameETag(backup->eTag, expected))
                throw Error(Error::Kind::recoveryPending);
            objectStore_->deleteMoveObject(key, plan.bucket, backup->eTag);
        }
        if (progress)
            progress(S3MovePhase::cleaningUp, i + 1, total);
    }
    journalStore_->remove(plan.id);
}

void S3MoveCoordinator::recoverPending(const core::Uuid& connectionID, const std::optional<std::string>& bucket,
                                       const S3MoveProgress& progress) {
    const RunningScope scope(running_);
    for (const S3MoveTransaction& listed : journalStore_->scan().transactions) {
        if (listed.connectionID != connectionID || (bucket && listed.plan.bucket != *bucket))
            continue;
        const std::unique_ptr<MoveRecordClaim> claim = journalStore_->claim(listed.plan.id);
        if (!claim)
            continue; // its owner is alive and finishes it
        // Read again under the claim: its last owner may have moved on, or finished, since the scan.
        std::optional<S3MoveTransaction> transaction = journalStore_->load(listed.plan.id);
        if (!transaction)
            continue;
        if (transaction->phase == S3MovePhase::cleaningUp) {
            try {
                finishCleanup(*transaction, progress);
            } catch (const core::CancellationError&) {
                throw;
            } catch (...) {
                throw Error(Error::Kind::cleanupPending);
            }
            continue;
        }
        // Written whole again before the first step of this process: a step torn by the crash is
        // dropped, and a record of the previous version takes the form steps can follow.
        journalStore_->save(*transaction);
        rollbackOrPark(*transaction, progress);
    }
}

std::vector<S3MoveSetAsideRecord> S3MoveCoordinator::setAsideUnreadable(const core::Uuid& connectionID,
                                                                        const std::string& bucket) {
    std::vector<S3MoveSetAsideRecord> setAside;
    for (const UnreadableMoveRecord& record : journalStore_->scan().unreadable) {
        const bool own = record.belongsTo(connectionID, bucket);
        if (!own && record.connectionID)
            continue; // another bucket's: its own recovery deals with it
        const std::unique_ptr<MoveRecordClaim> claim = journalStore_->claimPath(record.path);
        if (!claim)
            continue; // a live process owns it (a later version running beside this one)
        setAside.push_back({journalStore_->setAside(record.path), own});
    }
    return setAside;
}

void S3MoveCoordinator::rollbackOrPark(S3MoveTransaction& transaction, const S3MoveProgress& progress,
                                       const std::exception_ptr& stoppedBy) {
    try {
        rollback(transaction, progress);
    } catch (...) {
        std::exception_ptr cause = std::current_exception();
        try {
            throw;
        } catch (const Error& error) {
            if (error.kind() == Error::Kind::recoveryPending)
                cause = error.cause();
        } catch (...) {
            // Any other failure is its own cause.
        }
        // The record waits for the next recovery; a failure to say so leaves its last saved phase.
        try {
            record(transaction, S3MoveStep::enter(S3MovePhase::recoveryPending));
        } catch (...) {
            // The record keeps its last saved phase, which recovery reads the same way.
        }
        // A full journal disk that stopped the move is what the user must hear of, even where the
        // rollback then stopped for another reason.
        const bool stoppedByFullDisk = isJournalDiskFull(stoppedBy) && !isJournalDiskFull(cause);
        throw Error(Error::Kind::recoveryPending, cause && !stoppedByFullDisk ? cause : stoppedBy);
    }
}

int S3MoveCoordinator::pendingTransactionCount(const core::Uuid& connectionID,
                                               const std::optional<std::string>& bucket) const {
    int count = 0;
    for (const S3MoveTransaction& transaction : journalStore_->scan().transactions)
        if (transaction.connectionID == connectionID && (!bucket || transaction.plan.bucket == *bucket) &&
            journalStore_->claim(transaction.plan.id))
            ++count;
    return count;
}

} // namespace ferrowyn
