#pragma once

#include <QStringList>

class QWidget;

// The pickers that choose what to upload. In UI-test mode they answer with the test's paths
// (FERROWYN_UI_TEST_UPLOAD_PATH) without showing anything.
namespace ferrowyn::UITestEnvironment {

// The test's paths in UI-test mode, else the user's choice of files and folders (may be empty).
QStringList chooseUploadURLs(QWidget* parent);
// One folder to upload whole, in folder mode of the picker (UI-test paths as above); empty when none.
QStringList chooseUploadFolder(QWidget* parent);

} // namespace ferrowyn::UITestEnvironment
