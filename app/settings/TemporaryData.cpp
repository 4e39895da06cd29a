/*
 * Works out which folder holds the temporary data, checks that a chosen one is usable, measures it
 * and empties it. Typed text goes through customBaseForText, which reduces it to a base folder or
 * to none when the default applies; baseProblem then words the reason a base cannot be used.
 * folderSize and emptyFolder both look at the folder without following symbolic links, but the
 * first skips what it cannot read while the second throws. No state is kept between calls.
 */
#include "app/settings/TemporaryData.h"

#include "core/ByteCountFormat.h"

#include "app/services/ApplicationFolders.h"
#include "core/ByteSizes.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace ferrowyn::TemporaryData {

namespace fs = std::filesystem;

namespace {

fs::path pathOf(const QString& text) {
    return fs::path(text.toStdString());
}

// The size check keeps the root folder: "/tmp//" becomes "/tmp", but "/" stays "/".
QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

QString defaultBase() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base;
}

std::optional<std::string> customBaseForText(const QString& text) {
    // The slash has to go first, because QFileInfo gives an empty fileName for a path that ends in
    // one. "/data/FerrowynDownloadCache/" is thus recognised and becomes "/data".
    QString candidate = withoutTrailingSlash(text.trimmed());
    const QFileInfo info(candidate);
    if (info.fileName() == QLatin1String(ApplicationFolders::downloadCacheFolderName))
        candidate = withoutTrailingSlash(info.path());
    if (candidate.isEmpty() || candidate == withoutTrailingSlash(defaultBase()))
        return std::nullopt;
    return candidate.toStdString();
}

std::optional<QString> baseProblem(const QString& base) {
    const QFileInfo info(base);
    // The checks run from general to specific, so the message names the first real obstacle.
    // QFileInfo follows links here, so a link to a folder passes.
    if (base.isEmpty() || !info.exists())
        return QStringLiteral("The folder \u201c%1\u201d does not exist.").arg(base);
    if (!info.isDir())
        return QStringLiteral("\u201c%1\u201d is not a folder.").arg(base);
    if (!info.isWritable())
        return QStringLiteral("The folder \u201c%1\u201d is not writable.").arg(base);
    return std::nullopt;
}

std::int64_t folderSize(const QString& folder) {
    std::error_code error;
    const fs::path root = pathOf(folder);
    if (!fs::is_directory(fs::symlink_status(root, error)))
        return 0;
    std::int64_t total = 0;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    // An error while advancing ends the walk, and the sum so far is returned.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code itemError;
        const fs::file_status status = it->symlink_status(itemError);
        if (itemError || !fs::is_regular_file(status))
            continue;
        const auto size = it->file_size(itemError);
        if (!itemError)
            total = core::addSizes(total, static_cast<std::int64_t>(std::min<std::uintmax_t>(size, INT64_MAX)));
    }
    return total;
}

void emptyFolder(const QString& folder) {
    const fs::path root = pathOf(folder);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(root, error);
    if (!fs::exists(status))
        return;
    // symlink_status describes the link itself, so a link to a folder ends up here too.
    if (fs::is_symlink(status) || !fs::is_directory(status))
        throw std::system_error(std::make_error_code(std::errc::not_a_directory),
                                "The temporary folder is not a folder of its own");
    // The entries are listed completely before the first removal, so that deleting does not
    // disturb a running iteration.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(root, error); !error && it != fs::directory_iterator(); it.increment(error))
        entries.push_back(it->path());
    if (error)
        throw std::system_error(error, "Could not list the temporary folder");
    for (const fs::path& entry : entries) {
        // remove_all removes a symbolic link itself and does not descend through it.
        fs::remove_all(entry, error);
        if (error)
            throw std::system_error(error, "Could not remove " + entry.filename().string());
    }
}

QString sizeText(std::int64_t bytes) {
    return QString::fromStdString(core::formatByteCount(bytes));
}

} // namespace ferrowyn::TemporaryData
