/*
 * Draws the uploads held by the view model's transfers as one of three pages: an empty state, a
 * bulk summary or a list of rows. Change signals from the transfers and the view model lead to
 * refresh, which reads everything again, picks the page and hands each visible item to its row's
 * display. Rows are kept by upload id, so a progress change updates existing widgets and only a
 * change in the list of ids rebuilds the layout. Control goes back through the buttons, which
 * record an event and then call the view model.
 */
#include "app/transfers/views/UploadView.h"

#include "app/browser/S3ViewModel.h"
#include "app/services/SymbolIcon.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ferrowyn {

namespace {

// Shared by the row's status text, icon and bar and by the bulk summary, so one state has one
// colour in each of them.
const QColor blue(0x0a, 0x84, 0xff);
const QColor green(0x30, 0xa1, 0x4e);
const QColor orange(0xe8, 0x7b, 0x00);
const QColor red(0xd7, 0x2c, 0x2c);

// Derived from the widget's own text colour at the moment of the call, so it suits light and dark
// palettes. Labels styled with it in a constructor keep that value, while the row's display asks
// for it again on each update.
QColor secondaryColor(const QWidget* widget) {
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(0.6);
    return color;
}

// Style sheets take colours as text. The alpha is written as a fraction from 0 to 1, so the
// translucent secondary colour and the softened error red keep their transparency.
QString colorCss(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

// Tries a tinted icon at the widget's pixel ratio first. When that gives a null pixmap, the
// theme's own icon is used untinted, so the colour is lost but the symbol still shows if the theme
// has it.
QPixmap symbol(const QString& themeName, int size, const QColor& color, const QWidget* widget) {
    const qreal ratio = widget->devicePixelRatioF();
    QPixmap pixmap = tintedThemeIcon(themeName, size, ratio, color);
    if (pixmap.isNull())
        pixmap = QIcon::fromTheme(themeName).pixmap(size, size);
    return pixmap;
}

// The label belongs to the parent given. Only the size and weight of its default font are changed,
// so the family stays that of the application.
QLabel* textLabel(const QString& text, int pointSize, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    // Size 11 becomes 9.75 points, 13 becomes 11.25 and 16 becomes 13.5.
    font.setPointSizeF(pointSize * 0.75 + 1.5); // the panel's sizes are design points
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

// The last colour is remembered in a dynamic property on the bar itself. A new bar has no such
// property, which reads as an invalid colour and differs from any real one, so the first call
// always styles it. The height is applied only along with a new colour: a call with the same
// colour and another height changes nothing.
void styleBar(QProgressBar* bar, const QColor& color, int height) {
    // A style sheet is parsed on every change: set it only when the colour changes.
    if (bar->property("barColor").value<QColor>() == color)
        return;
    bar->setProperty("barColor", color);
    bar->setTextVisible(false);
    bar->setFixedHeight(height);
    // The radius is half the height, which gives round ends: a height of 6 gives 3px. Both %1
    // places are filled by the first arg, and the colour goes in last.
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: %1px; background: rgba(128,128,128,0.18); }"
                                      "QProgressBar::chunk { border-radius: %1px; background: %2; }")
                           .arg(height / 2)
                           .arg(colorCss(color)));
}

} // namespace

// Panel

UploadView::UploadView(S3ViewModel& viewModel, bool showCloseButton, QWidget* parent)
    : QWidget(parent), viewModel_(&viewModel) {
    setObjectName(QStringLiteral("uploadView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Pages are chosen by index in refresh, so the order of the addWidget calls below is fixed: 0
    // is the empty state, 1 the bulk summary, 2 the list. A page inserted between them would shift
    // the numbers there.
    content_ = new QStackedWidget(this);
    layout->addWidget(content_, 1);

    // The empty state.
    auto* empty = new QWidget(content_);
    empty->setObjectName(QStringLiteral("uploadEmptyState"));
    {
        auto* column = new QVBoxLayout(empty);
        column->setSpacing(12);
        column->addStretch();
        auto* icon = new QLabel(empty);
        icon->setPixmap(symbol(QStringLiteral("document-send-symbolic"), 32, secondaryColor(this), this));
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        auto* title = textLabel(QStringLiteral("No files queued"), 13, QFont::Medium, empty);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        auto* hint = textLabel(QStringLiteral("Uploads will appear here when they begin."), 11, QFont::Normal, empty);
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        hint->setMaximumWidth(220);
        hint->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(secondaryColor(this))));
        column->addWidget(hint, 0, Qt::AlignHCenter);
        column->addStretch();
    }
    content_->addWidget(empty);

    // The bulk summary.
    auto* bulk = new QWidget(content_);
    bulk->setObjectName(QStringLiteral("uploadBulkSummary"));
    {
        auto* column = new QVBoxLayout(bulk);
        column->setSpacing(16);
        column->addStretch();
        auto* icon = new QLabel(bulk);
        icon->setPixmap(symbol(QStringLiteral("document-send-symbolic"), 48, secondaryColor(this), this));
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
        // Title, failure count and bar start without values; refresh fills them each time it shows
        // this page.
        bulkTitle_ = textLabel(QString(), 16, QFont::Medium, bulk);
        bulkTitle_->setObjectName(QStringLiteral("uploadBulkTitle"));
        bulkTitle_->setAlignment(Qt::AlignCenter);
        column->addWidget(bulkTitle_);
        bulkFailed_ = textLabel(QString(), 13, QFont::Normal, bulk);
        bulkFailed_->setObjectName(QStringLiteral("uploadBulkFailed"));
        bulkFailed_->setAlignment(Qt::AlignCenter);
        bulkFailed_->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(orange)));
        column->addWidget(bulkFailed_);
        bulkBar_ = new QProgressBar(bulk);
        bulkBar_->setObjectName(QStringLiteral("uploadBulkProgress"));
        bulkBar_->setFixedWidth(300);
        column->addWidget(bulkBar_, 0, Qt::AlignHCenter);
        column->addStretch();
    }
    content_->addWidget(bulk);

    // The list of rows.
    auto* scroll = new QScrollArea(content_);
    scroll->setObjectName(QStringLiteral("uploadList"));
    // The holder follows the width of the viewport. With the horizontal scroll bar off, rows have
    // to fit that width, which is why the file name in a row gives way and is elided.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowsHolder_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rowsHolder_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    // This stretch stays the last item of the layout for good. It pushes the rows to the top, and
    // refresh counts on it: it empties the layout down to one item and inserts each row just
    // before that item.
    rowsLayout_->addStretch();
    scroll->setWidget(rowsHolder_);
    content_->addWidget(scroll);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.35);"));
    layout->addWidget(separator);
    footerSeparator_ = separator;

    auto* footer = new QWidget(this);
    footer_ = footer;
    // Must be set before the refresh at the end of the constructor, which uses it to decide
    // whether the footer shows.
    showsCloseButton_ = showCloseButton;
    footer->setObjectName(QStringLiteral("uploadFooter"));
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 12, 20, 12);
    cancelAll_ = new QPushButton(QStringLiteral("Cancel all"), footer);
    cancelAll_->setObjectName(QStringLiteral("uploadCancelAll"));
    cancelAll_->setFlat(true);
    connect(cancelAll_, &QPushButton::clicked, this, [this] {
        viewModel_->recordEvent("upload.cancel_all_button");
        viewModel_->cancelAllUploads();
    });
    footerLayout->addWidget(cancelAll_);
    footerLayout->addStretch();
    if (showCloseButton) {
        auto* close = new QPushButton(QStringLiteral("Close"), footer);
        close->setObjectName(QStringLiteral("uploadClose"));
        close->setFlat(true);
        close->setShortcut(QKeySequence(Qt::Key_Escape));
        connect(close, &QPushButton::clicked, this, [this] {
            viewModel_->recordEvent("upload.close");
            if (QWidget* window = QApplication::activeWindow())
                window->close();
        });
        footerLayout->addWidget(close);
    }
    // The 24 is the footer's top and bottom margin of 12 each. Fixing the minimum from the
    // button's size hint keeps the footer from shrinking when "Cancel all" is hidden.
    footer->setMinimumHeight(cancelAll_->sizeHint().height() + 24);
    layout->addWidget(footer);

    // The bucket signal matters as well as the two transfer signals, because the selected bucket
    // decides which items are visible.
    connect(&viewModel_->transfers(), &Transfers::uploadItemsChanged, this, &UploadView::refresh);
    connect(&viewModel_->transfers(), &Transfers::bulkUploadChanged, this, &UploadView::refresh);
    connect(viewModel_, &S3ViewModel::bucketsChanged, this, &UploadView::refresh);
    // Has to come last: refresh touches the stack, the bulk widgets, the rows layout and the
    // footer, all of which are created above. It also gives the panel its first content without
    // waiting for a signal.
    refresh();
}

// Buckets are compared by name alone. The result holds copies in the order of the transfers' list,
// and refresh takes the order of the rows from it.
std::vector<UploadItem> UploadView::visibleItems(const S3ViewModel& viewModel) {
    const auto& selected = viewModel.selectedBucket();
    std::vector<UploadItem> visible;
    for (const UploadItem& item : viewModel.transfers().uploadItems())
        if (!selected || item.targetBucket.name == selected->name)
            visible.push_back(item);
    return visible;
}

// Pending means neither finished, cancelled nor failed, so both queued and running uploads count.
// The row shows its own cancel button under the same condition, so the two should change together.
bool UploadView::hasPendingVisibleUploads(const S3ViewModel& viewModel) {
    for (const UploadItem& item : visibleItems(viewModel))
        if (!item.isFinished && !item.isCancelled && !item.error)
            return true;
    return false;
}

// Runs on every change signal and can be repeated at any time, as it derives the whole panel from
// the view model. The footer is settled first because the empty and bulk pages return early.
void UploadView::refresh() {
    const std::vector<UploadItem> visible = visibleItems(*viewModel_);
    // The footer test below reads isHidden, which reports the flag set here. isVisible would also
    // be false whenever the panel itself is not on screen, and the footer would then be hidden
    // wrongly.
    cancelAll_->setVisible(hasPendingVisibleUploads(*viewModel_));
    // A footer with nothing in it is not drawn: it shows while there is something to cancel or close.
    const bool footerUsed = showsCloseButton_ || !cancelAll_->isHidden();
    footer_->setVisible(footerUsed);
    footerSeparator_->setVisible(footerUsed);
    // Tested before the bulk state, so a running batch with no item for the selected bucket shows
    // the empty page. The rows are left as they are behind it and brought up to date when the list
    // is next shown.
    if (visible.empty()) {
        content_->setCurrentIndex(0);
        return;
    }
    if (const BulkUploadCounts& bulk = viewModel_->transfers().bulkUpload(); bulk.isActive) {
        content_->setCurrentIndex(1);
        const std::int64_t total = bulk.totalFiles;
        const std::int64_t processed = bulk.processedFiles;
        const std::int64_t errors = bulk.errorCount;
        // Processed files include the failed and cancelled ones, so these are taken off for the
        // title. With 10 files, 8 processed, 2 errors and 1 cancelled, the title reads "Upload
        // 5/10" while the bar stands at 8 of 10.
        const std::int64_t succeeded = processed - errors - bulk.cancelledCount;
        bulkTitle_->setText(QStringLiteral("Upload %1/%2").arg(succeeded).arg(total));
        bulkFailed_->setVisible(errors >= 1);
        bulkFailed_->setText(QString::number(errors) + QStringLiteral(" failed"));
        // The maximum is at least 1 because a QProgressBar with the range 0 to 0 turns into a busy
        // indicator. The value is clamped to the same range, since QProgressBar ignores a value
        // outside it.
        bulkBar_->setRange(0, static_cast<int>(std::max<std::int64_t>(total, 1)));
        bulkBar_->setValue(static_cast<int>(std::clamp<std::int64_t>(processed, 0, std::max<std::int64_t>(total, 1))));
        styleBar(bulkBar_, errors < 1 ? blue : orange, 6);
        return;
    }
    content_->setCurrentIndex(2);
    // The ids are compared in order, so a mere reordering also leads to a rebuild. When only
    // progress or status changed, the lists are equal and the layout is not touched.
    std::vector<core::Uuid> ids;
    for (const UploadItem& item : visible)
        ids.push_back(item.id);
    if (ids != rowIds_) {
        // The set of rows changed: rebuild them in list order, reusing the rows that stay.
        std::map<core::Uuid, UploadItemRow*> kept;
        while (rowsLayout_->count() > 1)
            delete rowsLayout_->takeAt(0); // the layout's item, not the row
        for (const core::Uuid& id : ids) {
            // A reused row moves from rows_ to kept, so what remains in rows_ after the loop
            // belongs to uploads no longer visible. Going from A, B, C to B, D keeps B, creates D
            // and leaves A and C to be deleted.
            auto found = rows_.find(id);
            UploadItemRow* row = found != rows_.end() ? found->second : new UploadItemRow(*viewModel_, rowsHolder_);
            if (found != rows_.end())
                rows_.erase(found);
            kept[id] = row;
            rowsLayout_->insertWidget(rowsLayout_->count() - 1, row);
            row->show();
        }
        // deleteLater waits for the event loop, so a refresh reached from a row's own cancel
        // button does not destroy that button during its click.
        for (auto& [id, row] : rows_)
            row->deleteLater();
        // The map and the id list are replaced together. If they disagreed, the comparison above
        // could skip a needed rebuild and the at() call below would throw for an id without a row.
        rows_ = std::move(kept);
        rowIds_ = std::move(ids);
    }
    for (const UploadItem& item : visible)
        rows_.at(item.id)->display(item);
}

// Row

UploadItemRow::UploadItemRow(S3ViewModel& viewModel, QWidget* parent) : QWidget(parent), viewModel_(&viewModel) {
    // The constructor builds only the fixed parts. The row has no id, name or state until display
    // is called, which refresh does right after creating it.
    setObjectName(QStringLiteral("uploadItemRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);

    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setFixedSize(20, 20);
    icon->setPixmap(symbol(QStringLiteral("text-x-generic-symbolic"), 18, blue, this));
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    name_ = textLabel(QString(), 13, QFont::Medium, this);
    name_->setObjectName(QStringLiteral("uploadItemName"));
    name_->setMinimumWidth(40);
    // Ignored makes the layout disregard the width of the text, so a long name cannot widen the
    // row. The label gets the space left over, and the text is elided to it.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(name_);
    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(4);
    status_ = textLabel(QString(), 11, QFont::Normal, this);
    status_->setObjectName(QStringLiteral("uploadItemStatus"));
    statusLine->addWidget(status_);
    auto* dot = textLabel(QStringLiteral("\u00B7"), 11, QFont::Normal, this);
    dot->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(secondaryColor(this))));
    statusLine->addWidget(dot);
    bucket_ = textLabel(QString(), 11, QFont::Normal, this);
    bucket_->setObjectName(QStringLiteral("uploadItemBucket"));
    bucket_->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(secondaryColor(this))));
    statusLine->addWidget(bucket_);
    statusLine->addStretch();
    texts->addLayout(statusLine);
    line->addLayout(texts, 1);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("uploadItemCancel"));
    cancel_->setFlat(true);
    cancel_->setFixedSize(22, 22);
    cancel_->setIcon(QIcon(symbol(QStringLiteral("process-stop-symbolic"), 16, secondaryColor(this), this)));
    cancel_->setToolTip(QStringLiteral("Cancel upload"));
    // The id is read at the time of the click, so the button acts on the item last given to
    // display.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        viewModel_->recordEvent("upload.cancel_item_button");
        viewModel_->cancelUpload(itemId_);
    });
    line->addWidget(cancel_);
    statusIcon_ = new QLabel(this);
    statusIcon_->setObjectName(QStringLiteral("uploadItemStatusIcon"));
    statusIcon_->setFixedSize(20, 20);
    line->addWidget(statusIcon_);
    column->addLayout(line);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("uploadItemProgress"));
    // A scale of 1000 steps lets the bar move by tenths of a percent; display multiplies the
    // fraction to match.
    bar_->setRange(0, 1000);
    column->addWidget(bar_);

    errorBox_ = new QFrame(this);
    errorBox_->setObjectName(QStringLiteral("uploadItemErrorBox"));
    // The selector names the frame, so the background and rounded corners are not passed on to the
    // icon and text labels inside it.
    errorBox_->setStyleSheet(QStringLiteral("#uploadItemErrorBox { background: rgba(232,123,0,0.10); border-radius: 6px; }"));
    auto* errorLine = new QHBoxLayout(errorBox_);
    errorLine->setContentsMargins(8, 6, 8, 6);
    errorLine->setSpacing(8);
    auto* warning = new QLabel(errorBox_);
    warning->setPixmap(symbol(QStringLiteral("dialog-warning-symbolic"), 11, orange, this));
    errorLine->addWidget(warning, 0, Qt::AlignTop);
    errorText_ = textLabel(QString(), 11, QFont::Normal, errorBox_);
    errorText_->setObjectName(QStringLiteral("uploadItemError"));
    errorText_->setWordWrap(true);
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorText_->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(secondaryColor(this))));
    errorText_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Shows at most two lines of the wrapped error, so a long message cannot make the row grow
    // without limit.
    errorText_->setMaximumHeight(errorText_->fontMetrics().lineSpacing() * 2);
    errorLine->addWidget(errorText_, 1);
    column->addWidget(errorBox_);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.25);"));
    column->addWidget(separator);
}

// The order of the tests decides when several flags are set: cancelled wins over uploading, and
// uploading wins over an error. display repeats this order for colours and icons, so a change here
// needs the same change there.
QString UploadItemRow::statusText(const UploadItem& item) {
    if (item.isCancelled)
        return QStringLiteral("Cancelled");
    if (item.isUploading)
        return QStringLiteral("Uploading...");
    if (!item.isFinished && !item.error)
        return QStringLiteral("Queued");
    // Unfinished items without an error have already returned above, so an item that gets here
    // unfinished has an error.
    if (!item.isFinished)
        return QStringLiteral("Failed");
    return QStringLiteral("Complete");
}

// Only the last component of the path is used: /home/photos/a.jpg with the folder name "photos"
// gives "photos/a.jpg".
QString UploadItemRow::displayName(const UploadItem& item) {
    const QString file = QString::fromStdString(item.fileURL.filename().string());
    return item.folderName ? QString::fromStdString(*item.folderName) + QStringLiteral("/") + file : file;
}

// Sets every part that depends on the item, including what must be hidden again, since the same
// row is used for one upload through all its states.
void UploadItemRow::display(const UploadItem& item) {
    itemId_ = item.id;
    fullName_ = displayName(item);
    // The full name is kept apart because the label holds only the shortened text. Eliding in the
    // middle leaves the start of the folder and the file extension readable. A row not yet laid
    // out has a provisional width, which resizeEvent corrects.
    name_->setText(name_->fontMetrics().elidedText(fullName_, Qt::ElideMiddle, std::max(40, name_->width())));
    name_->setToolTip(fullName_);
    const QString status = statusText(item);
    status_->setText(status);
    QColor statusColor = secondaryColor(this);
    QString iconName;
    QColor iconColor = secondaryColor(this);
    // A cancelled item sets no icon name. The icon label and the bar are hidden for it below, so
    // the old pixmap can stay.
    if (item.isCancelled) {
        statusColor = red;
    } else if (item.isUploading) {
        statusColor = blue;
        iconName = QStringLiteral("content-loading-symbolic");
        iconColor = blue;
    } else if (!item.isFinished && !item.error) {
        iconName = QStringLiteral("alarm-symbolic");
    } else if (!item.isFinished) {
        statusColor = orange;
        iconName = QStringLiteral("dialog-warning-symbolic");
        iconColor = orange;
    } else {
        statusColor = green;
        iconName = QStringLiteral("emblem-ok-symbolic");
        iconColor = green;
    }
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(colorCss(statusColor)));
    bucket_->setText(QString::fromStdString(item.targetBucket.name));
    cancel_->setVisible(!item.isCancelled && !item.isFinished && !item.error);
    statusIcon_->setVisible(!item.isCancelled);
    if (!iconName.isEmpty())
        statusIcon_->setPixmap(symbol(iconName, 16, iconColor, this));
    bar_->setVisible(!item.isCancelled);
    // A progress value outside 0...1 (or not a number) is drawn at the nearest end.
    const double progress = std::isfinite(item.progress) ? std::clamp(item.progress, 0.0, 1.0) : 0.0;
    // The cast cuts off the fraction: 0.5 gives 500, and 0.9996 gives 999, so the bar is full only
    // at 1.0.
    bar_->setValue(static_cast<int>(progress * 1000));
    // An error takes precedence over the finished flag here. The softened red is a different
    // colour to styleBar, as the comparison there includes the alpha.
    QColor barColor = item.error ? red : (!item.isFinished ? blue : green);
    if (item.error)
        barColor.setAlphaF(0.7);
    styleBar(bar_, barColor, 6);
    errorBox_->setVisible(item.error.has_value());
    errorText_->setText(item.error ? QString::fromStdString(*item.error) : QString());
}

// Elides again from the full name rather than from the label's text, so letters cut off in a
// narrow panel return when it is widened.
void UploadItemRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    name_->setText(name_->fontMetrics().elidedText(fullName_, Qt::ElideMiddle, std::max(40, name_->width())));
}

} // namespace ferrowyn
