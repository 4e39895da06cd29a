/*
 * Runs the sheet that creates a bucket on one given connection. The widgets hold the input, and
 * refresh() derives the visible state from them, from the connection's versioning support and from
 * isCreating_, so handlers change a value and then call it. createBucket() checks the name again,
 * connects, asks the view model to create the bucket, and then either accepts the sheet or shows
 * the error and unlocks it. Since it waits in between, it checks that the sheet still exists each
 * time it resumes.
 */
#include "app/sidebar/CreateBucketSheet.h"

#include "app/browser/S3ViewModel.h"
#include "app/sidebar/SidebarController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ferrowyn {

namespace {

// The constructor preselects index 1, so a new entry ahead of 30 would change the default.
constexpr int autoDeleteDayOptions[] = {7, 30, 90, 180, 365};

QLabel* headline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// WindowText is the palette role a label draws its text with. The size is relative to the current
// font, so 10 pt becomes 9 pt.
void makeCaption(QLabel* label, const QColor& color) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

// 365 is the one value shown as a year; 180 gives "180 days".
QString CreateBucketSheet::autoDeleteDaysLabel(int days) {
    if (days == 1)
        return QStringLiteral("1 day");
    if (days == 365)
        return QStringLiteral("1 year");
    return QStringLiteral("%1 days").arg(days);
}

// A broken name gets one message, for the first rule it breaks in the order of the checks below.
// "my--bucket" passes the length and end checks and fails on the double hyphen; "My_bucket" passes
// all of those and gets the last message, the one on allowed characters.
std::optional<QString> CreateBucketSheet::bucketNameValidationMessage(const QString& name) {
    // Counts code points instead of UTF-16 units, so a character stored as a surrogate pair counts
    // once towards the 3 to 63 limit.
    const QList<uint> scalars = name.toUcs4();
    // Accepts capitals and letters of other scripts too; the loop below is what limits the name to
    // a-z, 0-9 and the hyphen.
    const auto isAlnum = [](uint c) { return QChar::isLetterOrNumber(char32_t(c)); };
    const qsizetype length = scalars.size();
    // The length test comes first, so front() and back() are not reached for an empty name.
    bool valid = length >= 3 && length <= 63 && isAlnum(scalars.front()) && isAlnum(scalars.back());
    if (valid)
        for (uint c : scalars)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                valid = false;
    if (valid && name.contains(QStringLiteral("--")))
        valid = false;
    if (valid)
        return std::nullopt;
    // Has to stay ahead of the tests that read front() and back(): an empty name returns here.
    if (length < 3)
        return QStringLiteral("Bucket name must be at least 3 characters long");
    if (length > 63)
        return QStringLiteral("Bucket name must be no more than 63 characters long");
    if (!isAlnum(scalars.front()))
        return QStringLiteral("Bucket name must start with a letter or number");
    if (!isAlnum(scalars.back()))
        return QStringLiteral("Bucket name must end with a letter or number");
    if (name.contains(QStringLiteral("--")))
        return QStringLiteral("Bucket name cannot contain consecutive hyphens");
    return QStringLiteral("Bucket name can only contain lowercase letters, numbers, and hyphens");
}

// availability_ is computed from dataSource_, so dataSource_ has to stay declared before it. The
// signals are connected once the widgets have their first values, and the closing refresh() brings
// the rest into line.
CreateBucketSheet::CreateBucketSheet(SidebarController& controller, DataSource dataSource, QWidget* parent)
    : QDialog(parent), controller_(controller), dataSource_(std::move(dataSource)),
      availability_(NewBucketVersioningAvailability::forConnection(dataSource_)) {
    setObjectName(QStringLiteral("createBucketSheet"));
    setWindowTitle(QStringLiteral("Add bucket"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(480);
    setMaximumWidth(520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(20);
    auto* title = new QLabel(QStringLiteral("Add bucket"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* nameGroup = new QVBoxLayout;
    nameGroup->setSpacing(6);
    nameGroup->addWidget(headline(QStringLiteral("Bucket name"), this));
    nameField_ = new QLineEdit(this);
    nameField_->setObjectName(QStringLiteral("bucketNameField"));
    nameField_->setPlaceholderText(QStringLiteral("my-bucket-name"));
    nameGroup->addWidget(nameField_);
    validation_ = new QLabel(this);
    validation_->setObjectName(QStringLiteral("bucketNameValidation"));
    makeCaption(validation_, QColor(0xd7, 0x00, 0x15));
    nameGroup->addWidget(validation_);
    layout->addLayout(nameGroup);

    auto* versionGroup = new QVBoxLayout;
    versionGroup->setSpacing(6);
    versionGroup->addWidget(headline(QStringLiteral("Versioning"), this));
    versioning_ = new QCheckBox(QStringLiteral("Turn on versioning"), this);
    versioning_->setObjectName(QStringLiteral("createBucketVersioningToggle"));
    versionGroup->addWidget(versioning_);
    QString hintText;
    switch (availability_.kind) {
    case NewBucketVersioningAvailability::Kind::available:
        hintText =
            QStringLiteral("Keeps old versions when files change or are deleted, so you can recover them.");
        break;
    case NewBucketVersioningAvailability::Kind::alwaysVersioned:
        hintText = QStringLiteral("Backblaze B2 buckets are always versioned.");
        break;
    case NewBucketVersioningAvailability::Kind::unsupported:
        hintText = QStringLiteral("Not supported by %1.")
                       .arg(QString::fromStdString(availability_.providerDisplayName));
        break;
    }
    auto* hint = new QLabel(this);
    hint->setObjectName(QStringLiteral("createBucketVersioningHint"));
    hint->setTextFormat(Qt::RichText);
    hint->setWordWrap(true);
    // "Learn more" only when a help page is set; there is no built-in address.
    const bool hasHelp = !controller_.viewModel().versioningHelpAddress().isEmpty();
    // The label reads rich text for the sake of the link, so the hint is escaped first; a provider
    // name with & or < would otherwise be taken as markup. The link target is just a marker: the
    // linkActivated handler below ignores it.
    hint->setText(hintText.toHtmlEscaped() + (hasHelp ? QStringLiteral(" <a href=\"docs\">Learn more</a>") : QString()));
    hint->setContentsMargins(20, 0, 0, 0);
    makeCaption(hint, palette().color(QPalette::PlaceholderText));
    versionGroup->addWidget(hint);
    autoDeleteRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(autoDeleteRow_);
    row->setContentsMargins(20, 4, 0, 0);
    row->setSpacing(6);
    autoDelete_ = new QCheckBox(QStringLiteral("Auto-delete old versions after"), autoDeleteRow_);
    autoDelete_->setObjectName(QStringLiteral("createBucketAutoDeleteToggle"));
    autoDelete_->setChecked(true);
    days_ = new QComboBox(autoDeleteRow_);
    days_->setObjectName(QStringLiteral("createBucketAutoDeleteDaysPicker"));
    for (int days : autoDeleteDayOptions)
        days_->addItem(autoDeleteDaysLabel(days), days);
    days_->setCurrentIndex(1);
    row->addWidget(autoDelete_);
    row->addWidget(days_);
    row->addStretch();
    versionGroup->addWidget(autoDeleteRow_);
    layout->addLayout(versionGroup);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("createBucketError"));
    error_->setWordWrap(true);
    makeCaption(error_, QColor(0xd7, 0x00, 0x15));
    layout->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("createBucketCancelButton"));
    cancel->setAutoDefault(false);
    create_ = new QPushButton(QStringLiteral("Add bucket"), this);
    create_->setObjectName(QStringLiteral("createBucketConfirmButton"));
    create_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(create_);
    layout->addLayout(buttons);

    S3ViewModel& vm = controller_.viewModel();
    connect(nameField_, &QLineEdit::textChanged, this, &CreateBucketSheet::refresh);
    connect(versioning_, &QCheckBox::toggled, this, [this, &vm](bool on) {
        vm.recordEvent("bucket.create_versioning_toggle", {{"enabled", on}});
        refresh();
    });
    connect(autoDelete_, &QCheckBox::toggled, this, [this, &vm](bool on) {
        vm.recordEvent("bucket.create_auto_delete_toggle", {{"enabled", on}});
        refresh();
    });
    // activated fires when a person picks an entry, not on setCurrentIndex(), so the preselection
    // is not recorded as a choice.
    connect(days_, &QComboBox::activated, this, [this, &vm](int) {
        vm.recordEvent("bucket.create_auto_delete_days",
                       {{"days", std::int64_t(days_->currentData().toInt())}});
    });
    connect(hint, &QLabel::linkActivated, this, [this](const QString&) {
        if (controller_.operations().openVersioningDocs)
            controller_.operations().openVersioningDocs(std::nullopt, "create_bucket");
    });
    connect(cancel, &QPushButton::clicked, this, [this, &vm] {
        vm.recordEvent("bucket.create_cancel");
        reject();
    });
    // The returned task is dropped: QCoro starts the coroutine at once and lets it run on without
    // it.
    connect(create_, &QPushButton::clicked, this, [this] { createBucket(); });
    refresh();
}

QString CreateBucketSheet::trimmedName() const {
    return nameField_->text().trimmed();
}

// Gives the versioning flag and the number of days for auto-delete. The check box alone is not
// enough: on a connection that is always versioned it is ticked, yet the result is {false, none}.
// With versioning and auto-delete both on and the preselected entry, it is {true, 30}.
std::pair<bool, std::optional<int>> CreateBucketSheet::requestedVersioningOptions() const {
    if (availability_.kind != NewBucketVersioningAvailability::Kind::available || !versioning_->isChecked())
        return {false, std::nullopt};
    if (!autoDelete_->isChecked())
        return {true, std::nullopt};
    return {true, days_->currentData().toInt()};
}

// Recomputes the state from scratch. setChecked() can emit toggled and lead back in here; the
// nested call finds the box already set, and that ends it.
void CreateBucketSheet::refresh() {
    const bool available = availability_.kind == NewBucketVersioningAvailability::Kind::available;
    if (availability_.kind == NewBucketVersioningAvailability::Kind::alwaysVersioned)
        versioning_->setChecked(true);
    else if (!available)
        versioning_->setChecked(false);
    versioning_->setEnabled(available && !isCreating_);
    autoDeleteRow_->setVisible(available && versioning_->isChecked());
    autoDeleteRow_->setEnabled(!isCreating_);
    days_->setEnabled(autoDelete_->isChecked());
    nameField_->setEnabled(!isCreating_);
    const QString name = trimmedName();
    const std::optional<QString> message = bucketNameValidationMessage(name);
    validation_->setText(message.value_or(QString()));
    // Tests the raw text, so an untouched field shows no complaint while one holding just spaces
    // does.
    validation_->setVisible(!nameField_->text().isEmpty() && message.has_value());
    error_->setVisible(!error_->text().isEmpty());
    create_->setText(isCreating_ ? QStringLiteral("Creating...") : QStringLiteral("Add bucket"));
    create_->setEnabled(!isCreating_ && !name.isEmpty() && !message);
    adjustSize();
}

QCoro::Task<> CreateBucketSheet::createBucket() {
    const QString name = trimmedName();
    // The button state covers these cases, but this method is public and can be called directly. A
    // refused call records no event.
    if (isCreating_ || name.isEmpty() || bucketNameValidationMessage(name))
        co_return;
    // Read before the first wait, so the request carries what the sheet showed on submit.
    const auto [versioning, days] = requestedVersioningOptions();
    S3ViewModel& vm = controller_.viewModel();
    // No auto-delete is recorded as 0 days.
    vm.recordEvent("bucket.create_submit",
                   {{"versioning", versioning}, {"auto_delete_days", std::int64_t(days.value_or(0))}});
    isCreating_ = true;
    error_->clear();
    refresh();
    // These pointers turn null when their object is destroyed, which can happen during a wait.
    // self has to be checked after each one before a member is used.
    QPointer<CreateBucketSheet> self(this);
    QPointer<SidebarController> controller(&controller_);
    std::optional<QString> failure;
    // The bucket is created on the connection the sheet was opened for, never on another one.
    auto ensureConnectionTask = controller_.ensureConnection(dataSource_, std::nullopt);
    const bool connected = co_await std::move(ensureConnectionTask);
    if (!self || !controller)
        co_return;
    if (!connected) {
        failure = QStringLiteral("Couldn't connect to %1.").arg(QString::fromStdString(dataSource_.name));
    } else {
        try {
            auto createBucketTask = vm.createBucket(name.toStdString(), versioning, days);
            co_await std::move(createBucketTask);
        } catch (const std::exception& error) {
            if (!self)
                co_return;
            vm.recordError("bucket.create_submit", &error);
            failure = QString::fromStdString(error.what());
        }
    }
    if (!self)
        co_return;
    // A failure keeps the sheet open with the typed name and unlocks it, so the person can correct
    // the input or try again.
    isCreating_ = false;
    if (!failure) {
        accept();
        co_return;
    }
    error_->setText(*failure);
    refresh();
}

} // namespace ferrowyn
