/*
 * Holds the widgets the inspectors are put together from: a page with a fixed header above a
 * scrolling body, sections of label and value rows in that body, and texts that shorten themselves
 * to the width they get. A page is filled with sections and then rows, and aligned last, because
 * the common label width is measured from the labels already there. The shortening widgets keep
 * the full text beside the shown one and work out the shown one again at each resize. Rows are
 * read back from the cells of each section's grid.
 */
#include "app/inspector/InspectorBlocks.h"

#include "app/browser/FileTreeNodeDisplay.h"
#include "app/widgets/SymbolThemeIcon.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QMimeData>
#include <QScrollArea>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace ferrowyn {
namespace {

// The inspectors' running text is a little smaller than the window's.
QFont subheadlineFont(const QFont& base) {
    QFont font = base;
    // A 12-point window font gives 11 points here and 13 in the headline below.
    font.setPointSizeF(base.pointSizeF() * 11.0 / 12.0);
    return font;
}

QFont headlineFont(const QFont& base) {
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    font.setPointSizeF(base.pointSizeF() * 13.0 / 12.0);
    return font;
}

} // namespace

// Keeps any markup in the text from being interpreted, which matters for names that come from
// outside.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

LineLimitedLabel::LineLimitedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(maxLines) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // With the width ignored, a long title cannot widen the pane; the label takes what it gets and
    // fit() deals with the rest.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Use this instead of setText(): fit() writes the label's text from full_ again at each resize, so
// a text set directly would be lost.
void LineLimitedLabel::setFullText(const QString& text) {
    full_ = text;
    fit();
}

void LineLimitedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

// Lays the text out separately to count its lines at the present width, then gives the label
// either the whole text or the shortened lines.
void LineLimitedLabel::fit() {
    const int width = contentsRect().width();
    // Before the first layout there is no width to measure against, so the full text stands in
    // until resizeEvent() comes.
    if (width <= 0) {
        setText(full_);
        return;
    }
    QTextLayout layout(full_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    int lastStart = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With a limit of 3 this notes where the third line begins. The loop still runs on, since
        // only a fourth line tells that the text is too long.
        if (++lines == maxLines_)
            lastStart = line.textStart();
    }
    layout.endLayout();
    if (lines <= maxLines_) {
        setText(full_);
        // Takes away the tooltip that a narrower width may have left.
        setToolTip(QString());
        return;
    }
    // The first lines as they are, the last one shortened at its end, each break kept explicit so the
    // label wraps exactly there.
    QStringList shown;
    for (int i = 0; i < maxLines_ - 1; ++i) {
        const QTextLine line = layout.lineAt(i);
        shown << full_.mid(line.textStart(), line.textLength()).trimmed();
    }
    // Elides all that remains from the last permitted line on, not that line alone, so the
    // ellipsis appears because more text follows.
    shown << fontMetrics().elidedText(full_.mid(lastStart), Qt::ElideRight, width);
    setText(shown.join(QLatin1Char('\n')));
    setToolTip(full_);
}

InspectorSectionTitle::InspectorSectionTitle(const QString& title, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("inspectorSectionTitle"));
    setTextFormat(Qt::PlainText);
    setText(title);
    // this-> is needed: a bare font() would name the variable being declared here. The same goes
    // for the value text's constructor.
    QFont font = subheadlineFont(this->font());
    font.setWeight(QFont::DemiBold);
    setFont(font);
    setForegroundRole(QPalette::PlaceholderText);
}

// The monospaced flag also decides the layout: such a value stays on one line and is shortened in
// the middle, while any other value wraps and grows in height.
InspectorValueText::InspectorValueText(const QString& text, bool monospaced, QWidget* parent)
    : QTextEdit(parent), full_(text), oneLine_(monospaced) {
    setObjectName(QStringLiteral("inspectorValue"));
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    // No scroll bars, as fit() makes the widget as tall as its text.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(oneLine_ ? QTextEdit::NoWrap : QTextEdit::WidgetWidth);
    setWordWrapMode(oneLine_ ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    document()->setDocumentMargin(0);
    QFont font = subheadlineFont(this->font());
    if (monospaced) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The system's fixed font brings its own size, so it is given that of the other values.
        fixed.setPointSizeF(font.pointSizeF());
        font = fixed;
    }
    setFont(font);
    document()->setDefaultFont(font);
    setPlainText(text);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts call heightForWidth() only when the size policy carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Measured on a clone, because a new text width on the live document would lay out again what is
// on screen. The width is kept at 1 or more, since a negative one means no line breaks at all, and
// the height is rounded up so the last line is not cut.
int InspectorValueText::heightForWidth(int width) const {
    QTextDocument* copy = document()->clone();
    copy->setTextWidth(std::max(1, width));
    const int height = int(std::ceil(copy->size().height()));
    delete copy;
    return height;
}

QSize InspectorValueText::sizeHint() const {
    // Asks for the width of the first 40 characters at most, and for no less than 60 pixels.
    const int width = std::max(60, fontMetrics().horizontalAdvance(toPlainText().left(40)));
    return {width, heightForWidth(width)};
}

// A selection in a shortened text copies the whole value, whatever part was marked, so the
// ellipsis does not end up on the clipboard. The caller becomes the owner of the returned data.
QMimeData* InspectorValueText::createMimeDataFromSelection() const {
    if (!isElided())
        return QTextEdit::createMimeDataFromSelection();
    auto* data = new QMimeData;
    data->setText(full_);
    return data;
}

QSize InspectorValueText::minimumSizeHint() const {
    return {40, fontMetrics().height()};
}

void InspectorValueText::setText(const QString& text) {
    // setPlainText() would drop the user's selection, so an unchanged value is left alone.
    if (text == full_)
        return;
    full_ = text;
    setPlainText(text);
    setToolTip(QString());
    fit();
}

void InspectorValueText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    fit();
}

// Fits the text first and the height second, because the height is measured from the text that is
// then shown.
void InspectorValueText::fit() {
    if (oneLine_) {
        // A little room for the cursor's width at the end, so the last character is not cut.
        const QString shown =
            fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(1, viewport()->width() - 4));
        if (shown != toPlainText())
            setPlainText(shown);
        setToolTip(shown == full_ ? QString() : full_);
    }
    const int wanted = heightForWidth(viewport()->width());
    // A new height causes another resizeEvent(), which comes back here; the comparison ends that
    // round once the height is right.
    if (wanted != height())
        setFixedHeight(wanted);
}

InspectorSection::InspectorSection(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("inspectorSection"));
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    title_ = new InspectorSectionTitle(title, this);
    layout->addWidget(title_);
    grid_ = new QGridLayout;
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(6);
    // The value column takes all the spare width, the label column only what it needs.
    grid_->setColumnStretch(1, 1);
    layout->addLayout(grid_);
}

// Puts the label and the value in the next free grid row. With a copy action the value shares its
// cell with a button inside a holder widget, which is why valueAt() may have to look one level
// deeper.
void InspectorSection::addRow(const InspectorRow& row) {
    auto* label = plainLabel(row.label, this);
    label->setObjectName(QStringLiteral("inspectorLabel"));
    label->setFont(subheadlineFont(font()));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    grid_->addWidget(label, rowCount_, 0, Qt::AlignRight | Qt::AlignTop);

    auto* value = new InspectorValueText(row.value, row.monospaced, this);
    value->setAccessibleName(row.label);
    if (row.copyAction) {
        auto* line = new QWidget(this);
        auto* stack = new QHBoxLayout(line);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        stack->addWidget(value, 1, Qt::AlignTop);
        auto* copy = new QToolButton(line);
        const QString help = QStringLiteral("Copy ") + row.label.toLower();
        copy->setObjectName(QStringLiteral("inspectorCopyButton"));
        copy->setAutoRaise(true);
        copy->setIcon(symbolIcon(QStringLiteral("doc.on.doc")));
        copy->setIconSize(QSize(14, 14));
        copy->setToolTip(help);
        copy->setAccessibleName(help);
        // copyButton() finds the button by this property.
        copy->setProperty("rowLabel", row.label);
        // The action is copied into the handler, since row is only borrowed for this call.
        QObject::connect(copy, &QToolButton::clicked, copy, [action = row.copyAction] { action(); });
        stack->addWidget(copy, 0, Qt::AlignTop);
        grid_->addWidget(line, rowCount_, 1);
    } else {
        grid_->addWidget(value, rowCount_, 1);
    }
    ++rowCount_;
}

QList<QPair<QString, QString>> InspectorSection::rows() const {
    QList<QPair<QString, QString>> result;
    for (int row = 0; row < rowCount_; ++row) {
        auto* label = qobject_cast<QLabel*>(grid_->itemAtPosition(row, 0)->widget());
        InspectorValueText* value = valueAt(row);
        if (label && value)
            result.append({label->text(), value->text()});
    }
    return result;
}

// All or nothing: the count and every label are compared before the first value is written, so a
// false answer leaves the section as it was. On success the widgets stay in place and only their
// texts change.
bool InspectorSection::updateValues(const QList<QPair<QString, QString>>& rows) {
    const QList<QPair<QString, QString>> shown = this->rows();
    if (shown.size() != rows.size() || shown.size() != rowCount_)
        return false;
    for (int row = 0; row < rowCount_; ++row)
        if (shown[row].first != rows[row].first)
            return false;
    for (int row = 0; row < rowCount_; ++row)
        valueAt(row)->setText(rows[row].second);
    return true;
}

// The row must be below rowCount_, as the grid has no item to give for a position that was not
// filled.
InspectorValueText* InspectorSection::valueAt(int row) const {
    QWidget* cell = grid_->itemAtPosition(row, 1)->widget();
    auto* value = qobject_cast<InspectorValueText*>(cell);
    return value ? value : cell->findChild<InspectorValueText*>();
}

// Gives null for a label whose row has no copy action, and the first match if a label occurs
// twice.
QWidget* InspectorSection::copyButton(const QString& label) const {
    for (auto* button : findChildren<QToolButton*>(QStringLiteral("inspectorCopyButton")))
        if (button->property("rowLabel").toString() == label)
            return button;
    return nullptr;
}

// Taken from the size hints, so it is right even before the section has been laid out.
int InspectorSection::labelWidth() const {
    int width = 0;
    for (auto* label : findChildren<QLabel*>(QStringLiteral("inspectorLabel")))
        width = std::max(width, label->sizeHint().width());
    return width;
}

void InspectorSection::setLabelColumnWidth(int width) {
    grid_->setColumnMinimumWidth(0, width);
}

QString inspectorSizeText(std::int64_t bytes) {
    // The exact count only where the short text rounds: "0 bytes" once, "1.5 MB (1,523,000 bytes)".
    const QString shown = byteCountText(bytes);
    // The singular is for exactly 1; 0 takes the plural.
    const QString exact =
        countText(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    return shown == exact ? shown : shown + QStringLiteral(" (") + exact + QStringLiteral(")");
}

// HTTP puts an entity tag in quotes: "abc" with its quotes becomes abc without them. A text of
// nothing but quotes ends up empty, which also ends the loops.
QString unquotedETag(const std::string& eTag) {
    QString text = QString::fromStdString(eTag);
    while (text.startsWith(QLatin1Char('"')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('"')))
        text.chop(1);
    return text;
}

QString inspectorDateText(std::optional<std::chrono::system_clock::time_point> date) {
    // Dates read the same in the inspector as in the lists beside it.
    return dateText(date);
}

InspectorPage::InspectorPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("inspectorHeader"));
    header_->setFixedHeight(150);
    auto* headerLayout = new QVBoxLayout(header_);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(header_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("inspectorScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the width of the scroll area, so long texts wrap or shorten instead of
    // running out to the side.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the body's width does not depend on its height. A bar that came and went
    // would change the width, and with it the wrapping and the height again.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    body_ = new QWidget(scroll);
    body_->setObjectName(QStringLiteral("inspectorBody"));
    column_ = new QVBoxLayout(body_);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(18);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(4);
    title_ = new LineLimitedLabel(3, body_);
    title_->setObjectName(QStringLiteral("inspectorTitle"));
    title_->setFont(headlineFont(font()));
    subtitle_ = plainLabel(QString(), body_);
    subtitle_->setObjectName(QStringLiteral("inspectorSubtitle"));
    subtitle_->setWordWrap(true);
    subtitle_->setFont(subheadlineFont(font()));
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    titleBlock->addWidget(title_);
    titleBlock->addWidget(subtitle_);
    column_->addLayout(titleBlock);
    // Keeps the content at the top of a tall pane. It has to remain the last item, because
    // addContent() inserts just before it.
    column_->addStretch(1);
    scroll->setWidget(body_);
    layout->addWidget(scroll, 1);
}

QList<QPair<QString, QString>> InspectorPage::rows() const {
    QList<QPair<QString, QString>> result;
    for (const InspectorSection* section : sections_)
        result += section->rows();
    return result;
}

// Gives null when no section has the title.
InspectorSection* InspectorPage::section(const QString& title) const {
    for (InspectorSection* section : sections_)
        if (section->title() == title)
            return section;
    return nullptr;
}

void InspectorPage::setHeaderSymbol(const QString& symbolName, QPalette::ColorRole role) {
    // Made on first use, so a page that sets a header widget of its own carries no empty symbol
    // label.
    if (!symbol_) {
        symbol_ = new QLabel(header_);
        symbol_->setObjectName(QStringLiteral("inspectorSymbol"));
        symbol_->setAlignment(Qt::AlignCenter);
        header_->layout()->addWidget(symbol_);
    }
    symbol_->setForegroundRole(role);
    symbol_->setProperty("symbolName", symbolName);
    symbol_->setPixmap(symbolIcon(symbolName).pixmap(56, 56));
}

// The header becomes the widget's parent and so its owner; the caller must not delete it.
void InspectorPage::setHeaderWidget(QWidget* widget) {
    widget->setParent(header_);
    header_->layout()->addWidget(widget);
}

// The title goes through setFullText(), so a long one is cut to the label's line limit with the
// whole text in the tooltip.
void InspectorPage::setTitle(const QString& title, bool selectable) {
    title_->setFullText(title);
    title_->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}

void InspectorPage::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
}

// The page owns the section. The returned pointer is for adding rows and is valid until
// clearSections().
InspectorSection* InspectorPage::addSection(const QString& title) {
    auto* section = new InspectorSection(title, body_);
    sections_.append(section);
    addContent(section);
    return section;
}

// Call it after the last row has been added. With label widths of 40 and 75 pixels in two
// sections, both columns get 75 and the values line up down the page.
void InspectorPage::alignSections() {
    int width = 0;
    for (const InspectorSection* section : std::as_const(sections_))
        width = std::max(width, section->labelWidth());
    for (InspectorSection* section : std::as_const(sections_))
        section->setLabelColumnWidth(width);
}

// Deletes at once, and a deleted widget leaves its layout by itself. Content added through
// addContent() alone is not in the list and stays.
void InspectorPage::clearSections() {
    for (InspectorSection* section : std::as_const(sections_))
        delete section;
    sections_.clear();
}

// On a new page the column holds the title block and the stretch, so count() is 2 and the widget
// goes in at index 1; later ones follow it in the order they are added.
void InspectorPage::addContent(QWidget* widget) {
    // Before the closing stretch.
    column_->insertWidget(column_->count() - 1, widget);
}

} // namespace ferrowyn
