#pragma once

// The rules of the window's texts, one form of each kind (ARCHITECTURE.md, "Look and feel"), and a
// collector of the texts a person reads in a window, a sheet or a menu.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QWidget>

#include <vector>

namespace ferrowyn::test {

// Where a word with a capital may stand inside a sentence: names of products, providers, storage
// classes, keys, tabs, menus and modes ("choose Versioning", "stay in Versions"), example names and months.
inline bool isNameWithCapital(const QString& word) {
    static const QSet<QString> names{
        "Ferrowyn",  "Amazon",       "Google",   "Cloudflare", "Backblaze",  "Wasabi",   "Supabase",
        "Linux",     "Discord",      "Standard", "Glacier",    "Settings",   "General",  "Advanced",
        "Shortcuts", "Ctrl",         "Alt",      "Shift",      "Meta",       "Space",    "Enter",
        "Return",    "Tab",          "Escape",   "Backspace",  "Versioning", "Versions", "Work",
        "Personal",  "DigitalOcean", "Spaces",   "Jan",        "Feb",        "Mar",      "Apr",
        "May",       "Jun",          "Jul",      "Aug",        "Sep",        "Oct",      "Nov",
        "Dec",       "January",      "February", "March",      "April",      "June",     "July",
        "August",    "September",    "October",  "November",   "December"};
    return names.contains(word);
}

// The reasons `text` breaks a rule; none when it keeps them all.
inline QStringList textRuleViolations(QString text) {
    QStringList reasons;
    if (text.contains(QLatin1Char('"')))
        reasons << QStringLiteral("straight double quotes (the quote style is \u201c\u2026\u201d)");
    static const QRegularExpression singleQuoted(QStringLiteral("(^|[\\s(])'[^'\\s][^']*'"));
    if (singleQuoted.match(text).hasMatch())
        reasons << QStringLiteral("single quotes (the quote style is \u201c\u2026\u201d)");
    if (text.contains(QChar(0x2022)) || text.contains(QLatin1String(" - ")))
        reasons << QStringLiteral("a second separator (the separator is \u00b7)");
    if (text.contains(QLatin1String("successfully"), Qt::CaseInsensitive))
        reasons << QStringLiteral(
            "\u201csuccessfully\u201d (a success says what was done: \u201cFolder created\u201d)");
    // Sentence case: what is quoted is a name, and product and class names keep their capitals.
    static const QRegularExpression quoted(QStringLiteral("\u201c[^\u201d]*\u201d"));
    text.replace(quoted, QStringLiteral("name"));
    for (const char* phrase : {"Google Cloud Storage", "Supabase Storage", "Deep Archive",
                               "Flexible Retrieval", "Instant Retrieval", "Infrequent Access", "One Zone",
                               "Reduced Redundancy", "Intelligent-Tiering", "Express One Zone"})
        text.replace(QLatin1String(phrase), QStringLiteral("name"));
    static const QRegularExpression sentences(
        QStringLiteral("[.?!:>\u00b7\u2014(\\n]\\s*|\\s+[-\u2013]\\s+"));
    static const QRegularExpression capitalized(QStringLiteral("^[A-Z][a-z]+$"));
    static const QRegularExpression edges(QStringLiteral("^[^\\w]+|[^\\w]+$"));
    for (const QString& sentence : text.split(sentences, Qt::SkipEmptyParts)) {
        const QStringList words = sentence.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < words.size(); ++i) {
            QString word = words[i];
            word.remove(edges);
            if (capitalized.match(word).hasMatch() && !isNameWithCapital(word))
                reasons << QStringLiteral(
                               "a capital inside the text: \u201c%1\u201d (texts are in sentence case)")
                               .arg(word);
        }
    }
    return reasons;
}

// One text and where it was read.
struct ReadText {
    QString text;
    QString where;
};

// Reads the texts of windows, sheets and menus: titles, labels, buttons, group titles, tabs, field
// placeholders, choices of pickers, tool tips and menu items, every widget below the root whether shown
// or waiting on another page.
class TextReader {
public:
    void readWidget(QWidget* root, const QString& where) {
        if (!root)
            return;
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets.prepend(root);
        for (QWidget* widget : widgets) {
            if (widget->isWindow())
                add(widget->windowTitle(), where + QStringLiteral(" title"));
            add(widget->toolTip(), where + QStringLiteral(" tool tip"));
            if (auto* label = qobject_cast<QLabel*>(widget))
                add(label->text(), where);
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                add(button->text(), where);
            else if (auto* group = qobject_cast<QGroupBox*>(widget))
                add(group->title(), where);
            else if (auto* field = qobject_cast<QLineEdit*>(widget))
                add(field->placeholderText(), where);
            else if (auto* picker = qobject_cast<QComboBox*>(widget))
                for (int i = 0; i < picker->count(); ++i)
                    add(picker->itemText(i), where);
            else if (auto* tabs = qobject_cast<QTabBar*>(widget))
                for (int i = 0; i < tabs->count(); ++i)
                    add(tabs->tabText(i), where);
            for (QAction* action : widget->actions())
                readAction(action, where);
        }
    }
    void readMenu(QMenu* menu, const QString& where) {
        if (!menu)
            return;
        add(menu->title(), where);
        for (QAction* action : menu->actions())
            readAction(action, where);
    }
    // Every text that breaks a rule, one line each with where it was read.
    QStringList violations() const {
        QStringList lines;
        for (const ReadText& read : texts_)
            for (const QString& reason : textRuleViolations(read.text))
                lines << QStringLiteral("%1: \u201c%2\u201d: %3").arg(read.where, read.text, reason);
        lines.removeDuplicates();
        return lines;
    }
    std::size_t count() const { return texts_.size(); }
    bool contains(const QString& text) const {
        for (const ReadText& read : texts_)
            if (read.text == text)
                return true;
        return false;
    }

private:
    void readAction(QAction* action, const QString& where) {
        if (action->isSeparator())
            return;
        add(action->text(), where + QStringLiteral(" menu"));
        add(action->toolTip() == QString(action->text()).remove(QLatin1Char('&')) ? QString()
                                                                                  : action->toolTip(),
            where + QStringLiteral(" menu tool tip"));
        if (QMenu* submenu = action->menu(); submenu && !visited_.contains(submenu)) {
            visited_.insert(submenu);
            readMenu(submenu, where + QStringLiteral(" > ") + action->text());
        }
    }
    void add(QString text, const QString& where) {
        if (Qt::mightBeRichText(text))
            text = QTextDocumentFragment::fromHtml(text).toPlainText();
        // "&File": the mnemonic's marker is not read.
        static const QRegularExpression mnemonic(QStringLiteral("&(?=\\w)"));
        text.remove(mnemonic);
        text = text.trimmed();
        if (!text.isEmpty())
            texts_.push_back({text, where});
    }

    std::vector<ReadText> texts_;
    QSet<QMenu*> visited_;
};

} // namespace ferrowyn::test
