#pragma once

#include <QString>

namespace ferrowyn {

struct GeneralSettings;

// Where the application keeps its files. Built from the XDG base folders and one fixed folder name,
// never from Qt's organisation and application names: both are "Ferrowyn", and Qt's per-application
// locations join them into a doubled "Ferrowyn/Ferrowyn".
namespace ApplicationFolders {

inline constexpr const char* folderName = "Ferrowyn";
inline constexpr const char* downloadCacheFolderName = "FerrowynDownloadCache";

// "<XDG data home>/Ferrowyn": the cache database lives here.
QString dataFolder();
// "<XDG data home>/Ferrowyn/Ferrowyn", where earlier versions kept the cache database.
QString legacyDataFolder();

// "<XDG cache home>/Ferrowyn/FerrowynImageCache": the preview's image cache.
QString imageCacheFolder();
// "<XDG cache home>/Ferrowyn/Ferrowyn/FerrowynImageCache", where earlier versions kept it.
QString legacyImageCacheFolder();

// The folder the downloaded copies of objects are kept in, and the one clearing the cache and the
// launch and quit clean-ups remove: "FerrowynDownloadCache" in the chosen temporary folder, else in the
// user's cache folder, else in the system's temporary folder.
QString downloadCacheFolder(const GeneralSettings& general);

} // namespace ApplicationFolders
} // namespace ferrowyn
