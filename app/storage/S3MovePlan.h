#pragma once

#include "app/model/ObjectKey.h"
#include "app/storage/S3MoveObjectStore.h"
#include "core/Uuid.h"

#include <optional>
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

} // namespace ferrowyn
