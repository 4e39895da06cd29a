#pragma once

#include <QLabel>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QGridLayout;
class QVBoxLayout;

namespace ferrowyn {

// The grey semibold caption above a section's rows.
class InspectorSectionTitle : public QLabel {
    Q_OBJECT
public:
    explicit InspectorSectionTitle(const QString& title, QWidget* parent = nullptr);
};

// One fact of a section: a label, its value as text and, optionally, a copy button running copyAction.
struct InspectorRow {
    QString label;
    QString value;
    bool monospaced = false;
    std::function<void()> copyAction = {};
};

// A row's value: plain text only (never rich text or links, whatever the server sent), selectable,
// wrapping anywhere so a long key or address never widens the pane. Its height follows its width. A
// monospaced value (an ETag) is one token: it stays on one line, elided in the middle with the whole
// value in its tool tip, and a copy of any part of it copies the whole value.
class InspectorValueText : public QTextEdit {
    Q_OBJECT
public:
    explicit InspectorValueText(const QString& text, bool monospaced, QWidget* parent = nullptr);

    QString text() const { return full_; }
    // Shows another value in this row, as the row would be made with it.
    void setText(const QString& text);
    bool isElided() const { return toPlainText() != full_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    // The value fitted to the width: a one-line value elided, the height of its lines.
    void fit();
    QString full_;
    bool oneLine_ = false;
};

// A titled group of label and value rows. Labels line up on their right edge; values take the rest of
// the width and wrap.
class InspectorSection : public QWidget {
    Q_OBJECT
public:
    explicit InspectorSection(const QString& title, QWidget* parent = nullptr);

    void addRow(const InspectorRow& row);
    QString title() const { return title_->text(); }
    // The rows as label/value pairs, in order.
    QList<QPair<QString, QString>> rows() const;
    // Writes newer values into the rows shown, when they are these rows under the same labels; false
    // (and nothing changed) when the labels differ.
    bool updateValues(const QList<QPair<QString, QString>>& rows);
    // The copy button of the row with this label, if it has one.
    QWidget* copyButton(const QString& label) const;
    // The width the labels need, and the width of the label column (so sections line up).
    int labelWidth() const;
    void setLabelColumnWidth(int width);

private:
    // The value of the row: the cell itself, or the text inside it beside its copy button.
    InspectorValueText* valueAt(int row) const;

    InspectorSectionTitle* title_;
    QGridLayout* grid_;
    int rowCount_ = 0;
};

// An ETag as the server sends it, without its surrounding quotes.
QString unquotedETag(const std::string& eTag);
// "1.2 MB (1,234,567 bytes)": the file-style size, then the exact count with grouping separators.
QString inspectorSizeText(std::int64_t bytes);
// A date as the file list writes it (dateText); "—" for no date.
QString inspectorDateText(std::optional<std::chrono::system_clock::time_point> date);

// A wrapping plain-text label of at most `maxLines` lines; a longer text ends its last line with "…"
// and shows whole in the tool tip.
class LineLimitedLabel : public QLabel {
    Q_OBJECT
public:
    explicit LineLimitedLabel(int maxLines, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    int maxLines_;
    QString full_;
};

// The frame the inspectors share: a header area (preview, icon or symbol) 150 points high unless
// told otherwise, a divider, and a scrolling column with the title block followed by whatever the
// inspector adds.
class InspectorPage : public QWidget {
    Q_OBJECT
public:
    explicit InspectorPage(QWidget* parent = nullptr);

    QString titleText() const { return title_->fullText(); }
    QString subtitleText() const { return subtitle_->text(); }
    // The rows of every section, in order.
    QList<QPair<QString, QString>> rows() const;
    InspectorSection* section(const QString& title) const;

protected:
    // A symbol drawn at 56 points, centred in the header area.
    void setHeaderSymbol(const QString& symbolName, QPalette::ColorRole role);
    void setHeaderWidget(QWidget* widget);
    QWidget* header() const { return header_; }
    void setTitle(const QString& title, bool selectable);
    void setSubtitle(const QString& subtitle);
    InspectorSection* addSection(const QString& title);
    // Gives every section the widest label column, so all values start on one line.
    void alignSections();
    // Removes every section (to build them again from newer facts).
    void clearSections();
    const QList<InspectorSection*>& sections() const { return sections_; }
    void addContent(QWidget* widget);
    QWidget* body() const { return body_; }

private:
    QWidget* header_;
    QLabel* symbol_ = nullptr;
    QWidget* body_;
    QVBoxLayout* column_;
    LineLimitedLabel* title_;
    QLabel* subtitle_;
    QList<InspectorSection*> sections_;
};

// A label that shows its text as plain text only.
QLabel* plainLabel(const QString& text, QWidget* parent);

} // namespace ferrowyn
