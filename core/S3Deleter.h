#pragma once

#include "core/Cancellation.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn::core {

class S3Client;

// Removes objects from a bucket: one with DeleteObject, many with DeleteObjects in batches, collecting
// the keys the service refused. Keys go on the wire exactly as given, so deleting the folder marker
// "photos/" removes exactly that object. Holds only the client; separate calls may run at once.
class S3Deleter {
public:
    // The most keys one DeleteObjects request may carry.
    static constexpr std::size_t maxBatchSize = 1000;

    // The client must outlive the deleter. `inFlight` bounds the DeleteObject requests of one call that
    // run at once where a server takes no DeleteObjects (1: one after another, in order).
    explicit S3Deleter(S3Client& client, std::size_t inFlight = 1) : client_(client), inFlight_(inFlight) {}

    // Whether the endpoint takes DeleteObjects; see S3Endpoint::supportsBatchDelete.
    static bool supportsBatchDelete(std::optional<std::string_view> endpoint);

    // The keys in order, cut into consecutive pieces of at most maxBatchSize.
    static std::vector<std::vector<std::string>> batches(const std::vector<std::string>& keys);

    // One DeleteObject; its failure reaches the caller unchanged.
    void deleteObject(const std::string& key, const std::string& bucket,
                      const CancellationToken& cancel = {});

    // With `batch`: one quiet DeleteObjects per piece, in order; refused keys of all pieces are thrown
    // together afterwards as S3ObjectTransferError::partialDelete. A failed request ends the call at once
    // with its error. Without `batch`: one DeleteObject per key, taken in order with up to `inFlight` at
    // once; after the first failure no further request starts and that failure is thrown once the
    // requests in flight have stopped. The token is checked before every request; what was deleted
    // stays deleted.
    void deleteObjects(const std::vector<std::string>& keys, const std::string& bucket, bool batch,
                       const CancellationToken& cancel = {});

private:
    S3Client& client_;
    std::size_t inFlight_;
};

} // namespace ferrowyn::core
