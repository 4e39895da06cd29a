#pragma once

#include "app/inspector/InspectorBlocks.h"

namespace ferrowyn {

class S3ViewModel;

// Two or more selected objects: how many, how many files and folders, and their total size (folders
// count with their cached size, or nothing without one). Read-only.
class MultiSelectionInspector : public InspectorPage {
    Q_OBJECT
public:
    explicit MultiSelectionInspector(S3ViewModel& viewModel, QWidget* parent = nullptr);
};

} // namespace ferrowyn
