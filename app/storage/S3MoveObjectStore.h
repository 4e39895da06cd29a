#pragma once

#include "core/Cancellation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowyn::core {
class S3MoveDestinationCondition;
}

namespace ferrowyn {

// What a guarded copy or delete says when its condition did not hold.
inline constexpr const char* moveDestinationChangedText = "Move destination changed before it could be copied.";
inline constexpr const char* moveSourceChangedText = "Move source changed before it could be removed.";

// What the move engine knows of one object.
struct S3MoveObjectSnapshot {
    std::string key{};
    std::int64_t size = 0;
    std::optional<std::string> eTag{}; // exactly as the server reported it, quotes included
    bool isFolder = false;             // the key ends with "/"
    // Of a copy only: what its source had that the server would not keep, each a short phrase with the
    // server's reason ("its access list was not kept (Access Denied)"). Never stored in a journal.
    std::vector<std::string> notKept{};

    bool operator==(const S3MoveObjectSnapshot&) const = default;
};

// The object store the move engine works through. Writes can be guarded: a copy by what its
// destination must hold, a delete by the ETag its object must still have. Every call blocks and may be
// cancelled; a cancellation is thrown as core::CancellationError, any other failure as S3ServiceError.
class S3MoveObjectStore {
public:
    virtual ~S3MoveObjectStore() = default;

    // Every object whose key starts with `prefix`, folder markers included, in listing order.
    virtual std::vector<S3MoveObjectSnapshot> listMoveObjects(const std::string& bucket,
                                                              const std::string& prefix,
                                                              const core::CancellationToken& cancel = {}) = 0;
    // An object that must exist.
    virtual S3MoveObjectSnapshot getMoveObject(const std::string& key, const std::string& bucket,
                                               const core::CancellationToken& cancel = {}) = 0;
    // None when no object has exactly this key.
    virtual std::optional<S3MoveObjectSnapshot>
    getMoveObjectIfExists(const std::string& key, const std::string& bucket,
                          const core::CancellationToken& cancel = {}) = 0;
    // Copies within the bucket and returns the destination as read back. `sourceETag`: the copy is
    // refused once the source changed. No `destinationCondition`: the destination is overwritten.
    virtual S3MoveObjectSnapshot
    copyMoveObject(const std::string& fromKey, const std::string& toKey, const std::string& bucket,
                   std::int64_t size, const std::optional<std::string>& sourceETag,
                   const std::optional<core::S3MoveDestinationCondition>& destinationCondition,
                   const core::CancellationToken& cancel = {}) = 0;
    // Deletes the object, only while it still has `expectedETag` when one is given.
    virtual void deleteMoveObject(const std::string& key, const std::string& bucket,
                                  const std::optional<std::string>& expectedETag,
                                  const core::CancellationToken& cancel = {}) = 0;

    // Forms for many objects at once, which a large move sends batch by batch. Each default does what
    // the calls above do, one object at a time.

    // Whether the server itself evaluates the conditions of copies and deletes. When it does not, the
    // guarded calls above look the object up first; a caller that has just read a batch of objects with
    // getMoveObjects checks the conditions itself and sends the bare copies of sendMoveCopy.
    virtual bool evaluatesMoveConditions() const { return true; }
    // The current object of every key, in the order given; none where no object has the key.
    virtual std::vector<std::optional<S3MoveObjectSnapshot>> getMoveObjects(const std::vector<std::string>& keys,
                                                                            const std::string& bucket,
                                                                            const core::CancellationToken& cancel = {}) {
        std::vector<std::optional<S3MoveObjectSnapshot>> found;
        for (const std::string& key : keys)
            found.push_back(getMoveObjectIfExists(key, bucket, cancel));
        return found;
    }
    // The copy request alone: the destination condition travels with it only where the server
    // evaluates conditions, and the copy is not read back. The snapshot holds `size` and the ETag the
    // server answered.
    virtual S3MoveObjectSnapshot
    sendMoveCopy(const std::string& fromKey, const std::string& toKey, const std::string& bucket, std::int64_t size,
                 const std::optional<std::string>& sourceETag,
                 const std::optional<core::S3MoveDestinationCondition>& destinationCondition,
                 const core::CancellationToken& cancel = {}) {
        return copyMoveObject(fromKey, toKey, bucket, size, sourceETag, destinationCondition, cancel);
    }
    // Deletes the objects whatever they hold, with as few requests as the server allows (one
    // DeleteObjects where it takes them): the caller has just read each of them. Returns the keys the
    // server refused to delete, each with its reason; every other key is gone. A failed or cancelled
    // request is thrown, and then any of the keys may be gone.
    virtual std::vector<std::pair<std::string, std::string>>
    deleteMoveObjects(const std::vector<std::string>& keys, const std::string& bucket,
                      const core::CancellationToken& cancel = {}) {
        for (const std::string& key : keys)
            deleteMoveObject(key, bucket, std::nullopt, cancel);
        return {};
    }
    // The MD5 of the object's bytes in lower-case hex, read while the object still is `expected`;
    // none when that cannot be told (the object changed while it was read, or the store cannot read
    // bytes). What recognises a copy whose answer was lost when its ETag cannot.
    virtual std::optional<std::string> moveObjectContentMD5(const S3MoveObjectSnapshot& expected,
                                                            const std::string& bucket,
                                                            const core::CancellationToken& cancel = {}) {
        (void)expected;
        (void)bucket;
        (void)cancel;
        return std::nullopt;
    }

protected:
    S3MoveObjectStore() = default;
    S3MoveObjectStore(const S3MoveObjectStore&) = default;
    S3MoveObjectStore& operator=(const S3MoveObjectStore&) = default;
};

} // namespace ferrowyn
