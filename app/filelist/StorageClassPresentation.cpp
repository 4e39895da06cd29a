/*
 * Turns an object's storage class and restore fields into what the user reads: a title, a style, a
 * symbol name and a longer explanation. archiveState reduces the raw fields to one of four states,
 * and storageClassPresentation, isArchived and isArchivedOrRestoring all rest on it, so they agree
 * about any given object. storageClassText supplies the class name for each state.
 * restoreStatusText stands apart and words an ArchiveRestoreState that was worked out elsewhere.
 */
#include "app/filelist/StorageClassPresentation.h"

#include "app/filelist/FileTreeNodeDisplay.h"
#include "app/storageclass/StorageCapabilities.h"

#include <QDateTime>
#include <QLocale>

namespace ferrowyn {

namespace {

enum class ArchiveState { none, archived, restoring, restored };

// The order of tests matters. Keys ending in "/" and classes that need no restore leave first,
// whatever their restore fields say. restoreInProgress may be unset, and unset equals neither true
// nor false: with an expiry date the object still counts as restored, without one it is archived.
// A flag of true wins over an expiry date.
ArchiveState archiveState(const S3ObjectSummary& object) {
    if (object.key.ends_with('/') || !storageClassRequiresRestore(object.storageClass))
        return ArchiveState::none;
    if (object.restoreInProgress == true)
        return ArchiveState::restoring;
    if (object.restoreInProgress == false || object.restoreExpiryDate)
        return ArchiveState::restored;
    return ArchiveState::archived;
}

QString shortDate(std::chrono::system_clock::time_point date) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    // fromMSecsSinceEpoch gives local time, so the day shown is the user's: 23:30 UTC falls on the
    // next day in a zone one hour ahead.
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).date(), QLocale::ShortFormat);
}

} // namespace

QString storageClassText(const std::optional<std::string>& storageClass, S3Provider provider) {
    // An empty or blank string counts as no class, because find_first_not_of then finds nothing.
    // Only Google Cloud Storage shows a dash for that; for other providers the missing value goes
    // on to normalizedStorageClassID.
    const bool noClass = !storageClass || storageClass->find_first_not_of(" \t\r\n") == std::string::npos;
    if (noClass && provider == S3Provider::googleCloudStorage)
        return QString::fromUtf8("\u2014");
    const std::string id = StorageCapabilities::normalizedStorageClassID(storageClass);
    const auto option = StorageCapabilities::option(id, provider);
    // An id that the provider's options don't list is shown as it is, so an unfamiliar class still
    // has a readable name.
    return QString::fromStdString(option ? option->title : id);
}

std::optional<QString> restoreStatusText(const ArchiveRestoreState& state) {
    switch (state.kind()) {
    case ArchiveRestoreState::Case::none:
        return std::nullopt;
    case ArchiveRestoreState::Case::archived:
        return QStringLiteral("Archived - restore to open");
    case ArchiveRestoreState::Case::restoring:
        return QStringLiteral("Restoring");
    case ArchiveRestoreState::Case::restored:
        if (const auto& until = state.until()) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until->time_since_epoch());
            const QLocale locale;
            return QStringLiteral("Ready until ") +
                   locale.toString(QDateTime::fromMSecsSinceEpoch(ms.count()).date(), mediumDateFormat(locale));
        }
        return QStringLiteral("Ready");
    }
    // Every case above returns; this line only serves a kind outside the enumeration.
    return std::nullopt;
}

// A restored object gives false here, since a readable copy exists for it.
bool isArchivedOrRestoring(const S3ObjectSummary& object) {
    const auto state = archiveState(object);
    return state == ArchiveState::archived || state == ArchiveState::restoring;
}

bool isArchived(const S3ObjectSummary& object) {
    return archiveState(object) == ArchiveState::archived;
}

StorageClassPresentation storageClassPresentation(const S3ObjectSummary& object, S3Provider provider) {
    const bool noClass =
        !object.storageClass || object.storageClass->find_first_not_of(" \t\r\n") == std::string::npos;
    // Tested again although storageClassText returns the same dash, because the style must be
    // muted and the archive states must not be considered.
    if (noClass && provider == S3Provider::googleCloudStorage)
        return {QString::fromUtf8("\u2014"), StorageClassTagStyle::muted, std::nullopt, std::nullopt};
    const std::string id = StorageCapabilities::normalizedStorageClassID(object.storageClass);
    const QString title = storageClassText(object.storageClass, provider);
    switch (archiveState(object)) {
    case ArchiveState::none:
        // The comparison uses the normalised id, not the title, so the wording shown to the user
        // can change without affecting the style. Folder keys come here too, even with an archive
        // class.
        return {title, id == "STANDARD" ? StorageClassTagStyle::muted : StorageClassTagStyle::plain,
                std::nullopt, std::nullopt};
    case ArchiveState::archived:
        return {title, StorageClassTagStyle::archived, QStringLiteral("snowflake"),
                QStringLiteral("This file is in ") + title +
                    QStringLiteral(". Restore it before you open it.")};
    case ArchiveState::restoring:
        // For a running or finished restore the cell shows the progress instead of the class, so
        // the class title moves into the longer text.
        return {QStringLiteral("Restoring"), StorageClassTagStyle::restoring, QStringLiteral("clock"),
                title + QStringLiteral(" - restore in progress.")};
    case ArchiveState::restored:
        if (object.restoreExpiryDate) {
            const QString date = shortDate(*object.restoreExpiryDate);
            return {QStringLiteral("Ready until ") + date, StorageClassTagStyle::restored,
                    QStringLiteral("checkmark"),
                    title + QStringLiteral(" - restored copy available until ") + date + QStringLiteral(".")};
        }
        return {QStringLiteral("Ready"), StorageClassTagStyle::restored, QStringLiteral("checkmark"),
                title + QStringLiteral(" - restored copy available.")};
    }
    return {};
}

} // namespace ferrowyn
