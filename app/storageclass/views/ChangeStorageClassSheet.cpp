/*
 * Lets the user pick a new storage class for one or more objects, or tells them to restore first
 * when every object is blocked. The constructor builds both panels and chooses between them once,
 * from the objects it was given. In the class panel, a click on a row stores the selection, and
 * refresh then derives the row states, notes and buttons from the selection, the working flag and
 * the running jobs. Confirming awaits the change of a single object, but hands several objects to
 * the view model as a batch.
 */
#include "app/storageclass/views/ChangeStorageClassSheet.h"

#include "app/browser/S3ViewModel.h"
#include "app/jobs/JobTracker.h"
#include "app/widgets/SymbolThemeIcon.h"
#include "app/storage/ArchiveRestore.h"
#include "app/storageclass/views/StorageClassChoiceRow.h"
#include "core/ByteCountFormat.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <set>

namespace ferrowyn {

namespace {

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(storageClassFont(parent->font(), 11));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString bytes(std::int64_t count) {
    return QString::fromStdString(core::formatByteCount(count));
}

} // namespace

ChangeStorageClassSheet::ChangeStorageClassSheet(StorageClassTarget target, S3ViewModel& viewModel,
                                                 std::function<bool()> isVersioningEnabled, QWidget* parent)
    : QDialog(parent), target_(std::move(target)), viewModel_(viewModel),
      isVersioningEnabled_(std::move(isVersioningEnabled)) {
    setObjectName(QStringLiteral("changeStorageClassSheet"));
    setWindowTitle(QStringLiteral("Change storage class"));
    setFixedWidth(380);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Change storage class"), this);
    title->setFont(storageClassFont(font(), 13, QFont::DemiBold));
    auto* summary = secondaryLabel(summaryText(), this);
    summary->setObjectName(QStringLiteral("storageClassSummary"));
    // 340 is the fixed width of 380 less the two margins of 20. Cutting the middle keeps the end
    // of a long file name and the size in view.
    summary->setText(fontMetrics().elidedText(summaryText(), Qt::ElideMiddle, 340));
    header->addWidget(title);
    header->addWidget(summary);
    stack->addLayout(header);

    // Restore first: every object is archived or being restored.
    restorePanel_ = new QWidget(this);
    {
        auto* column = new QVBoxLayout(restorePanel_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* icon = new QLabel(restorePanel_);
        icon->setProperty("symbolName", QStringLiteral("snowflake"));
        icon->setPixmap(symbolIcon(QStringLiteral("snowflake")).pixmap(16, 16));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* heading = new QLabel(QStringLiteral("Restore first"), restorePanel_);
        heading->setFont(storageClassFont(font(), 13, QFont::Medium));
        auto* message = secondaryLabel(blockedMessage(), restorePanel_);
        message->setObjectName(QStringLiteral("restoreFirstMessage"));
        message->setWordWrap(true);
        texts->addWidget(heading);
        texts->addWidget(message);
        row->addLayout(texts, 1);
        column->addLayout(row);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), restorePanel_);
        connect(cancel, &QPushButton::clicked, this, [this] { viewModel_.cancelChangeStorageClassSheet(); });
        buttons->addWidget(cancel);
        // With no archived object, as when each one is already being restored, there is nothing to
        // request and the panel offers only Cancel. The click handler asks for the archived
        // objects again, so that those still being restored are not sent to the restore sheet.
        const auto archived = viewModel_.archivedObjects(target_.objects);
        if (!archived.empty() && viewModel_.storageCapabilities().archiveRestore) {
            auto* restore = new QPushButton(QStringLiteral("Restore..."), restorePanel_);
            restore->setObjectName(QStringLiteral("restoreFirstButton"));
            restore->setDefault(true);
            connect(restore, &QPushButton::clicked, this, [this] {
                viewModel_.openRestoreSheet(viewModel_.archivedObjects(target_.objects), "change_class");
            });
            buttons->addWidget(restore);
        }
        column->addLayout(buttons);
    }
    stack->addWidget(restorePanel_);

    classPanel_ = new QWidget(this);
    {
        auto* column = new QVBoxLayout(classPanel_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto* scroll = new QScrollArea(classPanel_);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* list = new QWidget(scroll);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(6);
        // None when the objects have different classes. An empty optional equals no identifier, so
        // no row is then marked "current".
        const auto current = currentClass();
        for (const StorageClassOption& option : viewModel_.storageCapabilities().storageClasses) {
            // A copy, which the click handler captures by value, so the row does not depend on the
            // catalogue entry staying alive.
            const std::string id = option.id;
            auto* row = new StorageClassChoiceRow(
                QString::fromStdString(option.title), QString::fromStdString(option.detail),
                current == id ? std::optional(QStringLiteral("current")) : std::nullopt,
                option.requiresRestore ? std::optional(QStringLiteral("snowflake")) : std::nullopt,
                [this, id] { select(id); }, list);
            row->setObjectName(QStringLiteral("storageClassOption_") + QString::fromStdString(id));
            rows->addWidget(row);
            rows_.emplace_back(id, row);
        }
        list->adjustSize();
        scroll->setWidget(list);
        // The list takes its natural height up to 320 and scrolls beyond that: a hint of 250 gives
        // 250, a hint of 500 gives 320. The height is fixed here, so rows added later would not
        // enlarge it.
        scroll->setFixedHeight(std::min(320, list->sizeHint().height()));
        column->addWidget(scroll);
        auto* notesHost = new QWidget(classPanel_);
        notesColumn_ = new QVBoxLayout(notesHost);
        notesColumn_->setContentsMargins(0, 0, 0, 0);
        notesColumn_->setSpacing(8);
        column->addWidget(notesHost);
        auto* footer = new QHBoxLayout;
        working_ = new QWidget(classPanel_);
        {
            auto* row = new QHBoxLayout(working_);
            row->setContentsMargins(0, 0, 0, 0);
            auto* bar = new QProgressBar(working_);
            // An equal minimum and maximum of 0 makes Qt show a busy indicator instead of a
            // percentage.
            bar->setRange(0, 0);
            bar->setTextVisible(false);
            bar->setFixedSize(40, 6);
            row->addWidget(bar);
            row->addWidget(secondaryLabel(QStringLiteral("Changing class"), working_));
        }
        footer->addWidget(working_);
        footer->addStretch(1);
        cancel_ = new QPushButton(QStringLiteral("Cancel"), classPanel_);
        connect(cancel_, &QPushButton::clicked, this, [this] { viewModel_.cancelChangeStorageClassSheet(); });
        change_ = new QPushButton(target_.objects.size() == 1
                                      ? QStringLiteral("Change class")
                                      : QStringLiteral("Change %1 files").arg(target_.objects.size()),
                                  classPanel_);
        change_->setObjectName(QStringLiteral("changeStorageClassConfirm"));
        change_->setDefault(true);
        connect(change_, &QPushButton::clicked, this, [this] { confirm(); });
        footer->addWidget(cancel_);
        footer->addWidget(change_);
        column->addLayout(footer);
    }
    stack->addWidget(classPanel_);

    const bool restoreFirst = showsRestoreFirst();
    restorePanel_->setVisible(restoreFirst);
    classPanel_->setVisible(!restoreFirst);
    // The confirm button depends on whether a class-change batch is running, so it must be
    // evaluated again when jobs start or end. The first refresh comes last because it uses the
    // rows, the notes column and the footer widgets built above.
    connect(viewModel_.jobs(), &JobTracker::runningChanged, this, [this] { refresh(); });
    refresh();
}

// The class shared by the whole selection, found by collecting normalised identifiers in a set. A
// missing class and "standard" both count as "STANDARD", so together they give one class; adding a
// "GLACIER" object makes two and gives none. An empty selection gives none as well.
std::optional<std::string> ChangeStorageClassSheet::currentClass() const {
    std::set<std::string> classes;
    for (const S3ObjectSummary& object : target_.objects)
        classes.insert(StorageCapabilities::normalizedStorageClassID(object.storageClass));
    if (classes.size() == 1)
        return *classes.begin();
    return std::nullopt;
}

std::size_t ChangeStorageClassSheet::blockedCount() const {
    return static_cast<std::size_t>(
        std::count_if(target_.objects.begin(), target_.objects.end(), &S3ViewModel::isArchivedOrRestoring));
}

// One unblocked object is enough to show the class panel; with 2 of 5 blocked, the notes there
// announce that those 2 will be skipped. An empty target compares 0 with 0 and so counts as
// blocked.
bool ChangeStorageClassSheet::showsRestoreFirst() const {
    return blockedCount() == target_.objects.size();
}

QString ChangeStorageClassSheet::summaryText() const {
    if (target_.objects.size() == 1) {
        const S3ObjectSummary& object = target_.objects.front();
        return QString::fromStdString(object.fileName()) + QStringLiteral(" \u00B7 ") + bytes(object.size);
    }
    return QString::number(target_.objects.size()) + QStringLiteral(" files \u00B7 ") +
           bytes(target_.totalSize());
}

// Built afresh from the current selection on each refresh, and empty until a class is chosen. The
// order here is the order on screen: billing, restore need, versions, skipped files.
std::vector<QString> ChangeStorageClassSheet::notes() const {
    std::vector<QString> notes;
    if (!selection_)
        return notes;
    const bool one = target_.objects.size() == 1;
    // A class without a minimum duration yields none and gets no billing note. For several files
    // the note names their total size instead of "This file".
    if (const auto days = minimumStorageDurationDays(*selection_)) {
        const QString subject =
            one ? QStringLiteral("This file is") : bytes(target_.totalSize()) + QStringLiteral(" is");
        notes.push_back(subject + QStringLiteral(" billed for at least ") + QString::number(*days) +
                        QStringLiteral(" days, even if you delete or change it sooner."));
    }
    if (StorageCapabilities::isArchiveStorageClass(*selection_))
        notes.push_back(QStringLiteral("Files in this class must be restored before you can open them."));
    // The callback is optional and is asked on every refresh, so the note follows a versioning
    // state that becomes known after the sheet has opened.
    if (isVersioningEnabled_ && isVersioningEnabled_())
        notes.push_back(QStringLiteral(
            "This creates new versions. Previous versions keep their class and are still billed."));
    const std::size_t blocked = blockedCount();
    // A single blocked object needs no such note, because it leads to the restore panel instead.
    if (!one && blocked >= 1)
        notes.push_back(QString::number(blocked) + QStringLiteral(" archived ") +
                        (blocked == 1 ? QStringLiteral("file") : QStringLiteral("files")) +
                        QStringLiteral(" will be skipped."));
    return notes;
}

// Archived objects take precedence: if some are archived and others are being restored, the text
// asks for a restore. The progress text is used only when the view model reports no archived
// object.
QString ChangeStorageClassSheet::blockedMessage() const {
    if (!viewModel_.archivedObjects(target_.objects).empty())
        return target_.objects.size() == 1
                   ? QStringLiteral("This file is archived. Restore it before you change its class.")
                   : QStringLiteral("These files are archived. Restore them before you change their class.");
    return QStringLiteral("A restore is in progress. You can change the class when it finishes.");
}

void ChangeStorageClassSheet::select(const std::string& id) {
    selection_ = id;
    refresh();
}

// Does not test isWorking_ itself. What prevents a second request for a single object is the
// disabled button, so refresh has to run after the flag is set and before the coroutine starts.
void ChangeStorageClassSheet::confirm() {
    if (!selection_)
        return;
    if (target_.objects.size() == 1) {
        isWorking_ = true;
        refresh();
        // The sheet may be closed and deleted before the request ends, hence the guarded pointer
        // and the test after the wait. The arguments are copied into the coroutine's frame and so
        // survive this call; the view model is held by raw pointer and must outlive the request.
        // If the sheet still exists, clearing the flag makes it usable again.
        QPointer<ChangeStorageClassSheet> self(this);
        [](QPointer<ChangeStorageClassSheet> self, S3ViewModel* viewModel, S3ObjectSummary object,
           std::string storageClass) -> QCoro::Task<> {
            co_await viewModel->confirmStorageClassChange(std::move(object), std::move(storageClass));
            if (self) {
                self->isWorking_ = false;
                self->refresh();
            }
        }(self, &viewModel_, target_.objects.front(), *selection_);
        return;
    }
    // Several files do not set isWorking_; the button is held back by the batch check in refresh,
    // which the job tracker's signal triggers.
    viewModel_.confirmStorageClassChange(target_.objects, *selection_);
}

// The one place where widgets are brought in line with the state, so code that changes selection_
// or isWorking_ must call it afterwards. It can be repeated freely, since it rebuilds the notes
// and sets the other widgets outright.
void ChangeStorageClassSheet::refresh() {
    const auto current = currentClass();
    for (const auto& [id, row] : rows_) {
        row->setSelected(selection_ == id);
        // The class the objects already have cannot be chosen. With mixed classes current is none,
        // which differs from each identifier, so every row stays open until work starts.
        row->setEnabled(current != id && !isWorking_);
    }
    // takeAt hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted. Without this, old notes would pile up on each refresh.
    while (QLayoutItem* item = notesColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& text : notes())
        notesColumn_->addWidget(new StorageClassNote(text, notesColumn_->parentWidget()));
    working_->setVisible(isWorking_);
    cancel_->setEnabled(!isWorking_);
    change_->setEnabled(selection_.has_value() && !isWorking_ &&
                        !viewModel_.isStorageClassBatchRunning(JobKind::storageClassChange));
    // The number of notes changes the height needed; the width stays fixed.
    adjustSize();
}

} // namespace ferrowyn
