#pragma once

#include "app/model/S3Error.h"
#include "app/model/S3ObjectMetadata.h"
#include "app/storage/PoolFuture.h"
#include "app/storage/S3Service.h"

#include <QFuture>
#include <QThreadPool>

#include <memory>
#include <string>

namespace ferrowyn {

// The object's metadata (a HEAD request) through `service`, on `pool`, off the GUI thread; fails with
// an invalid-response error when there is no service.
inline QFuture<S3ObjectMetadata> objectMetadataOnPool(QThreadPool& pool, std::shared_ptr<S3Service> service,
                                                      std::string key, std::string bucket) {
    return runOnPool(pool, [service = std::move(service), key = std::move(key), bucket = std::move(bucket)] {
        if (!service)
            throw S3Error::invalidResponse();
        return service->getObjectMetadata(key, bucket);
    });
}

} // namespace ferrowyn
