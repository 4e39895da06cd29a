#pragma once

namespace ferrowyn {

class S3ViewModel;

// The large-bucket prompt's Cancel: the prompt goes, and a bucket left with nothing on screen shows the
// first page of its listing, browsable as a bucket never indexed.
void declineLargeBucketAlert(S3ViewModel& model);

} // namespace ferrowyn
