/*
 * A QWidget that shows the file name of its current object in a centred label, and an empty text
 * when there is none.
 */
#include "app/preview/FilePreviewContent.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ferrowyn {

FilePreviewContent::FilePreviewContent(S3ViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), placeholder_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    placeholder_->setAlignment(Qt::AlignCenter);
    layout->addWidget(placeholder_);
}

FilePreviewContent::~FilePreviewContent() = default;

void FilePreviewContent::setObject(const std::optional<S3ObjectSummary>& object) {
    // Setting an equal object again changes nothing, so repeated calls do not touch the label.
    if (object_ == object)
        return;
    object_ = object;
    placeholder_->setText(object ? QString::fromStdString(object->fileName()) : QString());
}

} // namespace ferrowyn
