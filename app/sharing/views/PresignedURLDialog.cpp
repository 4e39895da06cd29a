/*
 * Lets a person pick a lifetime for a share link and has the view model make and copy the link.
 * The two inputs write each change straight into the view model's ShareLinkDuration, and
 * everything else reads the choice back from there, so the widgets are never asked for it later.
 * The static functions turn that text and unit into seconds; updateWarning uses them to show the
 * warning and block the copy button, and copyLink uses them again before it makes the link.
 */
#include "app/sharing/views/PresignedURLDialog.h"

#include "app/browser/S3ViewModel.h"
#include "app/model/ObjectKey.h"
#include "app/sharing/views/SharingStyle.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace ferrowyn {

namespace {

// The title is shown and the tag is stored. The tags have to match the strings unitFactor compares
// with, because a tag it does not know counts as hours.
constexpr struct {
    const char* title;
    const char* tag;
} units[] = {{"Minutes", "minutes"}, {"Hours", "hours"}, {"Days", "days"}};

} // namespace

double PresignedURLDialog::unitFactor(const std::string& unit) {
    if (unit == "minutes")
        return 60;
    if (unit == "days")
        return 86400;
    return 3600;
}

std::optional<double> PresignedURLDialog::durationValue(const std::string& text) {
    // strtod_l skips leading white space by itself, so it has to be refused before the parse. The
    // casts are needed because isspace is undefined for negative char values.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) ||
        std::isspace(static_cast<unsigned char>(text.back())))
        return std::nullopt;
    // Read the same way whatever the desktop's locale: "0.5" is a half.
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // The parse has to reach the end of the text: "1.5x" stops at the "x" and is refused.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    // Written as a negation so that NaN, for which each comparison is false, is refused along with
    // zero and negative numbers. Infinity passes here and is caught by the seven-day limit.
    if (!(value > 0))
        return std::nullopt;
    return value;
}

bool PresignedURLDialog::exceedsSevenDays(const std::string& text, const std::string& unit) {
    const std::optional<double> value = durationValue(text);
    // Seven days exactly is allowed: 7 * 86400 = 604800 is not above the limit, while 8 days give
    // 691200 and are. Text that is not a valid number counts as not too long, so it raises no
    // warning; chosenSeconds refuses it separately.
    return value && *value * unitFactor(unit) > longestLifetime;
}

std::optional<double> PresignedURLDialog::chosenSeconds(const std::string& text, const std::string& unit) {
    const std::optional<double> value = durationValue(text);
    if (!value)
        return std::nullopt;
    // The limit is applied to the product, so the unit matters: "168" hours give 604800 s and
    // pass, "169" hours give 608400 s and do not.
    const double seconds = *value * unitFactor(unit);
    if (seconds > longestLifetime)
        return std::nullopt;
    return seconds;
}

PresignedURLDialog::PresignedURLDialog(S3ViewModel& viewModel, S3ObjectSummary target, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel), target_(std::move(target)) {
    setObjectName(QStringLiteral("presignedURLDialog"));
    setWindowTitle(QStringLiteral("Create share link"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    // The dialog keeps to its size hint, so it grows and shrinks with the seven-day warning and
    // cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* title = new QLabel(QStringLiteral("Create share link"), this);
    title->setObjectName(QStringLiteral("presignedURLTitle"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);

    // A width of 350 less the 20-pixel margin on both sides leaves 310 for the file name and the
    // note.
    constexpr int contentWidth = 350 - 40;
    {
        const QString text = QStringLiteral("File: ") + QString::fromStdString(lastKeyComponent(target_.key));
        QLabel* file = sharingCaption(QString(), this);
        file->setObjectName(QStringLiteral("presignedURLFileName"));
        // Cutting in the middle keeps the end of the name, and with it the extension, visible. The
        // tooltip has the full text.
        file->setText(QFontMetrics(file->font()).elidedText(text, Qt::ElideMiddle, contentWidth));
        file->setToolTip(text);
        layout->addWidget(file);
    }

    auto* durationRow = new QHBoxLayout;
    durationRow->setSpacing(8);
    durationField_ = new QLineEdit(QString::fromStdString(viewModel_.shareLinkDuration().value()), this);
    durationField_->setObjectName(QStringLiteral("presignedURLDurationField"));
    durationField_->setPlaceholderText(QStringLiteral("Duration"));
    durationField_->setFixedWidth(80);
    unitPicker_ = new QComboBox(this);
    unitPicker_->setObjectName(QStringLiteral("presignedURLUnitPicker"));
    unitPicker_->setFixedWidth(100);
    for (const auto& unit : units)
        unitPicker_->addItem(QString::fromLatin1(unit.title), QString::fromLatin1(unit.tag));
    // Both inputs are filled before their signals are connected, so opening the sheet does not
    // write the stored choice back. A stored unit without a matching tag gives index -1, which
    // leaves nothing selected.
    unitPicker_->setCurrentIndex(
        unitPicker_->findData(QString::fromStdString(viewModel_.shareLinkDuration().unit())));
    durationRow->addWidget(durationField_);
    durationRow->addWidget(unitPicker_);
    durationRow->addStretch(1);
    layout->addLayout(durationRow);

    warning_ = new QWidget(this);
    warning_->setObjectName(QStringLiteral("presignedURLSevenDayWarning"));
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(4);
    warningRow->addWidget(sharingSymbol("exclamationmark.triangle.fill", QColor(255, 149, 0), 14, warning_));
    warningRow->addWidget(sharingCaption(QStringLiteral("Most S3 providers limit link duration to 7 days"), warning_));
    warningRow->addStretch(1);
    layout->addWidget(warning_);

    auto* note = new QFrame(this);
    note->setObjectName(QStringLiteral("presignedURLNote"));
    note->setFixedWidth(contentWidth);
    note->setStyleSheet(QStringLiteral("QFrame#presignedURLNote { background: rgba(127, 127, 127, 26); "
                                       "border-radius: 8px; }"));
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(10, 10, 10, 10);
    noteRow->setSpacing(10);
    noteRow->addWidget(sharingSymbol("info.circle.fill", QColor(0, 122, 255), 16, note), 0, Qt::AlignTop);
    auto* noteText = new QVBoxLayout;
    noteText->setSpacing(2);
    QLabel* noteTitle = sharingCaption(QStringLiteral("Note"), note, false);
    QFont bold = noteTitle->font();
    bold.setBold(true);
    noteTitle->setFont(bold);
    noteText->addWidget(noteTitle);
    QLabel* noteBody = sharingCaption(QStringLiteral("Links cannot be revoked. To invalidate a link manually, you must "
                                              "rename or delete the file. Note that most S3 providers limit "
                                              "link duration to a maximum of 7 days."),
                               note);
    noteBody->setObjectName(QStringLiteral("presignedURLNoteText"));
    noteBody->setWordWrap(true);
    noteText->addWidget(noteBody);
    noteRow->addLayout(noteText, 1);
    layout->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("presignedURLCancelButton"));
    // Without this the Cancel button would become the default while it has the focus, and Enter
    // would cancel instead of copying.
    cancelButton_->setAutoDefault(false);
    copyButton_ = new QPushButton(QStringLiteral("Copy link"), this);
    copyButton_->setObjectName(QStringLiteral("presignedURLCopyButton"));
    copyButton_->setDefault(true);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(copyButton_);
    layout->addLayout(buttons);

    // The text is stored at each keystroke, valid or not, so the choice is kept even when the
    // sheet is cancelled. It has to be stored before updateWarning, which reads it from the view
    // model.
    connect(durationField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        viewModel_.shareLinkDuration().typeValue(text.toStdString());
        updateWarning();
    });
    connect(unitPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means that nothing is selected; its empty data would otherwise overwrite
        // the stored unit.
        if (index < 0)
            return;
        viewModel_.shareLinkDuration().chooseUnit(unitPicker_->itemData(index).toString().toStdString());
        updateWarning();
    });
    connect(cancelButton_, &QPushButton::clicked, this, &PresignedURLDialog::cancel);
    connect(copyButton_, &QPushButton::clicked, this, &PresignedURLDialog::copyLink);
    // The handlers have not run for the initial values, so the warning and the copy button are
    // brought into line once here.
    updateWarning();
    durationField_->setFocus();
    durationField_->selectAll();
}

void PresignedURLDialog::keyPressEvent(QKeyEvent* event) {
    // Escape is the Cancel button, recorded like a click on it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // QDialog closes on Escape by itself, but through reject alone, which would leave the
        // cancel event unrecorded.
        cancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

void PresignedURLDialog::cancel() {
    viewModel_.recordEvent("share_link.cancel");
    reject();
}

void PresignedURLDialog::copyLink() {
    const ShareLinkDuration& duration = viewModel_.shareLinkDuration();
    const std::optional<double> seconds = chosenSeconds(duration.value(), duration.unit());
    // Reached with text such as "abc" or "0", for which the button stays enabled. The sheet stays
    // open so that the entry can be corrected.
    if (!seconds) {
        viewModel_.recordEvent("share_link.copy_invalid");
        return;
    }
    (void)viewModel_.copyShareLink(target_, *seconds);
    // The sheet closes whatever copyShareLink returns; its result is dropped on purpose by the
    // cast above.
    accept();
}

void PresignedURLDialog::updateWarning() {
    const ShareLinkDuration& duration = viewModel_.shareLinkDuration();
    const bool tooLong = exceedsSevenDays(duration.value(), duration.unit());
    warning_->setVisible(tooLong);
    // A link signed for longer would fail when used: the choice is refused, not shortened.
    copyButton_->setEnabled(!tooLong);
}

} // namespace ferrowyn
