#include "app/inspector/FileInspectorView.h"

#include "app/browser/S3ViewModel.h"
#include "app/inspector/BucketInspector.h"
#include "app/inspector/GoneObjectInspector.h"
#include "app/inspector/MultiSelectionInspector.h"
#include "app/inspector/ObjectInspector.h"
#include "app/inspector/VersionInspector.h"
#include "app/versions/VersionBrowserModel.h"

#include <QTimer>
#include <QVBoxLayout>

namespace ferrowyn {

FileInspectorView::FileInspectorView(S3ViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("fileInspector"));
    setMinimumWidth(240);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    for (auto signal : {&S3ViewModel::selectionChanged, &S3ViewModel::objectsChanged, &S3ViewModel::bucketsChanged,
                        &S3ViewModel::dataSourcesChanged, &S3ViewModel::fileTreeChanged,
                        &S3ViewModel::metricsChanged})
        connect(&viewModel_, signal, this, &FileInspectorView::scheduleRefresh);
    // A large bucket shown by pages: the rows chosen are the page's.
    connect(&viewModel_.largeBuckets(), &LargeBucketIndexing::pagingChanged, this,
            &FileInspectorView::scheduleRefresh);
    connect(&viewModel_.largeBuckets(), &LargeBucketIndexing::pageChanged, this,
            &FileInspectorView::scheduleRefresh);
    connect(&viewModel_.versions(), &VersionBrowserModel::modeChanged, this,
            &FileInspectorView::scheduleRefresh);
    connect(&viewModel_.versions(), &VersionBrowserModel::selectedVersionChanged, this,
            &FileInspectorView::scheduleRefresh);
    refresh();
}

QString FileInspectorView::titleText() const {
    return page_ ? page_->titleText() : QString();
}

QString FileInspectorView::subtitleText() const {
    return page_ ? page_->subtitleText() : QString();
}

QList<QPair<QString, QString>> FileInspectorView::rows() const {
    return page_ ? page_->rows() : QList<QPair<QString, QString>>();
}

ObjectInspector* FileInspectorView::objectInspector() const {
    return qobject_cast<ObjectInspector*>(page_);
}

void FileInspectorView::scheduleRefresh() {
    // The view model publishes several fields in a row for one change: redraw once.
    if (refreshPending_)
        return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshPending_ = false;
        refresh();
    });
}

std::optional<S3ObjectSummary> FileInspectorView::inspectedObject() const {
    // The object as the open bucket's listing holds it now (after a rename or a reload), never a copy
    // kept from before; one no longer listed there is not shown.
    const auto& keys = viewModel_.selectedObjectIds();
    if (keys.size() == 1)
        if (auto listed = viewModel_.objectSummaryForKey(*keys.begin()))
            return listed;
    if (const auto& selected = viewModel_.selectedObject())
        if (auto listed = viewModel_.objectSummaryForKey(selected->key))
            return listed;
    if (const auto& preview = viewModel_.previewObject())
        return viewModel_.objectSummaryForKey(preview->key);
    return std::nullopt;
}

FileInspectorView::Identity FileInspectorView::identityOf(const S3ObjectSummary& object) const {
    const auto& connection = viewModel_.currentDataSource();
    const auto& bucket = viewModel_.selectedBucket();
    return {connection ? connection->id.toString() : std::string(), bucket ? bucket->name : std::string(),
            object.key};
}

void FileInspectorView::showPage(InspectorPage* page, const QString& mode) {
    // Gone at once: an answer still on its way to the previous inspector finds nothing to land in.
    delete page_;
    page_ = page;
    mode_ = mode;
    layout()->addWidget(page_);
    // Shown now, not on the next turn of the event loop: no frame is drawn with the pane empty.
    page_->show();
}

void FileInspectorView::refresh() {
    // The versions mode lists entries of the files' histories, not the listing's objects.
    const VersionBrowserModel& versions = viewModel_.versions();
    const auto& version = versions.selectedVersion();
    if (version && versions.isShowingVersions()) {
        if (auto* shown = qobject_cast<VersionInspector*>(page_); shown && shown->version() == *version)
            return;
        objectIdentity_.reset();
        showPage(new VersionInspector(*version, viewModel_, this), QStringLiteral("version"));
        return;
    }
    if (viewModel_.selectedObjectIds().size() >= 2) {
        objectIdentity_.reset();
        showPage(new MultiSelectionInspector(viewModel_, this), QStringLiteral("selection"));
        return;
    }
    if (const auto object = inspectedObject()) {
        const Identity identity = identityOf(*object);
        if (objectIdentity_ == identity) {
            if (ObjectInspector* inspector = objectInspector()) {
                inspector->updateSummary(*object);
                return;
            }
        }
        objectIdentity_ = identity;
        auto* inspector = new ObjectInspector(*object, viewModel_, this);
        connect(inspector, &ObjectInspector::openRequested, this, &FileInspectorView::openRequested);
        connect(inspector, &ObjectInspector::downloadRequested, this, &FileInspectorView::downloadRequested);
        connect(inspector, &ObjectInspector::shareLinkRequested, this, &FileInspectorView::shareLinkRequested);
        connect(inspector, &ObjectInspector::shareHistoryRequested, this,
                &FileInspectorView::shareHistoryRequested);
        connect(inspector, &ObjectInspector::editRequested, this, &FileInspectorView::editRequested);
        showPage(inspector, QStringLiteral("object"));
        return;
    }
    objectIdentity_.reset();
    if (const auto& gone = viewModel_.goneObject()) {
        showPage(new GoneObjectInspector(*gone, this), QStringLiteral("gone"));
        return;
    }
    // The listing changes often while files land (an upload): the same facts keep the page on screen,
    // and are read without making a page to compare; newer facts (new figures, another bucket opened)
    // change what the page shows.
    if (auto* shown = qobject_cast<BucketInspector*>(page_); shown && mode_ == QLatin1String("bucket")) {
        const BucketInspector::Facts facts = BucketInspector::factsOf(viewModel_);
        if (shown->titleText() != facts.title || shown->rows() != facts.rows)
            shown->showFacts(facts);
        return;
    }
    showPage(new BucketInspector(viewModel_, this), QStringLiteral("bucket"));
}

} // namespace ferrowyn
