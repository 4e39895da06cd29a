// The move journal's cost per object: the bytes it writes and the time of a whole move, for moves of
// 1,000, 10,000 and 100,000 objects. The real engine drives the real journal (a folder on disk, every
// save flushed) against a stand-in object store that answers at once, so the time is the journal's and
// the engine's own; one object in a hundred replaces an existing one, so backups are journaled too.
//
// Usage: bench_move_journal [--objects N[,N...]] [--folder DIR]

#include "app/move/S3MoveCoordinator.h"
#include "app/move/S3MoveJournalStore.h"
#include "app/storage/S3MovePlan.h"
#include "app/storage/S3ServiceError.h"
#include "core/S3Copier.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace ferrowyn;

namespace {

// A bucket in memory: every call answers at once and honours the conditions it is given.
class InstantObjectStore : public S3MoveObjectStore {
public:
    // Takes no lock: main calls it while it fills the store, before the move starts. A key that is
    // already present is replaced.
    void put(const std::string& key, std::int64_t size, const std::string& eTag) {
        objects_[key] = {key, size, eTag, key.ends_with('/')};
    }
    std::size_t size() const { return objects_.size(); }

    // The bucket name is ignored, since one store stands for one bucket. The result holds copies
    // made under the lock, so the caller can go on to change the store while it walks the list.
    std::vector<S3MoveObjectSnapshot> listMoveObjects(const std::string&, const std::string& prefix,
                                                      const core::CancellationToken&) override {
        std::lock_guard lock(mutex_);
        std::vector<S3MoveObjectSnapshot> found;
        // Keys with a common prefix lie side by side in the ordered map, so the walk starts at the
        // first key not below the prefix and stops at the first that lacks it.
        for (auto it = objects_.lower_bound(prefix); it != objects_.end() && it->first.starts_with(prefix); ++it)
            found.push_back(it->second);
        return found;
    }
    S3MoveObjectSnapshot getMoveObject(const std::string& key, const std::string& bucket,
                                       const core::CancellationToken& cancel) override {
        // The lock is taken inside getMoveObjectIfExists. Taking it here as well would deadlock,
        // because std::mutex cannot be locked twice by one thread.
        if (auto found = getMoveObjectIfExists(key, bucket, cancel))
            return *found;
        throw S3ServiceError::validationError("no such key " + key);
    }
    std::optional<S3MoveObjectSnapshot> getMoveObjectIfExists(const std::string& key, const std::string&,
                                                              const core::CancellationToken&) override {
        std::lock_guard lock(mutex_);
        const auto it = objects_.find(key);
        // A missing key is an ordinary answer here, an empty optional; getMoveObject turns it into
        // an error.
        return it == objects_.end() ? std::nullopt : std::optional(it->second);
    }
    // Checks and write happen under one lock, so no other call can change the source or the
    // destination between them. Only the record is copied, as the store holds no object bytes.
    S3MoveObjectSnapshot copyMoveObject(const std::string& fromKey, const std::string& toKey, const std::string&,
                                        std::int64_t, const std::optional<std::string>& sourceETag,
                                        const std::optional<core::S3MoveDestinationCondition>& condition,
                                        const core::CancellationToken&) override {
        std::lock_guard lock(mutex_);
        const auto source = objects_.find(fromKey);
        // A missing source is refused like a changed one. Without a sourceETag any version of the
        // source is accepted.
        if (source == objects_.end() || (sourceETag && source->second.eTag != sourceETag))
            throw S3ServiceError::validationError("source changed");
        if (condition) {
            // The outer optional tells whether an object lies at toKey, the inner one holds its
            // ETag; destinationMatches needs both to judge the condition.
            std::optional<std::optional<std::string>> existing;
            if (const auto it = objects_.find(toKey); it != objects_.end())
                existing = it->second.eTag;
            if (!core::S3Copier::destinationMatches(existing, *condition))
                throw S3ServiceError::validationError(moveDestinationChangedText);
        }
        // The new record keeps the source's size and ETag and differs in its key alone. It
        // replaces whatever was at toKey.
        S3MoveObjectSnapshot copy = source->second;
        copy.key = toKey;
        objects_[toKey] = copy;
        return copy;
    }
    void deleteMoveObject(const std::string& key, const std::string&, const std::optional<std::string>& expectedETag,
                          const core::CancellationToken&) override {
        std::lock_guard lock(mutex_);
        const auto it = objects_.find(key);
        // Deleting a key that is already gone succeeds, as it does in S3, so repeating a delete
        // does no harm.
        if (it == objects_.end())
            return;
        // On a different ETag the object stays and the caller gets the error; with no expected
        // ETag the delete is unconditional.
        if (expectedETag && it->second.eTag != expectedETag)
            throw S3ServiceError::validationError(moveSourceChangedText);
        objects_.erase(it);
    }

private:
    // Guards objects_ during the move, when calls may come from several threads.
    std::mutex mutex_;
    // Ordered by key, which the prefix walk in listMoveObjects relies on.
    std::map<std::string, S3MoveObjectSnapshot> objects_;
};

// Bytes this process has handed to write() so far (all files: the journal is the only writer here).
std::uint64_t bytesHandedToWrite() {
    // Linux keeps these counters per process, one "name: value" pair to a line. If the file cannot
    // be read the result is 0.
    std::ifstream io("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    // Reading up to white space leaves the colon on the name, hence the "wchar:" in the
    // comparison.
    while (io >> name >> value)
        if (name == "wchar:")
            return value;
    return 0;
}

// Pads the number to six digits by adding 1000000 and dropping the leading 1: for i = 42,
// "1000042" becomes "000042" and the key src/item-000042.bin. Names are distinct for i from 0 to
// 999,999.
std::string itemKey(const std::string& folder, int i) {
    return folder + "item-" + std::to_string(1000000 + i).substr(1) + ".bin";
}

// The multiplier is odd, so different i give different products even after the 32-bit wrap; a
// negative i works too, which main uses for the older objects. The text takes 32 digits, two
// quotes and the final zero, 35 of the 40 characters.
std::string eTagOf(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "\"%032x\"", static_cast<unsigned>(i) * 2654435761u);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {1000, 10000, 100000};
    std::string root = std::filesystem::temp_directory_path().string();
    // Options are read in pairs of name and value; a last name without a value is ignored, and an
    // unknown name is skipped with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--objects") {
            // A given list replaces the default sizes: 500,2000 runs two moves, of 500 and of 2000
            // objects.
            sizes.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');)
                sizes.push_back(std::atoi(item.c_str()));
        } else if (option == "--folder") {
            root = argv[i + 1];
        }
    }
    // The process number keeps runs side by side apart. The removals below touch this subfolder
    // alone, not the folder named on the command line.
    const std::string folder = root + "/ferrowyn-move-journal-bench-" + std::to_string(::getpid());

    std::printf("%-10s %14s %16s %12s %14s %8s\n", "objects", "bytes/object", "written/object", "saves", "time/object",
                "total");
    for (const int n : sizes) {
        // Each size starts with an empty journal folder, so no records of the previous move count
        // towards this one.
        std::filesystem::remove_all(folder);
        const auto store = std::make_shared<InstantObjectStore>();
        S3MovePlan plan{core::Uuid::random(), "bench", {}};
        for (int i = 0; i < n; ++i) {
            const std::string source = itemKey("src/", i);
            const std::string destination = itemKey("dst/", i);
            store->put(source, 4096, eTagOf(i));
            // The plan must state the ETag the store holds, because copyMoveObject refuses a
            // source whose ETag differs from the one it is given.
            S3MoveEntry entry{{source, 4096, eTagOf(i), false}, destination, std::nullopt, std::nullopt};
            // True for i = 50, 150, 250 and so on: 10 times in 1,000 objects, 1,000 times in
            // 100,000.
            if (i % 100 == 50) { // an older object where this one lands
                store->put(destination, 100, eTagOf(-i));
                entry.destination = S3MoveObjectSnapshot{destination, 100, eTagOf(-i), false};
                // Taken before the push_back below, so the size equals this entry's own index: 50
                // for the first replaced object.
                entry.backupKey = moveBackupKey(plan.id, plan.entries.size());
            }
            plan.entries.push_back(std::move(entry));
        }
        const auto journal = std::make_shared<S3MoveJournalStore>(folder);
        int saves = 0;
        journal->setSaveObserver([&](S3MoveJournalStore::SaveStage stage) {
            // Partial stages are left out of the count.
            if (stage != S3MoveJournalStore::SaveStage::partial)
                ++saves;
        });
        S3MoveCoordinator coordinator(store, journal);
        // The counter is read before the clock starts, and again after it stops, so reading /proc
        // is not in the time. Nothing is printed in between, since that would count as written
        // bytes.
        const std::uint64_t wcharBefore = bytesHandedToWrite();
        const auto began = std::chrono::steady_clock::now();
        coordinator.start(plan, core::Uuid::random());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const std::uint64_t handed = bytesHandedToWrite() - wcharBefore;
        // Every source gone, every destination present, no backup left.
        std::size_t left = store->listMoveObjects("bench", "src/", {}).size() +
                           store->listMoveObjects("bench", ".ferrowyn-internal/", {}).size();
        // A replaced object shares its key with the new one, so 1,000 moved objects leave 1,000
        // keys here, not 1,010.
        const std::size_t landed = store->listMoveObjects("bench", "dst/", {}).size();
        if (left != 0 || landed != static_cast<std::size_t>(n)) {
            std::fprintf(stderr, "the move of %d objects did not end as moved\n", n);
            // Leaving here skips the removal at the end, so the journal folder stays on disk.
            return 1;
        }
        // Time per object is in microseconds: 2 s for 10,000 objects prints as 200.0 us.
        std::printf("%-10d %14.0f %16.0f %12d %12.1f us %7.2f s\n", n,
                    static_cast<double>(journal->bytesWritten()) / n, static_cast<double>(handed) / n, saves,
                    1e6 * seconds / n, seconds);
        // Shows each row as soon as its move ends, even when the output goes to a pipe or file,
        // where it would otherwise wait in the buffer during the longer moves.
        std::fflush(stdout);
    }
    // Clears the last size's journal; the earlier ones went at the start of each turn of the loop.
    std::filesystem::remove_all(folder);
    std::printf("bytes/object: as the journal counts them; written/object: all bytes handed to write() during the "
                "move.\n");
    return 0;
}
