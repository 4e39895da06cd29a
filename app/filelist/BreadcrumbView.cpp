/*
 * Shows the current location as a row of buttons and turns clicks into navigation calls on the
 * view model. The bar keeps no path of its own: rebuild() empties the row and fills it again from
 * the view model's bucket and path components. A click records an event and then navigates,
 * leaving the row itself alone, so a new path appears here once rebuild() is called again.
 */
#include "app/filelist/BreadcrumbView.h"

#include "app/browser/S3ViewModel.h"
#include "app/widgets/SymbolThemeIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace ferrowyn {

namespace {

QToolButton* crumb(QWidget* parent, const QString& symbol, const QString& text, bool primary) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    button->setIcon(symbolIcon(symbol));
    button->setIconSize(QSize(14, 14));
    button->setProperty("symbolName", symbol);
    button->setText(text);
    button->setForegroundRole(primary ? QPalette::WindowText : QPalette::PlaceholderText);
    // Styles commonly draw a tool button's label with ButtonText, so that entry gets the colour
    // too; the foreground role alone may not show.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, primary ? palette.color(QPalette::WindowText)
                                                   : palette.color(QPalette::PlaceholderText));
    button->setPalette(palette);
    button->setProperty("isPrimary", primary);
    return button;
}

} // namespace

// The first rebuild() runs from here and dereferences the view model, which therefore must not be
// null and has to outlive the bar.
BreadcrumbView::BreadcrumbView(S3ViewModel* viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), row_(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("breadcrumbBar"));
    setFixedHeight(28);
    row_->setContentsMargins(12, 0, 12, 0);
    row_->setSpacing(6);
    rebuild();
}

// Reads the layout from left to right. Chevrons are labels and the stretch has no widget, so the
// cast yields null for both and they are skipped.
QList<QToolButton*> BreadcrumbView::buttons() const {
    QList<QToolButton*> result;
    for (int i = 0; i < row_->count(); ++i)
        if (auto* button = qobject_cast<QToolButton*>(row_->itemAt(i)->widget()))
            result << button;
    return result;
}

void BreadcrumbView::rebuild() {
    while (QLayoutItem* item = row_->takeAt(0)) {
        // Deletion waits for the event loop because a rebuild may be running inside the click of
        // one of these very buttons. Until then the old buttons remain children of the bar, but no
        // longer appear in buttons().
        if (item->widget())
            item->widget()->deleteLater();
        // takeAt() hands over ownership of the layout item, which is separate from its widget.
        delete item;
    }
    const auto segments = viewModel_->pathComponents();
    const auto& bucket = viewModel_->selectedBucket();
    auto* root =
        crumb(this, QStringLiteral("externaldrive"),
              bucket ? QString::fromStdString(bucket->name) : QStringLiteral("Bucket"), segments.empty());
    root->setObjectName(QStringLiteral("breadcrumb_root"));
    connect(root, &QToolButton::clicked, this, [vm = viewModel_] {
        vm->recordEvent("breadcrumb.root");
        vm->navigateToPrefix("");
    });
    row_->addWidget(root);
    // For segments a and b the row becomes: root, chevron, a, chevron, b, stretch, up. Only b is
    // primary, as i + 1 equals 2 there; with no segments the root is primary and the up button is
    // left out.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto* chevron = new QLabel(this);
        chevron->setPixmap(symbolIcon(QStringLiteral("chevron.compact.right")).pixmap(10, 10));
        chevron->setProperty("symbolName", QStringLiteral("chevron.compact.right"));
        chevron->setEnabled(false); // the tertiary colour
        row_->addWidget(chevron);
        const auto name = QString::fromStdString(segments[i].name);
        auto* button = crumb(this, QStringLiteral("folder"), name, i + 1 == segments.size());
        button->setObjectName(QStringLiteral("breadcrumb_") + name);
        // The prefix is copied into the handler, since segments is gone by the time of a click.
        connect(button, &QToolButton::clicked, this, [vm = viewModel_, prefix = segments[i].prefix] {
            vm->recordEvent("breadcrumb.folder");
            vm->navigateToPrefix(prefix);
        });
        row_->addWidget(button);
    }
    row_->addStretch(1);
    if (!segments.empty()) {
        auto* up = crumb(this, QStringLiteral("arrow.turn.left.up"), QString(), true);
        up->setObjectName(QStringLiteral("breadcrumb_up"));
        up->setAccessibleName(QStringLiteral("Enclosing folder"));
        up->setToolTip(QStringLiteral("Go up one level"));
        connect(up, &QToolButton::clicked, this, [vm = viewModel_] {
            vm->recordEvent("breadcrumb.up");
            vm->navigateUp();
        });
        row_->addWidget(up);
    }
}

void BreadcrumbView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // Draws on the last pixel row, y = 27 for the fixed height of 28.
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

} // namespace ferrowyn
