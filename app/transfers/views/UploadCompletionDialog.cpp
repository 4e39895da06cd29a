/*
 * Shows the outcome of a bulk upload: an icon, a title, a message and, when there are failures, a
 * scrolling list of them. The constructor builds the fixed parts once and leaves the icon and the
 * list empty. refresh() fills these from the view model's transfers, first at the end of
 * construction and then on each bulkUploadChanged signal, so the dialog follows failures that
 * arrive while it is open. Title and message stay as they were passed in.
 */
#include "app/transfers/views/UploadCompletionDialog.h"

#include "app/browser/S3ViewModel.h"
#include "app/services/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ferrowyn {

namespace {

QLabel* label(const QString& text, qreal pointSize, QFont::Weight weight, QWidget* parent) {
    auto* created = new QLabel(text, parent);
    QFont font = created->font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    created->setFont(font);
    return created;
}

} // namespace

// The view model is used again on every refresh and when Close is clicked, so it must outlive
// those calls.
UploadCompletionDialog::UploadCompletionDialog(S3ViewModel& viewModel, const QString& title, const QString& message,
                                               QWidget* parent)
    : QDialog(parent), viewModel_(&viewModel) {
    setObjectName(QStringLiteral("uploadCompletionDialog"));
    setWindowTitle(title);
    setFixedWidth(420);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(16);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("uploadCompletionIcon"));
    icon_->setFixedSize(48, 48);
    row->addWidget(icon_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    auto* heading = label(title, 11, QFont::DemiBold, this);
    heading->setObjectName(QStringLiteral("uploadCompletionTitle"));
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* body = label(message, 10, QFont::Normal, this);
    body->setObjectName(QStringLiteral("uploadCompletionMessage"));
    body->setWordWrap(true);
    column->addWidget(body);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("uploadCompletionFailures"));
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(200);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { border-radius: 6px; }"));
    scroll->setBackgroundRole(QPalette::Base);
    failedList_ = new QWidget(scroll);
    failedList_->setAutoFillBackground(true);
    failedList_->setBackgroundRole(QPalette::Base);
    failedLayout_ = new QVBoxLayout(failedList_);
    failedLayout_->setContentsMargins(8, 8, 8, 8);
    failedLayout_->setSpacing(8);
    scroll->setWidget(failedList_);
    column->addWidget(scroll);
    // From here on failedList_ is the scroll area and no longer the widget inside it, so that
    // hiding it removes the whole framed region. failedLayout_ still belongs to the inner widget,
    // and refresh() relies on both.
    failedList_ = scroll;

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("uploadCompletionClose"));
    close->setDefault(true);
    close->setAutoDefault(true);
    // As the default button, Close is also clicked by Enter. The event is recorded before accept()
    // ends the dialog.
    connect(close, &QPushButton::clicked, this, [this] {
        viewModel_->recordEvent("upload.completion_close");
        accept();
    });
    buttons->addWidget(close);
    column->addLayout(buttons);
    row->addLayout(column, 1);

    // The connection comes after the icon, the list and its layout exist, because refresh() uses
    // them without null checks. The direct call then shows the current state without waiting for a
    // signal.
    connect(&viewModel_->transfers(), &Transfers::bulkUploadChanged, this, &UploadCompletionDialog::refresh);
    refresh();
}

void UploadCompletionDialog::refresh() {
    const std::int64_t errors = viewModel_->transfers().bulkUploadErrorCount();
    const QColor color = errors < 1 ? QColor(0x30, 0xa1, 0x4e) : QColor(0xe8, 0x7b, 0x00);
    const QString name = errors < 1 ? QStringLiteral("emblem-ok-symbolic") : QStringLiteral("dialog-warning-symbolic");
    // The tinted icon is drawn for the screen's pixel ratio. When none can be made, the theme's
    // own icon is used in its own colours.
    QPixmap pixmap = tintedThemeIcon(name, 48, devicePixelRatioF(), color);
    if (pixmap.isNull())
        pixmap = QIcon::fromTheme(name).pixmap(48, 48);
    icon_->setPixmap(pixmap);

    // Rebuilds the list from nothing each time. takeAt() only detaches an item, so both the widget
    // and its layout item must be deleted; for the closing stretch, widget() is null and deleting
    // it does nothing.
    while (QLayoutItem* item = failedLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& failed = viewModel_->transfers().bulkUploadFailedItems();
    // The count and the list are read separately, so both must report a failure before the area is
    // shown. Otherwise it stays hidden and already emptied.
    const bool showList = errors >= 1 && !failed.empty();
    failedList_->setVisible(showList);
    if (!showList)
        return;
    // Undoes the swap made in the constructor: the entries need the scroll area's inner widget as
    // their parent.
    QWidget* holder = static_cast<QScrollArea*>(failedList_)->widget();
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.6);
    const QString secondaryCss =
        QStringLiteral("color: rgba(%1,%2,%3,0.6);").arg(secondary.red()).arg(secondary.green()).arg(secondary.blue());
    const std::size_t shown = std::min<std::size_t>(failed.size(), listedFailures);
    for (std::size_t i = 0; i < shown; ++i) {
        auto* entry = new QWidget(holder);
        entry->setObjectName(QStringLiteral("uploadCompletionEntry"));
        auto* lines = new QVBoxLayout(entry);
        lines->setContentsMargins(0, 4, 0, 4);
        lines->setSpacing(2);
        auto* file = label(QString::fromStdString(failed[i].fileName), 9, QFont::Medium, entry);
        lines->addWidget(file);
        auto* error = label(QString::fromStdString(failed[i].error), 8, QFont::Normal, entry);
        error->setWordWrap(true);
        // At most two lines, cut at a line's end.
        error->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        // label() has already set the 8 point font, so these metrics are the ones the text is
        // drawn with. A line spacing of 13 pixels would give a limit of 26.
        error->setMaximumHeight(error->fontMetrics().lineSpacing() * 2);
        error->setStyleSheet(secondaryCss);
        lines->addWidget(error);
        failedLayout_->addWidget(entry);
    }
    // The entries stop at listedFailures and this line accounts for the rest: three failures
    // beyond the limit read "And 3 more...".
    if (failed.size() > listedFailures) {
        auto* more = label(QStringLiteral("And %1 more...").arg(failed.size() - listedFailures), 9, QFont::Normal, holder);
        more->setObjectName(QStringLiteral("uploadCompletionMore"));
        more->setStyleSheet(secondaryCss);
        failedLayout_->addWidget(more);
    }
    // Takes up the spare height, so a few entries stay together at the top.
    failedLayout_->addStretch();
}

} // namespace ferrowyn
