#pragma once

#include "core/Cancellation.h"
#include "core/S3ErrorDiagnostics.h"
#include "core/S3Quirks.h"
#include "core/S3XmlCodec.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowyn::core {

class S3Client;

// One page request of a listing.
struct S3ListRequest {
    std::string bucket;
    std::optional<std::string> prefix; // never empty: an empty prefix is stored as absent
    std::optional<std::string> delimiter;
    std::optional<std::string> token; // the previous page's nextToken; absent for the first page
    std::int64_t maxKeys = 1000;
    bool includeRestoreStatus = false;
    // The first page starts after this key (ListObjectsV2's start-after, ListObjects' marker); later
    // pages follow the token alone.
    std::optional<std::string> startAfter{};

    S3ListRequest(std::string bucket, std::optional<std::string> prefix, std::optional<std::string> delimiter,
                  std::optional<std::string> token, std::int64_t maxKeys, bool includeRestoreStatus);

    bool operator==(const S3ListRequest&) const = default;
};

// One page, whichever listing operation served it.
struct S3ListedPage {
    std::vector<S3ListedObject> objects;     // service order
    std::vector<std::string> commonPrefixes; // service order
    std::optional<std::string> nextToken;    // absent on the last page
    bool isTruncated = false;
    int listVersion = 2; // 2: ListObjectsV2 served the page, 1: ListObjects

    bool operator==(const S3ListedPage&) const = default;
};

// Pages through a bucket with ListObjectsV2 or ListObjects, shared by all listings of one client. A
// known provider's quirks row fixes the operation; for an unrecognised S3-compatible service the lister
// starts with ListObjectsV2 and switches to ListObjects once, for good, the first time a first page
// shows that the service cannot serve it. Thread-safe: any number of pages may be asked at once.
class S3ObjectLister {
public:
    using FallbackCallback = std::function<void(const std::optional<S3ErrorDiagnostics>&)>;

    // S3 error codes with which a first ListObjectsV2 page makes the lister fall back (exact match).
    static constexpr std::array<std::string_view, 4> fallbackErrorCodes{
        "NotImplemented", "InvalidArgument", "InvalidRequest", "UnsupportedOperation"};

    // The client must outlive the lister.
    S3ObjectLister(S3Client& client, S3QuirkProvider quirkProvider);
    S3ObjectLister(const S3ObjectLister&) = delete;
    S3ObjectLister& operator=(const S3ObjectLister&) = delete;

    int currentListVersion() const;

    // Called at most once, after the switch, on the thread whose page caused it; with the diagnostics
    // of the error that caused it, or none for a truncated page without a continuation token. Set it
    // right after construction, before any page is asked for: it is not guarded.
    const FallbackCallback& onFallback() const { return onFallback_; }
    void setOnFallback(FallbackCallback callback) { onFallback_ = std::move(callback); }

    // One page. Errors of the request reach the caller unchanged, except where a first ListObjectsV2
    // page makes the lister fall back: then the ListObjects answer (or its error) takes their place.
    // A page that says more results follow but gives no way to ask for them throws S3ClientError
    // (invalidResponse) rather than passing for the end of the listing.
    S3ListedPage page(const S3ListRequest& request, const CancellationToken& cancel = {});

private:
    S3ListedPage pageV1(const S3ListRequest& request, const CancellationToken& cancel);
    S3ListedPage pageV2(const S3ListRequest& request, const CancellationToken& cancel);
    // Switches from 2 to 1 when still allowed; true when this call switched.
    bool trySwitch(const std::optional<S3ErrorDiagnostics>& diagnostics);

    S3Client& client_;
    mutable std::mutex lock_;
    int listVersion_;  // guarded by lock_
    bool canFallBack_; // guarded by lock_
    FallbackCallback onFallback_;
};

} // namespace ferrowyn::core
