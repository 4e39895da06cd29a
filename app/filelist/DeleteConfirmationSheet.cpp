/*
 * Builds the sheet that asks before a deletion and then shows it in progress, without deleting
 * anything itself. The cancel and confirm actions and the event recorder go to the FlowSheet base,
 * and the buttons lead there through reject() and pressConfirm(). setDeleting() switches the same
 * widgets between the question and the running state, and setMessage() replaces the text and
 * resizes the sheet to suit.
 */
#include "app/filelist/DeleteConfirmationSheet.h"

#include "app/widgets/SymbolThemeIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrowyn {

namespace {

QWidget* makeRecoverableNote(QWidget* parent) {
    auto* note = new QFrame(parent);
    note->setObjectName(QStringLiteral("deleteRecoverableNote"));
    note->setMaximumWidth(380);
    // The selectors are tied to the object name set above, so both must change together. A bare
    // rule without a selector would also give the labels inside the frame a border and background.
    note->setStyleSheet(
        QStringLiteral("#deleteRecoverableNote { background: rgba(52, 199, 89, 26);"
                       " border: 1px solid rgba(52, 199, 89, 89); border-radius: 8px; }"
                       "#deleteRecoverableNote QLabel { background: transparent; border: none; }"));
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    auto* icon = new QLabel(note);
    icon->setPixmap(symbolIcon(QStringLiteral("clock.arrow.circlepath")).pixmap(16, 16));
    icon->setProperty("symbolName", QStringLiteral("clock.arrow.circlepath"));
    icon->setAlignment(Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QLabel(QStringLiteral("You can recover this later"), note);
    QFont bold = heading->font();
    // Scales relative to the inherited font: a 13 pt base gives a 12 pt heading here and 11 pt for
    // the detail text below.
    bold.setPointSizeF(bold.pointSizeF() * 12.0 / 13.0);
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    auto* detail =
        new QLabel(QStringLiteral("Versioning is on for this bucket. Deleted files stay in Versions until "
                                  "you remove them permanently."),
                   note);
    detail->setWordWrap(true);
    QFont small = detail->font();
    small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
    detail->setFont(small);
    detail->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(heading);
    texts->addWidget(detail);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    return note;
}

} // namespace

// The title is copied into the label, not moved, because the window title reads it again in the
// body. The callbacks are moved to the base and must not be used here afterwards.
DeleteConfirmationSheet::DeleteConfirmationSheet(QString title, QString message, bool isRecoverable,
                                                 Action cancel, Action confirm, EventRecorder recordEvent,
                                                 QWidget* parent)
    : FlowSheet("file_list.delete", std::move(cancel), std::move(confirm), std::move(recordEvent), parent),
      title_(new QLabel(title, this)), message_(new QLabel(message, this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)),
      confirm_(new QPushButton(QStringLiteral("Delete"), this)), spinner_(new QProgressBar(this)) {
    setObjectName(QStringLiteral("deleteConfirmationSheet"));
    setWindowTitle(title);
    setMinimumWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    title_->setAlignment(Qt::AlignCenter);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    // A fixed width gives the wrapped text one height, which the label then keeps as its minimum: a
    // dialog does not ask its layout for heights by width, so a bare wrapping label gets clipped.
    message_->setFixedWidth(360);
    // Has to follow setFixedWidth(), because the height is computed from the label's current
    // width.
    fitMessage();
    layout->addWidget(title_);
    layout->addWidget(message_, 0, Qt::AlignHCenter);
    if (isRecoverable) {
        note_ = makeRecoverableNote(this);
        layout->addWidget(note_, 0, Qt::AlignHCenter);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    cancel_->setObjectName(QStringLiteral("deleteCancelButton"));
    confirm_->setObjectName(QStringLiteral("deleteConfirmButton"));
    confirm_->setDefault(true);
    confirm_->setAutoDefault(true);
    // Push buttons in a dialog are auto-default unless told otherwise, and would take over the
    // Return key on focus. Turning that off keeps Return on Delete even while Cancel has the
    // focus.
    cancel_->setAutoDefault(false);
    QPalette red = confirm_->palette();
    red.setColor(QPalette::Button, QColor(215, 58, 50));
    red.setColor(QPalette::ButtonText, Qt::white);
    confirm_->setPalette(red);
    // An empty range makes the bar a busy indicator with no percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(40, 8);
    // Hidden explicitly, so showing the sheet does not reveal it; setDeleting() does that.
    spinner_->hide();
    buttons->addWidget(cancel_);
    buttons->addWidget(spinner_);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);
    // Escape also ends in reject(), so key and button share one path. The connection stays the
    // same when the button reads "Stop".
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, [this] { pressConfirm(*confirm_); });
}

void DeleteConfirmationSheet::setMessage(const QString& message) {
    message_->setText(message);
    // The label's minimum height is raised before adjustSize(), so a longer message counts in the
    // sheet's new size.
    fitMessage();
    adjustSize();
}

void DeleteConfirmationSheet::fitMessage() {
    message_->setMinimumHeight(message_->heightForWidth(message_->width()));
}

// Can be called in both directions; passing false restores the labels and the confirm button.
// While deleting, confirm is disabled so a second press cannot start the action again, whereas the
// other button stays enabled to allow stopping.
void DeleteConfirmationSheet::setDeleting(bool deleting) {
    isDeleting_ = deleting;
    cancel_->setText(deleting ? QStringLiteral("Stop") : QStringLiteral("Cancel"));
    confirm_->setText(deleting ? QStringLiteral("Deleting...") : QStringLiteral("Delete"));
    confirm_->setEnabled(!deleting);
    spinner_->setVisible(deleting);
}

} // namespace ferrowyn
