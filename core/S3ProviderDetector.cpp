#include "core/S3ProviderDetector.h"

#include "core/ModelValueSupport.h"

#include <utility>

namespace ferrowyn::core::S3ProviderDetector {

namespace {

constexpr std::array<std::pair<Provider, std::string_view>, 5> providerNames{{
    {Provider::aws, "Amazon S3"},
    {Provider::googleCloudStorage, "Google Cloud Storage"},
    {Provider::cloudflare, "Cloudflare R2"},
    {Provider::supabase, "Supabase Storage"},
    {Provider::custom, "Custom S3-compatible"},
}};

// Tried in this order; the first fragment found anywhere in the text decides, so the Google
// fragments win when a text holds several. The Google API host also ends its region- and
// bucket-prefixed host names.
constexpr std::array<std::pair<std::string_view, Provider>, 5> fragments{{
    {"storage.googleapis.com", Provider::googleCloudStorage},
    {".rep.googleapis.com", Provider::googleCloudStorage},
    {"r2.cloudflarestorage.com", Provider::cloudflare},
    {"supabase.co", Provider::supabase},
    {"amazonaws.com", Provider::aws},
}};

} // namespace

Provider detect(std::optional<std::string_view> endpoint) {
    if (!endpoint || endpoint->empty())
        return Provider::aws;
    const std::string text = valuesupport::lowercased(*endpoint);
    for (const auto& [fragment, provider] : fragments)
        if (text.find(fragment) != std::string::npos)
            return provider;
    return Provider::custom;
}

std::string_view providerName(Provider provider) {
    for (const auto& [candidate, name] : providerNames)
        if (candidate == provider)
            return name;
    return {};
}

std::string displayName(std::optional<std::string_view> endpoint) {
    return std::string(providerName(detect(endpoint)));
}

} // namespace ferrowyn::core::S3ProviderDetector
