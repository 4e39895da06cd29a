#pragma once

#include "app/preview/QuickLookCopies.h"
#include "app/services/FolderOwner.h"

#include <QDir>
#include <QStringList>

#include <unistd.h>

namespace ferrowyn::test {

// The preview copy folders this process made. Other test processes running at the same time preview
// into the same temporary folder, so a test counts only its own.
inline QStringList ownPreviewFolders() {
    QStringList own;
    const QString root = QuickLookCopies::rootFolder();
    for (const QString& folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (FolderOwner::owner((root + QLatin1Char('/') + folder).toStdString()) == ::getpid())
            own << folder;
    return own;
}

} // namespace ferrowyn::test
