#include "app/browser/FileTreeNode.h"

namespace ferrowyn {

namespace {

const std::shared_ptr<const FileTreeNode::Data>& emptyData() {
    static const auto empty = std::make_shared<const FileTreeNode::Data>();
    return empty;
}

} // namespace

FileTreeNode::FileTreeNode() : data_(emptyData()) {}

FileTreeNode::FileTreeNode(Data data) : data_(std::make_shared<const Data>(std::move(data))) {}

FileTreeNode::FileTreeNode(S3ObjectSummary summary)
    : FileTreeNode(Data{std::move(summary), {}, false, {}, false, {}}) {}

bool FileTreeNode::isFolder() const {
    return data_->summary.key.ends_with('/') || data_->children.has_value();
}

std::string FileTreeNode::displayName() const {
    if (data_->isPlaceholder && data_->placeholderMessage)
        return *data_->placeholderMessage;
    return data_->summary.fileName();
}

bool FileTreeNode::operator==(const FileTreeNode& other) const {
    return data_ == other.data_ || *data_ == *other.data_;
}

S3ObjectSummary folderSummary(const std::string& path) {
    S3ObjectSummary summary;
    summary.key = path.ends_with('/') ? path : path + "/";
    return summary;
}

} // namespace ferrowyn
