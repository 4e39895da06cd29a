#include "app/model/BucketCacheKey.h"

namespace ferrowyn {

std::string bucketCacheKey(const core::Uuid& dataSourceId, std::string_view bucketName) {
    std::string key = dataSourceId.toString();
    key += '_';
    key += bucketName;
    return key;
}

} // namespace ferrowyn
