#pragma once

#include <filesystem>

namespace ferrowyn {

// Hands a local file to the desktop, which opens it with the application assigned to its type.
// False when nothing would take it.
bool openWithDefaultApplication(const std::filesystem::path& file);

} // namespace ferrowyn
