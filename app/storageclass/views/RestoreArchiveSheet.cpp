/*
 * Builds the dialog that sends a restore request for the target's objects and keeps its controls
 * in step with what can be sent. The objects decide at construction which speeds are offered and
 * whether a day count is shown; after that, user input changes tier_ and days_, and refresh()
 * pushes tier_ and isWorking_ out to the widgets. submitRestore() takes one of two paths: a single
 * object is awaited here and tracked by isWorking_, while several go to the view model as a batch,
 * whose running state is read back from it.
 */
#include "app/storageclass/views/RestoreArchiveSheet.h"

#include "app/browser/S3ViewModel.h"
#include "app/jobs/JobTracker.h"
#include "app/storageclass/views/StorageClassChoiceRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace ferrowyn {

namespace {

// The class checks below compare this normalised ID, so their literals must be spelled the way the
// normaliser returns them.
std::string normalized(const S3ObjectSummary& object) {
    return StorageCapabilities::normalizedStorageClassID(object.storageClass);
}

QString tierTitle(ArchiveRestoreTier tier) {
    switch (tier.kind()) {
    case ArchiveRestoreTier::expedited:
        return QStringLiteral("Expedited");
    case ArchiveRestoreTier::standard:
        return QStringLiteral("Standard");
    case ArchiveRestoreTier::bulk:
        return QStringLiteral("Bulk");
    }
    return {};
}

} // namespace

RestoreArchiveSheet::RestoreArchiveSheet(StorageClassTarget target, S3ViewModel& viewModel, QWidget* parent)
    : QDialog(parent), target_(std::move(target)), viewModel_(viewModel) {
    setObjectName(QStringLiteral("restoreArchiveSheet"));
    setWindowTitle(QStringLiteral("Restore from archive"));
    setFixedWidth(360);
    // Runs before the rows are built so that tier_ names an offered tier; otherwise refresh()
    // would mark no row as selected.
    ensureAvailableTier();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Restore from archive"), this);
    title->setFont(storageClassFont(font(), 13, QFont::DemiBold));
    auto* summary = new QLabel(summaryText(), this);
    summary->setObjectName(QStringLiteral("restoreSummary"));
    summary->setFont(storageClassFont(font(), 11));
    summary->setForegroundRole(QPalette::PlaceholderText);
    summary->setWordWrap(true);
    header->addWidget(title);
    header->addWidget(summary);
    stack->addLayout(header);

    // Without this row daysField_ stays null, which setDays() allows for.
    if (requiresDays()) {
        auto* row = new QHBoxLayout;
        auto* keep = new QLabel(QStringLiteral("Keep for"), this);
        keep->setFont(storageClassFont(font(), 13));
        row->addWidget(keep);
        row->addStretch(1);
        // A number field with its own stepper arrows, 1 to 365 days.
        daysField_ = new QSpinBox(this);
        daysField_->setObjectName(QStringLiteral("restoreDaysField"));
        daysField_->setRange(1, 365);
        // Set before the signal is connected, so filling in the field does not write back to
        // days_.
        daysField_->setValue(days_);
        daysField_->setAlignment(Qt::AlignRight);
        daysField_->setFixedWidth(72);
        connect(daysField_, &QSpinBox::valueChanged, this, [this](int value) { days_ = value; });
        row->addWidget(daysField_);
        auto* unit = new QLabel(QStringLiteral("days"), this);
        unit->setFont(storageClassFont(font(), 13));
        row->addWidget(unit);
        stack->addLayout(row);
    }
    auto* speed = new QLabel(QStringLiteral("Speed"), this);
    speed->setFont(storageClassFont(font(), 13));
    stack->addWidget(speed);
    // Kept in a local because the string_view passed inside the loop points into this string.
    const std::optional<std::string> timing = tierTimingStorageClass();
    for (const ArchiveRestoreTier tier : availableTiers()) {
        // A click does not mark the row by itself: its action calls setTier(), and refresh() then
        // moves the mark across rows_. The sheet owns the row as its parent; rows_ just borrows
        // the pointer.
        auto* row = new StorageClassChoiceRow(
            tierTitle(tier),
            QString::fromUtf8(
                tier.readyTimeDescription(timing ? std::optional<std::string_view>(*timing) : std::nullopt)),
            std::nullopt, std::nullopt, [this, tier] { setTier(tier); }, this);
        row->setObjectName(QStringLiteral("restoreTier_") + QString::fromUtf8(tier.rawValue()));
        stack->addWidget(row);
        rows_.emplace_back(tier, row);
    }
    auto* buttons = new QHBoxLayout;
    working_ = new QProgressBar(this);
    // A range of 0 to 0 turns the bar into Qt's busy indicator. working_ is declared as a plain
    // QWidget, hence the casts.
    static_cast<QProgressBar*>(working_)->setRange(0, 0);
    static_cast<QProgressBar*>(working_)->setTextVisible(false);
    working_->setFixedSize(40, 6);
    buttons->addWidget(working_);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, [this] { viewModel_.cancelRestoreSheet(); });
    restore_ = new QPushButton(restoreButtonLabel(), this);
    restore_->setObjectName(QStringLiteral("restoreArchiveConfirm"));
    restore_->setDefault(true);
    connect(restore_, &QPushButton::clicked, this, [this] { submitRestore(); });
    buttons->addWidget(cancel_);
    buttons->addWidget(restore_);
    stack->addLayout(buttons);
    // A batch does not set isWorking_, so the Restore button is re-evaluated whenever the job
    // tracker signals a change.
    connect(viewModel_.jobs(), &JobTracker::runningChanged, this, [this] { refresh(); });
    // Has to come after the widgets are created: refresh() uses working_, cancel_ and restore_
    // without a null check.
    refresh();
}

std::size_t RestoreArchiveSheet::archivedCount() const {
    return viewModel_.archivedObjects(target_.objects).size();
}

// One object of another class is enough. An empty target gives false, so no day count is shown or
// sent.
bool RestoreArchiveSheet::requiresDays() const {
    return std::any_of(target_.objects.begin(), target_.objects.end(), [](const S3ObjectSummary& object) {
        return normalized(object) != "INTELLIGENT_TIERING";
    });
}

std::vector<ArchiveRestoreTier> RestoreArchiveSheet::availableTiers() const {
    // all_of is true for an empty range, so without this check an empty target would be offered
    // all three tiers.
    if (target_.objects.empty())
        return {};
    const bool allGlacier =
        std::all_of(target_.objects.begin(), target_.objects.end(),
                    [](const S3ObjectSummary& object) { return normalized(object) == "GLACIER"; });
    // One tier is sent for the whole selection, so nine GLACIER objects and one DEEP_ARCHIVE
    // object lose the expedited choice together.
    if (allGlacier)
        return {ArchiveRestoreTier::expedited, ArchiveRestoreTier::standard, ArchiveRestoreTier::bulk};
    return {ArchiveRestoreTier::standard, ArchiveRestoreTier::bulk};
}

std::optional<std::string> RestoreArchiveSheet::tierTimingStorageClass() const {
    if (target_.objects.empty())
        return std::nullopt;
    // DEEP_ARCHIVE wins wherever it stands in the selection, so a mixed selection shows the longer
    // waits of that class. Failing that, the first object's class is returned as it is, not
    // normalised.
    for (const S3ObjectSummary& object : target_.objects)
        if (normalized(object) == "DEEP_ARCHIVE")
            return std::string("DEEP_ARCHIVE");
    return target_.objects.front().storageClass;
}

QString RestoreArchiveSheet::summaryText() const {
    if (target_.objects.size() == 1)
        return QStringLiteral("Creates a temporary readable copy of ") +
               QString::fromStdString(target_.objects.front().fileName()) + QStringLiteral(".");
    // With 5 objects of which 3 are archived, the text reads "Creates temporary readable copies of
    // 3 files. 2 not archived will be skipped."
    const std::size_t archived = archivedCount();
    const std::size_t skipped = target_.objects.size() - archived;
    QString text = QStringLiteral("Creates temporary readable copies of ") + QString::number(archived) +
                   (archived == 1 ? QStringLiteral(" file.") : QStringLiteral(" files."));
    if (skipped >= 1)
        text +=
            QStringLiteral(" ") + QString::number(skipped) + QStringLiteral(" not archived will be skipped.");
    return text;
}

QString RestoreArchiveSheet::restoreButtonLabel() const {
    if (target_.objects.size() == 1)
        return QStringLiteral("Restore");
    return QStringLiteral("Restore ") + QString::number(archivedCount()) + QStringLiteral(" files");
}

void RestoreArchiveSheet::setDays(int days) {
    days_ = days;
    if (daysField_) {
        // Blocked so that the field's clamped value does not come back through valueChanged and
        // overwrite days_. After setDays(400), days_ is 400, the field shows 365, and
        // submitRestore() sends 365.
        const QSignalBlocker block(daysField_);
        daysField_->setValue(std::clamp(days, 1, 365));
    }
}

void RestoreArchiveSheet::setTier(ArchiveRestoreTier tier) {
    tier_ = tier;
    refresh();
}

// Keeps tier_ when it is offered and otherwise takes the first offered tier. An empty target
// offers none and falls back to standard.
void RestoreArchiveSheet::ensureAvailableTier() {
    const auto tiers = availableTiers();
    if (std::find(tiers.begin(), tiers.end(), tier_) == tiers.end())
        tier_ = tiers.empty() ? ArchiveRestoreTier(ArchiveRestoreTier::standard) : tiers.front();
}

void RestoreArchiveSheet::submitRestore() {
    const std::optional<int> days = requiresDays() ? std::optional(std::clamp(days_, 1, 365)) : std::nullopt;
    if (target_.objects.size() == 1) {
        isWorking_ = true;
        refresh();
        // The sheet may be destroyed while the request is awaited; the QPointer then turns null
        // and the code after co_await leaves the members alone.
        QPointer<RestoreArchiveSheet> self(this);
        // Everything arrives as a parameter and nothing is captured: parameters are kept in the
        // coroutine frame, whereas captures would die with this temporary lambda at the first
        // suspension. The view model is held by plain pointer and must outlive the request.
        [](QPointer<RestoreArchiveSheet> self, S3ViewModel* viewModel, S3ObjectSummary object,
           std::optional<int> days, ArchiveRestoreTier tier) -> QCoro::Task<> {
            co_await viewModel->confirmRestore(std::move(object), days, tier);
            if (self) {
                self->isWorking_ = false;
                self->refresh();
            }
        }(self, &viewModel_, target_.objects.front(), days, tier_);
        return;
    }
    // The whole selection is passed on, including objects that are not archived.
    viewModel_.confirmRestore(target_.objects, days, tier_);
}

void RestoreArchiveSheet::refresh() {
    for (const auto& [tier, row] : rows_) {
        row->setSelected(tier == tier_);
        row->setEnabled(!isWorking_);
    }
    working_->setVisible(isWorking_);
    cancel_->setEnabled(!isWorking_);
    // A single object needs no archived check here, but a larger selection needs at least one
    // archived object. An empty target counts none, so the button stays disabled.
    const bool enabled = !isWorking_ && !viewModel_.isStorageClassBatchRunning(JobKind::archiveRestore) &&
                         (target_.objects.size() == 1 || archivedCount() >= 1);
    restore_->setEnabled(enabled);
}

} // namespace ferrowyn
