#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn {

// The providers the connection form offers, in the picker's order. A form-level notion: the data
// model's S3Provider has fewer kinds and other names. The title is what a saved connection keeps as
// its provider name.
enum class S3ProviderType {
    awsS3,
    googleCloudStorage,
    cloudflareR2,
    backblazeB2,
    digitalOceanSpaces,
    wasabi,
    supabase,
    minIO,
    other,
};

inline constexpr std::array<S3ProviderType, 9> allS3ProviderTypes{
    S3ProviderType::awsS3,
    S3ProviderType::googleCloudStorage,
    S3ProviderType::cloudflareR2,
    S3ProviderType::backblazeB2,
    S3ProviderType::digitalOceanSpaces,
    S3ProviderType::wasabi,
    S3ProviderType::supabase,
    S3ProviderType::minIO,
    S3ProviderType::other,
};

// The host fragments that identify a provider's endpoints; detection and validation share them.
namespace S3ProviderHosts {
inline constexpr std::string_view googleCloudStorage = "storage.googleapis.com";
inline constexpr std::string_view googleCloudStorageHyphenated = "-storage.googleapis.com";
inline constexpr std::string_view googleRegional = ".rep.googleapis.com";
inline constexpr std::string_view cloudflareR2 = "r2.cloudflarestorage.com";
inline constexpr std::string_view backblazeB2 = "backblazeb2.com";
inline constexpr std::string_view digitalOceanSpaces = "digitaloceanspaces.com";
inline constexpr std::string_view wasabi = "wasabisys.com";
inline constexpr std::string_view supabase = "supabase.co";
inline constexpr std::string_view aws = "amazonaws.com";
} // namespace S3ProviderHosts

// Where Cloudflare explains serving a bucket through a custom domain.
inline constexpr std::string_view cloudflareCustomDomainGuideURL =
    "https://developers.cloudflare.com/r2/buckets/public-buckets/#custom-domains";

std::string_view title(S3ProviderType provider);
// Exact match of one of the nine titles.
std::optional<S3ProviderType> s3ProviderTypeFromTitle(std::string_view title);

const std::vector<std::string>& regions(S3ProviderType provider);
// The first region of the provider's list.
std::string defaultRegion(S3ProviderType provider);
std::string_view endpointPlaceholder(S3ProviderType provider);
std::string_view helpLinkText(S3ProviderType provider);
std::string_view helpURL(S3ProviderType provider);

// The provider an endpoint belongs to, by substring tests on the lower-cased text; absent or empty is
// AWS S3, and anything unknown is Other (MinIO is never detected). Never fails.
S3ProviderType detectProvider(std::optional<std::string_view> endpoint);

// The authentication methods of the form; the profile method exists for AWS S3 only.
enum class AuthMethod { staticKeys, profile };

std::string_view title(AuthMethod method);
std::optional<AuthMethod> authMethodFromTitle(std::string_view title);

} // namespace ferrowyn
