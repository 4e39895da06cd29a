#pragma once

#include <QString>

#include <filesystem>
#include <functional>

namespace ferrowyn {

// Hands a local file to the desktop, which opens it with the application assigned to its type.
// False when nothing would take it. The desktop's opener may find only after it started that no
// application opens the file, or that the one it chose failed: `failed` then hears why, in words that
// name the file.
bool openWithDefaultApplication(const std::filesystem::path& file,
                                std::function<void(const QString& reason)> failed = {});

// Why the desktop's opener gave up on `fileName`, from its exit code (xdg-open's: 3 means that no
// application opens the file).
QString defaultApplicationFailureText(const QString& fileName, int exitCode);

} // namespace ferrowyn
