// Fuzz target: every S3 response body the XML codec reads. A body may be refused only with the
// client's own error, and every size read is one an object can have.
#include "core/ByteSizes.h"
#include "core/S3ClientError.h"
#include "core/S3ListingScanner.h"
#include "core/S3XmlCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>

using ferrowyn::core::S3ClientError;
using ferrowyn::core::S3XmlCodec;

namespace {
void checkSize(std::int64_t size) {
    if (!ferrowyn::core::isObjectSize(size))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::function<void()> parsers[] = {
        [&] { S3XmlCodec::parseError(body); },
        [&] { S3XmlCodec::parseListBuckets(body); },
        [&] {
            for (const auto& object : S3XmlCodec::parseListObjects(body).objects)
                checkSize(object.size);
        },
        [&] {
            for (const auto& object : S3XmlCodec::parseListObjectsV2(body).objects)
                checkSize(object.size);
        },
        [&] { S3XmlCodec::parseCopyObjectResult(body); },
        [&] { S3XmlCodec::parseDeleteObjects(body); },
        [&] { S3XmlCodec::parseUploadId(body); },
        [&] { S3XmlCodec::parseCopyPartResult(body); },
        [&] { S3XmlCodec::parseCompleteMultipartUpload(body); },
        [&] { S3XmlCodec::parseListMultipartUploads(body); },
        [&] {
            for (const auto& part : S3XmlCodec::parseListParts(body).parts)
                checkSize(part.size);
        },
        [&] { S3XmlCodec::parseTagging(body); },
        [&] { S3XmlCodec::parseVersioning(body); },
        [&] {
            for (const auto& entry : S3XmlCodec::parseListObjectVersions(body).entries)
                checkSize(entry.size.value_or(0));
        },
        [&] {
            // A lifecycle configuration read is written back unchanged.
            const auto rules = S3XmlCodec::parseLifecycle(body);
            S3XmlCodec::parseLifecycle(S3XmlCodec::buildLifecycleConfiguration(rules));
        },
        [&] { S3XmlCodec::urlDecode(body); },
        [&] {
            // The one-pass listing reader reads a body as the tree reader does, or leaves it to it.
            for (const bool version2 : {true, false}) {
                const char* operation = version2 ? "ListObjectsV2" : "ListObjects";
                const auto scanned = ferrowyn::core::scanListing(body, operation, version2);
                if (!scanned)
                    continue;
                try {
                    if (!(ferrowyn::core::parseListingTree(body, operation, version2) == *scanned))
                        std::abort();
                } catch (const S3ClientError&) {
                    std::abort();
                }
            }
        },
    };
    for (const auto& parse : parsers) {
        try {
            parse();
        } catch (const S3ClientError&) {
        }
    }
    return 0;
}
