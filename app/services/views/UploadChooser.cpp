#include "app/services/views/UploadChooser.h"

#include "app/services/FilePickerFolder.h"
#include "app/services/UITestEnvironment.h"

#include <QFileDialog>

namespace ferrowyn::UITestEnvironment {

namespace {

// The test's paths in UI-test mode, else what the picker in `mode` chose (may be empty).
QStringList chooseUploadPaths(QWidget* parent, QFileDialog::FileMode mode) {
    if (isUITesting()) {
        const QStringList paths = uiTestUploadURLs();
        if (!paths.isEmpty())
            return paths;
    }
    // Titled by what the picker is for, not by the toolkit's "Open" or "Find Directory".
    QFileDialog dialog(parent,
                       mode == QFileDialog::Directory ? QStringLiteral("Upload folder")
                                                      : QStringLiteral("Upload files"),
                       FilePickerFolder::start());
    dialog.setFileMode(mode);
    if (mode == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    if (!chosen.isEmpty())
        FilePickerFolder::remember(chosen.front());
    return chosen;
}

} // namespace

QStringList chooseUploadURLs(QWidget* parent) {
    // Qt's file dialog chooses either files or one folder; files are the common case.
    return chooseUploadPaths(parent, QFileDialog::ExistingFiles);
}

QStringList chooseUploadFolder(QWidget* parent) {
    return chooseUploadPaths(parent, QFileDialog::Directory);
}

} // namespace ferrowyn::UITestEnvironment
