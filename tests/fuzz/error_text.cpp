// Fuzz target: the cleaner that turns a client library's error text into one fit for the user.
#include "core/S3ClientErrorText.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ferrowyn::core::cleanClientErrorMessage(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
