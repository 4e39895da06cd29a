/*
 * Picks a view for a local file by its MIME type and shows it as an image, a PDF, a text or a
 * plain description. setUrl first empties the views, then reads and decodes the file; a file that
 * cannot be opened or decoded ends in showOther. kind_ always names the result and is empty when
 * there is no file. The PDF view only borrows document_, so it has to let go before that document
 * is destroyed.
 */
#include "app/preview/views/QuickLookPreview.h"

#include "app/browser/FileTreeNodeDisplay.h"
#include "app/preview/PreviewDecoding.h"
#include "app/preview/views/PreviewHosts.h"

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QPdfDocument>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace ferrowyn {

namespace {
// A glance at a text reads its beginning, as the pane does.
constexpr qint64 textWindow = 204800;
} // namespace

// Tries the type's own icon, then its generic one, then the one for unknown data. A theme may lack
// all three, and the style's file icon is the last resort.
QIcon fileTypeIcon(const QMimeType& type, const QStyle* style) {
    for (const QString& name :
         {type.iconName(), type.genericIconName(), QStringLiteral("application-octet-stream")})
        if (QIcon icon = QIcon::fromTheme(name); !icon.isNull())
            return icon;
    return style->standardIcon(QStyle::SP_FileIcon);
}

// The views are made without a parent; the stack and the layouts adopt them, and they are deleted
// with this widget.
QuickLookPreview::QuickLookPreview(QWidget* parent)
    : QWidget(parent), stack_(new QStackedWidget(this)), image_(new PreviewImageView),
      text_(new TextEditorWrapper), pdf_(new PDFKitView), other_(new QWidget), otherIcon_(new QLabel),
      otherName_(new QLabel), otherDetail_(new QLabel),
      openButton_(new QPushButton(QStringLiteral("Open with default application"))) {
    setObjectName(QStringLiteral("quickLookPreview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    auto* otherLayout = new QVBoxLayout(other_);
    otherLayout->setSpacing(12);
    otherLayout->addStretch(1);
    for (QLabel* label : {otherIcon_, otherName_, otherDetail_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        otherLayout->addWidget(label);
    }
    QFont bold = otherName_->font();
    bold.setBold(true);
    otherName_->setFont(bold);
    otherDetail_->setForegroundRole(QPalette::PlaceholderText);
    openButton_->setObjectName(QStringLiteral("openInDefaultApplicationButton"));
    otherLayout->addWidget(openButton_, 0, Qt::AlignHCenter);
    otherLayout->addStretch(1);
    stack_->addWidget(image_);
    stack_->addWidget(text_);
    stack_->addWidget(pdf_);
    stack_->addWidget(other_);
    connect(openButton_, &QPushButton::clicked, this, &QuickLookPreview::openInDefaultApplicationRequested);
}

// Members are destroyed before child widgets, so without this the PDF view would for a moment hold
// a pointer to a deleted document.
QuickLookPreview::~QuickLookPreview() {
    pdf_->setDocument(nullptr);
}

void QuickLookPreview::setUrl(const QUrl& url) {
    // The same URL is not read again, even if the file has changed; an empty URL in between forces
    // a new read.
    if (url == url_)
        return;
    url_ = url;
    pdf_->setDocument(nullptr);
    document_.reset();
    image_->setImage(QImage());
    if (url.isEmpty()) {
        text_->setText(QString());
        kind_.clear();
        return;
    }
    const QString path = url.toLocalFile();
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    // Only one branch is tried: an image that does not decode goes to showOther, even if its type
    // also counts as text.
    if (type.name().startsWith(QStringLiteral("image/"))) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            if (auto image = decodePreviewImage(file.readAll())) {
                image_->setImage(*image);
                stack_->setCurrentWidget(image_);
                kind_ = QStringLiteral("image");
                return;
            }
    } else if (type.inherits(QStringLiteral("application/pdf"))) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            if (auto document = makePdfDocument(file.readAll())) {
                // The view gets the raw pointer first; moving the unique_ptr afterwards changes
                // the owner but not the document's address.
                pdf_->setDocument(document.get());
                document_ = std::move(document);
                stack_->setCurrentWidget(pdf_);
                kind_ = QStringLiteral("pdf");
                return;
            }
    } else if (type.inherits(QStringLiteral("text/plain"))) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // Reads at most 204800 bytes and tells the decoder whether more follows: true for a
            // file of 300000 bytes, false for one of exactly 204800. A cut can fall inside a
            // multi-byte character.
            const QByteArray bytes = file.read(textWindow);
            if (auto text = decodePreviewText(std::string_view(bytes.constData(), bytes.size()),
                                              file.size() > textWindow)) {
                text_->setText(*text);
                stack_->setCurrentWidget(text_);
                kind_ = QStringLiteral("text");
                return;
            }
        }
    }
    showOther(path);
}

// Needs no readable content: name, type and size come from the file's entry, and QFileInfo gives
// size 0 for a missing file.
void QuickLookPreview::showOther(const QString& path) {
    const QFileInfo info(path);
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    otherIcon_->setPixmap(fileTypeIcon(type, style()).pixmap(100, 100));
    otherName_->setText(info.fileName());
    otherDetail_->setText(type.comment() + QStringLiteral(" \u00B7 ") + byteCountText(info.size()));
    stack_->setCurrentWidget(other_);
    kind_ = QStringLiteral("other");
}

} // namespace ferrowyn
