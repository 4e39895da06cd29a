/*
 * Serves one listing page through ListObjectsV2 or ListObjects and returns both answers in the
 * same shape. A request goes to the operation the lister currently stands on; a first page that
 * ListObjectsV2 fails in a recognised way, or truncates without a usable token, is asked for again
 * with ListObjects. The version and the right to switch are the state shared between threads, read
 * and changed under one lock that is not held while a request runs. Later pages depend on the
 * caller handing back the token of the page before.
 */
#include "core/S3ObjectLister.h"

#include "core/S3ClientError.h"
#include "core/S3Operations.h"

#include <algorithm>
#include <utility>

namespace ferrowyn::core {

namespace {

// Status 501 is enough whatever the code says; otherwise the code must match the list exactly. A
// 400 with InvalidArgument gives true, a 403 with AccessDenied or a 400 without a code gives
// false.
bool isFallbackError(const S3ErrorDiagnostics& diagnostics) {
    if (diagnostics.httpStatus == 501)
        return true;
    if (!diagnostics.errorCode)
        return false;
    const auto& codes = S3ObjectLister::fallbackErrorCodes;
    return std::find(codes.begin(), codes.end(), *diagnostics.errorCode) != codes.end();
}

bool canContinue(const std::optional<std::string>& next) {
    // An empty token or marker would start the listing again from the top.
    return next && !next->empty();
}

// A page that says more follows but gives nothing to ask for it with: taking it for the end of the
// listing would silently leave objects out.
[[noreturn]] void throwNoWayToContinue(std::string operation) {
    S3ClientError::Details d;
    d.kind = S3ClientError::Kind::invalidResponse;
    d.operation = std::move(operation);
    d.message = "The storage provider returned an incomplete listing without a way to continue it.";
    throw S3ClientError(std::move(d));
}

// The token comes separately because each operation keeps it in a different field of the page.
S3ListedPage listedPage(ListObjectsPage&& page, std::optional<std::string> nextToken, int listVersion) {
    S3ListedPage listed;
    listed.objects = std::move(page.objects);
    listed.commonPrefixes = std::move(page.commonPrefixes);
    listed.nextToken = std::move(nextToken);
    listed.isTruncated = page.isTruncated;
    listed.listVersion = listVersion;
    return listed;
}

} // namespace

// An empty prefix becomes absent, so requests built with "" and with no prefix compare equal. The
// token is kept as given: even an empty one makes the request count as a later page. startAfter is
// no parameter and stays absent until the caller sets it.
S3ListRequest::S3ListRequest(std::string bucket, std::optional<std::string> prefix,
                             std::optional<std::string> delimiter, std::optional<std::string> token,
                             std::int64_t maxKeys, bool includeRestoreStatus)
    : bucket(std::move(bucket)), prefix(prefix && prefix->empty() ? std::nullopt : std::move(prefix)),
      delimiter(std::move(delimiter)), token(std::move(token)), maxKeys(maxKeys),
      includeRestoreStatus(includeRestoreStatus) {}

S3ObjectLister::S3ObjectLister(S3Client& client, S3QuirkProvider quirkProvider) : client_(client) {
    // An unrecognised service may not implement ListObjectsV2 properly: start with it and allow one
    // switch. A known provider's row decides once and for all.
    if (quirkProvider == S3QuirkProvider::other) {
        listVersion_ = 2;
        canFallBack_ = true;
    } else {
        listVersion_ = static_cast<int>(S3Quirks::table(quirkProvider).listVersion);
        canFallBack_ = false;
    }
}

int S3ObjectLister::currentListVersion() const {
    std::lock_guard guard(lock_);
    return listVersion_;
}

// Test and change happen under one lock, so however many threads get here together, at most one
// call in the lister's life returns true.
bool S3ObjectLister::trySwitch(const std::optional<S3ErrorDiagnostics>& diagnostics) {
    {
        std::lock_guard guard(lock_);
        if (!canFallBack_ || listVersion_ != 2)
            return false;
        listVersion_ = 1;
        canFallBack_ = false;
    }
    // Runs after the lock is released, so the callback can call currentListVersion without
    // deadlocking.
    if (onFallback_)
        onFallback_(diagnostics);
    return true;
}

S3ListedPage S3ObjectLister::page(const S3ListRequest& request, const CancellationToken& cancel) {
    if (currentListVersion() == 1)
        return pageV1(request, cancel);

    // Only a first page may switch: a ListObjectsV2 continuation token is no ListObjects marker.
    const bool firstPage = !request.token.has_value();
    std::optional<S3ListedPage> page;
    try {
        page = pageV2(request, cancel);
    } catch (const S3ClientError& error) {
        if (firstPage) {
            const S3ErrorDiagnostics diagnostics = S3ErrorDiagnostics::from(error);
            // The error is tested first, so an unrelated failure does not use up the single
            // switch.
            if (isFallbackError(diagnostics) && trySwitch(diagnostics))
                return pageV1(request, cancel);
        }
        throw;
    }
    // Stands outside the try block, so the exception thrown below is not taken for a service error
    // that could cause a switch.
    if (page->isTruncated && !canContinue(page->nextToken)) {
        if (firstPage && trySwitch(std::nullopt))
            return pageV1(request, cancel);
        throwNoWayToContinue("ListObjectsV2");
    }
    return std::move(*page);
}

S3ListedPage S3ObjectLister::pageV2(const S3ListRequest& request, const CancellationToken& cancel) {
    ListObjectsV2Request input;
    input.bucket = request.bucket;
    input.prefix = request.prefix;
    input.delimiter = request.delimiter;
    input.continuationToken = request.token;
    // A continuation token already holds the position, so the start key is sent for the first page
    // only.
    if (!request.token)
        input.startAfter = request.startAfter;
    input.maxKeys = request.maxKeys;
    input.includeRestoreStatus = request.includeRestoreStatus;
    SendOptions options;
    options.cancel = cancel;
    ListObjectsPage raw = S3Operations(client_).listObjectsV2(input, options);
    std::optional<std::string> next = std::move(raw.nextContinuationToken);
    return listedPage(std::move(raw), std::move(next), 2);
}

S3ListedPage S3ObjectLister::pageV1(const S3ListRequest& request, const CancellationToken& cancel) {
    ListObjectsRequest input;
    input.bucket = request.bucket;
    input.prefix = request.prefix;
    input.delimiter = request.delimiter;
    // ListObjects has one field for both positions, and the token must win: with startAfter "a"
    // and token "k", the marker is "k". Taking startAfter again would repeat the first page
    // endlessly.
    input.marker = request.token ? request.token : request.startAfter;
    input.maxKeys = request.maxKeys;
    input.includeRestoreStatus = request.includeRestoreStatus;
    SendOptions options;
    options.cancel = cancel;
    ListObjectsPage raw = S3Operations(client_).listObjects(input, options);
    // The codec gives NextMarker, or on a truncated page without one the greatest name of the page.
    std::optional<std::string> next = raw.isTruncated ? std::move(raw.nextMarker) : std::nullopt;
    // Checked here rather than in page, since there is no further operation to switch to.
    if (raw.isTruncated && !canContinue(next))
        throwNoWayToContinue("ListObjects");
    return listedPage(std::move(raw), std::move(next), 1);
}

} // namespace ferrowyn::core
