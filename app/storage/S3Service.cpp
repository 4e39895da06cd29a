/*
 * Connects to S3-compatible storage with one set of credentials, lists buckets and objects, and
 * turns low-level failures into errors fit for the user. The constructor builds the client and
 * then a lister on top of it, and the listing calls run through these two. A failed request goes
 * through handleFailure, which classifies it, attaches the server's answer, and writes it to
 * telemetry and the failure log before the caller throws the result. Cancellation takes a separate
 * path: it is rethrown as it is and is never classified or recorded.
 */
#include "app/storage/S3Service.h"

#include "app/model/S3RequestFailureRecord.h"
#include "app/storage/RequestFailureLog.h"
#include "app/storage/StorageCapabilities.h"
#include "core/ProfileCredentialsProvider.h"
#include "core/S3Client.h"
#include "core/S3ClientConfiguration.h"
#include "core/S3ClientConfigurator.h"
#include "core/S3ClientError.h"
#include "core/S3ClientErrorText.h"
#include "core/S3Endpoint.h"
#include "core/S3ErrorDiagnostics.h"
#include "app/storage/S3ListingPosition.h"
#include "core/S3ObjectLister.h"
#include "core/S3Operations.h"
#include "core/S3ProviderDetector.h"
#include "core/S3Quirks.h"
#include "core/S3Telemetry.h"
#include "core/TypeName.h"
#include "core/UnicodeText.h"
#include "core/Uuid.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <spdlog/spdlog.h>

#include <chrono>
#include <utility>

namespace ferrowyn {

namespace {

constexpr const char* loggerName = "com.ferrowyn.s3.S3Service";
constexpr const char* sslFailureText =
    "An SSL error has occurred and a secure connection to the server cannot be made.";
// Counted in user-perceived characters, not bytes; the "..." added to a shortened text comes on
// top of this limit.
constexpr std::size_t maxResponseBodyCharacters = 2000;

// One logger for all services: it writes wherever the application's default logger writes.
std::shared_ptr<spdlog::logger> serviceLogger() {
    // A function-local static is initialized once, even when several threads make the first call
    // together, so all services share the same logger.
    static const std::shared_ptr<spdlog::logger> logger = [] {
        if (auto existing = spdlog::get(loggerName))
            return existing;
        // The clone takes over the sinks the default logger has at this moment. Replacing the
        // default logger after the first call does not redirect this one, so logging has to be set
        // up before the first service is created.
        auto created = spdlog::default_logger()->clone(loggerName);
        try {
            spdlog::register_logger(created);
        } catch (const spdlog::spdlog_ex&) {
            // Registered by someone else meanwhile; ours logs the same way.
        }
        return created;
    }();
    return logger;
}

// A profile name wins over static keys when both are present, and an empty name counts as no
// profile. With a profile, the access key, secret and session token in the credentials are not
// read here at all.
std::shared_ptr<core::CredentialsProvider> credentialsProvider(const core::S3Credentials& credentials,
                                                               spdlog::logger& logger) {
    if (credentials.profileName && !credentials.profileName->empty()) {
        logger.info("Initializing S3Service with AWS Profile: {}", *credentials.profileName);
        return std::make_shared<core::ProfileCredentialsProvider>(*credentials.profileName);
    }
    logger.info("Initializing S3Service with static credentials");
    core::AwsCredentials keys{credentials.accessKeyId, credentials.secretAccessKey, std::nullopt,
                              std::nullopt};
    // An empty session token is treated as absent, so the field stays unset instead of holding an
    // empty string.
    if (credentials.sessionToken && !credentials.sessionToken->empty())
        keys.sessionToken = credentials.sessionToken;
    return std::make_shared<core::StaticCredentialsProvider>(std::move(keys));
}

// What the server said decides: the S3 error code first, then the HTTP status.
S3ServiceError classifyRequestFailure(const core::S3ClientError& error) {
    // A missing code becomes an empty string, which matches none of the names below, so the status
    // decides. The order matters because codes are more precise than statuses: S3 sends
    // InvalidObjectState with 403, and testing the status first would report an archived object as
    // denied access. A 404 with code NoSuchKey matches no name here and ends as "Resource not
    // found (404)".
    const std::string code = error.code().value_or("");
    const long status = error.httpStatus();
    if (code == "InvalidObjectState")
        return S3ServiceError::objectArchived();
    if (code == "BucketHasAccessPointsAttached")
        return S3ServiceError::unknownError(
            "Bucket has access points attached. Remove all access points in AWS Console before deleting.");
    if (code == "BucketNotEmpty")
        return S3ServiceError::unknownError("Bucket is not empty. All objects must be deleted first.");
    if (code == "NoSuchBucket")
        return S3ServiceError::unknownError("Bucket does not exist");
    if (code == "AccessDenied")
        return S3ServiceError::authenticationError("Access denied. Check your permissions.");
    if (code == "InvalidBucketName")
        return S3ServiceError::unknownError("Invalid bucket name");
    if (status == 403)
        return S3ServiceError::authenticationError("Access denied (403)");
    if (status == 404)
        return S3ServiceError::unknownError("Resource not found (404)");
    if (status == 409)
        return S3ServiceError::unknownError("Conflict - bucket may not be empty or already exists (409)");
    return S3ServiceError::unknownError(core::cleanClientErrorMessage(error.what()));
}

// The first `count` user-perceived characters of a UTF-8 text, or none when it has no more than that.
std::optional<std::string> truncatedToCharacters(const std::string& text, std::size_t count) {
    if (text.size() <= count) // every character takes at least one byte
        return std::nullopt;
    const QString string = QString::fromStdString(text);
    // The finder walks grapheme clusters, so a letter with its combining accents or a joined emoji
    // is never cut in half. Its positions are UTF-16 indexes into the QString, not byte offsets
    // into the UTF-8 input.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, string);
    std::size_t seen = 0;
    for (qsizetype boundary = characters.toNextBoundary(); boundary != -1;
         boundary = characters.toNextBoundary()) {
        // With count 2, "añb" has its second boundary at 2 of 3 and yields "añ". "añ" alone takes
        // 3 bytes and so passes the early size check, but its second boundary is the end of the
        // text, which means nothing was cut and the result is none.
        if (++seen == count) {
            if (boundary >= string.size())
                return std::nullopt;
            return string.left(boundary).toStdString();
        }
    }
    // Reached when the text has more bytes than count but fewer characters, as with 1500 two-byte
    // letters against a limit of 2000.
    return std::nullopt;
}

// Takes an rvalue because the strings are moved out; the listed object must not be read
// afterwards.
S3ObjectSummary summaryOf(core::S3ListedObject&& object) {
    return S3ObjectSummary{std::move(object.key),   object.size,
                           object.lastModified,     std::move(object.storageClass),
                           std::move(object.eTag),  object.restoreInProgress,
                           object.restoreExpiryDate};
}

} // namespace

// The parameter is moved into credentials_ first, so everything in the body reads the member and
// not the emptied parameter. The client has to exist before the lister, which is built from it.
S3Service::S3Service(core::S3Credentials credentials)
    : credentials_(std::move(credentials)), logger_(serviceLogger()) {
    auto provider = credentialsProvider(credentials_, *logger_);

    const std::optional<std::string_view> endpoint = credentials_.endpoint;
    core::S3ClientConfiguration configuration =
        core::S3ClientConfigurator::makeConfiguration(endpoint, credentials_.region);
    // Logged before the configuration is moved into the client. An empty region in the
    // configuration falls back to the one from the credentials, for the log line only.
    logger_->info("S3Service initialized with endpoint: {}, region: {}",
                  configuration.endpoint.value_or("SDK default"),
                  configuration.region.empty() ? credentials_.region : configuration.region);
    configuration.credentials = std::move(provider);
    s3Client_ = std::make_shared<core::S3Client>(std::move(configuration));

    lister_ = std::make_unique<core::S3ObjectLister>(*s3Client_, core::S3QuirkProvider::detect(endpoint));
    // The callback owns a copy of the telemetry context taken now and does not capture this. A
    // later change to batchDeleteRefused_ is therefore not visible in the events it emits.
    lister_->setOnFallback([context = telemetryContext()](
                               const std::optional<core::S3ErrorDiagnostics>& diagnostics) {
        // The fixed text stands in both when there are no diagnostics and when the diagnostics
        // carry no error code.
        const std::optional<std::string> code = diagnostics && diagnostics->errorCode
                                                    ? diagnostics->errorCode
                                                    : std::string("truncated_without_token");
        core::S3TelemetrySink::shared().emitQuirkFallback("list_objects_v1", "listObjects", context, code);
    });
}

S3Service::~S3Service() = default;

const core::S3ClientConfiguration& S3Service::clientConfig() const {
    return s3Client_->configuration();
}

// Built anew on each call, so it reflects the current state of batchDeleteRefused_, which is read
// atomically.
core::S3TelemetryContext S3Service::telemetryContext() const {
    const std::optional<std::string_view> endpoint = credentials_.endpoint;
    core::S3TelemetryContext context(endpoint, core::S3ProviderDetector::displayName(endpoint));
    // Once the server refused DeleteObjects, this connection deletes one object at a time.
    if (batchDeleteRefused_.load())
        context.batchDelete = false;
    return context;
}

void S3Service::recordQuirkFallback(std::string_view fallback, std::string_view operation) const {
    core::S3TelemetrySink::shared().emitQuirkFallback(fallback, operation, telemetryContext());
}

// Returns the key as given and ignores the flag: "photos/" stays "photos/" for AWS and other
// endpoints alike.
std::string S3Service::requestKey(const std::string& key, bool /*isAWSEndpoint*/) {
    // The client puts the key on the wire unchanged, so a folder marker needs no extra "/".
    return key;
}

// The first form that matches wins: a bucket in an AWS host name, then in a GCS host name, then in
// the path. An empty result means the endpoint names no bucket, and listBuckets then has to ask
// the server.
std::optional<std::string> S3Service::parseBucketSpecificEndpoint(std::optional<std::string_view> endpoint) {
    if (auto bucket = core::S3Endpoint::extractBucketFromAWSHostname(endpoint))
        return bucket;
    if (auto bucket = core::S3Endpoint::extractBucketFromGCSHostname(endpoint))
        return bucket;
    return core::S3Endpoint::extractBucketFromPath(endpoint);
}

std::string S3Service::localizedDescription(const std::exception& error) {
    return error.what();
}

// Picks the error by type, from the most specific to the most general. An error that is already an
// S3ServiceError comes back as a copy, so passing a failure through twice does not reclassify it.
// Cancellation is thrown instead of returned, so callers must be ready for this function to throw.
S3ServiceError S3Service::friendlyErrorMessage(const std::exception& error) {
    if (const auto* serviceError = dynamic_cast<const S3ServiceError*>(&error))
        return *serviceError;
    if (dynamic_cast<const core::CancellationError*>(&error))
        throw core::CancellationError();
    const auto* clientError = dynamic_cast<const core::S3ClientError*>(&error);
    // Transport failures are taken out before classifyRequestFailure, which works from an S3 code
    // or an HTTP status. A failed secure connection gets a fixed text; other transport failures
    // keep their own.
    if (clientError && clientError->kind() == core::S3ClientError::Kind::transport) {
        if (clientError->transportCode() == core::TransportCode::secureConnectionFailed)
            return S3ServiceError::networkError(sslFailureText);
        return S3ServiceError::networkError(clientError->what());
    }
    if (core::S3ErrorDiagnostics::isSharedTransferError(error))
        return S3ServiceError::validationError(error.what());
    if (clientError) {
        S3ServiceError classified = classifyRequestFailure(*clientError);
        // The server's answer is attached here so that it stays with the error after the client's
        // exception is gone.
        if (auto response = S3ServiceError::responseOf(*clientError))
            classified.setResponse(std::move(*response));
        return classified;
    }
    // A failure of this process, not of a request (a file that cannot be read, no memory): it carries no
    // answer to classify by, and its own text says what happened.
    return S3ServiceError::unknownError(core::cleanClientErrorMessage(error.what()));
}

// Gives the server's reply as display text, or none when there is nothing to show. An error that
// is already wrapped hands back the context stored in it; other service errors have no body to
// offer.
std::optional<std::string> S3Service::errorResponseBody(const std::exception& error) {
    if (const auto* serviceError = dynamic_cast<const S3ServiceError*>(&error)) {
        if (const auto* wrapped = std::get_if<S3ServiceError::Wrapped>(&serviceError->value()))
            return wrapped->context;
        return std::nullopt;
    }
    const auto* clientError = dynamic_cast<const core::S3ClientError*>(&error);
    // A status of 0 means no HTTP answer was received, so there is no body to look for.
    if (!clientError || clientError->httpStatus() == 0)
        return std::nullopt;
    std::string body = clientError->details().bodyExcerpt;
    if (body.empty())
        return std::nullopt;
    // The client keeps a bounded copy of the body, which may end inside a character.
    if (body.size() >= core::S3ClientError::maxBodyExcerpt) {
        // A UTF-8 character takes at most 4 bytes, so a cut one leaves at most 3 bytes behind. If
        // the excerpt ends in the first byte of "é", one removal makes it valid and the loop
        // stops.
        for (int i = 0; i < 3 && !core::isValidUtf8(body); ++i)
            body.pop_back();
    }
    // A body that is still not valid UTF-8 is treated as binary and replaced by its size. The size
    // comes from the untouched excerpt, not from body, which may have lost up to 3 bytes above: a
    // 300-byte binary reply reads "300 bytes".
    std::string text = core::isValidUtf8(body)
                           ? core::S3Endpoint::trimmed(body)
                           : std::to_string(clientError->details().bodyExcerpt.size()) + " bytes";
    // Trimming can leave nothing, for example when the reply was only line breaks.
    if (text.empty())
        return std::nullopt;
    if (auto head = truncatedToCharacters(text, maxResponseBodyCharacters))
        return *head + "...";
    return text;
}

// Returns the error for the caller to throw and records the failure on the way. Call it from a
// catch block that has already let cancellation through, as the methods below do.
S3ServiceError S3Service::handleFailure(const std::exception& error, std::string_view operation) const {
    S3ServiceError result = friendlyErrorMessage(error); // throws again for a cancellation
    if (auto body = errorResponseBody(error))
        result = S3ServiceError::wrapped(std::move(result), std::move(*body));
    if (const auto* clientError = dynamic_cast<const core::S3ClientError*>(&error)) {
        // Set after the wrapping, because wrapping replaces result with a new error.
        result.setUserOnlyDetail(clientError->details().userOnlyDetail);
        if (auto response = S3ServiceError::responseOf(*clientError))
            result.setResponse(std::move(*response));
    }
    // A service error was already classified, and recorded if it came from this function. Stopping
    // here keeps one failure from being logged twice: a failed page inside listObjects is recorded
    // under the name of listObjectsPage, and the second pass adds no entry.
    if (dynamic_cast<const S3ServiceError*>(&error))
        return result;

    core::S3TelemetrySink::shared().recordRequestFailure(error, operation, telemetryContext());

    const core::S3ErrorDiagnostics diagnostics = core::S3ErrorDiagnostics::from(error);
    S3RequestFailureRecord record;
    record.id = core::Uuid::random();
    record.timestamp = std::chrono::system_clock::now();
    record.endpointKey = S3RequestFailureRecord::endpointKeyOf(credentials_.endpoint, credentials_.region);
    record.operation = core::S3ErrorDiagnostics::operationName(operation);
    record.errorCode = diagnostics.errorCode;
    record.httpStatus = diagnostics.httpStatus;
    record.requestID = diagnostics.requestID;
    record.server = diagnostics.server;
    // The record stores the text of the final error, including any wrapping done above, while the
    // code, status and request ID come from the original exception.
    record.message = result.errorDescription();

    RequestFailureLog::record(std::move(record));
    return result;
}

// Takes the names from the first source that applies: a list in the credentials, the bucket named
// by the endpoint, or the server's own listing. The first two serve keys that may not be allowed
// to list buckets.
std::vector<S3BucketSummary> S3Service::listBuckets(const core::CancellationToken& cancel) {
    core::S3Operations operations(*s3Client_);

    if (credentials_.bucketNames && !credentials_.bucketNames->empty()) {
        const std::vector<std::string>& names = *credentials_.bucketNames;
        std::string joined;
        for (const std::string& name : names)
            joined += (joined.empty() ? "" : ", ") + name;
        logger_->info("Using provided bucket names: {}", joined);

        std::vector<S3BucketSummary> buckets;
        buckets.reserve(names.size());
        // Each name costs one request, sent in turn, and the first failure ends the call with no
        // partial list. Duplicate names are checked and returned twice.
        for (const std::string& name : names) {
            try {
                operations.headBucket(core::HeadBucketRequest{name}, core::SendOptions{cancel, nullptr, {}});
            } catch (const core::CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                logger_->error("Bucket validation failed for {}: {}", name, localizedDescription(error));
                // Only a bucket the server says is missing is "not found"; a refused request or a
                // network failure keeps its own classification and is recorded like any failure.
                const auto* clientError = dynamic_cast<const core::S3ClientError*>(&error);
                // This error is thrown directly without handleFailure, so a missing bucket leaves
                // no entry in the failure log.
                if (clientError && clientError->httpStatus() == 404)
                    throw S3ServiceError::validationError("bucket " + name +
                                                          " is not found, please check again");
                throw handleFailure(error, "listBuckets()");
            }
            // The creation date stays empty because it is not taken from the bucket check.
            buckets.push_back(S3BucketSummary{name, std::nullopt});
        }
        return buckets;
    }

    // No request is sent on this path, so a wrong bucket name shows up only when its objects are
    // listed.
    if (auto bucket = parseBucketSpecificEndpoint(credentials_.endpoint)) {
        logger_->info("Bucket-specific endpoint detected, returning single bucket: {}", *bucket);
        return {S3BucketSummary{*bucket, std::nullopt}};
    }

    logger_->info("Listing buckets");
    core::ListBucketsResult result;
    try {
        result = operations.listBuckets({}, core::SendOptions{cancel, nullptr, {}});
    } catch (const core::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger_->error("Failed to list buckets: {}", localizedDescription(error));
        throw handleFailure(error, "listBuckets()");
    }
    std::vector<S3BucketSummary> buckets;
    buckets.reserve(result.buckets.size());
    // The loop variable is a non-const reference so that the names can be moved out of result,
    // which is not used afterwards.
    for (core::ListedBucket& bucket : result.buckets) {
        if (bucket.name.empty())
            continue;
        buckets.push_back(S3BucketSummary{std::move(bucket.name), bucket.creationDate});
    }
    logger_->info("Successfully listed {} buckets", buckets.size());
    return buckets;
}

// Fetches a single page. To continue, pass the returned continuationToken back with the same
// bucket and prefix; no token in the result means there is nothing further to ask for.
S3ObjectsPage S3Service::listObjectsPage(const std::string& bucket, const std::string& prefix,
                                         const std::optional<std::string>& continuationToken,
                                         const core::CancellationToken& cancel) {
    const std::optional<std::string_view> endpoint = credentials_.endpoint;
    // Restore status is requested only where the endpoint's capabilities include restoring
    // archived objects.
    const bool includeRestoreStatus = StorageCapabilities::forEndpoint(endpoint).archiveRestore;
    // An empty prefix is sent as no prefix at all, which lists the whole bucket.
    const core::S3ListRequest request(bucket,
                                      prefix.empty() ? std::nullopt : std::optional<std::string>(prefix),
                                      std::nullopt, continuationToken, 1000, includeRestoreStatus);
    core::S3ListedPage page;
    try {
        page = lister_->page(request, cancel);
    } catch (const core::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger_->error("Failed to list objects page in bucket {}: {}", bucket, localizedDescription(error));
        throw handleFailure(error, "listObjectsPage(bucket:prefix:continuationToken:)");
    }
    S3ObjectsPage result;
    result.objects.reserve(page.objects.size());
    for (core::S3ListedObject& object : page.objects)
        result.objects.push_back(summaryOf(std::move(object)));
    result.continuationToken = std::move(page.nextToken);
    result.isTruncated = page.isTruncated;
    return result;
}

// Collects the whole bucket in memory by following tokens from page to page. On cancellation or
// failure the objects gathered so far are dropped with the exception.
std::vector<S3ObjectSummary> S3Service::listObjects(const std::string& bucket,
                                                    const core::CancellationToken& cancel) {
    logger_->info("Listing objects in bucket: {}", bucket);
    std::vector<S3ObjectSummary> objects;
    std::optional<std::string> token;
    // Lives outside the loop so that each new token can be compared with those of all earlier
    // pages.
    core::S3ListingMarkers seen;
    for (;;) {
        // Checked before each page, so a cancellation that arrives between two requests stops the
        // listing without sending another.
        if (cancel.isCancelled()) {
            logger_->info("Listing objects cancelled for bucket: {}", bucket);
            throw core::CancellationError();
        }
        S3ObjectsPage page;
        try {
            page = listObjectsPage(bucket, std::string(), token, cancel);
        } catch (const core::CancellationError&) {
            logger_->info("Listing objects cancelled for bucket: {}", bucket);
            throw;
        } catch (const std::exception& error) {
            logger_->error("Failed to list objects in bucket {}: {}", bucket, localizedDescription(error));
            throw handleFailure(error, "listObjects(bucket:)");
        }
        const std::size_t pageCount = page.objects.size();
        objects.insert(objects.end(), std::make_move_iterator(page.objects.begin()),
                       std::make_move_iterator(page.objects.end()));
        logger_->debug("Fetched page with {} objects for bucket: {}. Total so far: {}", pageCount, bucket,
                       objects.size());
        // The missing token ends the listing; isTruncated is not consulted here.
        if (!page.continuationToken) {
            logger_->info("Successfully listed {} objects in bucket: {}", objects.size(), bucket);
            return objects;
        }
        try {
            // Without this check, a server that hands out the same token again would keep the loop
            // running and the list growing without end. The error is a service error already, so
            // it is logged and passed on unchanged.
            checkNewListingPosition(seen, page.continuationToken);
        } catch (const S3ServiceError& error) {
            logger_->error("Failed to list objects in bucket {}: {}", bucket, error.errorDescription());
            throw;
        }
        // Moved only after the check, which still needs to read the token from the page.
        token = std::move(page.continuationToken);
    }
}

} // namespace ferrowyn
