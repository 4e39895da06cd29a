/*
 * Turns the scope of a clean-up or purge into the words the prompts show, and decides whether a
 * purge needs a typed confirmation and whether the typed text passes. The functions that take a
 * scope test isFolder before they read its prefix or keys, because asking the variant for the
 * other alternative throws. The destructor of the temporary folder holder is here too.
 */
#include "app/versions/VersionActions.h"

#include "app/model/DisplayText.h"
#include "core/ByteSizes.h"

namespace ferrowyn {

// An empty list of files gives "files", as only a size of exactly 1 is singular.
std::string OldVersionsScope::label() const {
    if (isFolder())
        return prefix().empty() ? "bucket" : "folder";
    return keys().size() == 1 ? "file" : "files";
}

int OldVersionsScope::count() const {
    return isFolder() ? 0 : static_cast<int>(keys().size());
}

namespace {

// The singular is a whole phrase, while the plural is a suffix with its own leading space: 0 gives
// "0 files".
QString counted(std::int64_t count, const char* one, const char* many) {
    return count == 1 ? QString::fromUtf8(one) : QString::number(count) + QString::fromUtf8(many);
}

} // namespace

QString fileCountText(std::int64_t count) {
    return counted(count, "1 file", " files");
}

QString versionCountText(std::int64_t count) {
    return counted(count, "1 version", " versions");
}

QString dayCountText(std::int64_t count) {
    return counted(count, "1 day", " days");
}

QString cleanupPromptTitle(const OldVersionsScope& scope) {
    if (scope.isFolder())
        return scope.prefix().empty() ? QStringLiteral("Delete old versions in this bucket?")
                                      : QStringLiteral("Delete old versions in this folder?");
    if (scope.keys().size() == 1)
        return QStringLiteral("Delete old versions of this file?");
    return QStringLiteral("Delete old versions of %1 files?").arg(scope.keys().size());
}

// The folder test comes first and keeps keys() from being called on a folder. Ten files pass on
// the button alone, eleven need the word.
bool purgeNeedsTypedWord(const OldVersionsScope& scope) {
    return scope.isFolder() || scope.keys().size() > purgeTypedThreshold;
}

bool purgeConfirmationMatches(const QString& typed) {
    qsizetype start = 0;
    qsizetype end = typed.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(typed[start]))
        ++start;
    // The bound on start stops the loop for text made only of blanks; what is left is empty and
    // does not match. A tab or space around "Delete" is accepted, but "delete now" is not.
    while (end > start && blank(typed[end - 1]))
        --end;
    return typed.mid(start, end - start).toLower() == QLatin1String(purgeConfirmationWord.data(),
                                                                     qsizetype(purgeConfirmationWord.size()));
}

QString purgePromptMessage(const OldVersionsScope& scope, const std::vector<S3ObjectVersionGroup>& groups) {
    if (scope.isFolder())
        return scope.prefix().empty()
                   ? QStringLiteral("Permanently delete all deleted files in this bucket?")
                   : QStringLiteral("Permanently delete all deleted files in this folder?");
    std::int64_t versions = 0;
    std::int64_t bytes = 0;
    for (const S3ObjectVersionGroup& group : groups)
        for (const S3ObjectVersion& version : group.versions) {
            ++versions;
            // Delete markers count as versions but add no size. Two files with two stored versions
            // and one marker read "2 files (3 versions, ...)", with the size of the two.
            if (!version.isDeleteMarker)
                bytes = core::addSizes(bytes, version.size);
        }
    QString detail;
    if (versions >= 1) {
        detail = QStringLiteral(" (") + versionCountText(versions);
        if (bytes >= 1)
            detail += QStringLiteral(", ") + byteCountText(bytes);
        detail += QStringLiteral(")");
    }
    // The number of files comes from the scope, not from the groups; without any versions the
    // bracketed part is left out.
    return QStringLiteral("Permanently delete ") + fileCountText(std::int64_t(scope.keys().size())) + detail +
           QStringLiteral("?");
}

QString purgePromptInformativeText(const OldVersionsScope& scope) {
    if (scope.isFolder())
        return QStringLiteral("Every version of each deleted file in this folder and its subfolders is removed. "
                              "Current files stay as they are. This can't be undone.");
    return QStringLiteral("Every version of these files is removed and they can't be recovered. This can't be "
                          "undone.");
}

TemporaryFolders::~TemporaryFolders() {
    for (const std::filesystem::path& folder : paths_) {
        std::error_code ignored;
        // The error_code overload reports a failure instead of throwing it out of the destructor,
        // and the loop goes on to the next folder.
        std::filesystem::remove_all(folder, ignored);
    }
}

} // namespace ferrowyn
