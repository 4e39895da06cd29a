/*
 * Builds a small window-modal form around a name and an icon, and gives it two uses: adding a
 * workspace or updating one. The base constructor lays out the widgets and wires them so that
 * typing fills name_ and clicking a cell fills selectedIcon_. The primary button leads to
 * submit(), which calls the subclass's performPrimaryAction(); that reads both values back and
 * passes them to the view model. Cancel, Escape and closing the window end in reject() instead,
 * and submitted_ tells the two endings apart.
 */
#include "app/connections/views/WorkspaceForms.h"

#include "app/browser/S3ViewModel.h"
#include "app/connections/views/WorkspaceIcon.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace ferrowyn {

namespace {

constexpr int cellSize = 30;
constexpr int cellSpacing = 8;
constexpr int formWidth = 280;

QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.92);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// cancelEvent is kept as a bare pointer, so its text must outlive the form; both subclasses pass
// string literals. The view model is held by reference and must outlive the form too.
WorkspaceFormView::WorkspaceFormView(S3ViewModel& viewModel, const QString& title, const QString& primaryTitle,
                                     const char* cancelEvent, QString name, QString icon, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel), cancelEvent_(cancelEvent), name_(std::move(name)),
      selectedIcon_(std::move(icon)) {
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("workspaceFormTitle"));
    QFont titleFont = titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.08);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    layout->addWidget(titleLabel);

    auto* nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(8);
    nameBlock->addWidget(captionLabel(QStringLiteral("Name"), this));
    // Filled before textChanged is connected, so the starting text does not run the handler below,
    // which uses primary_ while that is still null.
    nameField_ = new QLineEdit(name_, this);
    nameField_->setObjectName(QStringLiteral("workspaceNameField"));
    nameField_->setPlaceholderText(QStringLiteral("e.g. Work, Personal"));
    nameField_->setFixedWidth(formWidth);
    nameBlock->addWidget(nameField_);
    layout->addLayout(nameBlock);
    connect(nameField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        name_ = text;
        primary_->setEnabled(!name_.isEmpty());
    });

    auto* iconBlock = new QVBoxLayout;
    iconBlock->setSpacing(8);
    iconBlock->addWidget(captionLabel(QStringLiteral("Icon"), this));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(cellSpacing);
    grid->setVerticalSpacing(8);
    // n cells need n × 30 + (n − 1) × 8 pixels, so adding one spacing to the width before dividing
    // gives the count that fits: (280 + 8) / (30 + 8) = 7. The eighth symbol, index 7, then lands
    // in row 1, column 0.
    const int columns = (formWidth + cellSpacing) / (cellSize + cellSpacing);
    int index = 0;
    for (const QString& symbol : workspaceIconSymbols()) {
        auto* cell = new QToolButton(this);
        cell->setObjectName(QStringLiteral("workspaceIconCell"));
        cell->setProperty("symbolName", symbol);
        cell->setToolTip(symbol);
        cell->setAccessibleName(symbol);
        cell->setFixedSize(cellSize, cellSize);
        cell->setIconSize(QSize(14, 14));
        cell->setCheckable(true);
        cell->setFocusPolicy(Qt::TabFocus);
        connect(cell, &QToolButton::clicked, this, [this, symbol] { selectIcon(symbol); });
        grid->addWidget(cell, index / columns, index % columns, Qt::AlignCenter);
        cells_[symbol] = cell;
        ++index;
    }
    auto* gridRow = new QHBoxLayout;
    gridRow->addStretch();
    gridRow->addLayout(grid);
    gridRow->addStretch();
    iconBlock->addLayout(gridRow);
    layout->addLayout(iconBlock);

    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("workspaceFormCancel"));
    // A dialog makes a focused auto-default button its default, so without this Return could move
    // from the primary button to Cancel.
    cancel_->setAutoDefault(false);
    primary_ = new QPushButton(primaryTitle, this);
    primary_->setObjectName(QStringLiteral("workspaceFormPrimary"));
    primary_->setDefault(true);
    primary_->setEnabled(!name_.isEmpty());
    buttons->addWidget(cancel_);
    buttons->addStretch();
    buttons->addWidget(primary_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &WorkspaceFormView::reject);
    connect(primary_, &QPushButton::clicked, this, &WorkspaceFormView::submit);

    refreshCells();
    nameField_->setFocus();
}

QToolButton* WorkspaceFormView::iconCell(const QString& symbolName) const {
    const auto found = cells_.find(symbolName);
    return found == cells_.end() ? nullptr : found->second;
}

// A click toggles a checkable button before clicked() arrives, so choosing the selected cell again
// would leave it unchecked; refreshCells() checks it once more from selectedIcon_. The event is
// recorded for such a repeat too.
void WorkspaceFormView::selectIcon(const QString& symbolName) {
    selectedIcon_ = symbolName;
    refreshCells();
    viewModel_.recordEvent("workspace.icon_select");
}

// A stored icon outside the list leaves all cells unselected, yet selectedIcon_ keeps it, and
// saving passes it on unchanged.
void WorkspaceFormView::refreshCells() {
    const QPalette& palette = this->palette();
    const QColor accent = palette.color(QPalette::Highlight);
    QColor secondary = palette.color(QPalette::WindowText);
    secondary.setAlphaF(0.2f);
    for (const auto& [symbol, cell] : cells_) {
        const bool selected = symbol == selectedIcon_;
        cell->setChecked(selected);
        cell->setIcon(workspaceIcon(symbol, selected ? QColor(Qt::white) : palette.color(QPalette::WindowText)));
        const QColor background = selected ? accent : secondary;
        // HexArgb keeps the alpha that a plain colour name would drop: 0.2 becomes 33, as in
        // #33000000 for black text.
        cell->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 6px; background: %1; }")
                                .arg(background.name(QColor::HexArgb)));
    }
}

void WorkspaceFormView::submit() {
    // The disabled button and a second Return in the same turn both end here.
    if (name_.isEmpty() || submitted_)
        return;
    // Set before the action, so a call that comes back here while it runs stops at the guard.
    submitted_ = true;
    performPrimaryAction();
    QDialog::accept();
}

void WorkspaceFormView::reject() {
    if (!submitted_)
        viewModel_.recordEvent(cancelEvent_);
    QDialog::reject();
}

AddWorkspaceView::AddWorkspaceView(S3ViewModel& viewModel, QWidget* parent)
    : WorkspaceFormView(viewModel, QStringLiteral("Create workspace"), QStringLiteral("Create"),
                        "workspace.create_cancel", QString(), QStringLiteral("briefcase"), parent) {
    setObjectName(QStringLiteral("addWorkspaceView"));
}

void AddWorkspaceView::performPrimaryAction() {
    viewModel().recordEvent("workspace.create_submit");
    viewModel().addWorkspace(name().toStdString(), selectedIcon().toStdString(), std::nullopt);
}

// The base class is initialised before workspace_, so the name and icon are read from the
// parameter before std::move empties it.
EditWorkspaceView::EditWorkspaceView(S3ViewModel& viewModel, Workspace workspace, QWidget* parent)
    : WorkspaceFormView(viewModel, QStringLiteral("Edit workspace"), QStringLiteral("Save"),
                        "workspace.edit_cancel", QString::fromStdString(workspace.name),
                        QString::fromStdString(workspace.icon), parent),
      workspace_(std::move(workspace)) {
    setObjectName(QStringLiteral("editWorkspaceView"));
}

// Starts from the copy taken when the form opened, so the fields without a widget go back as they
// were then.
void EditWorkspaceView::performPrimaryAction() {
    Workspace edited = workspace_;
    edited.name = name().toStdString();
    edited.icon = selectedIcon().toStdString();
    viewModel().updateWorkspace(edited);
    viewModel().recordEvent("workspace.rename");
}

} // namespace ferrowyn
