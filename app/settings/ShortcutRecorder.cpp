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

QString privateUse(char16_t code) {
    return QString(QChar(code));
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
    if (key == Qt::Key_Escape || isModifierKey(key) || key == 0 || key == Qt::Key_unknown)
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

    QString characters;
    switch (key) {
    case Qt::Key_Space: characters = QString::fromUtf8(Shortcut::space); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: characters = QString::fromUtf8(Shortcut::returnKey); break;
    case Qt::Key_Delete: characters = QString::fromUtf8(Shortcut::deleteKey); break;
    case Qt::Key_Backspace: characters = QString::fromUtf8(Shortcut::backspace); break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: characters = QStringLiteral("\t"); break;
    case Qt::Key_Up: characters = privateUse(0xF700); break;
    case Qt::Key_Down: characters = privateUse(0xF701); break;
    case Qt::Key_Left: characters = privateUse(0xF702); break;
    case Qt::Key_Right: characters = privateUse(0xF703); break;
    case Qt::Key_Home: characters = privateUse(0xF729); break;
    case Qt::Key_End: characters = privateUse(0xF72B); break;
    case Qt::Key_PageUp: characters = privateUse(0xF72C); break;
    case Qt::Key_PageDown: characters = privateUse(0xF72D); break;
    default:
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            characters = privateUse(char16_t(0xF704 + (key - Qt::Key_F1)));
        else if (key >= 0x20 && key < 0x7f)
            // The key code of a printable ASCII key is its character (upper case for letters); with Ctrl
            // held the event's text is a control character, so the code is the reliable source.
            characters = QString(QChar(key));
        else if (!text.isEmpty() && text.at(0).isPrint())
            characters = text;
    }
    if (characters.isEmpty())
        return std::nullopt;
    return Shortcut{characters.toLower().toStdString(), bits};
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
