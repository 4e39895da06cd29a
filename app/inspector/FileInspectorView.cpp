#include "app/inspector/FileInspectorView.h"
#include "app/preview/FilePreviewContent.h"

#include "app/browser/S3ViewModel.h"
#include "app/filelist/FileTreeNodeDisplay.h"
#include "app/filelist/SymbolThemeIcon.h"

#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace ferrowyn {
namespace {

bool isFolderKey(const std::string& key) {
    return !key.empty() && key.back() == '/';
}

// "1,234 bytes" beside the short form when they differ, as a byte count is best read both ways.
QString sizeWithBytes(std::int64_t bytes) {
    const QString shortForm = byteCountText(bytes);
    const QString exact = QLocale().toString(qlonglong(bytes)) +
                          (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    return shortForm == exact ? exact : QStringLiteral("%1 (%2)").arg(shortForm, exact);
}

QString itemsText(std::int64_t count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

QString kindText(const S3ObjectSummary& object) {
    const std::string extension = object.fileExtension();
    if (extension.empty())
        return QStringLiteral("Document");
    return QString::fromStdString(extension).toUpper() + QStringLiteral(" file");
}

} // namespace

FileInspectorView::FileInspectorView(S3ViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("fileInspector"));
    setMinimumWidth(240);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    symbol_ = new QLabel(this);
    symbol_->setObjectName(QStringLiteral("inspectorSymbol"));
    symbol_->setAlignment(Qt::AlignCenter);
    symbol_->setFixedHeight(150);
    layout->addWidget(symbol_);
    preview_ = new FilePreviewContent(viewModel_, this);
    preview_->setMinimumHeight(260);
    preview_->hide();
    layout->addWidget(preview_, 2);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(18);
    title_ = new QLabel(content);
    title_->setObjectName(QStringLiteral("inspectorTitle"));
    title_->setWordWrap(true);
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont headline = title_->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    title_->setFont(headline);
    subtitle_ = new QLabel(content);
    subtitle_->setObjectName(QStringLiteral("inspectorSubtitle"));
    subtitle_->setWordWrap(true);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(4);
    titleBlock->addWidget(title_);
    titleBlock->addWidget(subtitle_);
    stack->addLayout(titleBlock);
    auto* section = new QLabel(QStringLiteral("Information"), content);
    section->setObjectName(QStringLiteral("inspectorSectionTitle"));
    QFont sectionFont = section->font();
    sectionFont.setBold(true);
    section->setFont(sectionFont);
    auto* sectionBlock = new QVBoxLayout;
    sectionBlock->setSpacing(8);
    sectionBlock->addWidget(section);
    rows_ = new QFormLayout;
    rows_->setLabelAlignment(Qt::AlignLeft);
    rows_->setRowWrapPolicy(QFormLayout::WrapLongRows);
    rows_->setHorizontalSpacing(12);
    rows_->setVerticalSpacing(6);
    sectionBlock->addLayout(rows_);
    stack->addLayout(sectionBlock);
    stack->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    connect(&viewModel_, &S3ViewModel::selectionChanged, this, &FileInspectorView::scheduleRefresh);
    connect(&viewModel_, &S3ViewModel::objectsChanged, this, &FileInspectorView::scheduleRefresh);
    connect(&viewModel_, &S3ViewModel::bucketsChanged, this, &FileInspectorView::scheduleRefresh);
    connect(&viewModel_, &S3ViewModel::dataSourcesChanged, this, &FileInspectorView::scheduleRefresh);
    connect(&viewModel_, &S3ViewModel::fileTreeChanged, this, &FileInspectorView::scheduleRefresh);
    refresh();
}

QString FileInspectorView::titleText() const {
    return title_->text();
}

QString FileInspectorView::subtitleText() const {
    return subtitle_->text();
}

QList<QPair<QString, QString>> FileInspectorView::rows() const {
    QList<QPair<QString, QString>> result;
    for (int row = 0; row < rows_->rowCount(); ++row) {
        auto* label = qobject_cast<QLabel*>(rows_->itemAt(row, QFormLayout::LabelRole)->widget());
        auto* value = qobject_cast<QLabel*>(rows_->itemAt(row, QFormLayout::FieldRole)->widget());
        if (label && value)
            result.append({label->text(), value->text()});
    }
    return result;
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

void FileInspectorView::refresh() {
    while (rows_->rowCount() > 0)
        rows_->removeRow(0);
    const auto& keys = viewModel_.selectedObjectIds.get();
    if (keys.size() >= 2) {
        showSelection();
        return;
    }
    // The object as the open bucket's listing holds it now (after a rename or a reload), never a copy
    // kept from before; one no longer listed there is not shown.
    std::optional<S3ObjectSummary> object;
    if (keys.size() == 1)
        object = viewModel_.objectSummaryForKey(*keys.begin());
    else if (const auto& preview = viewModel_.previewObject.get())
        object = viewModel_.objectSummaryForKey(preview->key);
    if (object)
        showObject(*object);
    else
        showBucket();
    // Files show their live preview in place of the symbol.
    const bool previewed = object && !isFolderKey(object->key) && keys.size() < 2;
    preview_->setObject(previewed ? object : std::nullopt);
    preview_->setVisible(previewed);
    symbol_->setVisible(!previewed);
}

void FileInspectorView::addRow(const QString& label, const QString& value) {
    auto* name = new QLabel(label);
    name->setForegroundRole(QPalette::PlaceholderText);
    auto* text = new QLabel(value);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows_->addRow(name, text);
}

void FileInspectorView::showSelection() {
    mode_ = QStringLiteral("selection");
    const auto& keys = viewModel_.selectedObjectIds.get();
    std::int64_t folders = 0;
    std::int64_t size = 0;
    for (const auto& key : keys)
        if (isFolderKey(key)) {
            ++folders;
            size += viewModel_.cachedFolderSize(key).value_or(0);
        }
    for (const auto& object : viewModel_.selectedObjects())
        if (!isFolderKey(object.key))
            size += object.size;
    const auto total = std::int64_t(keys.size());
    symbol_->setPixmap(symbolIcon(QStringLiteral("square.stack.3d.up")).pixmap(56, 56));
    title_->setText(QString::number(total) + QStringLiteral(" items selected"));
    subtitle_->setText(byteCountText(size));
    addRow(QStringLiteral("Files"), QString::number(total - folders));
    addRow(QStringLiteral("Folders"), QString::number(folders));
    addRow(QStringLiteral("Total size"), sizeWithBytes(size));
}

void FileInspectorView::showObject(const S3ObjectSummary& object) {
    mode_ = QStringLiteral("object");
    const bool folder = isFolderKey(object.key);
    symbol_->setPixmap(symbolIcon(QString::fromStdString(object.iconName())).pixmap(56, 56));
    title_->setText(QString::fromStdString(object.fileName()));
    if (folder) {
        const auto count = viewModel_.cachedFolderCount(object.key);
        subtitle_->setText(count ? QStringLiteral("Folder") + QStringLiteral(" \u00B7 ") + itemsText(*count)
                                 : QStringLiteral("Folder"));
        if (const auto size = viewModel_.cachedFolderSize(object.key))
            addRow(QStringLiteral("Size"), sizeWithBytes(*size));
        if (count)
            addRow(QStringLiteral("Contents"), itemsText(*count));
    } else {
        subtitle_->setText(kindText(object) + QStringLiteral(" \u00B7 ") + byteCountText(object.size));
        addRow(QStringLiteral("Kind"), kindText(object));
        addRow(QStringLiteral("Size"), sizeWithBytes(object.size));
    }
    if (object.lastModified)
        addRow(QStringLiteral("Modified"), dateText(object.lastModified));
    const auto& bucket = viewModel_.selectedBucket.get();
    addRow(QStringLiteral("Bucket"),
           bucket ? QString::fromStdString(bucket->name) : QString::fromUtf8(emDash));
    addRow(QStringLiteral("Path"), QString::fromStdString(object.key));
}

void FileInspectorView::showBucket() {
    mode_ = QStringLiteral("bucket");
    const auto& bucket = viewModel_.selectedBucket.get();
    symbol_->setPixmap(symbolIcon(QStringLiteral("externaldrive")).pixmap(56, 56));
    title_->setText(bucket ? QString::fromStdString(bucket->name) : QStringLiteral("No bucket"));
    subtitle_->setText(QStringLiteral("Select a file to see its preview and details"));
    if (const auto& connection = viewModel_.currentDataSource.get())
        addRow(QStringLiteral("Connection"), QString::fromStdString(connection->name));
    if (const auto metrics = viewModel_.selectedBucketMetrics()) {
        addRow(QStringLiteral("Items"), QLocale().toString(qlonglong(metrics->totalObjects)));
        addRow(QStringLiteral("Size"), sizeWithBytes(metrics->totalSize));
    }
    if (!viewModel_.currentPrefix->empty())
        addRow(QStringLiteral("Folder"), QString::fromStdString(viewModel_.currentPrefix.get()));
}

} // namespace ferrowyn
