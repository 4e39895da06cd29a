#pragma once

#include <QString>
#include <QUrl>

namespace ferrowyn {

// Local copies of objects for the Quick Look preview: <temporary folder>/FerrowynPreview-<user id>/
// <UUID>/<name>, one folder per copy, each user's own (folders 0700, files 0600). Each folder records the
// process that made it, so that a process removes only its own copies, and at start-up only those whose
// process is gone. The user's FerrowynPreview folder itself is never removed.
namespace QuickLookCopies {

QString rootFolder();
// Makes a fresh copy folder owned by this process; empty when it cannot be made.
QString makeFolder();
// Makes a copy written into such a folder the user's alone.
void sealCopy(const QString& file);
// The file path for `fileName` inside `folder`; the name is reduced to one safe path component.
QString filePath(const QString& folder, const QString& fileName);
// Removes the copy folder holding `fileURL` when this process made it; anything else is left alone.
void removeCopy(const QUrl& fileURL);
void removeFolder(const QString& folder);
// Removes the copy folders whose process no longer runs (start-up), and this process's own (quit).
void removeLeftovers();
void removeOwn();

} // namespace QuickLookCopies

} // namespace ferrowyn
