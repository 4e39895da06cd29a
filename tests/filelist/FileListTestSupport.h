/*
 * Supplies listings, trees and a fully wired file table for tests. The free helpers build object
 * summaries and turn a listing into tree nodes or a level into its row texts. The fixture makes
 * the view model in SetUp(), but the table exists only after makeTable(), so a test calls that
 * first and then show() to fill it. What the table reports through its callbacks ends up in
 * selectionReports and calls, which tests compare as plain values; neither makeTable() nor show()
 * clears them.
 */
#pragma once

#include "app/browser/FileTreeBuilder.h"
#include "app/filelist/FileTableView.h"
#include "browser/BrowserTestSupport.h"

#include <QTest>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ferrowyn::test {

// Starts from object() and then overwrites the date and the storage class, so an argument left out
// clears those fields instead of keeping what object() put there. file("a.txt") is thus an object
// of size 0 with neither.
inline S3ObjectSummary file(std::string key, std::int64_t size = 0,
                            std::optional<std::chrono::system_clock::time_point> date = std::nullopt,
                            std::optional<std::string> storageClass = std::nullopt) {
    S3ObjectSummary summary = object(std::move(key), size);
    summary.lastModified = date;
    summary.storageClass = std::move(storageClass);
    return summary;
}

// Counted from the clock's epoch, so the same number gives the same instant in each run.
inline std::chrono::system_clock::time_point at(long long seconds) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

inline std::vector<FileTreeNode> treeOf(const std::vector<S3ObjectSummary>& listing) {
    return buildFileTreeNodes(listing).roots;
}

// The texts of the rows of one level, in row order.
inline std::vector<std::string> rowNames(const QAbstractItemModel& model, const QModelIndex& parent = {}) {
    // Reads column 0 of the direct children only. The rows inside a folder need a second call with
    // that folder's index as the parent.
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names.push_back(model.index(row, 0, parent).data().toString().toStdString());
    return names;
}

// A file table over a real view model with its own defaults file; the callbacks record what they got.
class FileTableTest : public ViewModelTest {
protected:
    void SetUp() override {
        ViewModelTest::SetUp();
        makeViewModel();
    }
    void TearDown() override {
        // The table was built on the raw view model pointer and on *defaults, so it has to go
        // before the base class tears down.
        table.reset();
        ViewModelTest::TearDown();
    }

    // A second call replaces the table, which invalidates references returned earlier. The
    // callbacks capture the fixture, so they stay usable as long as the test runs.
    FileTableView& makeTable() {
        table = std::make_unique<FileTableView>(viewModel.get(), *defaults);
        table->resize(900, 600);
        table->setNeighbours(&neighbours);
        FileTableCallbacks callbacks;
        callbacks.onSelectionChange = [this](const std::set<std::string>& keys) {
            selectionReports.push_back(keys);
        };
        // Binds a name and returns a lambda that takes arguments of whatever type and number, so
        // one helper fits callbacks with different signatures. Only the pointer to the name is
        // kept, which is why string literals are passed.
        const auto record = [this](const char* name) {
            return [this, name](auto&&...) { calls.push_back(name); };
        };
        // A missing folder is written as "-", so "createFolder:-" and "createFolder:in/" tell the
        // two cases apart.
        callbacks.onShowCreateFolder = [this](const std::optional<S3ObjectSummary>& folder) {
            calls.push_back("createFolder:" + (folder ? folder->key : std::string("-")));
        };
        callbacks.onRefresh = record("refresh");
        callbacks.onUpload = record("upload");
        callbacks.onPreview = [this](const S3ObjectSummary& o) { calls.push_back("preview:" + o.key); };
        callbacks.onViewDetail = [this](const S3ObjectSummary& o) { calls.push_back("detail:" + o.key); };
        callbacks.onOpen = [this](const S3ObjectSummary& o) { calls.push_back("open:" + o.key); };
        callbacks.onOpenFolder = [this](const S3ObjectSummary& o) { calls.push_back("openFolder:" + o.key); };
        callbacks.onEnclosingFolder = record("enclosing");
        callbacks.onQuickEdit = [this](const S3ObjectSummary& o) { calls.push_back("edit:" + o.key); };
        callbacks.onDownload = [this](const std::vector<S3ObjectSummary>& o) {
            calls.push_back("download:" + std::to_string(o.size()));
        };
        callbacks.onCopyFileName = [this](const S3ObjectSummary& o) { calls.push_back("copyName:" + o.key); };
        callbacks.onCopyURL = [this](const S3ObjectSummary& o) { calls.push_back("copyURL:" + o.key); };
        callbacks.onCopyCustomDomainURL = [this](const S3ObjectSummary& o) {
            calls.push_back("copyDomain:" + o.key);
        };
        callbacks.onRename = [this](const S3ObjectSummary& o) { calls.push_back("rename:" + o.key); };
        callbacks.onDeleteSelection = record("delete");
        callbacks.onEscape = record("escape");
        callbacks.onReturn = record("return");
        // Each key is followed by a comma, the last one too: moving a and b into in/ records
        // "move:a,b,->in/", and without a destination "move:a,b,->-".
        callbacks.onMoveToFolder = [this](const std::vector<S3ObjectSummary>& o,
                                          const std::optional<S3ObjectSummary>& d) {
            std::string text = "move:";
            for (const auto& item : o)
                text += item.key + ",";
            calls.push_back(text + "->" + (d ? d->key : std::string("-")));
        };
        callbacks.onDropFiles = [this](const std::vector<std::string>& paths,
                                       const std::optional<S3ObjectSummary>& d) {
            calls.push_back("drop:" + std::to_string(paths.size()) + "->" + (d ? d->key : std::string("-")));
        };
        table->setCallbacks(std::move(callbacks));
        return *table;
    }

    // Needs makeTable() first, as the table is dereferenced here. View model and table get the
    // same listing, so the keys they know agree.
    void show(const std::vector<S3ObjectSummary>& listing, std::set<std::string> selection = {}) {
        viewModel->setObjectsForTesting(listing);
        table->updateTable(treeOf(listing), std::move(selection));
    }

    QModelIndex indexOf(const std::string& key) const { return table->fileModel()->indexForKey(key); }

    // The table is given this object's address, so it is declared ahead of the table and outlives
    // it.
    FileListNeighbours neighbours;
    std::unique_ptr<FileTableView> table;
    std::vector<std::set<std::string>> selectionReports;
    std::vector<std::string> calls;
};

} // namespace ferrowyn::test
