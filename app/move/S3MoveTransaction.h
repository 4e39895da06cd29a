#pragma once

#include "app/storage/S3MovePlan.h"
#include "core/Uuid.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// Where a journaled move stands.
enum class S3MovePhase { backingUp, copying, verifying, deletingSources, cleaningUp, rollingBack, recoveryPending };

std::string_view toString(S3MovePhase phase);
std::optional<S3MovePhase> movePhaseFromString(std::string_view text);

// The journal record of one move: the plan, its phase, and for every change to the bucket the intent
// (written before the request) and the result (written after it succeeded).
struct S3MoveTransaction {
    core::Uuid connectionID{};
    S3MovePlan plan{};
    S3MovePhase phase = S3MovePhase::backingUp;
    std::map<std::string, std::string> backupETags{};            // backup key -> ETag of the backup
    std::map<std::string, std::string> copiedDestinationETags{}; // destination key -> ETag of the copy
    std::set<std::string> deletedSourceKeys{};
    std::set<std::string> backupIntentKeys{};
    std::set<std::string> copyIntentKeys{};
    std::set<std::string> deleteIntentKeys{};
    std::set<std::string> restoredDestinationKeys{};
    std::map<std::string, std::string> restoredSourceETags{}; // source key -> ETag of the restored object
    std::chrono::system_clock::time_point createdAt{};

    bool operator==(const S3MoveTransaction&) const = default;

    // One compact JSON object, keys sorted; see S3MoveJournalStore.
    nlohmann::json toJson() const;
    // Throws core::json::DecodingError.
    static S3MoveTransaction fromJson(const nlohmann::json& value);
};

// One change to a journaled move, appended to its record as it happens: the phase the move enters, or
// the intents (saved before their requests) or the results (saved after them) of some of the plan's
// entries, each named by its position in the plan. Replayed over the whole record in order, the steps
// give the transaction as it stood after the last of them.
struct S3MoveStep {
    enum class Kind {
        phase,
        backupIntents,        // backups about to be made of the entries' destinations
        backedUp,             // backups made, with their ETags
        copyIntents,          // copies about to be sent to the entries' destinations
        copied,               // copies made, with their ETags
        deleteIntents,        // sources about to be deleted
        deleted,              // sources deleted
        restoredSources,      // sources brought back from their copies, with their ETags
        restoredDestinations, // destinations given back what the move replaced
    };
    Kind kind = Kind::phase;
    S3MovePhase phase = S3MovePhase::backingUp; // of a phase step
    std::vector<std::size_t> entries{};         // positions in the plan
    std::vector<std::string> eTags{};           // backedUp, copied, restoredSources: one per entry

    bool operator==(const S3MoveStep&) const = default;

    static S3MoveStep enter(S3MovePhase phase) { return {Kind::phase, phase, {}, {}}; }
    static S3MoveStep of(Kind kind) { return {kind, S3MovePhase::backingUp, {}, {}}; }
    // A step of the entries first to last (not included).
    static S3MoveStep of(Kind kind, std::size_t first, std::size_t last) {
        S3MoveStep step = of(kind);
        for (std::size_t i = first; i < last; ++i)
            step.add(i);
        return step;
    }
    void add(std::size_t entry) { entries.push_back(entry); }
    void add(std::size_t entry, std::string eTag) {
        entries.push_back(entry);
        eTags.push_back(std::move(eTag));
    }
    bool carriesETags() const;
    // A step of entries that names none records nothing.
    bool empty() const { return kind != Kind::phase && entries.empty(); }

    // Throws core::json::DecodingError when an entry is not in the plan, or a backup step names an
    // entry that has no backup.
    void applyTo(S3MoveTransaction& transaction) const;
    // One compact JSON object with one key, the step's kind: {"copied":[[3,"\"etag\""]]},
    // {"deleted":[3,4]}, {"phase":"copying"}.
    nlohmann::json toJson() const;
    // Throws core::json::DecodingError, also for a kind this version does not know.
    static S3MoveStep fromJson(const nlohmann::json& value);
};

} // namespace ferrowyn
