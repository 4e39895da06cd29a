/*
 * Turns a provider choice into the texts, regions and links a connection form shows, and turns a
 * saved title or an endpoint back into a provider. The texts come from one constant table indexed
 * by enumerator value, while the region lists come from the core catalog. Titles work in both
 * directions, so a changed title no longer matches connections saved under the old one. The
 * functions here change no state, and calls may come in any order.
 */
#include "app/connections/S3ProviderType.h"

#include "core/ModelValueSupport.h"
#include "core/S3ProviderRegionCatalog.h"

namespace ferrowyn {

namespace {

struct ProviderTexts {
    S3ProviderType provider;
    std::string_view title;
    std::string_view placeholder;
    std::string_view helpLinkText;
    std::string_view helpURL;
};

// Rows stand in enumerator order because textsOf goes by position and does not look at the
// provider field; that field serves the reverse lookup by title. A new enumerator needs its row at
// the same position and a larger array size. Angle brackets in a placeholder mark the parts the
// user fills in; Other has no placeholder.
constexpr std::array<ProviderTexts, 9> providerTexts{{
    {S3ProviderType::awsS3, "AWS S3", "https://s3.<region>.amazonaws.com",
     "Need help? Learn how to get AWS S3 credentials",
     "https://docs.aws.amazon.com/IAM/latest/UserGuide/id_credentials_access-keys.html"},
    {S3ProviderType::googleCloudStorage, "Google Cloud Storage", "https://storage.googleapis.com",
     "Need help? learn how to get google cloud storage hmac keys",
     "https://cloud.google.com/storage/docs/authentication/hmackeys"},
    {S3ProviderType::cloudflareR2, "Cloudflare R2", "https://<account-id>.r2.cloudflarestorage.com",
     "Need help? Learn how to get R2 S3 credentials", "https://developers.cloudflare.com/r2/api/s3/tokens/"},
    {S3ProviderType::backblazeB2, "Backblaze B2", "https://s3.<region>.backblazeb2.com",
     "Need help? Learn how to get Backblaze B2 S3 credentials",
     "https://www.backblaze.com/docs/cloud-storage-s3-compatible-api"},
    {S3ProviderType::digitalOceanSpaces, "DigitalOcean Spaces", "https://<region>.digitaloceanspaces.com",
     "Need help? Learn how to get Spaces S3 credentials",
     "https://docs.digitalocean.com/products/spaces/how-to/manage-access/"},
    {S3ProviderType::wasabi, "Wasabi", "https://s3.<region>.wasabisys.com",
     "Need help? Learn how to get Wasabi S3 credentials",
     "https://docs.wasabi.com/docs/creating-a-new-access-key"},
    {S3ProviderType::supabase, "Supabase Storage", "https://<project-ref>.supabase.co/storage/v1/s3",
     "Need help? Learn how to get Supabase S3 credentials",
     "https://supabase.com/docs/guides/storage/s3/compatibility"},
    {S3ProviderType::minIO, "MinIO", "https://<your-minio-endpoint>",
     "Need help? Learn about MinIO S3 compatibility", "https://min.io/product/s3-compatibility"},
    {S3ProviderType::other, "Other", "", "Need help? Learn about S3-compatible API",
     "https://docs.aws.amazon.com/AmazonS3/latest/API/Welcome.html"},
}};

// The enumerators count from awsS3 as 0 to other as 8, so wasabi, 5, yields the sixth row. There
// is no bounds check: the argument must be a declared enumerator.
const ProviderTexts& textsOf(S3ProviderType provider) {
    return providerTexts[static_cast<std::size_t>(provider)];
}

// Tried in this order; the first fragment found anywhere in the lower-cased endpoint decides.
constexpr std::array<std::pair<std::string_view, S3ProviderType>, 9> detectionFragments{{
    {S3ProviderHosts::googleCloudStorage, S3ProviderType::googleCloudStorage},
    {S3ProviderHosts::googleCloudStorageHyphenated, S3ProviderType::googleCloudStorage},
    {S3ProviderHosts::googleRegional, S3ProviderType::googleCloudStorage},
    {S3ProviderHosts::cloudflareR2, S3ProviderType::cloudflareR2},
    {S3ProviderHosts::backblazeB2, S3ProviderType::backblazeB2},
    {S3ProviderHosts::digitalOceanSpaces, S3ProviderType::digitalOceanSpaces},
    {S3ProviderHosts::wasabi, S3ProviderType::wasabi},
    {S3ProviderHosts::supabase, S3ProviderType::supabase},
    {S3ProviderHosts::aws, S3ProviderType::awsS3},
}};

} // namespace

std::string_view title(S3ProviderType provider) {
    return textsOf(provider).title;
}

// Case and spaces must match exactly: "MinIO" gives minIO, while "minio" or an empty text gives no
// value.
std::optional<S3ProviderType> s3ProviderTypeFromTitle(std::string_view text) {
    for (const auto& texts : providerTexts)
        if (texts.title == text)
            return texts.provider;
    return std::nullopt;
}

const std::vector<std::string>& regions(S3ProviderType provider) {
    namespace catalog = core::S3ProviderRegionCatalog;
    switch (provider) {
    case S3ProviderType::awsS3:
        return catalog::awsRegions();
    case S3ProviderType::googleCloudStorage:
        return catalog::googleCloudStorageRegions();
    case S3ProviderType::cloudflareR2:
        return catalog::cloudflareR2Regions();
    case S3ProviderType::backblazeB2:
        return catalog::backblazeB2Regions();
    case S3ProviderType::digitalOceanSpaces:
        return catalog::digitalOceanSpacesRegions();
    case S3ProviderType::wasabi:
        return catalog::wasabiRegions();
    case S3ProviderType::supabase:
        return catalog::supabaseRegions();
    case S3ProviderType::minIO:
        return catalog::minIORegions();
    // Other shares the return after the switch, which also covers a value outside the enumeration.
    // With no default label, a compiler can warn about an enumerator that has no case.
    case S3ProviderType::other:
        break;
    }
    return catalog::otherRegions();
}

std::string defaultRegion(S3ProviderType provider) {
    const auto& list = regions(provider);
    // The fallback keeps front() from being called on an empty list, which would be undefined
    // behaviour.
    return list.empty() ? std::string("us-east-1") : list.front();
}

std::string_view endpointPlaceholder(S3ProviderType provider) {
    return textsOf(provider).placeholder;
}

std::string_view helpLinkText(S3ProviderType provider) {
    return textsOf(provider).helpLinkText;
}

std::string_view helpURL(S3ProviderType provider) {
    return textsOf(provider).helpURL;
}

// For example, the host S3.EU-West-1.AmazonAWS.com is lower-cased and passes the first eight
// fragments before the last one gives awsS3, whereas s3.example.com matches none and gives other.
S3ProviderType detectProvider(std::optional<std::string_view> endpoint) {
    if (!endpoint || endpoint->empty())
        return S3ProviderType::awsS3;
    const std::string text = core::valuesupport::lowercased(*endpoint);
    for (const auto& [fragment, provider] : detectionFragments)
        if (text.find(fragment) != std::string::npos)
            return provider;
    return S3ProviderType::other;
}

std::string_view title(AuthMethod method) {
    return method == AuthMethod::profile ? "AWS Profile" : "Access Key";
}

// Accepts exactly the two strings that title(AuthMethod) returns, so the literals in both
// functions must change together.
std::optional<AuthMethod> authMethodFromTitle(std::string_view text) {
    if (text == "Access Key")
        return AuthMethod::staticKeys;
    if (text == "AWS Profile")
        return AuthMethod::profile;
    return std::nullopt;
}

} // namespace ferrowyn
