// Fuzz target: dates and headers from the wire: ISO 8601 and HTTP dates, the x-amz-restore header,
// credential expiries, and a HEAD answer's headers (one "name: value" a line).
#include "core/HttpMessage.h"
#include "core/ProfileCredentialsProvider.h"
#include "core/S3ClientError.h"
#include "core/S3XmlCodec.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace ferrowyn::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    S3XmlCodec::parseIso8601(text);
    S3XmlCodec::parseHttpDate(text);
    S3XmlCodec::parseRestoreHeader(text);
    S3XmlCodec::normalizedETag(text);
    parseIso8601(text);

    HttpHeaders headers;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (const std::size_t colon = line.find(':'); colon != std::string_view::npos)
            headers.add(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
        start = end + 1;
    }
    try {
        S3XmlCodec::parseObjectHead(headers, "HeadObject");
    } catch (const S3ClientError&) {
    }
    S3XmlCodec::parseChecksumHeaders(headers);
    return 0;
}
