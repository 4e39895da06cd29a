#pragma once

#include <QString>

namespace ferrowyn::FilePickerFolder {

// The folder a file picker opens in: the folder last chosen from in this run while it still exists,
// else the user's home folder; never the process's working folder.
QString start();
// Remembers the folder of a chosen file or folder for the next picker.
void remember(const QString& chosenPath);
// The folder last chosen in a download panel in this run (the folder of a chosen zip file), while it
// exists; empty when none.
QString lastDownloadFolder();
// Remembers the folder of a download panel's choice, for the download panels and the others.
void rememberDownload(const QString& chosenPath);
// Forgets the remembered folders (tests).
void reset();

} // namespace ferrowyn::FilePickerFolder
