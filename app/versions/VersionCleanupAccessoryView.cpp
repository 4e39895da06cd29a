/*
 * Builds the form that asks which old versions to delete: after how many days, how many of the
 * newest to keep and, if wanted, whether deleted files go too. The constructor creates the
 * optional widgets only when the options ask for them, and a null pointer marks a missing day list
 * or checkbox. The getters read the current choice from the widgets and use fixed fallbacks for
 * missing ones. Each list entry carries its number as item data, so results do not depend on the
 * text shown.
 */
#include "app/versions/VersionCleanupAccessoryView.h"

#include "app/versions/VersionActions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace ferrowyn {

const std::vector<int>& VersionCleanupAccessoryView::keepChoices() {
    static const std::vector<int> choices{0, 1, 2, 3, 5, 10, 20};
    return choices;
}

VersionCleanupAccessoryView::VersionCleanupAccessoryView(Options options, QWidget* parent)
    : QWidget(parent), dayChoices_(std::move(options.dayChoices)) {
    setObjectName(QStringLiteral("versionCleanupAccessory"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    column->addLayout(form);

    // Without day choices there is no age row, and selectedDays() answers 30.
    if (!dayChoices_.empty()) {
        // A rule value missing from the list joins it, in order.
        if (options.preselectedDays && *options.preselectedDays > 0 &&
            std::find(dayChoices_.begin(), dayChoices_.end(), *options.preselectedDays) == dayChoices_.end()) {
            // With choices 7, 30, 90 and a rule of 14 days the list becomes 7, 14, 30, 90 and
            // index 1 is selected below.
            dayChoices_.push_back(*options.preselectedDays);
            std::sort(dayChoices_.begin(), dayChoices_.end());
        }
        days_ = new QComboBox(this);
        days_->setObjectName(QStringLiteral("versionCleanupDays"));
        for (int days : dayChoices_)
            days_->addItem(QStringLiteral("After ") + dayCountText(days), days);
        const int wanted = options.preselectedDays.value_or(30);
        // Searched after the insertion and sorting, because the position in the vector is used as
        // the combo box index. If the wanted value, 30 by default, is not there, the first entry
        // is selected.
        const auto at = std::find(dayChoices_.begin(), dayChoices_.end(), wanted);
        days_->setCurrentIndex(at == dayChoices_.end() ? 0 : int(at - dayChoices_.begin()));
        form->addRow(QStringLiteral("Delete old versions:"), days_);
    }

    keep_ = new QComboBox(this);
    keep_->setObjectName(QStringLiteral("versionCleanupKeep"));
    // A copy, so a value added for this form does not end up in the shared static list.
    std::vector<int> keeps = keepChoices();
    if (options.preselectedKeep > 0 &&
        std::find(keeps.begin(), keeps.end(), options.preselectedKeep) == keeps.end()) {
        keeps.push_back(options.preselectedKeep);
        std::sort(keeps.begin(), keeps.end());
    }
    for (int keep : keeps)
        keep_->addItem(keep == 0 ? QStringLiteral("None") : QStringLiteral("Newest ") + versionCountText(keep), keep);
    // findData() gives -1 for a value not in the list, such as a negative one, which was not added
    // above; "None" is selected then.
    keep_->setCurrentIndex(keep_->findData(options.preselectedKeep) < 0 ? 0 : keep_->findData(options.preselectedKeep));
    form->addRow(QStringLiteral("Keep old versions:"), keep_);

    if (options.showsDeletedFilesCheckbox) {
        deleted_ = new QCheckBox(QStringLiteral("Also remove deleted files permanently"), this);
        deleted_->setObjectName(QStringLiteral("versionCleanupIncludeDeleted"));
        column->addWidget(deleted_);
    }
    if (options.warningText) {
        auto* warning = new QLabel(this);
        warning->setObjectName(QStringLiteral("versionCleanupWarning"));
        warning->setWordWrap(true);
        if (options.warningLink) {
            // The text is escaped before the link is appended, so any markup characters in it are
            // shown as they are and only the link acts as HTML.
            warning->setText(options.warningText->toHtmlEscaped() +
                             QStringLiteral(" <a href=\"#provider-support\">Learn more</a>"));
            warning->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            // The callback is copied into the connection because `options` ends with the
            // constructor. The label does not open the address itself; it only reports the click.
            connect(warning, &QLabel::linkActivated, this, [link = options.warningLink] { link(); });
        } else {
            warning->setText(options.warningText->toHtmlEscaped());
        }
        column->addWidget(warning);
    }
    if (options.footnote) {
        auto* footnote = new QLabel(*options.footnote, this);
        footnote->setObjectName(QStringLiteral("versionCleanupFootnote"));
        footnote->setWordWrap(true);
        QFont small = footnote->font();
        // Scaled from the widget's own font: 10 points become 9.
        small.setPointSizeF(small.pointSizeF() * 0.9);
        footnote->setFont(small);
        footnote->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(footnote);
    }
}

int VersionCleanupAccessoryView::selectedDays() const {
    if (!days_)
        return 30;
    const QVariant value = days_->currentData();
    return value.isValid() ? value.toInt() : dayChoices_.front();
}

int VersionCleanupAccessoryView::selectedKeep() const {
    const QVariant value = keep_->currentData();
    return value.isValid() ? value.toInt() : 0;
}

bool VersionCleanupAccessoryView::includesDeletedFiles() const {
    // A form built without the checkbox answers false.
    return deleted_ && deleted_->isChecked();
}

} // namespace ferrowyn
