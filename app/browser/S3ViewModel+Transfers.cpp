// The least of uploads, the move engine and versions that the browser needs until they are built.
#include "app/browser/S3ViewModel.h"

namespace ferrowyn {

QCoro::Task<S3ViewModel::MoveRecoveryOutcome> S3ViewModel::recoverInterruptedMoves(S3BucketSummary,
                                                                                   core::Uuid) {
    // No move journal exists yet, so no move can have been interrupted.
    co_return MoveRecoveryOutcome::nothingPending;
}

} // namespace ferrowyn
