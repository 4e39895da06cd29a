#pragma once

#include "core/Cancellation.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn::core {

class S3Client;
class S3ClientError;
struct S3DeleteFailure;

// How a connection deletes many objects, decided from its endpoint.
enum class BatchDelete {
    // DeleteObjects: Amazon S3 without an endpoint of its own, endpoints that name a bucket.
    always,
    // DeleteObjects until the server answers that it does not implement it, then one object at a time
    // for the rest of the connection: endpoints that name no bucket (most S3-compatible servers).
    untilRefused,
    // One object at a time: Google Cloud Storage.
    never,
};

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

    // always / untilRefused / never, from the endpoint; see BatchDelete.
    static BatchDelete batchDeleteFor(std::optional<std::string_view> endpoint);

    // Whether a failed DeleteObjects says the server does not implement it: the code NotImplemented,
    // the status 501, or a 400 whose code, message or body names the operation.
    static bool refusesBatchDelete(const S3ClientError& error);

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

    // As above, the way `mode` says. With untilRefused and `refused` clear, DeleteObjects is sent as with
    // `batch`; when the server answers that it does not implement it, `refused` is set (the connection
    // remembers it) and the keys of that piece and every later one go one object at a time, as do all
    // keys of later calls with `refused` set. Refused keys of pieces deleted before are still reported.
    void deleteObjects(const std::vector<std::string>& keys, const std::string& bucket, BatchDelete mode,
                       std::atomic<bool>& refused, const CancellationToken& cancel = {});

private:
    void deleteOneByOne(const std::vector<std::string>& keys, const std::string& bucket,
                        const CancellationToken& cancel);
    void addFailuresOf(const std::vector<std::string>& piece, const std::string& bucket,
                       const CancellationToken& cancel, std::vector<S3DeleteFailure>& failures);

    S3Client& client_;
    std::size_t inFlight_;
};

} // namespace ferrowyn::core
