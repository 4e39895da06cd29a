/*
 * Builds a dialog with three statistics and a Cancel button and keeps it in step with the view
 * model's indexing progress. A one-second timer and the progress signal lead to the same refresh,
 * which rewrites the labels and accepts the dialog once no run is active. Cancel and Escape share
 * one path: a coroutine asks through the prompter, and the answer decides whether the cancel
 * callback runs. Confirming does not itself close the sheet; refresh does that when the run has
 * ended. The view model is held by reference and has to outlive the sheet.
 */
#include "app/browser/views/LargeBucketIndexingSheet.h"

#include "app/browser/S3ViewModel.h"
#include "core/ByteCountFormat.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace ferrowyn {

namespace {

// An icon from the desktop's theme; the symbol it stands for stays readable as a property.
QLabel* symbolLabel(const char* symbol, const QString& themeName, int size, QWidget* parent) {
    // A theme without this icon yields a null pixmap; the fixed size still keeps the symbol's
    // place in the row.
    auto* label = new QLabel(parent);
    label->setProperty("symbolName", QString::fromLatin1(symbol));
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(QIcon::fromTheme(themeName).pixmap(size, size));
    return label;
}

QFont sizedFont(const QFont& base, int pixelSize, QFont::Weight weight) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// One statistic: a small symbol and its text.
QWidget* statistic(const char* symbol, const QString& themeName, QLabel*& text, QWidget* parent) {
    // The label goes back through the reference to pointer, while the returned container is what
    // refresh can hide, symbol and text together.
    auto* item = new QWidget(parent);
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(symbolLabel(symbol, themeName, 14, item));
    text = new QLabel(item);
    text->setFont(sizedFont(item->font(), 12, QFont::Medium));
    text->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(text);
    return item;
}

} // namespace

LargeBucketIndexingSheet::LargeBucketIndexingSheet(S3ViewModel& viewModel, std::function<void()> onCancel,
                                                   QWidget* parent, Clock clock)
    : QDialog(parent), viewModel_(viewModel), onCancel_(std::move(onCancel)), clock_(std::move(clock)) {
    // refresh reads the time through clock_, and calling an empty std::function would throw, so an
    // empty one is replaced first.
    if (!clock_)
        clock_ = [] { return std::chrono::system_clock::now(); };
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Indexing large bucket"));
    setFixedWidth(420);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(28, 28, 28, 28);
    stack->setSpacing(20);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(symbolLabel("tray.full", QStringLiteral("folder-download-symbolic"), 36, this));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Indexing large bucket"), this);
    title->setFont(sizedFont(font(), 20, QFont::DemiBold));
    auto* subtitle = new QLabel(QStringLiteral("This may take a while"), this);
    subtitle->setFont(sizedFont(font(), 13, QFont::Normal));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    stack->addLayout(header);

    auto* statistics = new QHBoxLayout;
    statistics->setSpacing(14);
    statistics->addWidget(statistic("doc", QStringLiteral("text-x-generic-symbolic"), countLabel_, this));
    sizeItem_ = statistic("internaldrive", QStringLiteral("drive-harddisk-symbolic"), sizeLabel_, this);
    statistics->addWidget(sizeItem_);
    elapsedItem_ = statistic("clock", QStringLiteral("appointment-soon-symbolic"), elapsedLabel_, this);
    statistics->addWidget(elapsedItem_);
    statistics->addStretch(1);
    stack->addLayout(statistics);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Buttons in a QDialog are auto-default unless told otherwise, and Return would then press
    // Cancel.
    cancelButton_->setAutoDefault(false);
    cancelButton_->setFont(sizedFont(font(), 13, QFont::Normal));
    connect(cancelButton_, &QPushButton::clicked, this, &LargeBucketIndexingSheet::askToCancel);
    buttons->addWidget(cancelButton_);
    stack->addLayout(buttons);

    // Moves the elapsed time on while no progress arrives, and closes a sheet whose run ended
    // before it was shown, since refresh does not accept a hidden one.
    ticker_ = new QTimer(this);
    ticker_->setInterval(1000);
    connect(ticker_, &QTimer::timeout, this, &LargeBucketIndexingSheet::refresh);
    ticker_->start();
    connect(&viewModel_.largeBuckets(), &LargeBucketIndexing::progressChanged, this,
            &LargeBucketIndexingSheet::refresh);
    // Needs the labels and the clock, hence last. The sheet is not visible yet, so this call
    // cannot accept it.
    refresh();
}

LargeBucketIndexingSheet::~LargeBucketIndexingSheet() = default;

// A clock behind the start time counts as 0 and reads "00:00". Two digits are a minimum width: 65
// s gives 65 / 60 = 1 and 65 % 60 = 5, so "01:05", while 6000 s gives "100:00".
QString LargeBucketIndexingSheet::formatElapsed(std::chrono::seconds elapsed) {
    const long long total = std::max<long long>(0, elapsed.count());
    return QStringLiteral("%1:%2")
        .arg(total / 60, 2, 10, QLatin1Char('0'))
        .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString LargeBucketIndexingSheet::countText() const {
    return countLabel_->text();
}

QString LargeBucketIndexingSheet::sizeText() const {
    // isHidden reads the flag that refresh sets on the item itself, so the answer holds even
    // before the dialog is shown, when isVisible is false for its children. The hidden label may
    // still carry an old text.
    return sizeItem_->isHidden() ? QString() : sizeLabel_->text();
}

QString LargeBucketIndexingSheet::elapsedText() const {
    return elapsedItem_->isHidden() ? QString() : elapsedLabel_->text();
}

void LargeBucketIndexingSheet::refresh() {
    if (!viewModel_.largeBuckets().isIndexing() && isVisible()) {
        // The run ended (finished, failed or cancelled): the sheet goes with it.
        accept();
        return;
    }
    countLabel_->setText(
        locale().toString(static_cast<qlonglong>(viewModel_.largeBuckets().progress().indexedCount)));
    const std::int64_t size = viewModel_.largeBuckets().progress().indexedSize;
    sizeItem_->setHidden(size < 1);
    if (size >= 1)
        sizeLabel_->setText(
            QString::fromStdString(core::formatByteCount(size, locale().name().toStdString())));
    const auto& start = viewModel_.largeBuckets().progress().startTime;
    // Without a start time there is nothing to count from. The cast drops fractions, so 61.9 s
    // shows as "01:01".
    elapsedItem_->setHidden(!start);
    if (start)
        elapsedLabel_->setText(
            formatElapsed(std::chrono::duration_cast<std::chrono::seconds>(clock_() - *start)));
}

// QDialog calls this for Escape. The base version is left out, so the sheet stays open while the
// question is asked.
void LargeBucketIndexingSheet::reject() {
    askToCancel();
}

void LargeBucketIndexingSheet::closeEvent(QCloseEvent* event) {
    // Closed by the window manager while indexing runs: the same as a confirmed cancel.
    if (viewModel_.largeBuckets().isIndexing() && onCancel_)
        onCancel_();
    QDialog::closeEvent(event);
}

// confirmCancel compares the index of the chosen button, so the order of the texts has to match
// cancelIndexingButton (0) and keepIndexingButton (1).
Alert LargeBucketIndexingSheet::cancelWarning() {
    Alert alert;
    alert.objectName = QStringLiteral("cancelIndexingAlert");
    alert.style = Alert::Style::warning;
    alert.title = QStringLiteral("Cancel indexing");
    alert.message = QStringLiteral("Indexing is still in progress. Cancelling now will stop the load and the bucket "
                                   "may not be fully indexed.");
    // The last button is what Escape and closing choose, and Return too: keep indexing.
    alert.buttons = {QStringLiteral("Cancel indexing"), QStringLiteral("Keep indexing")};
    alert.defaultButton = 1;
    alert.destructiveButton = cancelIndexingButton;
    return alert;
}

void LargeBucketIndexingSheet::askToCancel() {
    if (askingToCancel_)
        return;
    viewModel_.recordEvent("bucket.large_indexing_cancel_prompt");
    confirmCancel();
}

QCoro::Task<> LargeBucketIndexingSheet::confirmCancel() {
    // The sheet can be deleted while the question is open. The pointer is then null, and no member
    // may be touched after the await before it is checked.
    QPointer<LargeBucketIndexingSheet> self(this);
    askingToCancel_ = true;
    auto asking = viewModel_.prompter().alert(cancelWarning());
    const AlertAnswer answer = co_await std::move(asking);
    if (!self)
        co_return;
    askingToCancel_ = false;
    if (answer.button == cancelIndexingButton) {
        if (onCancel_)
            onCancel_();
        co_return;
    }
    viewModel_.recordEvent("bucket.large_indexing_cancel_keep");
}

} // namespace ferrowyn
