#include "core/S3TransferPlanner.h"

#include "core/ByteSizes.h"

#include "core/ByteCountFormat.h"
#include "core/S3Quirks.h"

#include <algorithm>
#include <limits>

namespace ferrowyn::core::S3TransferPlanner {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Both operands non-negative, divisor at least 1; no intermediate sum that could overflow.
constexpr std::int64_t divideRoundingUp(std::int64_t value, std::int64_t divisor) {
    return value / divisor + (value % divisor != 0 ? 1 : 0);
}

// The smallest multiple of 1 MiB not below the value; saturates near the top of the range, where any
// part size at least as large as the object means a single part anyway.
constexpr std::int64_t alignedUp(std::int64_t value) {
    const std::int64_t multiples = divideRoundingUp(value, partSizeAlignment);
    if (multiples > int64Max / partSizeAlignment)
        return int64Max;
    return multiples * partSizeAlignment;
}

std::int64_t partLimit(const S3Quirks& quirks) {
    return std::max<std::int64_t>(quirks.maxUploadParts.value_or(maximumPartCount), 1);
}

} // namespace

PlanError::PlanError(Kind kind, std::int64_t limit, const std::string& description)
    : std::runtime_error(description), kind_(kind), limit_(limit) {}

PlanError PlanError::singlePutTooLarge(std::int64_t limit) {
    return PlanError(Kind::singlePutTooLarge, limit,
                     "This storage provider does not support multipart uploads, so files must be " +
                         formatBinaryByteCount(limit) + " or smaller.");
}

PlanError PlanError::objectTooLarge(std::int64_t limit) {
    return PlanError(Kind::objectTooLarge, limit,
                     "Files larger than " + formatBinaryByteCount(limit) + " cannot be uploaded.");
}

S3UploadPlan planUpload(std::int64_t size, const S3Quirks& quirks) {
    if (size < 0)
        throw std::invalid_argument("An object size cannot be negative.");

    if (!quirks.useMultipartUploads) {
        if (size <= maximumSinglePutSize)
            return {false, size, 1};
        throw PlanError::singlePutTooLarge(maximumSinglePutSize);
    }

    const std::int64_t parts = partLimit(quirks);
    const std::int64_t minimumPart = std::max(quirks.minChunkSize.value_or(0), minimumPartSize);
    // The largest object that can go up at all, from the limits as they are applied, so the text
    // never names a limit below what is in fact accepted.
    std::int64_t largestObject = maximumObjectSize;
    if (minimumPart > maximumSinglePutSize)
        largestObject = maximumSinglePutSize;
    else if (parts <= maximumObjectSize / maximumSinglePutSize)
        largestObject = parts * maximumSinglePutSize;
    if (size > maximumObjectSize)
        throw PlanError::objectTooLarge(largestObject);

    const std::int64_t partSize = std::max(alignedUp(divideRoundingUp(size, parts)), minimumPart);
    // The smallest part only binds multipart uploads: an object that fits in one part and in one
    // request goes up whole.
    if (partSize >= size && size <= maximumSinglePutSize)
        return {false, size, 1};
    if (partSize > maximumSinglePutSize)
        throw PlanError::objectTooLarge(largestObject);
    return {true, partSize, divideRoundingUp(size, partSize)};
}

std::vector<std::string> copyPartRanges(std::int64_t size, const S3Quirks& quirks) {
    std::vector<std::string> ranges;
    if (size < 1)
        return ranges;
    const std::int64_t minimumPart = std::max(quirks.minChunkSize.value_or(0), minimumCopyPartSize);
    const std::int64_t partSize = std::max(alignedUp(divideRoundingUp(size, partLimit(quirks))), minimumPart);
    ranges.reserve(static_cast<std::size_t>(divideRoundingUp(size, partSize)));
    for (std::int64_t first = 0; first < size;) {
        // first + partSize - 1 could pass the top of the range for a huge part; compare the
        // distance to the end instead.
        const std::int64_t last = size - 1 - first <= partSize - 1 ? size - 1 : first + partSize - 1;
        ranges.push_back("bytes=" + std::to_string(first) + "-" + std::to_string(last));
        first = last + 1;
    }
    return ranges;
}

bool needsMultipartCopy(std::int64_t size, const S3Quirks& quirks) {
    return size > quirks.copyCutoff.value_or(defaultCopyCutoff);
}

} // namespace ferrowyn::core::S3TransferPlanner
