#pragma once

#include "app/model/S3ObjectSummary.h"

#include <cstdint>
#include <string_view>

namespace ferrowyn {

// What the preview pane can show of an object, from its key alone.
enum class PreviewKind { image, text, pdf, other };

bool isTextFileExtension(std::string_view lowerCasedExtension);
PreviewKind previewKind(const S3ObjectSummary& object);
// Never for a folder.
bool isPreviewable(const S3ObjectSummary& object);
// A text file of at most quickEditSizeLimit bytes; never a folder.
inline constexpr std::int64_t quickEditSizeLimit = 10485760;
bool canQuickEdit(const S3ObjectSummary& object);

} // namespace ferrowyn
