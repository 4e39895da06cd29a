#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowyn::core {

// Which storage provider an endpoint belongs to, and the provider name the core writes for it (a new
// stored connection's providerName, the provider of a telemetry event). The same answers as the
// application's detection; only the name of the custom case differs: "Custom S3-compatible".
namespace S3ProviderDetector {

enum class Provider { aws, googleCloudStorage, cloudflare, supabase, custom };

inline constexpr std::array<Provider, 5> allProviders{
    Provider::aws, Provider::googleCloudStorage, Provider::cloudflare, Provider::supabase, Provider::custom};

// Substring tests on the whole lower-cased endpoint text (nothing trimmed, nothing parsed); an absent
// or empty endpoint is Amazon S3, and a text that names no known service is custom. Never fails.
Provider detect(std::optional<std::string_view> endpoint);

// "Amazon S3", "Google Cloud Storage", "Cloudflare R2", "Supabase Storage", "Custom S3-compatible".
std::string_view providerName(Provider provider);

// The provider name of the detected provider.
std::string displayName(std::optional<std::string_view> endpoint);

} // namespace S3ProviderDetector

} // namespace ferrowyn::core
