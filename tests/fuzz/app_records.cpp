// Fuzz target: the application's own JSON records read back from the settings file and the cache:
// connections, workspaces, the shared-link history, the settings that hold them, listed objects and
// buckets, bucket metrics, large-bucket states, custom domains and cache metadata. A record may be refused only with the decoding error, and a record that
// is read can be written again.
#include "app/model/BucketCustomDomain.h"
#include "app/model/BucketMetrics.h"
#include "app/model/CacheMetadata.h"
#include "app/model/DataSource.h"
#include "app/model/LargeBucketState.h"
#include "app/model/S3BucketSummary.h"
#include "app/model/S3ObjectSummary.h"
#include "app/model/Workspace.h"
#include "app/services/AppSettings.h"
#include "app/services/PresignedURLRecord.h"
#include "core/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace ferrowyn;

namespace {
template <typename Record> void readAndWrite(const nlohmann::json& record) {
    try {
        const Record read = Record::fromJson(record);
        toJson(read).dump();
    } catch (const core::json::DecodingError&) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
        return 0;
    const std::function<void(const nlohmann::json&)> readers[] = {
        readAndWrite<Workspace>,        readAndWrite<PresignedURLRecord>, readAndWrite<LargeBucketState>,
        readAndWrite<BucketCustomDomain>, readAndWrite<CacheMetadata>,     readAndWrite<DataSource>,
        readAndWrite<S3ObjectSummary>,  readAndWrite<S3BucketSummary>,    readAndWrite<BucketMetrics>,
    };
    for (const auto& read : readers) {
        if (document.is_array())
            for (const auto& record : document)
                read(record);
        else
            read(document);
    }
    // The tokens a stored history gives up at load are read from its raw records, damaged or not.
    if (document.is_object() && document.contains("sharedLinks"))
        (void)retiredSessionTokens(document["sharedLinks"], std::chrono::system_clock::now());
    (void)retiredSessionTokens(document, std::chrono::system_clock::now());
    // The settings read what they can and list the rest as problems.
    std::vector<std::string> problems;
    try {
        toJson(AppSettings::fromJson(document, &problems)).dump();
    } catch (const core::json::DecodingError&) {
    }
    return 0;
}
