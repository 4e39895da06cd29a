#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace ferrowyn::TemporaryData {

// The folder that holds the temporary data when none is chosen: the user's cache folder, else the
// system's temporary folder.
QString defaultBase();

// The chosen base that a typed location gives: the text without a trailing "FerrowynDownloadCache"
// component; none (the default) for an empty text or the default base itself.
std::optional<std::string> customBaseForText(const QString& text);

// Why a folder cannot hold the temporary data ("... does not exist", "... is not writable"); none
// when it can.
std::optional<QString> baseProblem(const QString& base);

// The bytes of the regular files under the folder, hidden ones included. Symbolic links are not
// followed and count nothing; unreadable items count nothing; a missing folder gives 0.
std::int64_t folderSize(const QString& folder);

// Removes everything inside the folder, in listing order, and keeps the folder. A symbolic link inside
// is removed as a link, never followed. Stops at the first item that cannot be removed (those before
// stay removed) and throws std::system_error. A missing folder is left alone. A folder that is itself
// a symbolic link is refused, so nothing outside the application's own folder is touched.
void emptyFolder(const QString& folder);

// The size as the settings show it ("0 bytes", "1.5 MB").
QString sizeText(std::int64_t bytes);

} // namespace ferrowyn::TemporaryData
