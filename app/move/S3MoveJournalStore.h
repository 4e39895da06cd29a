#pragma once

#include "app/move/S3MoveTransaction.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

// One JSON file per journaled move, named by the plan's identifier in lower case with the extension
// "json". A save writes a temporary file, flushes it, renames it over the record and flushes the
// folder, so a crash leaves the old record or the new one, never a torn one. Thread-safe: the
// operations of one store run one at a time. Failures are thrown as std::runtime_error (or
// core::json::DecodingError for a record that does not decode).
class S3MoveJournalStore {
public:
    // No folder: "MoveTransactions" in the application's data folder. Nothing is created yet.
    explicit S3MoveJournalStore(std::optional<std::string> directory = std::nullopt);

    static std::string defaultDirectory();

    const std::string& directory() const { return directory_; }
    std::string filePath(const core::Uuid& planId) const;

    void save(const S3MoveTransaction& transaction);
    // Every record in the folder, oldest first. One unreadable record fails the whole call.
    std::vector<S3MoveTransaction> loadAll() const;
    // No file is no error.
    void remove(const core::Uuid& planId);

    // Bytes written by the saves of this store so far.
    std::uint64_t bytesWritten() const;

    // Called twice by each save: once the new record is flushed to its temporary file (before it
    // replaces the old one), and once it has replaced it. The crash trials stop the process there.
    enum class SaveStage { written, replaced };
    void setSaveObserver(std::function<void(SaveStage)> observer);

private:
    std::string directory_;
    mutable std::mutex mutex_;
    std::uint64_t bytesWritten_ = 0;
    std::function<void(SaveStage)> saveObserver_;
};

} // namespace ferrowyn
