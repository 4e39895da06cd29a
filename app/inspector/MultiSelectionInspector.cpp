/*
 * Adds up the selection once, in the constructor, and writes the result into the title block and
 * one section; folder sizes come from the view model's cache and file sizes from the selected
 * summaries, and nothing here follows later changes.
 */
#include "app/inspector/MultiSelectionInspector.h"

#include "app/browser/S3ViewModel.h"
#include "app/browser/FileTreeNodeDisplay.h"
#include "core/ByteSizes.h"

namespace ferrowyn {

MultiSelectionInspector::MultiSelectionInspector(S3ViewModel& viewModel, QWidget* parent)
    : InspectorPage(parent) {
    setObjectName(QStringLiteral("multiSelectionInspector"));
    setHeaderSymbol(QStringLiteral("square.stack.3d.up"), QPalette::PlaceholderText);
    const auto& keys = viewModel.selectedObjectIds();
    std::int64_t folders = 0;
    std::int64_t size = 0;
    for (const auto& key : keys)
        if (key.ends_with('/')) {
            ++folders;
            size = core::addSizes(size, viewModel.cachedFolderSize(key).value_or(0));
        }
    // Folders are skipped here because the loop above has already added their cached size.
    for (const auto& object : viewModel.selectedObjects())
        if (!object.key.ends_with('/'))
            size = core::addSizes(size, object.size);
    const auto total = std::int64_t(keys.size());
    // Plain digits here: the counts of a selection are small.
    setTitle(QString::number(total) + QStringLiteral(" items selected"), false);
    setSubtitle(byteCountText(size));
    InspectorSection* information = addSection(QStringLiteral("Information"));
    // Files are what remains of the keys: with 5 keys of which 2 end in "/", the rows read Files 3
    // and Folders 2.
    information->addRow({QStringLiteral("Files"), QString::number(total - folders)});
    information->addRow({QStringLiteral("Folders"), QString::number(folders)});
    information->addRow({QStringLiteral("Total size"), inspectorSizeText(size)});
}

} // namespace ferrowyn
