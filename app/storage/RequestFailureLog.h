#pragma once

#include "app/model/S3RequestFailureRecord.h"

#include <functional>

namespace ferrowyn::RequestFailureLog {

// Where the storage service hands its failed requests. The connection log, a layer above, installs
// itself; until one is installed a record goes nowhere. The recorder is called on the failing
// request's thread.
using Recorder = std::function<void(S3RequestFailureRecord)>;
void setRecorder(Recorder recorder);
void record(S3RequestFailureRecord record);

} // namespace ferrowyn::RequestFailureLog
