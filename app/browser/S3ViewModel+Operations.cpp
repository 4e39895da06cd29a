// Operations of the browser: create, delete, empty and rename buckets and objects, start downloads,
// clear the cache.
#include "app/browser/S3ViewModel.h"

namespace ferrowyn {} // namespace ferrowyn
