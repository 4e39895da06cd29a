#pragma once

// The keys a listing holds, whatever its order.

#include "app/model/S3ObjectSummary.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::test {

inline std::vector<std::string> sortedNames(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The keys of the objects, sorted: what a listing holds, whatever its order.
inline std::vector<std::string> sortedKeysOf(const std::vector<S3ObjectSummary>& objects) {
    std::vector<std::string> keys;
    for (const auto& object : objects)
        keys.push_back(object.key);
    return sortedNames(std::move(keys));
}

} // namespace ferrowyn::test
