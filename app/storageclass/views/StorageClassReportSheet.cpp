/*
 * Shows the outcome of a storage-class batch as a title, a message and a two-column list of object
 * keys with their reasons. The sheet keeps its own report and fills the list once, in the
 * constructor, so later changes need a new sheet. Leaving through Done goes to the view model,
 * which is told to dismiss the report; the button does not close the dialog itself.
 */
#include "app/storageclass/views/StorageClassReportSheet.h"

#include "app/browser/S3ViewModel.h"
#include "app/storageclass/views/StorageClassChoiceRow.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ferrowyn {

StorageClassReportSheet::StorageClassReportSheet(StorageClassBatchReport report, S3ViewModel& viewModel,
                                                 QWidget* parent)
    : QDialog(parent), report_(std::move(report)) {
    setObjectName(QStringLiteral("storageClassReportSheet"));
    setWindowTitle(QString::fromStdString(report_.title));
    setFixedWidth(460);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(12);
    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    auto* title = new QLabel(QString::fromStdString(report_.title), this);
    title->setObjectName(QStringLiteral("reportTitle"));
    title->setFont(storageClassFont(font(), 13, QFont::DemiBold));
    auto* message = new QLabel(QString::fromStdString(report_.message), this);
    message->setObjectName(QStringLiteral("reportMessage"));
    message->setFont(storageClassFont(font(), 11));
    message->setForegroundRole(QPalette::PlaceholderText);
    message->setWordWrap(true);
    header->addWidget(title);
    header->addWidget(message);
    stack->addLayout(header);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("reportEntries"));
    list_->setColumnCount(2);
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setFixedHeight(220);
    list_->setTextElideMode(Qt::ElideMiddle);
    // Qt stretches the last column by default, which would take over the sizing of the reason
    // column. With that off, the reasons get the width they need and the keys take the rest.
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    for (const StorageClassBatchReport::Entry& entry : report_.entries) {
        // Passing the tree to the item's constructor appends the row and hands its ownership to
        // the tree, so rows keep the order of the entries.
        auto* row = new QTreeWidgetItem(list_);
        row->setText(0, QString::fromStdString(entry.object.key));
        row->setFont(0, storageClassFont(font(), 12));
        row->setText(1, QString::fromStdString(entry.reason));
        row->setFont(1, storageClassFont(font(), 11));
        row->setForeground(1, palette().brush(QPalette::PlaceholderText));
        // A long reason can be elided in its column; the tooltip still gives it in full.
        row->setToolTip(1, QString::fromStdString(entry.reason));
    }
    stack->addWidget(list_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("reportDone"));
    done->setDefault(true);
    // The view model is captured by reference, so it must outlive this sheet.
    connect(done, &QPushButton::clicked, this, [&viewModel] { viewModel.dismissStorageClassReport(); });
    buttons->addWidget(done);
    stack->addLayout(buttons);
}

} // namespace ferrowyn
