#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The launch mode of automated interface tests. Chosen by the launch argument "--ui-testing" or
// FERROWYN_UI_TESTING=1; it keeps its settings in a file of its own, its secrets under a keyring
// service of its own, and deletes only folders it created itself under the temporary folder.
namespace ferrowyn {

class UserDefaults;

namespace UITestEnvironment {

inline constexpr const char* launchArgument = "--ui-testing";
inline constexpr const char* testingVariable = "FERROWYN_UI_TESTING";
inline constexpr const char* showWorkspacesVariable = "FERROWYN_UI_TEST_SHOW_WORKSPACES";
inline constexpr const char* cacheDirVariable = "FERROWYN_UI_TEST_CACHE_DIR";
inline constexpr const char* downloadDirVariable = "FERROWYN_UI_TEST_DOWNLOAD_DIR";
inline constexpr const char* uploadPathVariable = "FERROWYN_UI_TEST_UPLOAD_PATH";
// Written into every test folder this mode creates; only such folders are ever emptied.
inline constexpr const char* markerFileName = ".ferrowyn-ui-test-folder";

// The application's identifier followed by ".uitests": the settings suite and the keyring service.
QString uiTestIdentifier();

// The process's launch arguments (QCoreApplication's when one exists).
QStringList launchArguments();
// Read afresh on every call: an argument equal to "--ui-testing", or the variable's raw value "1".
bool isUITesting();
bool isUITesting(const QStringList& arguments, const std::optional<QByteArray>& testingValue);

// The variable's value trimmed; none when absent or blank.
std::optional<QString> environmentValue(const char* name);

// The test folders (not created here): the variable's path, else "FerrowynUITests/Cache" (or
// "Downloads") under the temporary folder.
QString uiTestCacheDirectory();
QString uiTestDownloadDirectory();
// Paths of FERROWYN_UI_TEST_UPLOAD_PATH, split at ",", blanks dropped, each trimmed.
QStringList uiTestUploadURLs();
// The pickers that choose what to upload (UI-test paths first) are in app/services/views/UploadChooser.h.

// The settings database of the application: the UI-test suite in UI-test mode.
UserDefaults& appUserDefaults();

// What preparing a test folder did.
enum class FolderPreparation {
    created,        // it did not exist; made and marked
    emptied,        // it held our marker: emptied and made again
    keptForeign,    // it exists under the temporary folder but we did not create it: left as it is
    refusedOutside, // it lies outside the temporary folder: not touched
    failed,         // it could not be made
};
// Never removes a folder without the marker, nor anything outside the temporary folder.
FolderPreparation prepareTestFolder(const QString& path);

// Once per process, in UI-test mode only: wipes and seeds the UI-test settings, deletes the UI-test
// keyring items and prepares the two test folders.
void prepareUITestEnvironment();
bool isPrepared();

} // namespace UITestEnvironment
} // namespace ferrowyn
