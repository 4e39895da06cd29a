// Fuzz target: a version listing and a restore header as the version browser reads them. A body may be
// refused only with the client's error; every size read is one an object can have, and the sums the
// clean-up and the browser show stay within range.
#include "app/storage/S3ObjectVersion.h"
#include "app/storage/S3Service.h"
#include "core/ByteSizes.h"
#include "core/S3ClientError.h"
#include "core/S3XmlCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace ferrowyn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    core::S3XmlCodec::parseRestoreHeader(text);
    core::ListObjectVersionsPage listed;
    try {
        listed = core::S3XmlCodec::parseListObjectVersions(text);
    } catch (const core::S3ClientError&) {
        return 0;
    }
    const S3ObjectVersionsPage page = S3Service::versionsPage(listed);
    std::int64_t total = 0;
    for (const S3ObjectVersion& version : page.versions) {
        if (!core::isObjectSize(version.size))
            std::abort();
        total = core::addSizes(total, version.size);
    }
    OldVersionsCleanup cleanup;
    for (const S3ObjectVersionGroup& group : groupVersions(sortedInVersionOrder(page.versions))) {
        group.latestVersion();
        group.recoverableDeleteMarkers();
        group.deletedFileVersions();
        for (const int keep : {0, 1, 3})
            cleanup.add(group.oldVersionsToDelete(keep, keep == 1));
        for (const S3ObjectVersion& version : group.versions) {
            version.shortVersionId();
            version.fileName();
        }
    }
    if (total < 0 || cleanup.freedBytes < 0)
        std::abort();
    return 0;
}
