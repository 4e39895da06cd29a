#pragma once

#include "app/storage/S3MovePlan.h"
#include "core/Uuid.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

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

} // namespace ferrowyn
