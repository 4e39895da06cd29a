#pragma once

#include "app/browser/FileTreeNode.h"
#include "app/model/S3ObjectSummary.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowyn {

// What the file table reports; the file list answers each with one action. An unset callback does
// nothing.
struct FileTableCallbacks {
    using Object = S3ObjectSummary;
    using Objects = std::vector<S3ObjectSummary>;

    std::function<void(const std::set<std::string>&)> onSelectionChange;
    // A double-click, or Return on the current row: opens a folder or the object.
    std::function<void(const FileTreeNode&)> onDoubleClick;
    // The open shortcut on one selected folder.
    std::function<void(const Object&)> onOpenFolder;
    // Alt+Up: the enclosing folder, as the path bar's up button.
    std::function<void()> onEnclosingFolder;
    std::function<void()> onReturn;
    std::function<void()> onEscape;
    std::function<void(const std::optional<Object>&)> onShowCreateFolder;
    std::function<void()> onRefresh;
    std::function<void()> onUpload;
    std::function<void(const Object&)> onPreview;
    std::function<void(const Object&)> onQuickEdit;
    std::function<void(const Object&)> onOpen;
    std::function<void(const Objects&)> onDownload;
    std::function<void(const Object&)> onCopyFileName;
    std::function<void(const Objects&)> onCopyFileNames;
    std::function<void(const Object&)> onCopyURL;
    std::function<void(const Object&)> onCopyCustomDomainURL;
    std::function<void(const Objects&)> onCopyURLs;
    std::function<void(const Object&)> onRename;
    std::function<void()> onDeleteSelection;
    std::function<void(const Object&)> onViewDetail;
    std::function<void(const Objects&, const std::optional<Object>&)> onMoveToFolder;
    // Local files dropped onto a folder row (none: the shown folder).
    std::function<void(const std::vector<std::string>& localPaths, const std::optional<Object>&)> onDropFiles;
};

} // namespace ferrowyn
