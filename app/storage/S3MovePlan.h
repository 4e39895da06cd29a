#pragma once

#include "app/model/ObjectKey.h"
#include "app/storage/S3MoveObjectStore.h"
#include "core/Uuid.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// One object of a move: where it was, where it goes, and what the destination held before.
struct S3MoveEntry {
    S3MoveObjectSnapshot source{};
    std::string destinationKey{};
    std::optional<S3MoveObjectSnapshot> destination{};
    std::optional<std::string> backupKey{};

    bool operator==(const S3MoveEntry&) const = default;
};

// The objects of one move within one bucket, in the order they are moved.
struct S3MovePlan {
    core::Uuid id{};
    std::string bucket{};
    std::vector<S3MoveEntry> entries{};

    bool operator==(const S3MovePlan&) const = default;
};

// Sorted by key, without the items that lie inside an earlier kept folder item.
std::vector<S3MoveObjectSnapshot> topLevelMoveSnapshots(std::vector<S3MoveObjectSnapshot> items);

// Where the object that entry `position` of plan `planId` replaces is kept while the move runs.
std::string moveBackupKey(const core::Uuid& planId, std::size_t position);
inline constexpr std::string_view moveBackupPrefix = ".ferrowyn-internal/moves/";

// A destination inside a moved folder, an object that would keep its key, or two objects that would
// end up under one key.
class S3MovePlanningError : public std::runtime_error {
public:
    S3MovePlanningError() : std::runtime_error("The destination of the move is not valid.") {}
};

// A selected item went away before the move could start.
class S3MovePreparationError : public std::runtime_error {
public:
    S3MovePreparationError() : std::runtime_error("Some source items are no longer available.") {}
};

// Builds the entries from what the bucket holds. `sources`: every object of the selected items,
// sorted by key; `existing`: the objects found at destination keys.
S3MovePlan makeMovePlan(const std::vector<S3MoveObjectSnapshot>& topLevelItems,
                        const std::vector<S3MoveObjectSnapshot>& sources,
                        const std::vector<S3MoveObjectSnapshot>& existing, const std::string& bucket,
                        const std::string& destinationPrefix, const std::string& separator,
                        const core::Uuid& planId);

// Reads the selected items and the destinations through prefix listings and returns the final plan.
// Writes nothing; throws S3MovePreparationError, S3MovePlanningError or the store's errors.
S3MovePlan prepareMovePlan(const std::vector<S3MoveObjectSnapshot>& selection, const std::string& bucket,
                           const std::string& destinationPrefix, const std::string& separator,
                           S3MoveObjectStore& store, const core::Uuid& planId,
                           const core::CancellationToken& cancel = {});

} // namespace ferrowyn
