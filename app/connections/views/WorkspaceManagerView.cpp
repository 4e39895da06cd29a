/*
 * Lists the workspaces in a fixed-size dialog and opens a form or a confirmation over it for
 * changes. The row buttons and the add button record an event and call one of the present methods;
 * the form or box they open then calls the view model. The rows are not edited directly: they
 * follow the view model when dataSourcesChanged runs rebuildRows(). The present methods share
 * form_ and confirmation_ as a gate, so a second request is dropped while one is open.
 */
#include "app/connections/views/WorkspaceManagerView.h"

#include "app/browser/S3ViewModel.h"
#include "app/connections/views/WorkspaceForms.h"
#include "app/connections/views/WorkspaceIcon.h"
#include "app/widgets/SidebarMenu.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace ferrowyn {

namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QToolButton* rowButton(const QString& symbol, const QString& toolTip, const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setIcon(sidebarSymbolIcon(symbol));
    button->setIconSize(QSize(14, 14));
    button->setProperty("symbolName", symbol);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    return button;
}

} // namespace

WorkspaceManagerView::WorkspaceManagerView(S3ViewModel& viewModel, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("workspaceManager"));
    setWindowTitle(QStringLiteral("Manage workspaces"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(450, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 12, 16, 12);
    auto* title = new QLabel(QStringLiteral("Manage workspaces"), header);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    layout->addWidget(header);
    layout->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("workspaceList"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the holder follow the viewport's width and grow in height with its rows.
    scroll->setWidgetResizable(true);
    rowsHolder_ = new QWidget(scroll);
    rowsHolder_->setBackgroundRole(QPalette::Base);
    rowsHolder_->setAutoFillBackground(true);
    rowsLayout_ = new QVBoxLayout(rowsHolder_);
    rowsLayout_->setContentsMargins(12, 8, 12, 8);
    rowsLayout_->setSpacing(0);
    scroll->setWidget(rowsHolder_);
    layout->addWidget(scroll, 1);
    layout->addWidget(divider(this));

    auto* footer = new QWidget(this);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(16, 12, 16, 12);
    auto* add =
        rowButton(QStringLiteral("plus"), QStringLiteral("Add workspace"), "addWorkspaceButton", footer);
    add->setAutoRaise(false);
    add->setFixedSize(24, 24);
    footerLayout->addWidget(add);
    footerLayout->addStretch();
    auto* done = new QPushButton(QStringLiteral("Done"), footer);
    done->setObjectName(QStringLiteral("workspaceManagerDone"));
    done->setDefault(true);
    footerLayout->addWidget(done);
    layout->addWidget(footer);

    connect(add, &QToolButton::clicked, this, [this] {
        viewModel_.recordEvent("workspace.add_open");
        presentAddWorkspace();
    });
    // Return lands here through the default button; Escape closes the dialog without this event.
    connect(done, &QPushButton::clicked, this, [this] {
        viewModel_.recordEvent("workspace.manage_done");
        accept();
    });
    connect(&viewModel_, &S3ViewModel::dataSourcesChanged, this, &WorkspaceManagerView::rebuildRows);
    rebuildRows();
}

// Reads the layout rather than the holder's children: the trailing stretch has no widget and is
// skipped, and rows waiting for deleteLater() have already left the layout.
QList<QWidget*> WorkspaceManagerView::rows() const {
    QList<QWidget*> found;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (QWidget* row = rowsLayout_->itemAt(i)->widget())
            found.append(row);
    return found;
}

// Compares ids in their text form, as makeRow() stores them; the result is null when no row
// carries the id.
QWidget* WorkspaceManagerView::rowOf(const core::Uuid& id) const {
    const QString text = QString::fromStdString(id.toString());
    for (QWidget* row : rows())
        if (row->property("workspaceId").toString() == text)
            return row;
    return nullptr;
}

// Compares a snapshot of what the rows show with the one from the last build. It has one entry per
// workspace, made of id, name and icon, then the current workspace's id. With two workspaces, one
// of them current, that is three entries, and switching to the other changes the last, which moves
// the note to the other row.
void WorkspaceManagerView::rebuildRows() {
    // The view model reports every connection change the same way: rows are rebuilt only when what
    // they show changed, so a row under the pointer stays while buckets load.
    std::vector<std::string> shown;
    for (const Workspace& workspace : viewModel_.workspaces())
        shown.push_back(workspace.id.toString() + '\n' + workspace.name + '\n' + workspace.icon);
    if (const auto& current = viewModel_.currentWorkspace())
        shown.push_back(current->id.toString());
    // An empty snapshot equals the initial shownRows_, so the test for rows lets the first build
    // go ahead even with no workspaces.
    if (shown == shownRows_ && !rows().isEmpty())
        return;
    shownRows_ = std::move(shown);
    // takeAt() hands over the layout item but not its widget, so the two are freed separately.
    // deleteLater() keeps a row alive until control returns to the event loop, which matters if a
    // rebuild starts inside a signal of one of its buttons.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const auto& list = viewModel_.workspaces();
    const auto& current = viewModel_.currentWorkspace();
    // With one workspace left, its row gets no remove button. Going from two to one changes the
    // snapshot, so the remaining row is rebuilt without it.
    for (const Workspace& workspace : list)
        rowsLayout_->addWidget(makeRow(workspace, current && current->id == workspace.id, list.size() >= 2));
    rowsLayout_->addStretch();
}

// The click handlers capture the workspace by value, because the reference points into the view
// model's list, which may change while the row exists.
QWidget* WorkspaceManagerView::makeRow(const Workspace& workspace, bool isCurrent, bool removable) {
    auto* row = new QWidget(rowsHolder_);
    row->setObjectName(QStringLiteral("workspaceRow"));
    row->setProperty("workspaceId", QString::fromStdString(workspace.id.toString()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(12);

    const QString symbol = QString::fromStdString(workspace.icon);
    auto* icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("workspaceRowIcon"));
    icon->setProperty("symbolName", symbol);
    icon->setFixedWidth(24);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(workspaceIcon(symbol, palette().color(QPalette::Highlight)).pixmap(QSize(16, 16)));
    layout->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(row);
    name->setObjectName(QStringLiteral("workspaceRowName"));
    // Keeps a name that looks like markup from being rendered as rich text, which a label would
    // otherwise detect.
    name->setTextFormat(Qt::PlainText);
    name->setText(QString::fromStdString(workspace.name));
    QFont nameFont = name->font();
    nameFont.setWeight(QFont::Medium);
    name->setFont(nameFont);
    texts->addWidget(name);
    if (isCurrent) {
        auto* note = new QLabel(QStringLiteral("Current workspace"), row);
        note->setObjectName(QStringLiteral("currentWorkspaceNote"));
        QFont noteFont = note->font();
        noteFont.setPointSizeF(noteFont.pointSizeF() * 0.8);
        note->setFont(noteFont);
        note->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(note);
    }
    layout->addLayout(texts, 1);

    auto* edit =
        rowButton(QStringLiteral("pencil"), QStringLiteral("Edit workspace"), "editWorkspaceButton", row);
    layout->addWidget(edit);
    connect(edit, &QToolButton::clicked, this, [this, workspace] {
        viewModel_.recordEvent("workspace.edit_open");
        presentEditWorkspace(workspace);
    });
    if (removable) {
        auto* remove = rowButton(QStringLiteral("trash"), QStringLiteral("Remove workspace"),
                                 "removeWorkspaceButton", row);
        layout->addWidget(remove);
        connect(remove, &QToolButton::clicked, this, [this, workspace] {
            viewModel_.recordEvent("workspace.delete_prompt");
            presentDeleteConfirmation(workspace);
        });
    }
    return row;
}

// open() returns at once, so the form lives on the heap and deletes itself after closing. That
// deletion is deferred, so form_ is cleared on finished; otherwise it would go on blocking the
// present methods until the form is gone.
void WorkspaceManagerView::presentForm(WorkspaceFormView* form) {
    form->setAttribute(Qt::WA_DeleteOnClose);
    form_ = form;
    connect(form, &QDialog::finished, this, [this] { form_ = nullptr; });
    form->open();
}

void WorkspaceManagerView::presentAddWorkspace() {
    if (form_ || confirmation_)
        return;
    presentForm(new AddWorkspaceView(viewModel_, this));
}

void WorkspaceManagerView::presentEditWorkspace(const Workspace& workspace) {
    if (form_ || confirmation_)
        return;
    presentForm(new EditWorkspaceView(viewModel_, workspace, this));
}

// Keeps a copy in workspaceToDelete_ until the box closes. open() does not wait for an answer, so
// the choice is dealt with in the finished handler.
void WorkspaceManagerView::presentDeleteConfirmation(const Workspace& workspace) {
    if (form_ || confirmation_)
        return;
    workspaceToDelete_ = workspace;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete workspace"),
                                QStringLiteral("Are you sure you want to delete \u201c") +
                                    QString::fromStdString(workspace.name) +
                                    QStringLiteral("\u201d? All saved connections in this workspace will be "
                                                   "permanently removed."),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteWorkspaceConfirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDeleteWorkspace"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelDeleteWorkspace"));
    // Return and Escape both choose Cancel, so removal needs the Delete button itself.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The box still exists here, since deletion on close is deferred, so clickedButton() can be
    // asked.
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // Both members are cleared before the view model is called, so slots that run during the
        // removal find nothing presented.
        confirmation_ = nullptr;
        const std::optional<Workspace> presented = std::exchange(workspaceToDelete_, std::nullopt);
        if (box->clickedButton() == remove && presented)
            viewModel_.removeWorkspace(presented->id);
        else
            viewModel_.recordEvent("workspace.delete_cancel");
    });
    confirmation_ = box;
    box->open();
}

} // namespace ferrowyn
