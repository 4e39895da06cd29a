#include "app/inspector/BucketInspector.h"

#include "app/model/DisplayText.h"
#include "app/browser/FileTreeNodeDisplay.h"

#include "app/browser/S3ViewModel.h"

#include <QLocale>

namespace ferrowyn {

BucketInspector::BucketInspector(S3ViewModel& viewModel, QWidget* parent) : InspectorPage(parent) {
    setObjectName(QStringLiteral("bucketInspector"));
    setHeaderSymbol(QStringLiteral("externaldrive"), QPalette::Highlight);
    const auto& bucket = viewModel.selectedBucket();
    setTitle(bucket ? QString::fromStdString(bucket->name) : QStringLiteral("No bucket"), true);
    setSubtitle(QStringLiteral("Select a file to see its preview and details"));
    InspectorSection* information = addSection(QStringLiteral("Information"));
    if (const auto& connection = viewModel.currentDataSource())
        information->addRow({QStringLiteral("Connection"), QString::fromStdString(connection->name)});
    if (const auto metrics = viewModel.selectedBucketMetrics()) {
        information->addRow({QStringLiteral("Items"), countText(metrics->totalObjects)});
        information->addRow({QStringLiteral("Size"), inspectorSizeText(metrics->totalSize)});
    }
    if (const auto synced = viewModel.selectedBucketLastSyncDate())
        information->addRow({QStringLiteral("Last synced"), inspectorDateText(synced)});
    if (!viewModel.currentPrefix().empty())
        information->addRow({QStringLiteral("Folder"), QString::fromStdString(viewModel.currentPrefix())});
}

} // namespace ferrowyn
