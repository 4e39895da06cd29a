#pragma once

#include <QString>

namespace ferrowyn {

// Replaces the clipboard's contents with one plain-text item. The primary selection, where the
// platform has one, is left alone.
void copyToClipboard(const QString& text);

} // namespace ferrowyn
