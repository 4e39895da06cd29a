#pragma once

#include "app/services/ShortcutsSettings.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace ferrowyn {

// Captures one key press for a row of the Shortcuts tab. It takes the keyboard focus when shown; the
// next key that is not a modifier alone becomes the shortcut. Escape (with any modifiers) or the loss
// of the focus ends the recording without a change. A key whose stored form would not bind that very
// key again (no Qt key sequence, or another key), and Tab or Shift+Tab without Ctrl or Alt (they move
// the keyboard focus), are refused: the recording ends and says why.
class ShortcutRecorder : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutRecorder(QWidget* parent = nullptr);

    // The stored form of a key press: the key's character without modifiers in lower case (special
    // keys by their stored characters) and the modifier bits (Ctrl -> command, Alt -> option,
    // Meta -> control, Shift -> shift, keypad). None for Escape, a modifier alone, or a key without
    // a character.
    static std::optional<Shortcut> shortcutForKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);
    // Whether the stored form binds the key pressed: its key sequence is that key with those modifiers
    // (Shift+Tab as Qt matches it, the keypad's bit aside), and pressing it is not the focus's move.
    static bool bindsPressedKey(const Shortcut& shortcut, int key, Qt::KeyboardModifiers modifiers);
    // How a refused key is named: as Qt names the key pressed, else by its stored form.
    static QString pressedKeyText(int key, Qt::KeyboardModifiers modifiers, const Shortcut& stored);
    // The message of a refused key.
    static QString refusalText(const QString& keyText);

    QSize sizeHint() const override { return {120, 24}; }

signals:
    void recorded(const ferrowyn::Shortcut& shortcut);
    void refused(const QString& message);
    void cancelled();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    bool finished_ = false;
};

} // namespace ferrowyn
