#pragma once

#include "core/S3Copier.h"
#include "core/S3Operations.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn {

// One server-side copy of an object inside its bucket, as every copy the application makes sends it:
// moves and their rollbacks, file and folder renames, storage-class changes and version restores.
struct S3ObjectCopy {
    std::string bucket{};
    std::string fromKey{};
    std::string toKey{};
    std::optional<std::string> sourceVersionId{};
    // Sent as x-amz-copy-source-if-match, as given: the server refuses the copy once the source changed.
    std::optional<std::string> sourceETag{};
    // Sent with the copy only where the server evaluates conditions.
    std::optional<core::S3MoveDestinationCondition> destinationCondition{};
    // The copy's class; none: the source's, where the provider has more than one.
    std::optional<std::string> storageClass{};
};

// What a copy must carry over from its source because the server does not keep it by itself, as read
// right before the copy.
struct S3CopySource {
    // Stored headers (content headers, metadata, encryption and its key, bucket-key flag, website
    // redirect, object lock), storage class, size and ETag.
    core::ObjectHead head{};
    // The AccessControlPolicy document; none where the provider has no access lists or it could not be
    // read (then notKept says so).
    std::optional<std::string> accessList{};
    // What will not reach the copy, each a short phrase with the server's reason.
    std::vector<std::string> notKept{};
};

struct S3ObjectCopyResult {
    S3CopySource source{};
    // The ETag of the copy's own answer; none after a multipart copy.
    std::optional<std::string> eTag{};
    // What the source had that the copy lost, each a short phrase with the server's reason ("its access
    // list was not kept (Access Denied)"); empty when the copy has all of it.
    std::vector<std::string> notKept{};
};

// "its access list was not kept (Access Denied)" and the like, joined into one phrase.
inline std::string joinedNotKept(const std::vector<std::string>& notKept) {
    std::string joined;
    for (const std::string& item : notKept)
        joined += (joined.empty() ? "" : "; ") + item;
    return joined;
}

// What the copies of a move or folder rename lost, by destination key, as the phrase that follows
// "…, but ": "docs/a.txt: its access list was not kept (Access Denied)"; for several objects
// "3 objects did not keep all they had, the first docs/a.txt: …" (the first in key order).
inline std::string copiesNotKeptText(std::vector<std::pair<std::string, std::vector<std::string>>> lost) {
    if (lost.empty())
        return {};
    std::sort(lost.begin(), lost.end());
    const std::string first = lost.front().first + ": " + joinedNotKept(lost.front().second);
    if (lost.size() == 1)
        return first;
    return std::to_string(lost.size()) + " objects did not keep all they had, the first " + first;
}

} // namespace ferrowyn
