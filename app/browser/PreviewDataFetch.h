#pragma once

#include "app/model/S3ObjectSummary.h"
#include "app/storage/S3Service.h"
#include "core/Cancellation.h"

#include <QFuture>

#include <filesystem>
#include <optional>
#include <string>

namespace ferrowyn {

class S3ViewModel;

// Reading one object of the browser's selected bucket for the previews, through its storage actor.
// The bucket is read when the call is made: a later change of bucket does not move the fetch. With no
// bucket selected (or no storage service) the future fails at once with S3Error invalidResponse
// ("Invalid response from S3 service") and nothing is sent. Failures are the service's, unchanged.

// The current version's bytes, or those of `range` (an HTTP Range value); `versionId` absent: the
// current version.
QFuture<std::string> fetchObjectBytes(S3ViewModel& viewModel, const S3ObjectSummary& object,
                                      std::optional<std::string> range, std::optional<std::string> versionId,
                                      core::CancellationToken cancel = {});
// The current version written to `destination`.
QFuture<void> fetchObjectData(S3ViewModel& viewModel, const S3ObjectSummary& object,
                              std::filesystem::path destination, S3Service::ProgressHandler progress = {},
                              core::CancellationToken cancel = {});

} // namespace ferrowyn
