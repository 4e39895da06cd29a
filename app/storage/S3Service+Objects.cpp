// Object metadata, deletion, bucket and folder creation, and object links of the storage service.

#include "app/storage/S3Service.h"

#include "app/model/S3ObjectMetadata.h"
#include "app/storage/ArchiveRestore.h"
#include "app/storage/URLPathEncoding.h"
#include "core/Cancellation.h"
#include "core/S3Client.h"
#include "core/S3ClientConfiguration.h"
#include "core/S3Deleter.h"
#include "core/S3Endpoint.h"
#include "core/S3Operations.h"
#include "core/SigV4Signer.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

namespace ferrowyn {

namespace {

// Carries out single-object and bucket requests for the storage service and builds links to
// objects. The request methods share one pattern: log, send through the shared client, let a
// cancellation out as a plain CancellationError, and pass other failures through handleFailure to
// get the exception to throw. Bulk deletion runs in layers, from deleteFiles through
// deleteFilesReportingRefused to deleteKeys, which share the batchDeleteRefused_ flag so that a
// server's refusal of batch deletes is remembered between calls. Links are made without contacting
// the bucket: publicURL joins strings, while presigned links go through presignGetObject, which
// picks a signer by endpoint.
constexpr std::string_view folderContentType = "application/x-directory";
constexpr std::string_view presignFailure = "Failed to generate presigned URL";
constexpr std::int64_t maximumPresignLifetime = 604800; // 7 days, the longest SigV4 allows
constexpr std::size_t singleDeletesInFlight = 8;

core::SendOptions sendOptions(const core::CancellationToken& cancel) {
    core::SendOptions options;
    options.cancel = cancel;
    return options;
}

// Google Cloud Storage takes SigV4 query signatures only in path style on its service host, whatever
// bucket host the connection names, so the link is made here rather than by the client.
std::string presignForGoogleCloudStorage(const S3Service& service, const core::GetObjectRequest& object,
                                         std::chrono::seconds lifetime,
                                         const core::CancellationToken& cancel) {
    const core::S3Credentials& credentials = service.credentials();
    // An endpoint that can't be normalized, or whose derived base has no host, ends in the same
    // generic presign failure, because there would be nothing to sign the host header for.
    const std::optional<std::string> endpoint = core::S3Endpoint::normalized(credentials.endpoint);
    if (!endpoint)
        throw S3ServiceError::unknownError(std::string(presignFailure));
    const auto base = core::S3Endpoint::parseURL(core::S3Endpoint::googleCloudStorageBaseEndpoint(*endpoint));
    if (!base || !base->host)
        throw S3ServiceError::unknownError(std::string(presignFailure));

    core::AwsCredentials identity;
    // A configuration without a credentials provider gives an empty identity here, which the check
    // for empty keys below turns into an authentication error. Cancellation is kept apart from the
    // other failures so that a caller who cancelled doesn't receive an error text.
    try {
        identity = service.clientConfig().credentials ? service.clientConfig().credentials->resolve(cancel)
                                                      : core::AwsCredentials{};
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        throw S3Service::friendlyErrorMessage(error);
    }
    // The secret feeds the signing key byte for byte, so a stray space or newline around it would
    // give a signature the server can't match. Trimming comes before the empty check so that a
    // value of blanks counts as missing.
    identity.accessKeyId = core::S3Endpoint::trimmed(identity.accessKeyId);
    identity.secretAccessKey = core::S3Endpoint::trimmed(identity.secretAccessKey);
    if (identity.accessKeyId.empty() || identity.secretAccessKey.empty())
        throw S3ServiceError::authenticationError("Access key is missing");

    core::HttpRequest request;
    request.method = "GET";
    request.scheme = base->scheme.empty() ? "https" : base->scheme;
    request.host = *base->host;
    // Path style: the bucket is the first path segment and the host stays the bare service host.
    // Bucket "photos" with key "a.txt" gives the path "/photos/a.txt".
    request.path = "/" + object.bucket + "/" + object.key;
    // The version must be in the query before signing, since SigV4 covers the query string; adding
    // it to the finished link would invalidate the signature.
    if (object.versionId)
        request.query.emplace_back("versionId", *object.versionId);

    core::SigningParams signing;
    signing.credentials = identity;
    // The region is part of the signature's credential scope and can't be blank, so "auto" stands
    // in when the connection names none.
    signing.region = core::S3Endpoint::trimmed(credentials.region);
    if (signing.region.empty())
        signing.region = "auto";
    signing.service = "s3";
    signing.time = std::chrono::system_clock::now();
    // A presigned link is used later by another client, so the payload is declared unsigned
    // instead of being hashed.
    signing.payloadHash = core::unsignedPayload;
    std::string url = core::SigV4Signer::presign(request, signing, lifetime);
    // The finished link is parsed once more so that a malformed one becomes an error here and
    // isn't handed to the caller.
    if (!core::S3Endpoint::parseURL(url))
        throw S3ServiceError::unknownError(std::string(presignFailure));
    return url;
}

} // namespace

S3ObjectMetadata S3Service::getObjectMetadata(const std::string& key, const std::string& bucket,
                                              const core::CancellationToken& cancel) {
    logger_->info("Fetching object metadata: {} from bucket: {}", key, bucket);
    const bool isAWSEndpoint = core::S3Endpoint::isAmazonHost(credentials_.endpoint);
    try {
        core::HeadObjectRequest request;
        request.bucket = bucket;
        // The key passes through requestKey with the Amazon flag, as in the head request of
        // changeStorageClass and in restoreArchivedObject, so these calls address an object the
        // same way.
        request.key = requestKey(key, isAWSEndpoint);
        const core::ObjectHead head = core::S3Operations(*s3Client_).headObject(request, sendOptions(cancel));
        // Amazon S3 sends no class header for STANDARD.
        return objectMetadataFromHead(head, head.storageClass.value_or("STANDARD"));
    } catch (const core::CancellationError&) {
        // Thrown afresh as the plain type and before the general handler, so a cancellation is
        // neither logged as an error nor given to handleFailure.
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to fetch object metadata {}: {}", key, localizedDescription(error));
        throw handleFailure(error, "getObjectMetadata(key:bucket:)");
    }
}

void S3Service::deleteFile(const std::string& key, const std::string& bucket,
                           const core::CancellationToken& cancel) {
    logger_->info("Deleting file: {} from bucket: {}", key, bucket);
    try {
        core::S3Deleter(*s3Client_).deleteObject(key, bucket, cancel);
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to delete file {}: {}", key, localizedDescription(error));
        throw handleFailure(error, "deleteFile(key:bucket:)");
    }
    logger_->info("Successfully deleted file: {}", key);
}

// Strict form of the bulk delete: one refused key makes the call throw. The exception comes after
// the work, so keys the server accepted are already gone and partialDelete carries those that were
// refused.
void S3Service::deleteFiles(const std::vector<std::string>& keys, const std::string& bucket,
                            const core::CancellationToken& cancel) {
    std::vector<core::S3DeleteFailure> refused = deleteFilesReportingRefused(keys, bucket, cancel);
    if (!refused.empty())
        throw handleFailure(core::S3ObjectTransferError::partialDelete(std::move(refused)),
                            "deleteFiles(keys:bucket:)");
}

// Returns the keys the server refused, as data, so that a caller can tell partial success from
// failure; an empty list means none was refused. With 10 keys and 2 refused it logs "refused 2 of
// 10" and returns those 2. A failure of the call as a whole is thrown. An empty key list returns
// at once, without a log line or request.
std::vector<core::S3DeleteFailure>
S3Service::deleteFilesReportingRefused(const std::vector<std::string>& keys, const std::string& bucket,
                                       const core::CancellationToken& cancel) {
    if (keys.empty())
        return {};
    logger_->info("Deleting {} files from bucket: {}", keys.size(), bucket);
    constexpr std::string_view operation = "deleteFiles(keys:bucket:)";
    const core::BatchDelete mode = core::S3Deleter::batchDeleteFor(credentials_.endpoint);
    // Covers the cases known before sending: the endpoint takes no batch deletes, or an earlier
    // call already met the refusal. A refusal first met during this call is recorded by
    // RefusalNote in deleteKeys instead, so the fallback isn't recorded twice.
    if (mode == core::BatchDelete::never || (mode == core::BatchDelete::untilRefused && batchDeleteRefused_.load()))
        recordQuirkFallback("single_object_delete", operation);
    std::vector<core::S3DeleteFailure> refused;
    try {
        // Without DeleteObjects every key is a round trip of its own: a few at once hide the wait.
        refused = deleteKeys(keys, bucket, singleDeletesInFlight, operation, cancel);
    } catch (const core::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger_->error("Failed to delete files: {}", localizedDescription(error));
        // deleteKeys has already run the error through handleFailure, so it is only logged and
        // passed on unchanged; handling it again would process one failure twice.
        throw;
    }
    if (!refused.empty()) {
        logger_->error("Failed to delete files: the server refused {} of {}", refused.size(), keys.size());
        return refused;
    }
    logger_->info("Successfully deleted all {} files", keys.size());
    return {};
}

// Does the deletion for the bulk methods and sorts its outcomes: refusals of individual keys are
// returned, everything else is thrown after handleFailure has seen it under the caller's operation
// name. It leaves logging of failures to the caller. The inFlight value goes to S3Deleter as its
// limit on concurrent work.
std::vector<core::S3DeleteFailure> S3Service::deleteKeys(const std::vector<std::string>& keys,
                                                         const std::string& bucket, std::size_t inFlight,
                                                         std::string_view operation,
                                                         const core::CancellationToken& cancel) {
    const core::BatchDelete mode = core::S3Deleter::batchDeleteFor(credentials_.endpoint);
    // Reported once, by the call that met the server's refusal of DeleteObjects.
    struct RefusalNote {
        const S3Service& service;
        // A reference and not a copy, because the destructor must see the value deleteObjects
        // leaves behind.
        const std::atomic<bool>& refused;
        // The flag as it stood before the deletion. If it was already true, the refusal is old
        // news and the note stays silent.
        bool before;
        std::string_view operation;
        // Runs on each way out of deleteKeys, including a cancellation or a failed deletion, so a
        // newly discovered refusal is reported even when the call doesn't finish. The note must
        // therefore be created before deleteObjects can change the flag.
        ~RefusalNote() {
            if (!before && refused.load()) {
                service.logger_->warn("The server does not implement DeleteObjects; deleting one object at a time");
                service.recordQuirkFallback("single_object_delete", operation);
            }
        }
    } note{*this, batchDeleteRefused_, batchDeleteRefused_.load(), operation};
    try {
        core::S3Deleter(*s3Client_, inFlight).deleteObjects(keys, bucket, mode, batchDeleteRefused_, cancel);
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const core::S3ObjectTransferError& error) {
        // partialDelete means the server answered and turned down some keys, which is a result for
        // the caller to judge. Other transfer errors concern the call itself and are thrown.
        if (error.kind() == core::S3ObjectTransferError::Kind::partialDelete)
            return error.failures();
        throw handleFailure(error, operation);
    } catch (const std::exception& error) {
        throw handleFailure(error, operation);
    }
    return {};
}

// S3 deletes only empty buckets, and nothing here empties one first, so a bucket that still holds
// objects comes back as a failure from the server.
void S3Service::deleteBucket(const std::string& bucket, const core::CancellationToken& cancel) {
    logger_->info("Deleting bucket: {}", bucket);
    try {
        core::S3Operations(*s3Client_).deleteBucket({bucket}, sendOptions(cancel));
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to delete bucket {}: {}", bucket, localizedDescription(error));
        // The raw text is logged beside the localized one, since the message meant for users may
        // drop details needed for diagnosis.
        logger_->error("Error details: {}", error.what());
        throw handleFailure(error, "deleteBucket(bucket:)");
    }
    logger_->info("Successfully deleted bucket: {}", bucket);
}

void S3Service::createBucket(const std::string& name, const core::CancellationToken& cancel) {
    logger_->info("Creating bucket: {}", name);
    try {
        core::CreateBucketRequest request;
        request.bucket = name;
        // The region the client signs for, so the bucket lands where the connection's requests go.
        request.region = s3Client_->configuration().region;
        request.isAmazonS3 = core::S3Endpoint::isAmazonHost(credentials_.endpoint);
        core::S3Operations(*s3Client_).createBucket(request, sendOptions(cancel));
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to create bucket {}: {}", name, localizedDescription(error));
        throw handleFailure(error, "createBucket(name:)");
    }
    logger_->info("Successfully created bucket: {}", name);
}

// Stores an empty object whose key ends in a slash, because S3 has no real folders, just keys with
// shared prefixes. Surrounding whitespace is trimmed and one slash is added if absent: both " docs
// " and "docs/" become "docs/". The name check sits before the try block, so a bad name reaches
// the caller as a validation error without passing through handleFailure.
void S3Service::createFolder(const std::string& key, const std::string& bucket,
                             const core::CancellationToken& cancel) {
    logger_->info("Creating folder: {} in bucket: {}", key, bucket);
    std::string markerKey = core::S3Endpoint::trimmed(key);
    if (markerKey.empty()) {
        // An empty key would address the bucket itself; nothing is sent.
        throw S3ServiceError::validationError("A folder needs a name.");
    }
    if (!markerKey.ends_with('/'))
        markerKey.push_back('/');
    try {
        core::PutObjectRequest request;
        request.bucket = bucket;
        request.key = markerKey;
        // A zero-length body; the key alone makes the marker.
        request.body = std::string();
        request.headers.contentType = std::string(folderContentType);
        core::S3Operations(*s3Client_).putObject(std::move(request), sendOptions(cancel));
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const std::exception& error) {
        logger_->error("Failed to create folder {}: {}", key, localizedDescription(error));
        throw handleFailure(error, "createFolder(key:bucket:)");
    }
    logger_->info("Successfully created folder: {}", markerKey);
}

// Builds the unsigned address of an object, which works for a reader only if the object allows
// anonymous access. Google Cloud Storage gets path style on its service host, a connection without
// an endpoint gets Amazon's bucket-as-subdomain form, and other endpoints are used as entered.
// Just the key is encoded. Bucket "photos" with no endpoint and no region gives a host starting
// "photos.s3.us-east-1.".
std::string S3Service::publicURL(const std::string& key, const std::string& bucket) const {
    const std::string path = urlPathEncoded(key);
    const std::optional<std::string>& endpoint = credentials_.endpoint;
    if (core::S3Endpoint::isGoogleCloudStorage(endpoint))
        return "https://storage." + std::string(core::S3Endpoint::googleApisDomain) + "/" + bucket + "/" +
               path;
    if (!endpoint || core::S3Endpoint::trimmed(*endpoint).empty()) {
        // Amazon S3 has no address without a region; us-east-1 is the one it assumes.
        std::string region = core::S3Endpoint::trimmed(credentials_.region);
        if (region.empty())
            region = "us-east-1";
        return "https://" + bucket + ".s3." + region + "." + std::string(core::S3Endpoint::awsServiceDomain) +
               "/" + path;
    }
    std::string base = endpoint->starts_with("http") ? *endpoint : "https://" + *endpoint;
    // Trailing slashes go first, since the bucket and key are joined with slashes of their own:
    // "host:9000//" is cut to "host:9000" behind its scheme.
    while (base.ends_with('/'))
        base.pop_back();
    // An endpoint that already names this bucket is left alone; appending it again would make the
    // bucket name part of the key.
    if (parseBucketSpecificEndpoint(endpoint) != bucket)
        base += "/" + bucket;
    return base + "/" + path;
}

// Turns a requested lifetime into whole seconds within SigV4's limits, from 1 to 604800. Fractions
// are dropped: 0.5 gives 1, 90.7 gives 90 and 1000000 gives 604800.
std::int64_t S3Service::signedLifetime(double seconds) {
    // Written as a negated comparison so that NaN, which fails every ordered comparison, also
    // lands on 1. Together with the upper check this keeps the final cast within range, as casting
    // NaN or a huge double to an integer is undefined.
    if (!(seconds >= 1.0))
        return 1;
    if (seconds >= static_cast<double>(maximumPresignLifetime))
        return maximumPresignLifetime;
    return static_cast<std::int64_t>(std::trunc(seconds));
}

std::string S3Service::generatePresignedURL(const std::string& key, const std::string& bucket,
                                            double expirationSeconds, const core::CancellationToken& cancel) {
    logger_->info("Generating presigned URL for key: {} in bucket: {} with expiration: {:f}", key, bucket,
                  expirationSeconds);
    core::GetObjectRequest request;
    request.bucket = bucket;
    request.key = key;
    return presignGetObject(request, expirationSeconds, cancel);
}

// Shared last step for presigned downloads: it limits the lifetime, then chooses the signer. The
// Google branch stays outside the try block because that helper already turns credential failures
// into user texts.
std::string S3Service::presignGetObject(const core::GetObjectRequest& request, double expirationSeconds,
                                        const core::CancellationToken& cancel) {
    const std::chrono::seconds lifetime(signedLifetime(expirationSeconds));
    if (core::S3Endpoint::isGoogleCloudStorage(credentials_.endpoint))
        return presignForGoogleCloudStorage(*this, request, lifetime, cancel);
    try {
        return s3Client_->presign(core::S3Operations::build(request), lifetime, cancel);
    } catch (const core::CancellationError&) {
        throw core::CancellationError();
    } catch (const S3ServiceError&) {
        // Already an error of this service, so it passes unchanged and keeps its kind;
        // friendlyErrorMessage is for foreign exceptions.
        throw;
    } catch (const std::exception& error) {
        // Nothing was sent, so nothing is recorded; the caller still gets a user text.
        throw friendlyErrorMessage(error);
    }
}

} // namespace ferrowyn
