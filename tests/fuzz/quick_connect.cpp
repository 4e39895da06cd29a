// Fuzz target: the quick-connect payload a user pastes or scans. Refused only with its own or the decoding
// error; a payload that is read encodes and reads back equal.
#include "core/JsonCoding.h"
#include "core/QuickConnectPayload.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using ferrowyn::core::QuickConnectError;
using ferrowyn::core::QuickConnectPayload;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const QuickConnectPayload payload = QuickConnectPayload::decode(text);
        if (!(QuickConnectPayload::decode(payload.encodedString()) == payload))
            std::abort();
    } catch (const QuickConnectError&) {
    } catch (const ferrowyn::core::json::DecodingError&) {
    }
    return 0;
}
