/*
 * Builds the fixed-width panel of retention choices shown inside a version prompt and reports what
 * the user picked. The constructor first settles the lists of day and keep counts, then fills the
 * popups from them, and finally stacks the boxes, checkbox, warning and note. The popups hold
 * their items in the same order as dayOptions_ and keepOptions_, and the selection getters depend
 * on that to turn an index back into a count. The warning's link is a callback supplied by the
 * owner and run when "Learn more" is clicked.
 */
#include "app/versions/views/VersionCleanupAccessoryView.h"

#include "app/widgets/ShellIcons.h"
#include "app/versions/VersionActions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ferrowyn {

namespace {

// A filled, rounded background: the boxes of the accessory and their separators.
class RoundedFillView : public QWidget {
public:
    RoundedFillView(QColor fill, qreal radius, QWidget* parent = nullptr)
        : QWidget(parent), fill_(fill), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Smoothing is needed for round corners only; the separators pass radius 0 and are drawn
        // without it.
        painter.setRenderHint(QPainter::Antialiasing, radius_ > 0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    QColor fill_;
    qreal radius_;
};

// Takes the colour by value, so the caller's colour, including the shared systemOrange, stays
// unchanged.
QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// The platform's orange of warnings.
const QColor systemOrange(255, 149, 0);

constexpr int rowSpacing = 12;
constexpr int warningSpacing = 6;

// Scales to 85 percent, rounds to the nearest point and never goes below 8: 13 gives 11, and 8
// gives 7, raised to 8. A font sized in pixels reports -1 as its point size and so also ends up at
// 8.
int smallFontPointSize(const QFont& font) {
    return std::max(8, int(font.pointSizeF() * 0.85 + 0.5));
}

} // namespace

// One list shared by all callers. The constructor works on a copy, so a count added for one prompt
// does not show up in the next.
const std::vector<int>& VersionCleanupAccessoryView::keepChoices() {
    static const std::vector<int> choices{0, 1, 3, 10};
    return choices;
}

QString VersionCleanupAccessoryView::keepTitle(int keep) {
    if (keep == 0)
        return QStringLiteral("Current version only");
    if (keep == 1)
        return QStringLiteral("Current + 1 old version");
    return QStringLiteral("Current + %1 old versions").arg(keep);
}

// Moves only the day choices and the link out of the options; the other fields are still read in
// the body. The link has to be in place before makeWarningRow() runs, because that decides whether
// to create the button.
VersionCleanupAccessoryView::VersionCleanupAccessoryView(Options options, QWidget* parent)
    : QWidget(parent), dayOptions_(std::move(options.dayChoices)), keepOptions_(keepChoices()),
      warningLinkAction_(std::move(options.warningLink)) {
    setObjectName(QStringLiteral("versionCleanupAccessory"));
    // All three controls are created even when a prompt does not show them, because the getters
    // use them without a null check.
    days_ = new QComboBox(this);
    keep_ = new QComboBox(this);
    deleted_ = new QCheckBox(QStringLiteral("Also remove deleted files permanently"), this);

    // A preselected count missing from the choices joins them, in order.
    if (options.preselectedDays && !dayOptions_.empty() &&
        std::find(dayOptions_.begin(), dayOptions_.end(), *options.preselectedDays) == dayOptions_.end()) {
        // With choices 30 and 90 and a preselected 60 the list becomes 30, 60, 90. An empty list
        // stays empty, since a preselected count alone must not bring up the days row.
        dayOptions_.push_back(*options.preselectedDays);
        std::sort(dayOptions_.begin(), dayOptions_.end());
    }
    // After this step the list is sure to contain the preselected count, so the search that sets
    // the popup's index below cannot miss. A preselected 5 gives 0, 1, 3, 5, 10.
    if (std::find(keepOptions_.begin(), keepOptions_.end(), options.preselectedKeep) == keepOptions_.end()) {
        keepOptions_.push_back(options.preselectedKeep);
        std::sort(keepOptions_.begin(), keepOptions_.end());
    }

    std::vector<QWidget*> rows;
    if (!dayOptions_.empty()) {
        for (int days : dayOptions_)
            days_->addItem(dayCountText(days), days);
        const int wanted = options.preselectedDays.value_or(30);
        const auto at = std::find(dayOptions_.begin(), dayOptions_.end(), wanted);
        // A miss is possible only for the default of 30, as a preselected count was added above.
        // With choices 7 and 14 and nothing preselected, index 0 selects 7.
        days_->setCurrentIndex(at == dayOptions_.end() ? 0 : int(at - dayOptions_.begin()));
        days_->setObjectName(QStringLiteral("versionCleanupDaysPopup"));
        rows.push_back(makeRow(QStringLiteral("Delete after"), days_));
    } else {
        // The popup stays empty and in no layout, so it has to be hidden or it would show at the
        // panel's corner. selectedDays() then returns 30.
        days_->hide();
    }
    for (int keep : keepOptions_)
        keep_->addItem(keepTitle(keep), keep);
    keep_->setCurrentIndex(int(std::find(keepOptions_.begin(), keepOptions_.end(), options.preselectedKeep) -
                               keepOptions_.begin()));
    keep_->setObjectName(QStringLiteral("versionCleanupKeepPopup"));
    rows.push_back(makeRow(QStringLiteral("Always keep"), keep_));

    deleted_->setObjectName(QStringLiteral("versionCleanupDeletedFilesCheckbox"));
    // Sets the explicit hidden state that includesDeletedFiles() checks later.
    deleted_->setVisible(options.showsDeletedFilesCheckbox);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(rowSpacing);
    stack->addWidget(makeBox(rows, withAlpha(palette().color(QPalette::WindowText), 0.05)), 0, Qt::AlignLeft);
    if (options.showsDeletedFilesCheckbox)
        stack->addWidget(deleted_, 0, Qt::AlignLeft);
    if (options.warningText) {
        QWidget* box = makeBox({makeWarningRow(*options.warningText)}, withAlpha(systemOrange, 0.12));
        box->setObjectName(QStringLiteral("versionCleanupWarning"));
        stack->addWidget(box, 0, Qt::AlignLeft);
    }
    if (options.footnote) {
        QLabel* note = makeSmallLabel(*options.footnote, accessoryWidth, this);
        note->setObjectName(QStringLiteral("versionCleanupNote"));
        note->setForegroundRole(QPalette::PlaceholderText);
        stack->addWidget(note, 0, Qt::AlignLeft);
    }
    setFixedWidth(accessoryWidth);
    // Has to come after everything is in the stack, because the hint covers only the widgets added
    // so far.
    setFixedHeight(stack->sizeHint().height());
}

// Puts the title on the left and the popup on the right, with the stretch taking up the space
// between. The layout makes the popup a child of the row, so it follows the row into its box.
QWidget* VersionCleanupAccessoryView::makeRow(const QString& title, QComboBox* control) {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 9, 8, 9);
    line->setSpacing(rowSpacing);
    auto* label = new QLabel(title, row);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    control->setFrame(false);
    control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    control->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    line->addWidget(label, 0, Qt::AlignVCenter);
    line->addStretch(1);
    line->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

// Stacks the views on a rounded background with a line between neighbours: two rows get one
// separator, a single row none. The line is 308 - 24 = 284 wide and centred, which leaves 12 on
// each side.
QWidget* VersionCleanupAccessoryView::makeBox(const std::vector<QWidget*>& views, const QColor& fill) {
    auto* box = new RoundedFillView(fill, 8, this);
    box->setFixedWidth(accessoryWidth);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    const QColor separatorColour = withAlpha(palette().color(QPalette::WindowText), 0.12);
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (i > 0) {
            auto* separator = new RoundedFillView(separatorColour, 0, box);
            separator->setFixedSize(accessoryWidth - 24, 1);
            stack->addWidget(separator, 0, Qt::AlignHCenter);
        }
        // The rows were created as children of the accessory; from here on the box owns them and
        // deletes them with itself.
        views[i]->setParent(box);
        views[i]->setFixedWidth(accessoryWidth);
        stack->addWidget(views[i], 0, Qt::AlignHCenter);
    }
    return box;
}

QWidget* VersionCleanupAccessoryView::makeWarningRow(const QString& text) {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 8, 12, 8);
    line->setSpacing(warningSpacing);
    QFont small = font();
    small.setPointSize(smallFontPointSize(small));
    const int symbolSize = QFontMetrics(small).height();

    auto* symbol = new QLabel(row);
    ShellIcons::tag(symbol, QStringLiteral("exclamationmark.triangle.fill"));
    QPalette orange = palette();
    orange.setColor(QPalette::WindowText, systemOrange);
    orange.setColor(QPalette::Text, systemOrange);
    symbol->setPixmap(ShellIcons::icon(QStringLiteral("exclamationmark.triangle.fill"), orange)
                          .pixmap(symbolSize, symbolSize));
    symbol->setFixedSize(symbolSize, symbolSize);
    // What remains for the text after the margins, the symbol and one gap: with a symbol of 14 it
    // is 284 - 14 - 6 = 264. A link 60 wide then takes another 66 and leaves 198.
    int textWidth = (accessoryWidth - 24) - symbolSize - warningSpacing;

    if (warningLinkAction_) {
        learnMore_ = new QPushButton(QStringLiteral("Learn more"), row);
        learnMore_->setObjectName(QStringLiteral("versionCleanupWarningLearnMore"));
        learnMore_->setFlat(true);
        learnMore_->setCursor(Qt::PointingHandCursor);
        learnMore_->setFont(small);
        QPalette link = learnMore_->palette();
        link.setColor(QPalette::ButtonText, palette().color(QPalette::Link));
        learnMore_->setPalette(link);
        learnMore_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
        learnMore_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(learnMore_, &QPushButton::clicked, this, &VersionCleanupAccessoryView::openWarningLink);
        // Measured after the font and the style sheet are set, since both change the button's
        // width.
        textWidth -= learnMore_->sizeHint().width() + warningSpacing;
    }
    QLabel* label = makeSmallLabel(text, textWidth, row);
    line->addWidget(symbol, 0, Qt::AlignTop);
    line->addWidget(label, 0, Qt::AlignTop);
    if (learnMore_)
        line->addWidget(learnMore_, 0, Qt::AlignTop);
    line->addStretch(1);
    return row;
}

// Wrapping and the small font have to be set before the height is measured for the given width;
// otherwise the fixed size would not fit the text as it is drawn.
QLabel* VersionCleanupAccessoryView::makeSmallLabel(const QString& text, int width, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont small = label->font();
    small.setPointSize(smallFontPointSize(small));
    label->setFont(small);
    label->setFixedSize(width, label->heightForWidth(width));
    return label;
}

void VersionCleanupAccessoryView::openWarningLink() {
    // Calling an empty std::function would throw.
    if (warningLinkAction_)
        warningLinkAction_();
}

int VersionCleanupAccessoryView::selectedDays() const {
    // The index is -1 when the popup has no selection, which includes a popup without items.
    const int index = days_->currentIndex();
    if (index < 0 || index >= int(dayOptions_.size()))
        return dayOptions_.empty() ? 30 : dayOptions_.front();
    return dayOptions_[std::size_t(index)];
}

int VersionCleanupAccessoryView::selectedKeep() const {
    const int index = keep_->currentIndex();
    if (index < 0 || index >= int(keepOptions_.size()))
        return 0;
    return keepOptions_[std::size_t(index)];
}

bool VersionCleanupAccessoryView::includesDeletedFiles() const {
    // isHidden() reports the checkbox's own state, not that of its window. isVisible() would be
    // false once the dialog has closed, and a ticked box would then be lost.
    return !deleted_->isHidden() && deleted_->isChecked();
}

} // namespace ferrowyn
