#pragma once

#include "core/S3Credentials.h"
#include "core/S3ServiceProtocol.h"
#include "core/S3Telemetry.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn::core {

class S3Client;
class S3ObjectLister;

// The core module's own storage service over one connection, built from the client layer's blocks.
// It writes no log; every failure is reported to request telemetry and thrown as S3ServiceError.
// The client signs with this connection's own identity (its static keys, or its named profile), so
// services of several connections can exist at once. Immutable after construction: operations may
// run concurrently from any thread.
class S3Service final : public S3ServiceProtocol {
public:
    // Sends nothing: wrong keys or an unreachable endpoint fail the first request, not this.
    explicit S3Service(S3Credentials credentials);
    ~S3Service() override;
    S3Service(const S3Service&) = delete;
    S3Service& operator=(const S3Service&) = delete;

    using S3ServiceProtocol::listObjects;
    using S3ServiceProtocol::listObjectsPage;

    const S3Credentials& credentials() const { return credentials_; }
    // The provider facts every report carries; batchDelete turns false once the server refused DeleteObjects.
    S3TelemetryContext telemetry() const;

    // With an allow-list, each named bucket is checked with HeadBucket and returned in list order;
    // an endpoint that names a bucket gives that bucket without a request; otherwise ListBuckets.
    std::vector<S3BucketSummary> listBuckets(const CancellationToken& cancel) override;
    std::vector<S3ObjectSummary> listObjects(const std::string& bucket, const std::string& prefix,
                                             const CancellationToken& cancel) override;
    S3ListObjectsPage listObjectsPage(const std::string& bucket, const std::string& prefix,
                                      const std::optional<std::string>& continuationToken,
                                      const CancellationToken& cancel) override;
    // In memory: meant for small objects. A multipart upload stages the bytes in a private temporary
    // file for the uploader and removes it afterwards.
    void uploadFile(const std::string& data, const std::string& key, const std::string& bucket,
                    const std::optional<std::string>& contentType, const ProgressHandler& progressHandler,
                    const CancellationToken& cancel) override;
    std::string downloadFile(const std::string& key, const std::string& bucket,
                             const std::optional<std::string>& range, const ProgressHandler& progressHandler,
                             const CancellationToken& cancel) override;
    S3ObjectMetadata getObjectMetadata(const std::string& key, const std::string& bucket,
                                       const CancellationToken& cancel) override;
    void deleteFile(const std::string& key, const std::string& bucket,
                    const CancellationToken& cancel) override;
    // DeleteObjects in batches where the endpoint takes them or may (one naming no bucket, until its server
    // answers that it does not implement them), else one DeleteObject per key (reported to telemetry as a
    // quirk fallback on every such call).
    void deleteFiles(const std::vector<std::string>& keys, const std::string& bucket,
                     const CancellationToken& cancel) override;
    void deleteBucket(const std::string& bucket, const CancellationToken& cancel) override;
    void createBucket(const std::string& name, const CancellationToken& cancel) override;
    // The key is trimmed and given one trailing "/"; an empty name is refused.
    void createFolder(const std::string& key, const std::string& bucket,
                      const CancellationToken& cancel) override;
    // One CopyObject up to the provider's copy cutoff, a multipart copy above it.
    void copyFile(const std::string& fromKey, const std::string& toKey, const std::string& bucket,
                  const CancellationToken& cancel) override;
    std::string publicURL(const std::string& key, const std::string& bucket) const override;
    std::string getPresignedURL(const std::string& key, const std::string& bucket, double expiresIn,
                                const CancellationToken& cancel) override;
    BucketMetrics bucketMetrics(const std::string& bucket, const CancellationToken& cancel) override;

    // Totals from a single listing page of at most `objectLimit` keys; none when the bucket holds more.
    std::optional<BucketMetrics> bucketMetricsIfSmall(const std::string& bucket, std::int64_t objectLimit,
                                                      const CancellationToken& cancel);

    // Streams the file up: one part in memory at a time, whatever its size.
    void uploadLocalFile(const std::filesystem::path& file, const std::string& key, const std::string& bucket,
                         const std::optional<std::string>& contentType,
                         const ProgressHandler& progressHandler, const CancellationToken& cancel);
    // Writes the object to a staging file beside `destination` and moves it into place when complete;
    // a failed or cancelled download leaves the destination as it was.
    void downloadToFile(const std::string& key, const std::string& bucket,
                        const std::filesystem::path& destination, const ProgressHandler& progressHandler,
                        const CancellationToken& cancel);

    // The MIME type of the key's file extension, or "application/octet-stream".
    static std::string contentType(std::string_view key);
    // The bucket an endpoint is dedicated to: in its host (Amazon or Google form) or as its only path
    // component.
    static std::optional<std::string> bucketNamedByEndpoint(std::optional<std::string_view> endpoint);
    // The region of an Amazon virtual-hosted bucket endpoint.
    static std::optional<std::string> regionNamedByEndpoint(std::optional<std::string_view> endpoint);

private:
    const S3Credentials credentials_;
    const std::shared_ptr<S3Client> s3Client_;
    const S3TelemetryContext telemetry_;
    // Set once this connection's server answered that it does not implement DeleteObjects.
    std::atomic<bool> batchDeleteRefused_{false};
    const std::unique_ptr<S3ObjectLister> lister_;
};

} // namespace ferrowyn::core
