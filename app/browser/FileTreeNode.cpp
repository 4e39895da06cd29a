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
    return std::string(displayNameView());
}

std::string_view FileTreeNode::displayNameView() const {
    if (data_->isPlaceholder && data_->placeholderMessage)
        return *data_->placeholderMessage;
    // The last non-empty "/"-separated component of the key.
    std::string_view key = data_->summary.key;
    while (!key.empty() && key.back() == '/')
        key.remove_suffix(1);
    const auto slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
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
