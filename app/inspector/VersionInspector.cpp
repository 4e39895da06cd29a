/*
 * Fills an inspector page for one object version, all in the constructor: header first, then the
 * Information and Location sections, then their alignment. The rows are a snapshot that nothing
 * here refreshes; the view model is called again only when the version ID is copied.
 */
#include "app/inspector/VersionInspector.h"

#include "app/browser/S3ViewModel.h"
#include "app/model/DisplayText.h"

namespace ferrowyn {

VersionInspector::VersionInspector(S3ObjectVersion version, S3ViewModel& viewModel, QWidget* parent)
    : InspectorPage(parent), version_(std::move(version)) {
    setObjectName(QStringLiteral("versionInspector"));
    setHeaderSymbol(QStringLiteral("clock.arrow.circlepath"), QPalette::Highlight);
    setTitle(QString::fromStdString(version_.fileName()), true);
    if (version_.isDeleteMarker)
        setSubtitle(QStringLiteral("Delete marker"));
    else
        setSubtitle((version_.isLatest ? QStringLiteral("Current version") : QStringLiteral("Older version")) +
                    QStringLiteral(" \u00B7 ") + byteCountText(version_.size));

    InspectorSection* information = addSection(QStringLiteral("Information"));
    // The callback keeps its own copy of the version but only a reference to the view model, which
    // must therefore outlive this page.
    information->addRow({QStringLiteral("Version ID"), QString::fromStdString(version_.versionId), true,
                         [&viewModel, version = version_] { viewModel.copyVersionID(version); }});
    if (!version_.isDeleteMarker)
        information->addRow({QStringLiteral("Size"), inspectorSizeText(version_.size)});
    information->addRow({QStringLiteral("Modified"), inspectorDateText(version_.lastModified)});
    if (version_.eTag) {
        // An ETag that is empty once unquoted gets no row, just like a missing one.
        const QString eTag = unquotedETag(*version_.eTag);
        if (!eTag.isEmpty())
            information->addRow({QStringLiteral("ETag"), eTag, true});
    }

    InspectorSection* location = addSection(QStringLiteral("Location"));
    // Names the bucket selected while the page is built, or shows a dash when there is none.
    const auto& bucket = viewModel.selectedBucket();
    location->addRow(
        {QStringLiteral("Bucket"), bucket ? QString::fromStdString(bucket->name) : QString::fromUtf8(emDash)});
    location->addRow({QStringLiteral("Path"), QString::fromStdString(version_.key)});
    alignSections();
}

} // namespace ferrowyn
