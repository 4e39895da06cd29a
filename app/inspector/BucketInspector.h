#pragma once

#include "app/inspector/InspectorBlocks.h"

namespace ferrowyn {

class S3ViewModel;

// The open bucket when nothing is selected: its name, connection, counts, size, last synchronisation
// and the folder shown. Read-only; built from the view model as it is now.
class BucketInspector : public InspectorPage {
    Q_OBJECT
public:
    explicit BucketInspector(S3ViewModel& viewModel, QWidget* parent = nullptr);
};

} // namespace ferrowyn
