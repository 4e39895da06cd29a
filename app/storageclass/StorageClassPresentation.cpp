/*
 * Turns an object's storage class and archive state into the text, tag style, icon and tooltip
 * that are shown to the user. The full tag and the plain title resolve a class in the same way:
 * normalise the identifier, look it up for the provider, and fall back to the identifier itself
 * when there is no entry. The archive state comes from one helper shared by the object's tag and
 * the two archive predicates, so they agree about the same object.
 */
#include "app/storageclass/StorageClassPresentation.h"

#include "app/model/DisplayText.h"
#include "app/storage/ArchiveRestore.h"
#include "app/storage/StorageCapabilities.h"

#include <QDateTime>
#include <QLocale>

namespace ferrowyn {

namespace {

using Case = ArchiveRestoreState::Case;

ArchiveRestoreState archiveState(const S3ObjectSummary& object) {
    // A key ending in "/" is a folder and gets the state none whatever its class, which keeps
    // folders out of both predicates below.
    if (object.key.ends_with('/'))
        return ArchiveRestoreState::none();
    return archiveRestoreState(object.storageClass, object.restoreInProgress, object.restoreExpiryDate,
                               std::nullopt);
}

// The calendar day in the local time zone, because fromMSecsSinceEpoch yields local time: 23:30
// UTC falls on the next day at UTC+1.
QDate dateOf(std::chrono::system_clock::time_point date) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

// Abbreviated month and day, no year.
QString shortDate(std::chrono::system_clock::time_point date) {
    return QLocale().toString(dateOf(date), QStringLiteral("MMM d"));
}

QString mediumDate(std::chrono::system_clock::time_point date) {
    const QLocale locale;
    return locale.toString(dateOf(date), mediumDateFormat(locale));
}

} // namespace

QString storageClassText(const std::optional<std::string>& storageClass, S3Provider provider) {
    const bool noClass = !storageClass || storageClass->find_first_not_of(" \t\r\n") == std::string::npos;
    if (noClass && provider == S3Provider::googleCloudStorage)
        return QString::fromUtf8("\u2014");
    // An unknown class stays visible: " new_class " is shown as "NEW_CLASS" when the lookup finds
    // no entry for it.
    const std::string id = StorageCapabilities::normalizedStorageClassID(storageClass);
    const auto option = StorageCapabilities::option(id, provider);
    return QString::fromStdString(option ? option->title : id);
}

std::optional<QString> storageClassChangeUnavailableReason(const StorageCapabilities& capabilities) {
    // Leaves exactly one entry, so front() below is valid although the list may be empty for some
    // providers.
    if (capabilities.storageClasses.size() != 1)
        return std::nullopt;
    return QStringLiteral("Only the ") + QString::fromStdString(capabilities.storageClasses.front().title) +
           QStringLiteral(" storage class is available on this endpoint");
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
        // A restored copy with no known expiry still counts as ready, just without a date.
        if (const auto& until = state.until())
            return QStringLiteral("Ready until ") + mediumDate(*until);
        return QStringLiteral("Ready");
    }
    // Reached only if the kind is none of the four cases. The switch has no default, so a compiler
    // can warn when a case is added.
    return std::nullopt;
}

bool isArchivedOrRestoring(const S3ObjectSummary& object) {
    const Case state = archiveState(object).kind();
    return state == Case::archived || state == Case::restoring;
}

bool isArchived(const S3ObjectSummary& object) {
    return archiveState(object).kind() == Case::archived;
}

// For the states none and archived the tag's text is the class title. During and after a restore
// the text is the status instead, and the title moves to the tooltip.
StorageClassPresentation StorageClassPresentation::make(const std::optional<std::string>& storageClass,
                                                        const ArchiveRestoreState& state,
                                                        S3Provider provider) {
    const bool noClass = !storageClass;
    if (noClass && provider == S3Provider::googleCloudStorage)
        return {QString::fromUtf8("\u2014"), StorageClassTagStyle::muted, std::nullopt, std::nullopt};
    const std::string id = StorageCapabilities::normalizedStorageClassID(storageClass);
    const auto option = StorageCapabilities::option(id, provider);
    const QString title = QString::fromStdString(option ? option->title : id);
    switch (state.kind()) {
    case Case::none:
        // Compares the normalised identifier, not the title, so "standard" in lower case is muted
        // as well.
        return {title, id == "STANDARD" ? StorageClassTagStyle::muted : StorageClassTagStyle::plain,
                std::nullopt, std::nullopt};
    case Case::archived:
        return {title, StorageClassTagStyle::archived, QStringLiteral("snowflake"),
                QStringLiteral("This file is in ") + title +
                    QStringLiteral(". Restore it before you open it.")};
    case Case::restoring:
        return {QStringLiteral("Restoring"), StorageClassTagStyle::restoring, QStringLiteral("clock"),
                title + QStringLiteral(" - restore in progress.")};
    case Case::restored:
        if (const auto& until = state.until())
            return {QStringLiteral("Ready until ") + shortDate(*until), StorageClassTagStyle::restored,
                    QStringLiteral("checkmark"),
                    title + QStringLiteral(" - restored copy available until ") + mediumDate(*until) +
                        QStringLiteral(".")};
        return {QStringLiteral("Ready"), StorageClassTagStyle::restored, QStringLiteral("checkmark"),
                title + QStringLiteral(" - restored copy available.")};
    }
    return {};
}

StorageClassPresentation storageClassPresentation(const S3ObjectSummary& object, S3Provider provider) {
    return StorageClassPresentation::make(object.storageClass, archiveState(object), provider);
}

} // namespace ferrowyn
