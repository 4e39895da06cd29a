#pragma once

#include "app/inspector/InspectorBlocks.h"
#include "app/storage/S3ObjectVersion.h"

namespace ferrowyn {

class S3ViewModel;

// One entry of a file's history chosen in the versions mode: which entry it is, its size, date, version
// ID (copied with its button) and ETag, and where the file lives. Read-only; built from the entry as
// the versions list holds it.
class VersionInspector : public InspectorPage {
    Q_OBJECT
public:
    VersionInspector(S3ObjectVersion version, S3ViewModel& viewModel, QWidget* parent = nullptr);

    const S3ObjectVersion& version() const { return version_; }

private:
    S3ObjectVersion version_;
};

} // namespace ferrowyn
