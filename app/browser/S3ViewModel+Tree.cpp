// The folder tree of the selected bucket's listing and its node and search indexes. Trees are built
// off the GUI thread, except for small listings; a result is applied only when no newer request has been applied before it, so
// the last request made wins, not the last build to finish.
#include "app/browser/S3ViewModel.h"

#include "app/browser/FileTreeBuilder.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <coroutine>
#include <memory>

namespace ferrowyn {

namespace {

constexpr std::size_t progressThreshold = 10000;
constexpr std::size_t inlineBuildLimit = 2000; // listings up to this size are built on the GUI thread
constexpr std::size_t searchIndexMinimum = 1001;
constexpr std::size_t searchIndexMaximum = 50000;
const std::string buildingStatus = "Building folder structure...";

// Resumes the awaiting coroutine once, after the next emission of a signal; the resumption is queued
// so that it never runs inside the emission itself.
template <typename Sender, typename Signal> struct NextEmission {
    Sender* sender;
    Signal signal;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(sender, signal, sender, [connection, handle] {
            QObject::disconnect(*connection);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept {}
};

} // namespace

void S3ViewModel::rebuildFileTree() {
    if (treeUpdateTask_)
        treeUpdateTask_->cancel();
    isBuildingTree_ = true;
    const RequestOrder::Ticket ticket = treeBuilds_.next();
    const TaskHandle handle;
    treeUpdateTask_ = handle;
    // Queued, not timed: requests of one turn of the event loop lead to one build, and the build starts
    // at the next turn instead of after a fixed wait.
    QTimer::singleShot(0, this, [this, ticket, handle] {
        if (!handle.isCancelled())
            runTreeBuild(ticket, objects_.get()); // shares the listing: nothing is copied here
    });
}

void S3ViewModel::rebuildFileTreeNow() {
    if (objects_->size() > inlineBuildLimit) {
        rebuildFileTree();
        return;
    }
    if (treeUpdateTask_)
        treeUpdateTask_->cancel();
    treeUpdateTask_.reset();
    runTreeBuild(treeBuilds_.next(), objects_.get());
}

QCoro::Task<> S3ViewModel::buildFileTree(ObjectList listing) {
    auto runTreeBuildTask = runTreeBuild(treeBuilds_.next(), std::move(listing));
    co_await std::move(runTreeBuildTask);
}

// Futures are made outside the coroutines: GCC 12 mishandles lambdas and temporaries inside
// co_await expressions.
QFuture<FileTreeBuildResult> S3ViewModel::startTreeBuild(ObjectList listing, bool reportProgress,
                                                         RequestOrder::Ticket ticket) {
    const std::size_t total = listing.size();
    const core::CancellationToken lifetime = lifetime_;
    // Progress goes to the GUI thread as queued calls; the pool is drained before the view model goes.
    return QtConcurrent::run(treePool_.get(), [this, listing, reportProgress, ticket, total, lifetime] {
        std::function<void(std::size_t)> progress;
        if (reportProgress) {
            progress = [this, ticket, total](std::size_t count) {
                QMetaObject::invokeMethod(
                    this,
                    [this, ticket, total, count] {
                        if (!treeBuilds_.isNewest(ticket))
                            return;
                        treeBuildProgress_ = double(count) / double(total);
                        treeBuildStatus_ =
                            buildingStatus + " " + std::to_string(count) + "/" + std::to_string(total);
                    },
                    Qt::QueuedConnection);
            };
        }
        return buildFileTreeNodes(listing, progress, lifetime);
    });
}

static QFuture<FileSearchIndex> startSearchIndexBuild(QThreadPool& pool, ObjectList listing,
                                                      core::CancellationToken cancel) {
    return QtConcurrent::run(&pool, [listing, cancel] { return buildSearchIndex(listing, cancel); });
}

QCoro::Task<> S3ViewModel::runTreeBuild(RequestOrder::Ticket ticket, ObjectList listing) {
    const std::size_t total = listing.size();
    if (total == 0) {
        if (ticket > shownTree_) {
            shownTree_ = ticket;
            applyBuiltTree({});
        }
        co_return;
    }
    const bool reportProgress = total > progressThreshold;
    if (reportProgress) {
        isBuildingTree_ = true;
        treeBuildProgress_ = 0.0;
        treeBuildStatus_ = buildingStatus;
    }
    QPointer<S3ViewModel> self(this);
    FileTreeBuildResult result;
    if (total <= inlineBuildLimit) {
        // A small listing is built in well under a millisecond: the trip to the pool and back would
        // cost more than the build, and under load several times more.
        result = buildFileTreeNodes(listing, {}, lifetime_);
    } else {
        QFuture<FileTreeBuildResult> built = startTreeBuild(listing, reportProgress, ticket);
        result = co_await built;
    }
    if (!self || ticket <= shownTree_)
        co_return;
    shownTree_ = ticket;
    // The replaced tree and index are freed on the pool: for a large listing that takes a while.
    auto replaced = std::make_shared<std::pair<std::vector<FileTreeNode>, decltype(nodeIndex_)>>(
        std::move(fileTree_.quietly()), std::move(nodeIndex_));
    nodeIndex_.reset();
    treePool_->start([replaced = std::move(replaced)]() mutable { replaced.reset(); });
    // Everything derived from the tree is replaced before views hear of it, so a view that recomputes
    // on the change sees the new nodes, not the memo of the old tree.
    fileTree_.quietly() = std::move(result.roots);
    cachedFilteredNodes_.reset();
    setNodeIndex(std::move(result.nodeIndex));
    if (treeBuilds_.isNewest(ticket)) {
        isBuildingTree_ = false;
        treeBuildProgress_ = 0.0;
        treeBuildStatus_ = std::string();
    }
    emit fileTreeChanged();
    if (total >= searchIndexMinimum) {
        auto runSearchIndexBuildTask = runSearchIndexBuild(std::move(listing));
        co_await std::move(runSearchIndexBuildTask);
    }
}

void S3ViewModel::applyBuiltTree(std::vector<FileTreeNode> roots) {
    buildNodeIndex(roots);
    fileTree_.quietly() = std::move(roots);
    cachedFilteredNodes_.reset();
    isBuildingTree_ = false;
    treeBuildProgress_ = 0.0;
    treeBuildStatus_ = std::string();
    emit fileTreeChanged();
}

void S3ViewModel::buildNodeIndex(const std::vector<FileTreeNode>& roots) {
    setNodeIndex(ferrowyn::buildNodeIndex(roots));
}

QCoro::Task<> S3ViewModel::buildSearchIndex(ObjectList listing) {
    auto runSearchIndexBuildTask = runSearchIndexBuild(std::move(listing));
    co_await std::move(runSearchIndexBuildTask);
}

QCoro::Task<> S3ViewModel::runSearchIndexBuild(ObjectList listing) {
    if (listing.size() > searchIndexMaximum) {
        setSearchIndex({});
        co_return;
    }
    const RequestOrder::Ticket ticket = searchIndexBuilds_.next();
    ++searchIndexBuildsRunning_;
    QPointer<S3ViewModel> self(this);
    QFuture<FileSearchIndex> built = startSearchIndexBuild(*treePool_, listing, lifetime_);
    FileSearchIndex index = co_await built;
    if (!self)
        co_return;
    --searchIndexBuildsRunning_;
    // An index asked for later, or dropped meanwhile (memory pressure, a new bucket), wins.
    if (searchIndexBuilds_.isNewest(ticket))
        setSearchIndex(std::move(index));
    emit fileTreeChanged();
}

QCoro::Task<> S3ViewModel::waitForTree() {
    QPointer<S3ViewModel> self(this);
    while (self && (isBuildingTree_ || searchIndexBuildsRunning_ > 0))
        co_await NextEmission<S3ViewModel, void (S3ViewModel::*)()>{this, &S3ViewModel::fileTreeChanged};
}

} // namespace ferrowyn
