// Fuzz target: the core's JSON records read back from the settings file: stored connections and their
// credentials. A record may be refused only with the decoding error. The application's records
// (connections, listings, bucket metrics) are the app_records target's.
#include "core/JsonCoding.h"
#include "core/S3Credentials.h"
#include "core/StoredConnection.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>

using namespace ferrowyn::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json document =
        nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
        return 0;
    const std::function<void(const nlohmann::json&)> readers[] = {
        [](const nlohmann::json& j) { StoredConnection::fromJson(j); },
        [](const nlohmann::json& j) { S3Credentials::fromJson(j); },
    };
    for (const auto& read : readers) {
        // A list of records is read record by record, as the stores read them.
        const auto tryRead = [&](const nlohmann::json& record) {
            try {
                read(record);
            } catch (const json::DecodingError&) {
            }
        };
        if (document.is_array())
            for (const auto& record : document)
                tryRead(record);
        else
            tryRead(document);
    }
    return 0;
}
