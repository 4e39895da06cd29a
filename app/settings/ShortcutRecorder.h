#pragma once

#include "app/services/ShortcutsSettings.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace ferrowyn {

// Captures one key press for a row of the Shortcuts tab. It takes the keyboard focus when shown; the
// next key that is not a modifier alone becomes the shortcut. Escape (with any modifiers) or the loss
// of the focus ends the recording without a change.
class ShortcutRecorder : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutRecorder(QWidget* parent = nullptr);

    // The stored form of a key press: the key's character without modifiers in lower case (special
    // keys by their stored characters) and the modifier bits (Ctrl -> command, Alt -> option,
    // Meta -> control, Shift -> shift, keypad). None for Escape, a modifier alone, or a key without
    // a character.
    static std::optional<Shortcut> shortcutForKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);

    QSize sizeHint() const override { return {120, 24}; }

signals:
    void recorded(const ferrowyn::Shortcut& shortcut);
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
