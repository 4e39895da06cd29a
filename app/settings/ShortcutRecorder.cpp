#include "app/settings/ShortcutRecorder.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace ferrowyn {

namespace {

constexpr std::int64_t keypadBit = 0x200000;

bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

} // namespace

ShortcutRecorder::ShortcutRecorder(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setFixedSize(120, 24);
    setAccessibleName(QStringLiteral("Record..."));
}

std::optional<Shortcut> ShortcutRecorder::shortcutForKey(int key, Qt::KeyboardModifiers modifiers,
                                                         const QString& text) {
    if (key == Qt::Key_Escape || isModifierKey(key))
        return std::nullopt;
    std::int64_t bits = 0;
    if (modifiers & Qt::ControlModifier)
        bits |= Shortcut::command;
    if (modifiers & Qt::AltModifier)
        bits |= Shortcut::option;
    if (modifiers & Qt::MetaModifier)
        bits |= Shortcut::control;
    if (modifiers & Qt::ShiftModifier)
        bits |= Shortcut::shift;
    if (modifiers & Qt::KeypadModifier)
        bits |= keypadBit;
    // A key without a code still counts when it brings text (an input method's several characters):
    // it is then refused, not passed over.
    const int code = key == Qt::Key_unknown ? 0 : key;
    const std::string characters = storedKeyCharacters(code, text);
    if (characters.empty())
        return std::nullopt;
    return Shortcut{characters, bits};
}

bool ShortcutRecorder::bindsPressedKey(const Shortcut& shortcut, int key, Qt::KeyboardModifiers modifiers) {
    constexpr Qt::KeyboardModifiers bound =
        Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier;
    Qt::KeyboardModifiers pressed = modifiers & bound;
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        pressed |= Qt::ShiftModifier;
    }
    // The rule stored shortcuts are read by: what it refuses never binds (Tab without Ctrl or Alt, a
    // control character, a key of the private-use area).
    if (!shortcut.isRecordable())
        return false;
    const QKeySequence sequence = shortcut.keySequence();
    return key > 0 && key != Qt::Key_unknown && sequence.count() == 1 &&
           sequence[0] == QKeyCombination(pressed, Qt::Key(key));
}

QString ShortcutRecorder::pressedKeyText(int key, Qt::KeyboardModifiers modifiers, const Shortcut& stored) {
    if (key == Qt::Key_Backtab) { // Shift+Tab, as the desktop names it
        key = Qt::Key_Tab;
        modifiers |= Qt::ShiftModifier;
    }
    // Qt names a character key and the keys stored by name; for others (dead keys) it has no name.
    const bool named = key > 0 && key != Qt::Key_unknown &&
                       (key < 0x110000 || !storedKeyCharacters(key, QString()).empty());
    if (named) {
        const QString text = QKeySequence(QKeyCombination(modifiers & ~Qt::KeypadModifier, Qt::Key(key)))
                                 .toString(QKeySequence::PortableText);
        if (!text.isEmpty())
            return text;
    }
    return stored.displayString();
}

QString ShortcutRecorder::refusalText(const QString& keyText) {
    return QStringLiteral("%1 cannot be used as a shortcut; choose another key.").arg(keyText);
}

bool ShortcutRecorder::event(QEvent* event) {
    // While recording, every key comes here, including the keys the menus are bound to.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (finished_)
        return;
    if (event->key() == Qt::Key_Escape) {
        finished_ = true;
        emit cancelled();
        return;
    }
    const std::optional<Shortcut> shortcut = shortcutForKey(event->key(), event->modifiers(), event->text());
    if (!shortcut)
        return; // a modifier alone, or a key without a character: the recording goes on
    finished_ = true;
    if (!bindsPressedKey(*shortcut, event->key(), event->modifiers())) {
        emit refused(refusalText(pressedKeyText(event->key(), event->modifiers(), *shortcut)));
        return;
    }
    emit recorded(*shortcut);
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (finished_)
        return;
    finished_ = true;
    emit cancelled();
}

void ShortcutRecorder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void ShortcutRecorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    painter.setPen(QPen(accent, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    QFont font = painter.font();
    font.setPointSize(9);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Record..."));
}

} // namespace ferrowyn
