#pragma once

#include "app/model/S3ObjectSummary.h"

#include <string_view>

namespace ferrowyn {

// What the preview pane can show of an object, from its key alone.
enum class PreviewKind { image, text, pdf, other };

bool isTextFileExtension(std::string_view lowerCasedExtension);
PreviewKind previewKind(const S3ObjectSummary& object);
// Never for a folder.
bool isPreviewable(const S3ObjectSummary& object);

} // namespace ferrowyn
