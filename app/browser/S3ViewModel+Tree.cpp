// The folder tree of the selected bucket's listing, its node and search indexes.
#include "app/browser/S3ViewModel.h"

namespace ferrowyn {

void S3ViewModel::rebuildFileTree() {}

void S3ViewModel::selectBucket(const S3BucketSummary&) {}

} // namespace ferrowyn
