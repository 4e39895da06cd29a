/*
 * Detects the UI-test launch mode and gives it settings, secrets and folders apart from the
 * user's. prepareUITestEnvironment() ties the steps together: it wipes the settings suite, writes
 * seeded settings into it, deletes the keyring items, then prepares the folders. The mode is
 * worked out again from arguments and environment at each query, while the suite object and the
 * prepared flag last for the process.
 */
#include "app/services/UITestEnvironment.h"

#include "app/services/AppSettings.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/ApplicationIdentity.h"
#include "app/services/KeychainHelper.h"
#include "app/services/UserDefaults.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace ferrowyn::UITestEnvironment {

namespace {

// Set before the work begins and never reset: it tells that preparation was started, not that each
// step succeeded.
bool prepared = false;

QString testFolder(const char* variable, const char* name) {
    if (auto path = environmentValue(variable))
        return QDir::cleanPath(*path);
    return QDir::cleanPath(QDir::tempPath() + QStringLiteral("/FerrowynUITests/") + QLatin1String(name));
}

// Whether the path lies strictly inside the temporary folder, after resolving links and "..".
bool isInsideTemporaryFolder(const QString& path) {
    // The temporary folder may itself be reached through a link, so both sides are compared in
    // resolved form. The result is empty when the folder does not exist.
    const QString temp = QFileInfo(QDir::tempPath()).canonicalFilePath();
    if (temp.isEmpty())
        return false;
    // The folder may not exist yet: resolve its nearest existing ancestor.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    // Moves missing components from the path into rest. With only /tmp existing, "/tmp/a/b" gives
    // up "/b", then "/a", ending with existing "/tmp" and rest "/a/b". Reaching the root ends the
    // search with a refusal.
    while (!QFileInfo::exists(existing)) {
        const int slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return false;
        rest = existing.mid(slash) + rest;
        existing = existing.left(slash);
    }
    const QString resolved = QDir::cleanPath(QFileInfo(existing).canonicalFilePath() + rest);
    // The added slash keeps a sibling such as "/tmpfoo" from matching "/tmp", and excludes the
    // temporary folder itself.
    return resolved.startsWith(temp + QLatin1Char('/')) && !rest.contains(QStringLiteral("/../"));
}

// Opening for writing creates the marker, whose presence alone counts. If that fails the folder
// stays unmarked, and a later run keeps it as foreign.
bool makeMarkedFolder(const QString& path) {
    if (!QDir().mkpath(path))
        return false;
    QFile marker(path + QLatin1Char('/') + QLatin1String(markerFileName));
    return marker.open(QIODevice::WriteOnly);
}

} // namespace

QString uiTestIdentifier() {
    return QString::fromLatin1(applicationIdentifier) + QStringLiteral(".uitests");
}

// Before the application object exists the list is empty, so only the environment variable can
// select the mode.
QStringList launchArguments() {
    return QCoreApplication::instance() ? QCoreApplication::arguments() : QStringList{};
}

bool isUITesting(const QStringList& arguments, const std::optional<QByteArray>& testingValue) {
    if (arguments.contains(QLatin1String(launchArgument)))
        return true;
    // Compared without trimming: "1" counts, " 1" and "true" do not.
    return testingValue && *testingValue == "1";
}

bool isUITesting() {
    std::optional<QByteArray> value;
    if (qEnvironmentVariableIsSet(testingVariable))
        value = qgetenv(testingVariable);
    return isUITesting(launchArguments(), value);
}

std::optional<QString> environmentValue(const char* name) {
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    const QString value = qEnvironmentVariable(name).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

QString uiTestCacheDirectory() {
    return testFolder(cacheDirVariable, "Cache");
}

QString uiTestDownloadDirectory() {
    return testFolder(downloadDirVariable, "Downloads");
}

QStringList uiTestUploadURLs() {
    const auto value = environmentValue(uploadPathVariable);
    if (!value)
        return {};
    QStringList paths;
    for (const QString& part : value->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString path = part.trimmed();
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

UserDefaults& appUserDefaults() {
    if (isUITesting()) {
        // Built on the first call in this mode and shared by later ones, so they see the same
        // pending changes.
        static const std::unique_ptr<UserDefaults> suite = UserDefaults::suite(uiTestIdentifier());
        return *suite;
    }
    return UserDefaults::standard();
}

FolderPreparation prepareTestFolder(const QString& path) {
    if (!isInsideTemporaryFolder(path)) {
        spdlog::warn("UI-test folder outside the temporary folder left alone");
        return FolderPreparation::refusedOutside;
    }
    const QFileInfo info(path);
    if (!info.exists())
        return makeMarkedFolder(path) ? FolderPreparation::created : FolderPreparation::failed;
    // A link at the path itself is kept as foreign, even when its target lies inside the temporary
    // folder.
    if (!info.isDir() || info.isSymLink())
        return FolderPreparation::keptForeign;
    if (!QFileInfo::exists(path + QLatin1Char('/') + QLatin1String(markerFileName)))
        return FolderPreparation::keptForeign;
    // This deletes the marker too, so the folder has to be marked again for the next run to
    // recognise it.
    QDir(path).removeRecursively();
    return makeMarkedFolder(path) ? FolderPreparation::emptied : FolderPreparation::failed;
}

void prepareUITestEnvironment() {
    if (!isUITesting() || prepared)
        return;
    prepared = true;

    UserDefaults& suite = appUserDefaults();
    // allKeys() returns a separate list, so removing keys does not disturb the iteration.
    for (const QString& key : suite.allKeys())
        suite.remove(key);
    AppSettings seeded;
    seeded.general.defaultDownloadFolder = uiTestDownloadDirectory().toStdString();
    seeded.general.defaultDownloadFolderBookmark.reset();
    seeded.general.showSelectFolderDialog = false;
    seeded.general.theme = AppTheme::system;
    seeded.general.showOpenWarning = false;
    // Downloaded copies go into the test cache folder, which this mode may empty; clearing the cache
    // then never removes the user's own download cache.
    seeded.general.customTempDirectory = uiTestCacheDirectory().toStdString();
    seeded.general.customTempDirectoryBookmark.reset();
    seeded.general.autoClearTempFilesOnExit = false;
    seeded.general.analyticsEnabled = false;
    seeded.general.developmentAnalyticsEnabled = false;
    // An absent variable compares unequal to "1" and gives false.
    seeded.general.showWorkspaceSwitcher = environmentValue(showWorkspacesVariable) == QStringLiteral("1");
    try {
        // The settings are one JSON text under a single key. A failed write is logged, and
        // preparation goes on.
        suite.setText(QString::fromLatin1(AppSettingsManager::defaultSettingsKey),
                      QString::fromStdString(toJson(seeded).dump()));
        suite.sync();
    } catch (const std::exception& error) {
        spdlog::warn("UI-test settings not seeded: {}", error.what());
    }

    try {
        KeychainHelper(uiTestIdentifier().toStdString()).deleteAll();
    } catch (const std::exception&) {
        // Nothing stored under the test service, or no keyring: the test starts empty either way.
    }

    prepareTestFolder(uiTestCacheDirectory());
    prepareTestFolder(uiTestDownloadDirectory());
}

bool isPrepared() {
    return prepared;
}

} // namespace ferrowyn::UITestEnvironment
