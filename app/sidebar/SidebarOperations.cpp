/*
 * Works out from a connection's endpoint and provider name whether versioning can be offered, for
 * a bucket about to be made and for one that exists. Both answers ask StorageCapabilities about
 * the endpoint first, so a provider without versioning wins over the Backblaze rule and over the
 * stored state.
 */
#include "app/sidebar/SidebarOperations.h"

#include <QString>
#include <QUrl>

namespace ferrowyn {

namespace {

std::optional<std::string_view> endpointOf(const DataSource& dataSource) {
    if (!dataSource.credentials.endpoint)
        return std::nullopt;
    return std::string_view(*dataSource.credentials.endpoint);
}

bool isBackblaze(const DataSource& dataSource) {
    if (dataSource.providerName == "Backblaze B2")
        return true;
    if (!dataSource.credentials.endpoint)
        return false;
    QString text = QString::fromStdString(*dataSource.credentials.endpoint).trimmed();
    // QUrl finds a host after a scheme; a bare host name would parse as a path and leave host()
    // empty.
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("https://"));
    const QString host = QUrl(text).host().toLower();
    // The leading dot lets subdomains through, but not a longer name that merely ends in the same
    // letters.
    return host == QStringLiteral("backblazeb2.com") || host.endsWith(QStringLiteral(".backblazeb2.com"));
}

} // namespace

NewBucketVersioningAvailability NewBucketVersioningAvailability::forConnection(const DataSource& dataSource) {
    const StorageCapabilities capabilities = StorageCapabilities::forEndpoint(endpointOf(dataSource));
    if (capabilities.versioningSupport == VersioningSupport::unsupported)
        return {Kind::unsupported, std::string(capabilities.provider.rawValue())};
    if (isBackblaze(dataSource))
        return {Kind::alwaysVersioned, {}};
    return {};
}

std::optional<std::string> versioningUnavailableReason(const DataSource& dataSource,
                                                       std::optional<BucketVersioningState> state) {
    const StorageCapabilities capabilities = StorageCapabilities::forEndpoint(endpointOf(dataSource));
    if (capabilities.versioningSupport == VersioningSupport::unsupported)
        return "Not available for " + std::string(capabilities.provider.rawValue());
    if (state && *state == BucketVersioningState::unsupported)
        return std::string("Not available on this server");
    return std::nullopt;
}

} // namespace ferrowyn
