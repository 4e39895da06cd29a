#include "app/model/S3Provider.h"

#include "core/S3ProviderDetector.h"

#include <array>
#include <utility>

namespace ferrowyn {

namespace {

constexpr std::array<std::pair<S3Provider::Kind, std::string_view>, 5> rawValues{{
    {S3Provider::aws, "Amazon S3"},
    {S3Provider::googleCloudStorage, "Google Cloud Storage"},
    {S3Provider::cloudflare, "Cloudflare R2"},
    {S3Provider::supabase, "Supabase Storage"},
    {S3Provider::custom, "Custom S3-Compatible"},
}};

} // namespace

std::string_view S3Provider::rawValue() const {
    for (const auto& [kind, text] : rawValues)
        if (kind == kind_)
            return text;
    return {};
}

std::optional<S3Provider> S3Provider::fromRawValue(std::string_view text) {
    for (const auto& [kind, raw] : rawValues)
        if (raw == text)
            return S3Provider(kind);
    return std::nullopt;
}

S3Provider S3Provider::detect(std::optional<std::string_view> endpoint) {
    // The core module's detector: the same fragments, tried the same way, on the lower-cased text.
    using Detected = core::S3ProviderDetector::Provider;
    switch (core::S3ProviderDetector::detect(endpoint)) {
    case Detected::aws: return aws;
    case Detected::googleCloudStorage: return googleCloudStorage;
    case Detected::cloudflare: return cloudflare;
    case Detected::supabase: return supabase;
    case Detected::custom: return custom;
    }
    return custom;
}

std::string S3Provider::displayNameForEndpoint(std::optional<std::string_view> endpoint) {
    return std::string(detect(endpoint).rawValue());
}

} // namespace ferrowyn
