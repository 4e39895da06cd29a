// Fuzz target: the AWS config and credentials files. Parsing never fails; lines that fit no rule are
// ignored.
#include "core/AwsConfigFile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using ferrowyn::core::AwsConfigFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    AwsConfigFile::parse(text, AwsConfigFile::Kind::config);
    AwsConfigFile::parse(text, AwsConfigFile::Kind::credentials);
    return 0;
}
