/*
 * Shows the open bucket as a table with a breadcrumb, page buttons, an empty-state text and a
 * versions list, and runs the delete and rename dialogs. Signals from the view model lead to a
 * recompute of displayNodes_, at once or through a short timer, and then to a queued render that
 * pushes the current page into the table. Table commands come back through callbacks, which act on
 * the view model or on the installable neighbour functions. Work that waits for the server runs in
 * coroutines, which check after each wait that the view and the request are still current.
 */
#include "app/filelist/FileListView.h"

#include "app/versions/VersionBrowserModel.h"
#include "app/versions/views/VersionsListView.h"

#include "app/browser/S3ViewModel.h"
#include "app/filelist/BreadcrumbView.h"
#include "app/filelist/DeleteConfirmationSheet.h"
#include "app/filelist/FileTableView.h"
#include "app/filelist/RenameSheet.h"
#include "app/widgets/SymbolThemeIcon.h"
#include "app/services/AppSettingsManager.h"
#include "app/services/NotificationManager.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace ferrowyn {

namespace {

// Folders are told from files by the trailing slash alone: "photos/" is a folder, "photos" is a
// file, and an empty key counts as a file.
bool isFolderKey(const std::string& key) {
    return key.ends_with('/');
}

// Goes through QString so that Unicode white space at both ends is removed too. A search of blanks
// therefore becomes empty and counts as no search.
std::string trimmedText(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// The rounded, filled capsule behind the page buttons.
class PageBar : public QWidget {
public:
    using QWidget::QWidget;
    // Rows under a see-through bar made its text unreadable: it stays opaque and shows the pointer by
    // its outline.
    void setHovered(bool hovered) {
        hovered_ = hovered;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside
        // the widget, where the outer half of the line would otherwise be clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, palette().color(QPalette::Window));
        painter.setPen(palette().color(hovered_ ? QPalette::Highlight : QPalette::Mid));
        painter.drawPath(path);
    }

private:
    bool hovered_ = false;
};

} // namespace

// Several initializers pass an earlier member as parent (table_ for the empty-state label,
// pageBar_ for its buttons and text). Members are initialized in the order of their declaration,
// so those two must stay declared before the widgets that use them.
FileListView::FileListView(S3ViewModel* viewModel, UserDefaults& defaults, ShortcutsSettings shortcuts,
                           FileListNeighbours neighbours, int pageSize, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), shortcuts_(std::move(shortcuts)),
      neighbours_(std::move(neighbours)), pageSize_(pageSize),
      breadcrumb_(new BreadcrumbView(viewModel, this)), table_(new FileTableView(viewModel, defaults, this)),
      emptyState_(new QLabel(table_)), pageBar_(new PageBar(this)), previous_(new QToolButton(pageBar_)),
      pageRange_(new QLabel(pageBar_)), next_(new QToolButton(pageBar_)),
      treeRefreshTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("fileListView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(breadcrumb_);
    layout->addWidget(table_, 1);
    // The versions mode shows its own list in place of the table.
    versionsList_ = new VersionsListView(*viewModel_, this);
    versionsList_->hide();
    layout->addWidget(versionsList_, 1);
    // Below the table, never over its last rows.
    layout->addWidget(pageBar_, 0, Qt::AlignHCenter);
    // The menu items of subsystems still to come answer that they are not available yet.
    if (!neighbours_.copyShareLink)
        neighbours_.copyShareLink = [this](const S3ObjectSummary&, std::int64_t) {
            notAvailable(QStringLiteral("Sharing links"));
        };
    if (!neighbours_.openRestoreArchiveSheet)
        neighbours_.openRestoreArchiveSheet = [this](const std::vector<S3ObjectSummary>&, const std::string&) {
            notAvailable(QStringLiteral("Restoring archived files"));
        };
    if (!neighbours_.openChangeStorageClassSheet)
        neighbours_.openChangeStorageClassSheet = [this](const std::vector<S3ObjectSummary>&) {
            notAvailable(QStringLiteral("Changing storage classes"));
        };
    table_->setShortcuts(shortcuts_);
    // The table is given a pointer to this view's own struct, not a separate set of functions, so
    // the fallbacks above are in place before the table can look at it.
    table_->setNeighbours(&neighbours_);
    table_->setCallbacks(makeCallbacks());

    emptyState_->setObjectName(QStringLiteral("emptyState"));
    emptyState_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont emptyFont = emptyState_->font();
    // Scales the platform's font instead of fixing a size: a 13-point default becomes 14 points,
    // and a larger default grows in proportion.
    emptyFont.setPointSizeF(emptyFont.pointSizeF() * 14.0 / 13.0);
    emptyState_->setFont(emptyFont);
    emptyState_->setForegroundRole(QPalette::PlaceholderText);
    // The label lies over the table, so clicks on the text have to fall through to the rows area
    // beneath it.
    emptyState_->setAttribute(Qt::WA_TransparentForMouseEvents);
    emptyState_->hide();

    pageBar_->setObjectName(QStringLiteral("pageBar"));
    pageBar_->setAutoFillBackground(false);
    auto* bar = new QHBoxLayout(pageBar_);
    bar->setContentsMargins(16, 8, 16, 8);
    bar->setSpacing(12);
    for (auto [button, symbol] : {std::pair{previous_, "chevron.left"}, std::pair{next_, "chevron.right"}}) {
        button->setAutoRaise(true);
        button->setIcon(symbolIcon(QString::fromUtf8(symbol)));
        button->setProperty("symbolName", QString::fromUtf8(symbol));
    }
    previous_->setObjectName(QStringLiteral("previousPageButton"));
    next_->setObjectName(QStringLiteral("nextPageButton"));
    pageRange_->setObjectName(QStringLiteral("pageRangeText"));
    pageRange_->setForegroundRole(QPalette::PlaceholderText);
    bar->addWidget(previous_);
    bar->addWidget(pageRange_);
    bar->addWidget(next_);
    // The bar's buttons and text are child widgets, so the hover outline is driven from enter and
    // leave events of the bar itself, handled in eventFilter.
    pageBar_->installEventFilter(this);
    pageBar_->hide();
    connect(previous_, &QToolButton::clicked, this, &FileListView::goToPreviousPage);
    connect(next_, &QToolButton::clicked, this, &FileListView::goToNextPage);

    // The timer is the throttle for scheduleTreeRefresh: once started it fires a single time after
    // 300 ms, and the next change has to start it again.
    treeRefreshTimer_->setSingleShot(true);
    treeRefreshTimer_->setInterval(300);
    connect(treeRefreshTimer_, &QTimer::timeout, this, &FileListView::refreshTree);

    connect(viewModel_, &S3ViewModel::bucketsChanged, this, &FileListView::onBucketChanged);
    connect(viewModel_, &S3ViewModel::searchTextDidChange, this, &FileListView::scheduleSearchRefresh);
    connect(viewModel_, &S3ViewModel::searchTextDidChange, this,
            [this] { viewModel_->versions().updateSearchQuery(viewModel_->searchText()); });
    connect(&viewModel_->versions(), &VersionBrowserModel::modeChanged, this, &FileListView::requestRender);
    connect(viewModel_, &S3ViewModel::selectionChanged, this, [this] { viewModel_->reloadVersionsIfPrefixChanged(); });
    connect(viewModel_, &S3ViewModel::fileTreeChanged, this, [this] {
        // The first non-empty tree after a bucket switch skips the 300 ms throttle. Stopping the
        // timer and taking a new ticket drops any refresh still outstanding, so that it cannot
        // recompute a second time. Outside paging, refreshTree runs to its end before returning,
        // which leaves renderPending_ set and lets the render happen right here. While paging it
        // is still waiting for the database, so the render stays queued.
        if (awaitingFirstTree_ && !viewModel_->fileTree().empty()) {
            awaitingFirstTree_ = false;
            treeRefreshTimer_->stop();
            refreshes_.next();
            refreshTree();
            // The first rows of a bucket just opened go into the table now, so that the window's next
            // paint shows them: a render queued behind that paint would cost the opening a frame.
            if (renderPending_ && !viewModel_->largeBuckets().isPaging()) {
                render();
                return;
            }
        } else {
            scheduleTreeRefresh();
        }
        requestRender();
    });
    connect(viewModel_, &S3ViewModel::selectionChanged, this, &FileListView::onSelectionAreaChanged);
    connect(viewModel_, &S3ViewModel::objectsChanged, this, &FileListView::onObjectsChanged);
    // A large bucket is shown by pages of its index.
    connect(&viewModel_->largeBuckets(), &LargeBucketIndexing::pagingChanged, this,
            &FileListView::onObjectsChanged);
    connect(&viewModel_->largeBuckets(), &LargeBucketIndexing::pageChanged, this,
            &FileListView::onObjectsChanged);
    connect(viewModel_, &S3ViewModel::processingChanged, this, &FileListView::requestRender);
    connect(viewModel_, &S3ViewModel::awaitingCachedListingChanged, this, &FileListView::requestRender);
    connect(viewModel_, &S3ViewModel::dataSourcesChanged, this, &FileListView::requestRender);
    // Keys rebound in the settings take effect in the table at once.
    if (AppSettingsManager* settings = viewModel_->settingsManager())
        connect(settings, &AppSettingsManager::settingsChanged, this, [this, settings] {
            shortcuts_ = settings->settings().shortcuts;
            table_->setShortcuts(shortcuts_);
        });

    // Records the starting bucket and prefix, so that the first signals reporting the same ones
    // are not taken for a switch.
    lastBucketName_ =
        viewModel_->selectedBucket() ? std::optional(viewModel_->selectedBucket()->name) : std::nullopt;
    lastPrefix_ = viewModel_->currentPrefix();
    recompute();
    currentPage_ = 1;
    // Renders directly so the view has its content when the constructor returns. The render that
    // recompute queued then finds renderPending_ cleared and does nothing.
    render();
}

// The coroutine started by confirmDelete holds the view through a QPointer and merely stops
// touching it once it is gone. Cancelling the job is therefore up to the destructor.
FileListView::~FileListView() {
    // A deletion still running must not outlive the sheet that could stop it.
    if (isDeleting_ && deleteJob_)
        viewModel_->cancelDeletion(deleteJob_);
}

// Connects the table's commands to this view. The neighbours are looked up when a command runs,
// and a missing one mostly leads to a message through notAvailable, since the table offers the
// command regardless of what is installed here.
FileTableCallbacks FileListView::makeCallbacks() {
    FileTableCallbacks cb;
    cb.onSelectionChange = [this](const std::set<std::string>& keys) { writeSelection(keys); };
    cb.onDoubleClick = [this](const FileTreeNode& node) { openNode(node); };
    cb.onOpenFolder = [this](const S3ObjectSummary& folder) { viewModel_->navigateToPrefix(folder.key); };
    cb.onEnclosingFolder = [this] { goToEnclosingFolder(); };
    cb.onDeleteSelection = [this] { promptDeleteSelection(); };
    cb.onReturn = [this] { previewSelection(); };
    cb.onEscape = [this] { clearSelection(); };
    cb.onShowCreateFolder = [this](const std::optional<S3ObjectSummary>& folder) {
        beginCreateFolder(folder);
    };
    cb.onRefresh = [this] { refreshBucket(); };
    cb.onUpload = [this] { addFiles(); };
    cb.onPreview = [this](const S3ObjectSummary& object) {
        if (neighbours_.showModalPreview)
            neighbours_.showModalPreview(object);
        else
            notAvailable(QStringLiteral("Preview"));
    };
    cb.onQuickEdit = [this](const S3ObjectSummary& object) {
        // Unlike the other commands, a missing quick edit is passed over without a message. The
        // returned task is dropped on purpose: a QCoro task starts at once and runs on without its
        // handle.
        if (neighbours_.openQuickEdit)
            neighbours_.openQuickEdit(object);
    };
    cb.onOpen = [this](const S3ObjectSummary& object) {
        viewModel_->recordEvent("file.open_button");
        if (neighbours_.openInDefaultApp)
            neighbours_.openInDefaultApp(object);
        else
            notAvailable(QStringLiteral("Opening files"));
    };
    cb.onDownload = [this](const std::vector<S3ObjectSummary>& objects) { downloadObjects(objects); };
    // Takes a pointer to a member of FileListNeighbours, so one helper builds the callbacks for
    // the file name, the URL and the custom-domain URL, with the same check and the same message.
    // copyMany does this for the commands that take several objects.
    const auto copyOne = [this](std::function<void(const S3ObjectSummary&)> FileListNeighbours::*member) {
        return [this, member](const S3ObjectSummary& object) {
            if (neighbours_.*member)
                (neighbours_.*member)(object);
            else
                notAvailable(QStringLiteral("Copying"));
        };
    };
    const auto copyMany =
        [this](std::function<void(const std::vector<S3ObjectSummary>&)> FileListNeighbours::*member) {
            return [this, member](const std::vector<S3ObjectSummary>& objects) {
                if (neighbours_.*member)
                    (neighbours_.*member)(objects);
                else
                    notAvailable(QStringLiteral("Copying"));
            };
        };
    cb.onCopyFileName = copyOne(&FileListNeighbours::copyFileName);
    cb.onCopyURL = copyOne(&FileListNeighbours::copyObjectURL);
    cb.onCopyCustomDomainURL = copyOne(&FileListNeighbours::copyCustomDomainURL);
    cb.onCopyFileNames = copyMany(&FileListNeighbours::copyFileNames);
    cb.onCopyURLs = copyMany(&FileListNeighbours::copyObjectURLs);
    cb.onRename = [this](const S3ObjectSummary& object) { beginRename(object); };
    cb.onViewDetail = [this](const S3ObjectSummary& object) { showDetail(object); };
    cb.onMoveToFolder = [this](const std::vector<S3ObjectSummary>& objects,
                               const std::optional<S3ObjectSummary>& destination) {
        moveObjects(objects, destination);
    };
    cb.onDropFiles = [this](const std::vector<std::string>& paths,
                            const std::optional<S3ObjectSummary>& destination) {
        uploadDroppedFiles(paths, destination);
    };
    return cb;
}

// Without a notification manager the request is dropped silently, so callers need no check of
// their own.
void FileListView::notAvailable(const QString& what) const {
    if (viewModel_->notificationManager())
        viewModel_->notificationManager()->info(what + QStringLiteral(" is not available yet"));
}

// Rows and pages

std::int64_t FileListView::total() const {
    // While paging, displayNodes_ holds no more than the loaded database page, so the number of
    // rows has to come from the index. Otherwise the nodes in memory are the whole list.
    return viewModel_->largeBuckets().isPaging() ? viewModel_->largeBuckets().totalCount()
                                                 : static_cast<std::int64_t>(displayNodes_.size());
}

int FileListView::totalPages() const {
    // Rounds up so that a partly filled last page counts: 1,001 rows at 500 per page give 2.002
    // and so 3 pages. An empty list gives 0, which is raised to 1 because page numbers start at 1.
    const auto pages =
        static_cast<int>(std::ceil(static_cast<double>(total()) / static_cast<double>(pageSize_)));
    return std::max(1, pages);
}

bool FileListView::needsPagination() const {
    // Strictly greater: a list that fills one page exactly needs no page bar.
    return total() > pageSize_;
}

std::vector<FileTreeNode> FileListView::pagedNodes() const {
    // While paging, the nodes are already the one page the database returned, and cutting them
    // again by page number would leave page 2 and later empty.
    if (viewModel_->largeBuckets().isPaging() || !needsPagination())
        return displayNodes_;
    // Pages count from 1 and indexes from 0. With 1,200 nodes and 500 per page, page 3 starts at
    // 1,000 and ends at 1,200, because the end is capped at the list size. A page past the end
    // gives no rows instead of an invalid range.
    const std::size_t start =
        static_cast<std::size_t>(currentPage_ - 1) * static_cast<std::size_t>(pageSize_);
    if (start >= displayNodes_.size())
        return {};
    const std::size_t end = std::min(displayNodes_.size(), start + static_cast<std::size_t>(pageSize_));
    return {displayNodes_.begin() + static_cast<std::ptrdiff_t>(start),
            displayNodes_.begin() + static_cast<std::ptrdiff_t>(end)};
}

QString FileListView::pageRangeText(int currentPage, int pageSize, std::int64_t total) {
    // Widened to 64 bits before multiplying, so that high pages of a very large bucket do not
    // overflow an int. Page 3 of 1,234 rows at 500 per page reads "1,001-1,234 of 1,234", with the
    // last number capped at the total.
    const std::int64_t first = static_cast<std::int64_t>(currentPage - 1) * pageSize + 1;
    const std::int64_t last =
        std::min<std::int64_t>(total, static_cast<std::int64_t>(currentPage) * pageSize);
    // A fixed locale keeps the comma grouping the same whatever the system language, matching the
    // English " of " in the text.
    const QLocale grouping(QLocale::English, QLocale::UnitedStates);
    const auto format = [&](std::int64_t value) { return grouping.toString(static_cast<qlonglong>(value)); };
    return format(first) + QStringLiteral("-") + format(last) + QStringLiteral(" of ") + format(total);
}

QString FileListView::pageRangeText() const {
    return pageRangeText(currentPage_, pageSize_, total());
}

void FileListView::setCurrentPage(int page) {
    // Stores the page as given, without a range check: the callers pass 1 or a neighbouring page
    // they have already checked. In a paged bucket this moves the bar alone, and
    // loadCurrentDatabasePage has to fetch the rows.
    currentPage_ = page;
    requestRender();
}

void FileListView::clampCurrentPage() {
    // Needed when the list gets shorter under the user: on page 5, a deletion that leaves three
    // pages moves the view to page 3 instead of showing nothing.
    if (totalPages() < currentPage_)
        currentPage_ = std::max(1, totalPages());
}

void FileListView::goToPreviousPage() {
    viewModel_->recordEvent("file_list.page_previous");
    // The click is recorded above even when there is no page to go to. The check is repeated here
    // because the button's enabled state is updated by a later render and can lag behind the
    // current page.
    if (currentPage_ < 2)
        return;
    setCurrentPage(currentPage_ - 1);
    loadCurrentDatabasePage();
}

void FileListView::goToNextPage() {
    viewModel_->recordEvent("file_list.page_next");
    if (currentPage_ >= totalPages())
        return;
    setCurrentPage(currentPage_ + 1);
    // Must follow setCurrentPage, because the offset is worked out from currentPage_.
    loadCurrentDatabasePage();
}

void FileListView::loadCurrentDatabasePage() {
    if (!viewModel_->largeBuckets().isPaging())
        return;
    // Page 3 at 500 per page asks for offset 1,000. This method returns without the rows: they
    // show up once the paging signals reach onObjectsChanged.
    const std::int64_t offset = static_cast<std::int64_t>(currentPage_ - 1) * pageSize_;
    if (neighbours_.loadDatabasePage)
        neighbours_.loadDatabasePage(offset, pageSize_);
}

// Rebuilds the rows from the view model with the current search text. It keeps the page number as
// far as the new length allows, and callers that want the list back at its start set page 1
// themselves.
void FileListView::recompute() {
    displayNodes_ = viewModel_->filteredObjects(viewModel_->searchText());
    ++recomputeCount_;
    clampCurrentPage();
    requestRender();
}

void FileListView::scheduleTreeRefresh() {
    // The new ticket is taken now and not when the timer fires, so a refresh still waiting for its
    // database page is outdated from this moment and will not apply its rows.
    refreshes_.next();
    // Changes within one interval recompute once, with the latest tree; a stream of changes (the files
    // of a folder upload landing one after another) recomputes once an interval, never only at its end.
    if (!treeRefreshTimer_->isActive())
        treeRefreshTimer_->start();
}

void FileListView::refreshTree() {
    // A newer refresh asked for while the database page reloads supersedes this one.
    const RequestOrder::Ticket ticket = refreshes_.newest();
    // The lambda captures nothing and receives what it needs as parameters. The closure is gone at
    // the end of this statement while the coroutine may still be waiting, and parameters are kept
    // in the coroutine's own frame. The other coroutines here follow the same rule: add a
    // parameter, not a capture.
    [](QPointer<FileListView> self, RequestOrder::Ticket ticket) -> QCoro::Task<> {
        if (self->viewModel_->largeBuckets().isPaging())
            co_await self->viewModel_->reloadDatabasePage();
        if (!self || !self->refreshes_.isNewest(ticket))
            co_return;
        // Recompute clamps against the new length first, then the view returns to page 1. Both ask
        // for a render, and the two requests merge into one.
        self->recompute();
        self->setCurrentPage(1);
    }(this, ticket);
}

void FileListView::scheduleSearchRefresh() {
    // The refresh below already covers what a waiting timer would do, so leaving it running would
    // recompute again for nothing. Typing in the search field is thus answered without the 300 ms
    // delay.
    treeRefreshTimer_->stop();
    refreshes_.next();
    refreshTree();
}

void FileListView::onBucketChanged() {
    const auto& bucket = viewModel_->selectedBucket();
    const std::optional<std::string> name = bucket ? std::optional(bucket->name) : std::nullopt;
    // The signal can arrive while the same bucket stays open, so the name is compared before the
    // rows and the page are reset. With no bucket selected the name is recorded and the old rows
    // stay in displayNodes_.
    if (name != lastBucketName_) {
        lastBucketName_ = name;
        if (name) {
            // Has to come before the recompute and its render, while the table's model still holds
            // the rows of the bucket being left.
            if (!table_->fileModel()->nodes().empty())
                table_->keepScrollBarUntilRows();
            recompute();
            currentPage_ = 1;
            // Makes the next non-empty tree go into the table at once instead of through the
            // throttle. An empty tree leaves the flag set, so clearing the old tree does not use
            // it up.
            awaitingFirstTree_ = true;
        }
    }
    requestRender();
}

void FileListView::onSelectionAreaChanged() {
    // The selection signal also arrives for plain row clicks. Comparing the prefix and the sort
    // with the last seen values keeps those clicks from recomputing the list, and they cost just a
    // render.
    if (viewModel_->currentPrefix() != lastPrefix_) {
        lastPrefix_ = viewModel_->currentPrefix();
        scheduleTreeRefresh();
    }
    const std::pair<SortType, SortOrder> sort{viewModel_->sortType(), viewModel_->sortOrder()};
    if (sort != lastSort_) {
        lastSort_ = sort;
        // The database serves a new order from its first page; the bar says so.
        if (viewModel_->largeBuckets().isPaging())
            setCurrentPage(1);
    }
    requestRender();
}

void FileListView::onObjectsChanged() {
    // Handles three signals, of which some leave the database page as it was. The rows are rebuilt
    // when that page differs from the last one used, and the page number is kept because the user
    // may just have turned to it.
    if (viewModel_->largeBuckets().pagedObjects() != lastDatabasePage_) {
        lastDatabasePage_ = viewModel_->largeBuckets().pagedObjects();
        displayNodes_ = viewModel_->filteredObjects(viewModel_->searchText());
        ++recomputeCount_;
        clampCurrentPage();
    }
    requestRender();
}

bool FileListView::showsEmptyState() const {
    // Each loading flag holds the text back, so a bucket still being listed is not called empty.
    // The tree is checked as well as displayNodes_ because the throttle can leave the rows behind
    // a tree that has already arrived. With no bucket selected there is nothing to call empty.
    return displayNodes_.empty() && !viewModel_->isLoadingObjects() && !viewModel_->isBuildingTree() &&
           !viewModel_->isSwitchingBucket() && !viewModel_->isAwaitingCachedListing() &&
           viewModel_->fileTree().empty() && viewModel_->largeBuckets().pagedObjects().empty() &&
           viewModel_->selectedBucket().has_value();
}

QString FileListView::emptyStateMessage() const {
    // A listing that failed is no empty bucket: the list says what went wrong.
    if (const auto& failure = viewModel_->listingFailure())
        return QStringLiteral("Failed to load files\n") + QString::fromStdString(*failure);
    // The order of the cases matters: a failed listing outranks the rest, and the request to load
    // all items comes before "No results found", since a search over objects not yet loaded proves
    // nothing.
    if (neighbours_.shouldPromptLargeBucketSearch && neighbours_.shouldPromptLargeBucketSearch())
        return QStringLiteral("Load all items to enable search");
    if (!trimmedText(viewModel_->searchText()).empty())
        return QStringLiteral("No results found");
    return QStringLiteral("Bucket is empty");
}

void FileListView::requestRender() {
    // The table reloads after the event that changed the state, never inside its own notifications.
    if (renderPending_)
        return;
    // Any number of requests before the event loop runs lead to one render, which then reads the
    // latest state. A direct call to render clears the flag, and the check inside the queued call
    // makes that call a no-op. Qt drops the call if the view is destroyed first.
    renderPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (renderPending_)
                render();
        },
        Qt::QueuedConnection);
}

void FileListView::render() {
    renderPending_ = false;
    breadcrumb_->setVisible(viewModel_->selectedBucket().has_value() && !viewModel_->currentPrefix().empty());
    // Asks for visibility relative to this view. Plain isVisible would be false while the window
    // is not shown yet, as during the render in the constructor, and the breadcrumb would stay
    // unbuilt.
    if (breadcrumb_->isVisibleTo(this))
        breadcrumb_->rebuild();
    // Sorting is offered for up to 10,000 loaded objects and switched off from 10,001 on.
    table_->setSortingEnabled(viewModel_->objects().size() < 10001);
    table_->setEnabled(!viewModel_->isSelectedBucketMoveBlocked());
    // Hands over one page of rows together with the selection, so the view model remains the
    // source of what is selected and the table follows it.
    table_->updateTable(pagedNodes(), viewModel_->selectedObjectIds());
    // Search hits show where they are: the folders that hold them are opened.
    if (!trimmedText(viewModel_->searchText()).empty() && !viewModel_->largeBuckets().isPaging())
        table_->expandAll();
    const bool empty = showsEmptyState();
    emptyState_->setVisible(empty);
    if (empty)
        emptyState_->setText(emptyStateMessage());
    pageBar_->setVisible(needsPagination());
    const bool versions = viewModel_->versions().isShowingVersions();
    versionsList_->setVisible(versions);
    table_->setVisible(!versions);
    // Has to come after the two visibility decisions above, which know nothing of the versions
    // mode and would otherwise leave the empty text or the page bar standing beside the versions
    // list.
    if (versions) {
        emptyState_->hide();
        pageBar_->hide();
    }
    // Set even while the bar is hidden. An empty list would read "1-0 of 0", but such a list needs
    // no pagination and the bar is not shown.
    pageRange_->setText(pageRangeText());
    previous_->setEnabled(currentPage_ >= 2);
    next_->setEnabled(totalPages() > currentPage_);
    placeOverlays();
}

void FileListView::placeOverlays() {
    // The text lies over the table's first rows as a child of the table, which lays out no children:
    // its coming and going (at every bucket opened) lays out neither the list nor the window again.
    emptyState_->setGeometry(0, table_->header()->height() + 35, table_->width(), 40);
    emptyState_->raise();
}

void FileListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the label, so its geometry has to be worked out again whenever the view
    // changes size.
    placeOverlays();
}

bool FileListView::eventFilter(QObject* watched, QEvent* event) {
    // The cast below relies on the comparison with pageBar_, which the constructor creates as a
    // PageBar. The event is then passed on, so hovering changes nothing but the outline.
    if (watched == pageBar_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        static_cast<PageBar*>(pageBar_)->setHovered(event->type() == QEvent::Enter);
    }
    return QWidget::eventFilter(watched, event);
}

// Actions

std::vector<S3ObjectSummary> FileListView::resolvedSelection() const {
    // Also finds the rows of a database page, which are not in the in-memory tree.
    std::vector<S3ObjectSummary> objects;
    // Keys the view model has no summary for are left out, so the result can be shorter than the
    // selection or empty, and callers have to check for that.
    for (const auto& key : viewModel_->selectedObjectIds())
        if (auto object = viewModel_->objectSummaryForKey(key))
            objects.push_back(std::move(*object));
    return objects;
}

void FileListView::openNode(const FileTreeNode& node) {
    if (node.isPlaceholder()) {
        // The placeholder stands for its folder: open that, never an object named ".../placeholder".
        std::string folder = node.key();
        const std::string suffix = "placeholder";
        // Cuts the last 11 characters and keeps the slash: "photos/2024/placeholder" becomes
        // "photos/2024/", which is the prefix form navigation uses for folders.
        if (folder.ends_with(suffix))
            folder.resize(folder.size() - suffix.size());
        viewModel_->navigateToPrefix(folder);
        return;
    }
    // A node counts as a file when its key has no trailing slash and it has no children. A node
    // with children is thus entered as a folder even if its key lacks the slash.
    if (!isFolderKey(node.key()) && !node.children()) {
        if (neighbours_.openInDefaultApp)
            neighbours_.openInDefaultApp(node.summary());
        else
            notAvailable(QStringLiteral("Opening files"));
        return;
    }
    viewModel_->navigateToPrefix(node.key());
}

void FileListView::goToEnclosingFolder() {
    // Taken as a copy before navigating, because navigateUp changes the current prefix and the old
    // one is still needed for the selection.
    const std::string left = viewModel_->currentPrefix();
    if (left.empty())
        return;
    viewModel_->navigateUp();
    // The folder just left becomes the selected row, so Return goes back into it.
    writeSelection({left.ends_with('/') ? left : left + "/"});
}

void FileListView::previewSelection() {
    const auto objects = resolvedSelection();
    // Preview works on exactly one file. Several rows, no row or a folder end here without a
    // message.
    if (objects.size() != 1 || isFolderKey(objects[0].key))
        return;
    if (neighbours_.showModalPreview)
        neighbours_.showModalPreview(objects[0]);
    else
        notAvailable(QStringLiteral("Preview"));
}

void FileListView::writeSelection(const std::set<std::string>& keys) {
    // With quick edit installed, the user may first be asked about unsaved text, and the answer
    // comes later. Callers must therefore not assume that the new selection is in place when this
    // returns.
    if (neighbours_.confirmQuickEditSelectionChange)
        neighbours_.confirmQuickEditSelectionChange(keys);
    else
        viewModel_->selectObjectInTree(keys);
}

void FileListView::clearSelection() {
    writeSelection({});
}

void FileListView::refreshBucket() {
    viewModel_->recordEvent("bucket.refresh_current_button");
    if (neighbours_.refreshCurrentBucket)
        neighbours_.refreshCurrentBucket(true);
    else if (viewModel_->selectedBucket())
        viewModel_->loadObjects(*viewModel_->selectedBucket(), true, false);
}

void FileListView::addFiles() {
    viewModel_->recordEvent("upload.add_files_button");
    // Both functions are checked before the file chooser opens, so the user is not made to pick
    // files that nothing could upload. An empty choice afterwards starts no upload.
    if (!neighbours_.chooseUploadURLs || !neighbours_.uploadFiles) {
        notAvailable(QStringLiteral("Uploading"));
        return;
    }
    const QList<QUrl> urls = neighbours_.chooseUploadURLs();
    if (!urls.isEmpty())
        neighbours_.uploadFiles(urls, std::nullopt);
}

void FileListView::downloadObjects(const std::vector<S3ObjectSummary>& objects) {
    // Counted once, so the recorded event and the download start from the same number.
    const std::int64_t count = viewModel_->objectCountForSelection(objects);
    viewModel_->recordEvent("download.button", {{"item_count", count}});
    viewModel_->startFileDownload(objects, count, false);
}

void FileListView::showDetail(const S3ObjectSummary& object) {
    viewModel_->recordEvent("file_detail.open", {{"is_folder", isFolderKey(object.key)}});
    // The selection is changed only when it is not already exactly this object, which avoids a
    // needless round of selection signals before the panel opens.
    if (viewModel_->selectedObjectIds() != std::set<std::string>{object.key})
        viewModel_->selectObjectInTree({object.key});
    viewModel_->setPreviewPanelVisible(true);
}

void FileListView::moveObjects(const std::vector<S3ObjectSummary>& objects,
                               const std::optional<S3ObjectSummary>& destination) {
    if (neighbours_.moveItems) {
        neighbours_.moveItems(objects, destination);
        return;
    }
    // Without the journaled move engine a move would be an unchecked copy and delete: refuse it.
    if (viewModel_->notificationManager())
        viewModel_->notificationManager()->warning(QStringLiteral("Moving objects is not available yet"),
                                                   QStringLiteral("Nothing was moved."));
}

void FileListView::uploadDroppedFiles(const std::vector<std::string>& paths,
                                      const std::optional<S3ObjectSummary>& destination) {
    if (!neighbours_.uploadFiles) {
        if (viewModel_->notificationManager())
            viewModel_->notificationManager()->warning(QStringLiteral("Uploading is not available yet"),
                                                       QStringLiteral("Nothing was uploaded."));
        return;
    }
    QList<QUrl> urls;
    for (const auto& path : paths)
        urls << QUrl::fromLocalFile(QString::fromStdString(path));
    neighbours_.uploadFiles(urls, destination ? std::optional(destination->key) : std::nullopt);
}

// Deletion

void FileListView::promptDeleteSelection() {
    viewModel_->recordEvent("file.delete_prompt");
    requestDeleteSelection();
}

void FileListView::requestDeleteSelection() {
    const auto objects = resolvedSelection();
    if (objects.empty())
        return;
    // Must run before the sheet is created: the title and message are built from the objects and
    // the count stored here.
    prepareDelete(objects);
    showingDeleteConfirmation_ = true;
    const bool recoverable =
        neighbours_.isSelectedBucketVersioningEnabled && neighbours_.isSelectedBucketVersioningEnabled();
    auto* sheet = new DeleteConfirmationSheet(
        deleteTitle(), deleteMessage(), recoverable, [this] { cancelDelete(); }, [this] { confirmDelete(); },
        [vm = viewModel_](std::string_view name) { vm->recordEvent(name); }, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Stored before the server count starts, because the count is applied only while deleteSheet_
    // is still the sheet it was started for.
    deleteSheet_ = sheet;
    sheet->open();
    // An empty count means unknown, which is not the same as zero: a known 0 is shown as it is and
    // starts no request.
    if (!pendingDeleteCount_)
        countPendingDeleteOnServer(objects);
}

void FileListView::countPendingDeleteOnServer(const std::vector<S3ObjectSummary>& objects) {
    [](QPointer<FileListView> self, QPointer<DeleteConfirmationSheet> sheet,
       std::vector<S3ObjectSummary> objects) -> QCoro::Task<> {
        auto counting = self->viewModel_->countObjectsOnServer(std::move(objects));
        const std::optional<std::int64_t> count = co_await counting;
        // Only the sheet that asked shows the number; a failed count keeps the wording without one.
        if (!self || !sheet || self->deleteSheet_ != sheet || !count)
            co_return;
        // Stored first, because deleteMessage reads it to put the number into the text.
        self->pendingDeleteCount_ = count;
        sheet->setMessage(self->deleteMessage());
    }(this, deleteSheet_, objects);
}

void FileListView::prepareDelete(const std::vector<S3ObjectSummary>& objects) {
    // Fills one of the two holders and clears the other, so nothing is left from an earlier
    // prompt. The title and message tell a single object from several by which of them is set.
    if (objects.size() == 1) {
        objectToDelete_ = objects[0];
        bulkDeleteObjects_.clear();
    } else {
        objectToDelete_.reset();
        bulkDeleteObjects_ = objects;
    }
    // The result has no value when the view model cannot tell the count from what it has loaded,
    // and requestDeleteSelection then asks the server.
    pendingDeleteCount_ = objects.empty() ? 0 : viewModel_->knownObjectCountForSelection(objects);
}

QString FileListView::fileCountText(std::int64_t count) {
    return count == 1 ? QStringLiteral("1 file") : QString::number(count) + QStringLiteral(" files");
}

QString FileListView::deleteTitle() const {
    if (objectToDelete_)
        return isFolderKey(objectToDelete_->key) ? QStringLiteral("Delete folder")
                                                 : QStringLiteral("Delete file");
    return bulkDeleteObjects_.size() >= 2 ? QStringLiteral("Delete items") : QStringLiteral("Delete file");
}

QString FileListView::deleteMessage() const {
    const bool versioned =
        neighbours_.isSelectedBucketVersioningEnabled && neighbours_.isSelectedBucketVersioningEnabled();
    // Left empty when the bucket keeps versions, as a deletion can then be recovered. An
    // unversioned folder "photos" with 3 known files reads: Deleting “photos” will remove 3 files
    // in this folder. This action cannot be undone.
    const QString warning = versioned ? QString() : QStringLiteral(" This action cannot be undone.");
    if (objectToDelete_) {
        const QString name = QString::fromStdString(objectToDelete_->fileName());
        if (isFolderKey(objectToDelete_->key))
            return QStringLiteral("Deleting \u201c") + name + QStringLiteral("\u201d will remove ") +
                   (pendingDeleteCount_ ? fileCountText(*pendingDeleteCount_) : QStringLiteral("all files")) +
                   QStringLiteral(" in this folder.") + warning;
        return QStringLiteral("Are you sure you want to delete \u201c") + name + QStringLiteral("\u201d?") +
               warning;
    }
    if (!bulkDeleteObjects_.empty())
        return pendingDeleteCount_
                   ? QStringLiteral("This will delete ") + fileCountText(*pendingDeleteCount_) +
                         QStringLiteral(" from the selected items.") + warning
                   : QStringLiteral("This will delete the selected items and all files in "
                                    "their folders.") +
                         warning;
    // With nothing chosen the warning stands alone, so its leading space, there to join it to a
    // sentence, is trimmed.
    return warning.trimmed();
}

void FileListView::confirmDelete() {
    // A second confirmation while the deletion runs is ignored, otherwise the same objects would
    // be deleted twice and deleteJob_ would name the later run.
    if (isDeleting_)
        return;
    isDeleting_ = true;
    if (deleteSheet_)
        deleteSheet_->setDeleting(true);
    [](QPointer<FileListView> self, std::optional<S3ObjectSummary> single,
       std::vector<S3ObjectSummary> bulk) -> QCoro::Task<> {
        // The objects came in as copies, so closing the sheet, which clears the members, takes
        // nothing away from a run in progress.
        S3ViewModel* viewModel = self->viewModel_;
        // The deletion begins its job before its first await: the tracker names it while it starts.
        std::shared_ptr<Job> job;
        const QMetaObject::Connection catching =
            QObject::connect(viewModel->jobs(), &JobTracker::jobStarted, self.data(),
                             [&job](const std::shared_ptr<Job>& started) {
                                 // Keeps the first deletion job reported while the task starts and
                                 // ignores jobs of other kinds.
                                 if (!job && started->kind() == JobKind::deletion)
                                     job = started;
                             });
        QCoro::Task<> deleting = single ? viewModel->deleteObject(std::move(*single))
                                        : viewModel->deleteObjects(std::move(bulk));
        // Cut before the wait, so that a deletion begun elsewhere in the meantime is not taken for
        // this one. It also ends the use of the reference to the local job variable.
        QObject::disconnect(catching);
        // The job serves as the handle for cancelDelete and as the identity of this run. If run A
        // is stopped and run B started, deleteJob_ holds B when A's task ends. A sees the
        // difference and leaves B's sheet and state alone.
        self->deleteJob_ = job;
        co_await std::move(deleting);
        // A run stopped from the sheet, or one after it, was handed on when the sheet closed.
        if (!self || self->deleteJob_ != job)
            co_return;
        self->deleteJob_.reset();
        self->isDeleting_ = false;
        self->closeDeleteSheet();
    }(this, objectToDelete_, bulkDeleteObjects_);
}

void FileListView::cancelDelete() {
    if (isDeleting_) {
        // The running task applies nothing more: the sheet closes now.
        viewModel_->cancelDeletion(deleteJob_);
        deleteJob_.reset();
        isDeleting_ = false;
    }
    closeDeleteSheet();
}

void FileListView::closeDeleteSheet() {
    // Common end of a cancelled and a finished deletion: drops the objects and the count, then
    // closes the sheet if there is one. It is also harmless to call with no sheet open.
    showingDeleteConfirmation_ = false;
    objectToDelete_.reset();
    bulkDeleteObjects_.clear();
    pendingDeleteCount_ = 0;
    if (deleteSheet_)
        deleteSheet_->finish();
    deleteSheet_ = nullptr;
}

// Rename and create folder

void FileListView::beginRename(const S3ObjectSummary& object) {
    viewModel_->recordEvent("file.rename_sheet_open");
    // Set first, because renameTarget prefers this object over the selection, and the count, title
    // and message below depend on it.
    objectToRename_ = object;
    newFileName_ = QString::fromStdString(object.fileName());
    showingRenameDialog_ = true;
    // The sheet opening: fill the name and count what the rename touches.
    if (const auto target = renameTarget()) {
        if (newFileName_.isEmpty())
            newFileName_ = QString::fromStdString(target->fileName());
        // A file is known to count as 1. A folder takes the count the view model already has, or
        // stays without a value, in which case the server is asked once the sheet is open.
        pendingRenameCount_ = isFolderKey(target->key) ? viewModel_->knownObjectCountForSelection({*target})
                                                       : std::optional<std::int64_t>(1);
    } else {
        pendingRenameCount_ = 0;
    }
    auto* sheet =
        new RenameSheet([this] { cancelRename(); }, [this] { confirmRename(); },
                        [vm = viewModel_](std::string_view name) { vm->recordEvent(name); }, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &RenameSheet::nameEdited, this, &FileListView::setNewFileName);
    renameSheet_ = sheet;
    // Fills in the texts, name and button state before the sheet opens, so it does not appear
    // blank.
    updateRenameSheet();
    sheet->open();
    if (!pendingRenameCount_ && renameTarget())
        countPendingRenameOnServer(*renameTarget());
}

void FileListView::countPendingRenameOnServer(const S3ObjectSummary& folder) {
    // Without the whole listing in memory (a paged bucket) the folder's files are counted on the server.
    [](QPointer<FileListView> self, QPointer<RenameSheet> sheet, S3ObjectSummary folder) -> QCoro::Task<> {
        auto counting = self->viewModel_->countObjectsOnServer({std::move(folder)});
        const std::optional<std::int64_t> count = co_await counting;
        // A count that failed, or that belongs to a sheet since closed or replaced, is dropped,
        // and the message keeps its wording without a number.
        if (!self || !sheet || self->renameSheet_ != sheet || !count)
            co_return;
        self->pendingRenameCount_ = count;
        self->updateRenameSheet();
    }(this, renameSheet_, folder);
}

// Looks for the target in a fixed order: the object the rename was opened for, then the view
// model's selected object, then the first of the selected keys. Title, message and checks go
// through here, so they agree on the same object.
std::optional<S3ObjectSummary> FileListView::renameTarget() const {
    if (objectToRename_)
        return objectToRename_;
    if (viewModel_->selectedObject())
        return viewModel_->selectedObject();
    if (!viewModel_->selectedObjectIds().empty())
        return viewModel_->objectSummaryForKey(*viewModel_->selectedObjectIds().begin());
    return std::nullopt;
}

QString FileListView::renameTitle() const {
    const auto target = renameTarget();
    if (!target)
        return QStringLiteral("Rename");
    return isFolderKey(target->key) ? QStringLiteral("Rename folder") : QStringLiteral("Rename file");
}

QString FileListView::renameMessage() const {
    const auto target = renameTarget();
    if (!target)
        return QStringLiteral("Enter a new name.");
    if (isFolderKey(target->key))
        return pendingRenameCount_ ? QStringLiteral("Renaming this folder will update ") +
                                         fileCountText(*pendingRenameCount_) + QStringLiteral(".")
                                   : QStringLiteral("Renaming this folder will update all files in it.");
    return QStringLiteral("This will rename 1 file.");
}

bool FileListView::isRenamingFolder() const {
    const auto target = renameTarget();
    return target && isFolderKey(target->key);
}

bool FileListView::isRenamePrimaryDisabled() const {
    // The checks use the trimmed name, as confirmRename does. For "report.txt" the button is
    // disabled for blanks, for " report.txt " and for "a/b", where the slash would act as a folder
    // separator. "Report.txt" is accepted, since the comparison respects case.
    const QString trimmed = newFileName_.trimmed();
    const auto target = renameTarget();
    if (!target)
        return trimmed.isEmpty();
    return trimmed.isEmpty() || trimmed.contains(QLatin1Char('/')) ||
           trimmed == QString::fromStdString(target->fileName());
}

void FileListView::setNewFileName(const QString& name) {
    newFileName_ = name;
    // Pushes the whole state back to the sheet after an edit, so that the button follows the name
    // as it is typed.
    updateRenameSheet();
}

void FileListView::updateRenameSheet() {
    if (renameSheet_)
        renameSheet_->update(renameTitle(), renameMessage(), newFileName_, isRenamingFolder(), isRenaming_,
                             isRenamePrimaryDisabled());
}

void FileListView::cancelRename() {
    // Unlike a deletion, a running rename cannot be stopped from the sheet: closing is refused
    // until the task has ended.
    if (isRenaming_)
        return;
    closeRenameSheet();
}

void FileListView::confirmRename() {
    if (isRenaming_)
        return;
    const auto target = renameTarget();
    if (!target) {
        closeRenameSheet();
        return;
    }
    // Set before the task starts, so a second confirmation or a cancel arriving during the wait is
    // turned away, and the sheet is updated to show that it is busy.
    isRenaming_ = true;
    updateRenameSheet();
    // Surrounding white space is never part of the name that is sent.
    std::string name = newFileName_.trimmed().toStdString();
    [](QPointer<FileListView> self, S3ObjectSummary target, std::string name) -> QCoro::Task<> {
        auto renameObjectTask = self->viewModel_->renameObject(std::move(target), std::move(name));
        co_await std::move(renameObjectTask);
        if (!self)
            co_return;
        // Cleared once the task has ended, after which the sheet closes. The target and name were
        // handed in as values, so clearing the members does not affect the request.
        self->isRenaming_ = false;
        self->closeRenameSheet();
    }(this, *target, std::move(name));
}

void FileListView::closeRenameSheet() {
    // Resets the state of the flow before closing the sheet, so the next rename starts without an
    // old target, name or count.
    showingRenameDialog_ = false;
    isRenaming_ = false;
    pendingRenameCount_ = 0;
    newFileName_.clear();
    objectToRename_.reset();
    if (renameSheet_)
        renameSheet_->finish();
    renameSheet_ = nullptr;
}

void FileListView::beginCreateFolder(const std::optional<S3ObjectSummary>& parentFolder) {
    viewModel_->recordEvent("folder.create_sheet_open");
    parentFolderForCreation_ = parentFolder;
    // A folder can be created only in an open bucket. Without one nothing is shown, although the
    // event and the parent folder have been recorded by then.
    if (!viewModel_->selectedBucket())
        return;
    if (neighbours_.presentCreateFolder)
        neighbours_.presentCreateFolder(*viewModel_->selectedBucket(), parentFolderForCreation_);
    else
        notAvailable(QStringLiteral("Creating folders"));
}

} // namespace ferrowyn
