/*
 * Turns file tree nodes into what the table shows: child rows, and sizes and dates as text. Folder
 * sizes and dates are gathered by recursion over the children present in the tree, so a folder
 * without them adds 0 bytes. distantPast() stands for "no date" in both latestModified() and
 * dateText(), which shows it as a dash.
 */
#include "app/filelist/FileTreeNodeDisplay.h"

#include "core/ByteSizes.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace ferrowyn {

std::chrono::system_clock::time_point distantPast() {
    return std::chrono::system_clock::time_point::min();
}

FileTreeNode placeholderNode(const FileTreeNode& folder) {
    FileTreeNode::Data data;
    data.summary.key = folder.key() + "placeholder";
    data.isPlaceholder = true;
    data.placeholderMessage = std::string(tooManyFilesMessage);
    return FileTreeNode(std::move(data));
}

// A folder with too many files gets one placeholder row in place of its children. The placeholder
// itself is exempt, so none is built below it.
std::optional<std::vector<FileTreeNode>> displayChildren(const FileTreeNode& node) {
    if (node.hasTooManyFiles() && !node.isPlaceholder())
        return std::vector<FileTreeNode>{placeholderNode(node)};
    return node.children().toOptionalVector();
}

std::int64_t totalSize(const FileTreeNode& node) {
    if (!node.children())
        return 0;
    std::int64_t total = 0;
    for (const auto& child : *node.children())
        total = core::addSizes(total, child.isFolder() ? totalSize(child) : child.summary().size);
    return total;
}

// The node's own date wins even when a child is newer; the children are searched only when it has
// none.
std::chrono::system_clock::time_point latestModified(const FileTreeNode& node) {
    if (node.summary().lastModified)
        return *node.summary().lastModified;
    std::optional<std::chrono::system_clock::time_point> latest;
    if (node.children())
        for (const auto& child : *node.children()) {
            const auto date = latestModified(child);
            if (!latest || date > *latest)
                latest = date;
        }
    return latest.value_or(distantPast());
}

QString sizeText(const FileTreeNode& node) {
    if (node.isPlaceholder())
        return {};
    if (!node.isFolder())
        return byteCountText(node.summary().size);
    return byteCountText(node.cachedFolderSize().value_or(totalSize(node)));
}

QString byteCountText(std::int64_t bytes) {
    if (bytes == 1)
        return QStringLiteral("1 byte");
    // The bound matches the SI units below: 999 reads as "999 bytes", while 1000 goes on to the kB
    // format.
    if (bytes < 1000 && bytes > -1000)
        return QLocale().toString(static_cast<qlonglong>(bytes)) + QStringLiteral(" bytes");
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString dateText(std::optional<std::chrono::system_clock::time_point> date) {
    if (!date || *date <= distantPast())
        return QString::fromUtf8(emDash);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
}

QString mediumDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Takes out the weekday with its punctuation and space: "dddd, MMMM d, yyyy" becomes "MMMM d,
    // yyyy", then "MMM d, yyyy".
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

} // namespace ferrowyn
