#include "core/S3Service.h"

#include "core/ByteSizes.h"
#include "core/NameCollator.h"
#include "core/S3ListingMarkers.h"

#include "core/ProfileCredentialsProvider.h"
#include "core/S3Client.h"
#include "core/S3ClientConfigurator.h"
#include "core/S3Copier.h"
#include "core/S3Deleter.h"
#include "core/S3Downloader.h"
#include "core/S3Endpoint.h"
#include "core/S3ObjectLister.h"
#include "core/S3Operations.h"
#include "core/S3ProviderDetector.h"
#include "core/S3Quirks.h"
#include "core/S3ServiceError.h"
#include "core/S3TransferPlanner.h"
#include "core/S3Uploader.h"


#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace ferrowyn::core {

namespace {

constexpr std::string_view folderContentType = "application/x-directory";
constexpr std::string_view defaultContentType = "application/octet-stream";
constexpr std::string_view googleCloudStorageHost = "storage.googleapis.com";
constexpr double longestPresignLifetime = 604800; // 7 days, the SigV4 limit

std::optional<std::string_view> endpointOf(const S3Credentials& credentials) {
    if (!credentials.endpoint)
        return std::nullopt;
    return std::string_view(*credentials.endpoint);
}

std::shared_ptr<CredentialsProvider> credentialsProvider(const S3Credentials& credentials) {
    if (credentials.profileName && !credentials.profileName->empty())
        return std::make_shared<ProfileCredentialsProvider>(*credentials.profileName);
    AwsCredentials keys{credentials.accessKeyId, credentials.secretAccessKey, std::nullopt, std::nullopt};
    if (credentials.sessionToken && !credentials.sessionToken->empty())
        keys.sessionToken = credentials.sessionToken;
    return std::make_shared<StaticCredentialsProvider>(std::move(keys));
}

S3ClientConfiguration clientConfiguration(const S3Credentials& credentials) {
    S3ClientConfiguration configuration =
        S3ClientConfigurator::makeConfiguration(endpointOf(credentials), credentials.region);
    configuration.credentials = credentialsProvider(credentials);
    return configuration;
}

SendOptions sendOptions(const CancellationToken& cancel) {
    SendOptions options;
    options.cancel = cancel;
    return options;
}

// The one failure path: a cancellation and an error this service already made pass unchanged; any
// other failure is reported to telemetry and thrown as the service's error.
template <typename Body>
auto run(std::string_view operation, const S3TelemetryContext& telemetry, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const CancellationError&) {
        throw;
    } catch (const S3ServiceError&) {
        throw;
    } catch (const std::exception& error) {
        S3TelemetrySink::shared().recordRequestFailure(error, operation, telemetry);
        throw S3ServiceError::mapError(error);
    }
}

void sortForBrowsing(std::vector<S3ObjectSummary>& objects) {
    const NameCollator& collator = NameCollator::shared(NameCollator::Mode::standard);
    std::vector<std::pair<std::string, S3ObjectSummary>> named;
    named.reserve(objects.size());
    for (auto& object : objects)
        named.emplace_back(object.displayName(), std::move(object));
    std::stable_sort(named.begin(), named.end(), [&](const auto& a, const auto& b) {
        const bool aFolder = a.second.isFolder();
        if (aFolder != b.second.isFolder())
            return aFolder;
        return collator.less(a.first, b.first);
    });
    for (std::size_t i = 0; i < objects.size(); ++i)
        objects[i] = std::move(named[i].second);
}

// Apple-style URL path encoding: unreserved characters, sub-delimiters, ":", "@" and "/" stay.
std::string encodeURLPath(std::string_view text) {
    static constexpr std::string_view kept = "-._~!$&'()*+,;=:@/";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            kept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

void count(BucketMetrics& metrics, const std::vector<S3ListedObject>& objects) {
    for (const auto& object : objects) {
        ++metrics.totalObjects;
        metrics.totalSize = addSizes(metrics.totalSize, object.size);
        if (object.lastModified &&
            (!metrics.lastModifiedAt || *object.lastModified > *metrics.lastModifiedAt))
            metrics.lastModifiedAt = object.lastModified;
    }
}

} // namespace

S3Service::S3Service(S3Credentials credentials)
    : credentials_(std::move(credentials)),
      s3Client_(std::make_shared<S3Client>(clientConfiguration(credentials_))),
      telemetry_(endpointOf(credentials_), S3ProviderDetector::displayName(endpointOf(credentials_))),
      lister_(
          std::make_unique<S3ObjectLister>(*s3Client_, S3QuirkProvider::detect(endpointOf(credentials_)))) {
    lister_->setOnFallback([context = telemetry_](const std::optional<S3ErrorDiagnostics>& diagnostics) {
        const std::string code = diagnostics && diagnostics->errorCode
                                     ? *diagnostics->errorCode
                                     : std::string("truncated_without_token");
        S3TelemetrySink::shared().emitQuirkFallback("list_objects_v1", "listObjects", context, code);
    });
}

S3TelemetryContext S3Service::telemetry() const {
    S3TelemetryContext context = telemetry_;
    if (batchDeleteRefused_.load())
        context.batchDelete = false;
    return context;
}

S3Service::~S3Service() = default;

std::vector<S3BucketSummary> S3Service::listBuckets(const CancellationToken& cancel) {
    return run("listBuckets()", telemetry(), [&] {
        std::vector<S3BucketSummary> buckets;
        S3Operations operations(*s3Client_);
        if (credentials_.bucketNames && !credentials_.bucketNames->empty()) {
            for (const std::string& name : *credentials_.bucketNames) {
                operations.headBucket({name}, sendOptions(cancel));
                buckets.push_back({name, std::nullopt});
            }
            return buckets;
        }
        if (auto named = bucketNamedByEndpoint(endpointOf(credentials_))) {
            buckets.push_back({std::move(*named), std::nullopt});
            return buckets;
        }
        for (auto& listed : operations.listBuckets({}, sendOptions(cancel)).buckets)
            if (!listed.name.empty())
                buckets.push_back({std::move(listed.name), listed.creationDate});
        return buckets;
    });
}

std::vector<S3ObjectSummary> S3Service::listObjects(const std::string& bucket, const std::string& prefix,
                                                    const CancellationToken& cancel) {
    std::vector<S3ObjectSummary> objects;
    std::optional<std::string> token;
    S3ListingMarkers seen;
    do {
        throwIfCancelled(cancel);
        S3ListObjectsPage page = listObjectsPage(bucket, prefix, token, cancel);
        std::move(page.objects.begin(), page.objects.end(), std::back_inserter(objects));
        token = std::move(page.nextContinuationToken);
        checkNewListingPosition<S3ServiceError>(seen, token);
    } while (token);
    sortForBrowsing(objects);
    return objects;
}

S3ListObjectsPage S3Service::listObjectsPage(const std::string& bucket, const std::string& prefix,
                                             const std::optional<std::string>& continuationToken,
                                             const CancellationToken& cancel) {
    return run("listObjectsPage(bucket:prefix:continuationToken:)", telemetry(), [&] {
        const S3ListRequest request(bucket, prefix, std::string("/"), continuationToken, 1000, false);
        S3ListedPage listed = lister_->page(request, cancel);
        S3ListObjectsPage page;
        for (auto& folder : listed.commonPrefixes)
            if (folder != prefix)
                page.objects.push_back({std::move(folder), 0, std::nullopt, std::nullopt});
        // The listed folder's own marker is the folder itself, not one of its entries.
        for (auto& object : listed.objects)
            if (object.key != prefix)
                page.objects.push_back({std::move(object.key), object.size, object.lastModified,
                                        std::move(object.storageClass)});
        page.nextContinuationToken = std::move(listed.nextToken);
        page.isTruncated = listed.isTruncated;
        return page;
    });
}

BucketMetrics S3Service::bucketMetrics(const std::string& bucket, const CancellationToken& cancel) {
    return run("bucketMetrics(bucket:)", telemetry(), [&] {
        BucketMetrics metrics;
        std::optional<std::string> token;
        S3ListingMarkers seen;
        do {
            throwIfCancelled(cancel);
            const S3ListedPage page =
                lister_->page(S3ListRequest(bucket, std::nullopt, std::nullopt, token, 1000, false), cancel);
            count(metrics, page.objects);
            token = page.nextToken;
            checkNewListingPosition<S3ServiceError>(seen, token);
        } while (token);
        metrics.computedAt = std::chrono::system_clock::now();
        return metrics;
    });
}

std::optional<BucketMetrics> S3Service::bucketMetricsIfSmall(const std::string& bucket,
                                                             std::int64_t objectLimit,
                                                             const CancellationToken& cancel) {
    if (objectLimit < 0)
        return std::nullopt;
    return run(
        "bucketMetricsIfSmall(bucket:objectLimit:)", telemetry(), [&]() -> std::optional<BucketMetrics> {
            const S3ListedPage page = lister_->page(
                S3ListRequest(bucket, std::nullopt, std::nullopt, std::nullopt, objectLimit, false), cancel);
            if (page.isTruncated || static_cast<std::int64_t>(page.objects.size()) > objectLimit)
                return std::nullopt;
            BucketMetrics metrics;
            count(metrics, page.objects);
            metrics.computedAt = std::chrono::system_clock::now();
            return metrics;
        });
}

void S3Service::uploadFile(const std::string& data, const std::string& key, const std::string& bucket,
                           const std::optional<std::string>& contentType,
                           const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    run("uploadFile(data:key:bucket:contentType:progressHandler:)", telemetry(), [&] {
        const S3Quirks& quirks = S3Quirks::forEndpoint(endpointOf(credentials_));
        const S3UploadPlan plan =
            S3TransferPlanner::planUpload(static_cast<std::int64_t>(data.size()), quirks);
        const std::string type = contentType ? *contentType : S3Service::contentType(key);
        throwIfCancelled(cancel);
        S3Uploader(*s3Client_).uploadData(data, key, bucket, type, plan, progressHandler, cancel);
    });
}

void S3Service::uploadLocalFile(const std::filesystem::path& file, const std::string& key,
                                const std::string& bucket, const std::optional<std::string>& contentType,
                                const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    run("uploadLocalFile(file:key:bucket:contentType:progressHandler:)", telemetry(), [&] {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        if (error)
            throw S3ServiceError::validationError("Couldn't read the file to upload: " + error.message());
        const S3Quirks& quirks = S3Quirks::forEndpoint(endpointOf(credentials_));
        const S3UploadPlan plan = S3TransferPlanner::planUpload(static_cast<std::int64_t>(size), quirks);
        const std::string type = contentType ? *contentType : S3Service::contentType(key);
        S3Uploader(*s3Client_).upload(file.string(), key, bucket, type, plan, progressHandler, cancel);
    });
}

std::string S3Service::downloadFile(const std::string& key, const std::string& bucket,
                                    const std::optional<std::string>& range,
                                    const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    return run("downloadFile(key:bucket:range:progressHandler:)", telemetry(), [&] {
        return S3Downloader(s3Client_).downloadData(key, bucket, range, std::nullopt, progressHandler,
                                                    cancel);
    });
}

void S3Service::downloadToFile(const std::string& key, const std::string& bucket,
                               const std::filesystem::path& destination,
                               const ProgressHandler& progressHandler, const CancellationToken& cancel) {
    run("downloadToFile(key:bucket:destination:progressHandler:)", telemetry(), [&] {
        S3Downloader(s3Client_).downloadToFile(key, bucket, std::nullopt, destination, progressHandler,
                                               cancel);
    });
}

S3ObjectMetadata S3Service::getObjectMetadata(const std::string& key, const std::string& bucket,
                                              const CancellationToken& cancel) {
    return run("getObjectMetadata(key:bucket:)", telemetry(), [&] {
        HeadObjectRequest request;
        request.bucket = bucket;
        request.key = key;
        ObjectHead head = S3Operations(*s3Client_).headObject(request, sendOptions(cancel));
        return S3ObjectMetadata{head.size, head.lastModified, std::move(head.eTag),
                                std::move(head.storageClass)};
    });
}

void S3Service::deleteFile(const std::string& key, const std::string& bucket,
                           const CancellationToken& cancel) {
    run("deleteFile(key:bucket:)", telemetry(),
        [&] { S3Deleter(*s3Client_).deleteObject(key, bucket, cancel); });
}

void S3Service::deleteFiles(const std::vector<std::string>& keys, const std::string& bucket,
                            const CancellationToken& cancel) {
    if (keys.empty())
        return;
    throwIfCancelled(cancel);
    const BatchDelete mode = S3Deleter::batchDeleteFor(endpointOf(credentials_));
    const bool refusedBefore = batchDeleteRefused_.load();
    if (mode == BatchDelete::never || (mode == BatchDelete::untilRefused && refusedBefore))
        S3TelemetrySink::shared().emitQuirkFallback("single_object_delete", "deleteFiles", telemetry());
    run("deleteFiles(keys:bucket:)", telemetry(),
        [&] { S3Deleter(*s3Client_).deleteObjects(keys, bucket, mode, batchDeleteRefused_, cancel); });
    if (!refusedBefore && batchDeleteRefused_.load())
        S3TelemetrySink::shared().emitQuirkFallback("single_object_delete", "deleteFiles", telemetry());
}

void S3Service::deleteBucket(const std::string& bucket, const CancellationToken& cancel) {
    run("deleteBucket(bucket:)", telemetry(),
        [&] { S3Operations(*s3Client_).deleteBucket({bucket}, sendOptions(cancel)); });
}

void S3Service::createBucket(const std::string& name, const CancellationToken& cancel) {
    run("createBucket(name:)", telemetry(), [&] {
        CreateBucketRequest request;
        request.bucket = name;
        request.region = s3Client_->configuration().region;
        // Amazon S3 refuses a bucket outside us-east-1 without its location; others get none.
        request.isAmazonS3 = S3Endpoint::isAmazonHost(endpointOf(credentials_));
        S3Operations(*s3Client_).createBucket(request, sendOptions(cancel));
    });
}

void S3Service::createFolder(const std::string& key, const std::string& bucket,
                             const CancellationToken& cancel) {
    run("createFolder(key:bucket:)", telemetry(), [&] {
        std::string marker = S3Endpoint::trimmed(key);
        if (marker.empty())
            throw S3ServiceError::validationError("A folder name must not be empty.");
        if (marker.back() != '/')
            marker += '/';
        PutObjectRequest put;
        put.bucket = bucket;
        put.key = std::move(marker);
        put.body = std::string();
        put.headers.contentType = std::string(folderContentType);
        S3Operations(*s3Client_).putObject(std::move(put), sendOptions(cancel));
    });
}

void S3Service::copyFile(const std::string& fromKey, const std::string& toKey, const std::string& bucket,
                         const CancellationToken& cancel) {
    run("copyFile(fromKey:toKey:bucket:)", telemetry(), [&] {
        const S3Quirks& quirks = S3Quirks::forEndpoint(endpointOf(credentials_));
        HeadObjectRequest head;
        head.bucket = bucket;
        head.key = fromKey;
        const std::int64_t size = S3Operations(*s3Client_).headObject(head, sendOptions(cancel)).size;
        S3CopyRequest request;
        request.bucket = bucket;
        request.fromKey = fromKey;
        request.toKey = toKey;
        request.size = size;
        S3Copier(*s3Client_, quirks, false).copy(request, cancel);
    });
}

std::string S3Service::publicURL(const std::string& key, const std::string& bucket) const {
    const std::string path = encodeURLPath(key);
    const std::optional<std::string_view> endpoint = endpointOf(credentials_);
    if (S3Endpoint::isGoogleCloudStorage(endpoint))
        return "https://" + std::string(googleCloudStorageHost) + "/" + bucket + "/" + path;
    const std::string text = endpoint ? S3Endpoint::trimmed(*endpoint) : std::string();
    if (text.empty())
        return "https://" + bucket + ".s3." + credentials_.region + "." +
               std::string(S3Endpoint::awsServiceDomain) + "/" + path;
    const std::string base = S3Endpoint::strippedBucketEndpoint(text);
    auto hostBucket = S3Endpoint::extractBucketFromAWSHostname(text);
    if (!hostBucket)
        hostBucket = S3Endpoint::extractBucketFromGCSHostname(text);
    if (hostBucket && *hostBucket == bucket)
        return base + "/" + path;
    return base + "/" + bucket + "/" + path;
}

std::string S3Service::getPresignedURL(const std::string& key, const std::string& bucket, double expiresIn,
                                       const CancellationToken& cancel) {
    return run("getPresignedURL(key:bucket:expiresIn:)", telemetry(), [&] {
        // NaN and anything below a second give the shortest link, not an error.
        const double seconds = expiresIn >= 1 ? std::min(expiresIn, longestPresignLifetime) : 1.0;
        GetObjectRequest request;
        request.bucket = bucket;
        request.key = key;
        return s3Client_->presign(S3Operations::build(request), std::chrono::seconds(std::llround(seconds)),
                                  cancel);
    });
}

std::string S3Service::contentType(std::string_view key) {
    static const std::unordered_map<std::string, std::string> types{
        {"pdf", "application/pdf"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
        {"tgz", "application/gzip"},
        {"tar", "application/x-tar"},
        {"bz2", "application/x-bzip2"},
        {"7z", "application/x-7z-compressed"},
        {"rar", "application/vnd.rar"},
        {"wasm", "application/wasm"},
        {"js", "text/javascript"},
        {"epub", "application/epub+zip"},
        {"rtf", "application/rtf"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"txt", "text/plain"},
        {"log", "text/plain"},
        {"md", "text/markdown"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"yaml", "application/yaml"},
        {"yml", "application/yaml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"bmp", "image/bmp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"ico", "image/vnd.microsoft.icon"},
        {"heic", "image/heic"},
        {"avif", "image/avif"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},
        {"flac", "audio/flac"},
        {"ogg", "audio/ogg"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"mov", "video/quicktime"},
        {"avi", "video/x-msvideo"},
        {"mkv", "video/x-matroska"},
        {"webm", "video/webm"},
    };
    std::string_view name = key;
    while (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(defaultContentType);
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    const auto found = types.find(extension);
    return found == types.end() ? std::string(defaultContentType) : found->second;
}

std::optional<std::string> S3Service::bucketNamedByEndpoint(std::optional<std::string_view> endpoint) {
    return S3Endpoint::extractBucket(endpoint);
}

std::optional<std::string> S3Service::regionNamedByEndpoint(std::optional<std::string_view> endpoint) {
    return S3Endpoint::extractRegion(endpoint);
}

} // namespace ferrowyn::core
