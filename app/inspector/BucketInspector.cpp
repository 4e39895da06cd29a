/*
 * Fills the inspector page for a bucket from the view model. factsOf gathers a title and
 * label-value rows without touching any widget, and showFacts puts them on the page, both at
 * construction and for later refreshes. Keeping the two apart lets a caller compare fresh facts
 * with the page on screen before changing it.
 */
#include "app/inspector/BucketInspector.h"

#include "app/model/DisplayText.h"
#include "app/browser/FileTreeNodeDisplay.h"

#include "app/browser/S3ViewModel.h"

#include <QLocale>

namespace ferrowyn {

// A row is added only when its value exists, so the number of rows varies: with no connection,
// metrics, sync date or prefix the list is empty and only the title remains.
BucketInspector::Facts BucketInspector::factsOf(const S3ViewModel& viewModel) {
    Facts facts;
    const auto& bucket = viewModel.selectedBucket();
    facts.title = bucket ? QString::fromStdString(bucket->name) : QStringLiteral("No bucket");
    if (const auto& connection = viewModel.currentDataSource())
        facts.rows.append({QStringLiteral("Connection"), QString::fromStdString(connection->name)});
    if (const auto metrics = viewModel.selectedBucketMetrics()) {
        facts.rows.append({QStringLiteral("Items"), countText(metrics->totalObjects)});
        facts.rows.append({QStringLiteral("Size"), inspectorSizeText(metrics->totalSize)});
    }
    if (const auto synced = viewModel.selectedBucketLastSyncDate())
        facts.rows.append({QStringLiteral("Last synced"), inspectorDateText(synced)});
    if (!viewModel.currentPrefix().empty())
        facts.rows.append({QStringLiteral("Folder"), QString::fromStdString(viewModel.currentPrefix())});
    return facts;
}

BucketInspector::BucketInspector(S3ViewModel& viewModel, QWidget* parent) : InspectorPage(parent) {
    setObjectName(QStringLiteral("bucketInspector"));
    setHeaderSymbol(QStringLiteral("externaldrive"), QPalette::Highlight);
    setSubtitle(QStringLiteral("Select a file to see its preview and details"));
    showFacts(factsOf(viewModel));
}

void BucketInspector::showFacts(const Facts& facts) {
    setTitle(facts.title, true);
    // Newer figures under the same labels (another bucket's counts, a later sync) are written into the
    // rows on show: making the rows again would lay out the inspector and the window around it anew.
    if (sections().size() == 1 && sections().front()->updateValues(facts.rows))
        return;
    // Reached when the page does not hold exactly one section, or when updateValues turns the rows
    // down. The old section has to go first, or a second "Information" would be added beneath it.
    clearSections();
    InspectorSection* information = addSection(QStringLiteral("Information"));
    for (const auto& [label, value] : facts.rows)
        information->addRow({label, value});
}

} // namespace ferrowyn
