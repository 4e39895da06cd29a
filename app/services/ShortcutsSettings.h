#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QKeySequence>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace ferrowyn {

// One keyboard shortcut as it is stored: the character the key gives without modifiers (letters in
// lower case) and the stored modifier bits. The stored form stays as it is; the mapping to this
// desktop's keys (command -> Ctrl, option -> Alt, control -> Meta) happens only in keySequence() and
// displayString().
struct Shortcut {
    // Stored modifier bits.
    static constexpr std::int64_t shift = 131072;
    static constexpr std::int64_t control = 262144;
    static constexpr std::int64_t option = 524288;
    static constexpr std::int64_t command = 1048576;

    // Stored characters of the special keys (UTF-8).
    static constexpr const char* space = " ";
    static constexpr const char* returnKey = "\r";
    // This desktop's Delete key (the key that erases forwards). Backspace is a key of its own.
    static constexpr const char* deleteKey = "\x7f";
    static constexpr const char* backspace = "\b";
    static constexpr const char* escape = "\x1b";
    static constexpr const char* upArrow = "\xEF\x9C\x80";    // U+F700
    static constexpr const char* downArrow = "\xEF\x9C\x81";  // U+F701
    static constexpr const char* leftArrow = "\xEF\x9C\x82";  // U+F702
    static constexpr const char* rightArrow = "\xEF\x9C\x83"; // U+F703
    static constexpr const char* f2 = "\xEF\x9C\x85";         // U+F705; F1 to F12 are U+F704 to U+F70F
    static constexpr const char* tab = "\t";                   // Tab, and Shift+Tab with the shift bit
    static constexpr const char* home = "\xEF\x9C\xA9";        // U+F729
    static constexpr const char* end = "\xEF\x9C\xAB";         // U+F72B
    static constexpr const char* pageUp = "\xEF\x9C\xAC";      // U+F72C
    static constexpr const char* pageDown = "\xEF\x9C\xAD";    // U+F72D

    std::string key;
    std::int64_t modifiers = 0;

    // Keys compare by Unicode canonical equivalence.
    bool operator==(const Shortcut& other) const;
    // Whether both bind the same key on this desktop; one that binds no key shares none.
    bool sharesKeyWith(const Shortcut& other) const;

    // The text shown to the user, as Qt shows the key sequence in menus: "Ctrl+Shift+F", "Ctrl+Down",
    // "Space". A key that is not one key (several characters) is upper-cased whole. A negative
    // modifier value shows no modifiers.
    QString displayString() const;
    // The shortcut for QAction and QShortcut; empty when the key is not one key (several characters).
    QKeySequence keySequence() const;
    // Whether a key press can give this stored form, as the recorder takes it: a special key of the
    // table (not Escape, which ends a recording, and Tab only with Ctrl or Alt, as without them it moves
    // the keyboard focus), or one printable character. A control character or a character of the
    // private-use area (a key of another system's table no key of this desktop sends) is none.
    bool isRecordable() const;

    // Throws core::json::DecodingError, also for a key no key press gives (see isRecordable); an empty
    // key is the stored form of a command that was left without one.
    static Shortcut fromJson(const nlohmann::json& object);
};

nlohmann::json toJson(const Shortcut& shortcut);

// The stored characters of a pressed key (a Qt::Key and the event's text), without modifiers: special
// keys by their stored characters, a character key by its character in lower case, else the event's
// text in lower case; empty for a key without any. Shared by the recorder and the keys' matching, so a
// key is read the same way when it is recorded and when it is pressed.
std::string storedKeyCharacters(int key, const QString& text);

// The menu commands whose keys are fixed, by menu title: "Quit" (Ctrl+Q),
// "Preferences..." (Ctrl+,) and "Add connection..." (Ctrl+N). The menus take their keys from here and
// the Shortcuts tab gives none of them to another command.
struct FixedCommandKey {
    QString title;
    QKeySequence keys;
};
std::vector<FixedCommandKey> fixedCommandKeys();
QKeySequence fixedCommandKey(const QString& title);

// The seventeen user-assignable shortcuts; a default-constructed value holds the default set. The
// defaults follow the Linux file managers: rename on F2, delete on the Delete key, open on Return (the
// file table keeps Ctrl+Down as a second key for it, and Alt+Up goes to the enclosing folder there).
// No two defaults share a key.
struct ShortcutsSettings {
    Shortcut refresh{"r", Shortcut::command};
    Shortcut toggleSidebar{"b", Shortcut::command};
    Shortcut togglePreview{"p", Shortcut::command | Shortcut::shift};
    Shortcut filterBuckets{"f", Shortcut::command | Shortcut::shift};
    Shortcut searchFiles{"f", Shortcut::command};
    Shortcut createFolder{"n", Shortcut::command | Shortcut::shift};
    Shortcut upload{"u", Shortcut::command};
    Shortcut preview{Shortcut::space, 0};
    Shortcut edit{"e", Shortcut::command};
    Shortcut viewDetail{"i", Shortcut::command};
    Shortcut download{"d", Shortcut::command | Shortcut::shift};
    Shortcut copyFileName{"c", Shortcut::command | Shortcut::option};
    Shortcut copyURL{"u", Shortcut::command | Shortcut::option};
    Shortcut copyCustomDomainURL{"u", Shortcut::command | Shortcut::option | Shortcut::shift};
    Shortcut rename{Shortcut::f2, 0};
    Shortcut delete_{Shortcut::deleteKey, 0}; // stored as "delete"
    Shortcut open{Shortcut::returnKey, 0};

    bool operator==(const ShortcutsSettings&) const = default;

    // The set as it may be bound: a shortcut whose key an earlier one (in the stored order) holds is
    // left empty, so no key ever reaches two commands.
    ShortcutsSettings withoutSharedKeys() const;

    // One shared copy of the default set, built on first use.
    static const ShortcutsSettings& defaultShortcuts();

    // Every missing key takes its default. Without `problems`, a malformed shortcut throws
    // core::json::DecodingError; with it, that shortcut takes its default and the fault is added there.
    static ShortcutsSettings fromJson(const nlohmann::json& object,
                                      std::vector<std::string>* problems = nullptr);
};

nlohmann::json toJson(const ShortcutsSettings& shortcuts);

} // namespace ferrowyn
