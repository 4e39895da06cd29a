/*
 * Converts shortcuts between their stored form, a character with modifier bits, and Qt key
 * sequences, and reads and writes the whole set as JSON. Two tables drive this: one ties stored
 * characters to Qt keys and is searched in both directions, the other ties JSON names to members
 * and fixes their order. Display and the collision test both build on keySequence(). Reading fills
 * gaps with defaults but leaves collisions alone; withoutSharedKeys() resolves those as a separate
 * step.
 */
#include "app/services/ShortcutsSettings.h"

#include "core/JsonCoding.h"
#include "core/UnicodeText.h"

#include <QKeySequence>
#include <QStringList>

#include <array>
#include <utility>

namespace ferrowyn {

namespace json = core::json;

namespace {

using Field = std::pair<const char*, Shortcut ShortcutsSettings::*>;

// The order is a rule of its own: when two shortcuts collide, the one listed first keeps its key.
// A new member needs an entry here, or reading, writing and collision handling pass it by.
constexpr std::array<Field, 17> fields{{
    {"refresh", &ShortcutsSettings::refresh},
    {"toggleSidebar", &ShortcutsSettings::toggleSidebar},
    {"togglePreview", &ShortcutsSettings::togglePreview},
    {"filterBuckets", &ShortcutsSettings::filterBuckets},
    {"searchFiles", &ShortcutsSettings::searchFiles},
    {"createFolder", &ShortcutsSettings::createFolder},
    {"upload", &ShortcutsSettings::upload},
    {"preview", &ShortcutsSettings::preview},
    {"edit", &ShortcutsSettings::edit},
    {"viewDetail", &ShortcutsSettings::viewDetail},
    {"download", &ShortcutsSettings::download},
    {"copyFileName", &ShortcutsSettings::copyFileName},
    {"copyURL", &ShortcutsSettings::copyURL},
    {"copyCustomDomainURL", &ShortcutsSettings::copyCustomDomainURL},
    {"rename", &ShortcutsSettings::rename},
    {"delete", &ShortcutsSettings::delete_},
    {"open", &ShortcutsSettings::open},
}};

struct SpecialKey {
    const char* stored;
    Qt::Key qtKey;
};

// Each stored text and each Qt key appears once, so a lookup gives the same pair from either side.
constexpr std::array<SpecialKey, 26> specialKeys{{
    {Shortcut::space, Qt::Key_Space},
    {Shortcut::returnKey, Qt::Key_Return},
    {Shortcut::deleteKey, Qt::Key_Delete},
    {Shortcut::backspace, Qt::Key_Backspace},
    {Shortcut::escape, Qt::Key_Escape},
    {Shortcut::upArrow, Qt::Key_Up},
    {Shortcut::downArrow, Qt::Key_Down},
    {Shortcut::leftArrow, Qt::Key_Left},
    {Shortcut::rightArrow, Qt::Key_Right},
    {"\xEF\x9C\x84", Qt::Key_F1},
    {Shortcut::f2, Qt::Key_F2},
    {"\xEF\x9C\x86", Qt::Key_F3},
    {"\xEF\x9C\x87", Qt::Key_F4},
    {"\xEF\x9C\x88", Qt::Key_F5},
    {"\xEF\x9C\x89", Qt::Key_F6},
    {"\xEF\x9C\x8A", Qt::Key_F7},
    {"\xEF\x9C\x8B", Qt::Key_F8},
    {"\xEF\x9C\x8C", Qt::Key_F9},
    {"\xEF\x9C\x8D", Qt::Key_F10},
    {"\xEF\x9C\x8E", Qt::Key_F11},
    {"\xEF\x9C\x8F", Qt::Key_F12},
    {Shortcut::tab, Qt::Key_Tab},
    {Shortcut::home, Qt::Key_Home},
    {Shortcut::end, Qt::Key_End},
    {Shortcut::pageUp, Qt::Key_PageUp},
    {Shortcut::pageDown, Qt::Key_PageDown},
}};

// Bits other than these four are ignored. For example 1179648 is command (1048576) plus shift
// (131072) and gives Ctrl+Shift.
Qt::KeyboardModifiers qtModifiers(std::int64_t stored) {
    Qt::KeyboardModifiers result;
    if (stored < 0) // not made by the application; no meaning can be given to its bits
        return result;
    if (stored & Shortcut::command)
        result |= Qt::ControlModifier;
    if (stored & Shortcut::option)
        result |= Qt::AltModifier;
    if (stored & Shortcut::control)
        result |= Qt::MetaModifier;
    if (stored & Shortcut::shift)
        result |= Qt::ShiftModifier;
    return result;
}

// With a problem list, a decoding error becomes an entry prefixed with the path and the fallback
// is returned; without one it goes on to the caller. Other exception types pass through in both
// cases.
template <typename T, typename Read>
T readField(std::vector<std::string>* problems, const std::string& path, T fallback, Read read) {
    if (!problems)
        return read();
    try {
        return read();
    } catch (const json::DecodingError& e) {
        problems->push_back(path + ": " + e.what());
        return fallback;
    }
}

// An explicit JSON null counts as missing.
bool present(const json::Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

} // namespace

// Compares the stored form, not the key it binds: "e" and "E" with equal modifiers differ here,
// yet sharesKeyWith() finds them on the same key.
bool Shortcut::operator==(const Shortcut& other) const {
    return modifiers == other.modifiers && core::canonicallyEqual(key, other.key);
}

bool Shortcut::sharesKeyWith(const Shortcut& other) const {
    // Comparing Qt sequences leaves out what does not reach the desktop, such as letter case and
    // unknown modifier bits. The emptiness test keeps two unbound shortcuts from counting as a
    // collision.
    const QKeySequence bound = keySequence();
    return !bound.isEmpty() && bound == other.keySequence();
}

QString Shortcut::displayString() const {
    // Qt's own text, so a hint reads like the menu item it belongs to.
    if (const QKeySequence bound = keySequence(); !bound.isEmpty())
        return bound.toString(QKeySequence::PortableText);
    // Not one key: in Qt's order and names all the same.
    const Qt::KeyboardModifiers mods = qtModifiers(modifiers);
    // Reached when keySequence() is empty. Key "ab" with command and shift gives "Ctrl+Shift+AB";
    // an empty key without modifiers gives an empty text.
    QStringList parts;
    if (mods & Qt::MetaModifier)
        parts << QStringLiteral("Meta");
    if (mods & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (mods & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    if (mods & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");
    QString keyName;
    for (const auto& special : specialKeys) {
        if (key == special.stored) {
            keyName = QKeySequence(special.qtKey).toString(QKeySequence::PortableText);
            break;
        }
    }
    if (keyName.isEmpty())
        keyName = QString::fromStdString(key).toUpper(); // full case mapping: "ß" gives "SS"
    parts << keyName;
    return parts.join(QLatin1Char('+'));
}

// The table goes first because some stored special keys are single characters too: "\r" would
// otherwise become key code 13 instead of Qt::Key_Return.
QKeySequence Shortcut::keySequence() const {
    for (const auto& special : specialKeys)
        if (key == special.stored)
            return QKeySequence(QKeyCombination(qtModifiers(modifiers), special.qtKey));
    // Counted in code points, not UTF-16 units, so a character outside the basic plane is still
    // one key.
    const QList<uint> codePoints = QString::fromStdString(key).toUcs4();
    if (codePoints.size() != 1)
        return {};
    // Qt names a character key by its upper-case code point.
    const auto qtKey = static_cast<Qt::Key>(QChar::toUpper(static_cast<char32_t>(codePoints.front())));
    // For example "e" is U+0065, its upper case U+0045 equals Qt::Key_E, and with the command bit
    // the result is Ctrl+E.
    return QKeySequence(QKeyCombination(qtModifiers(modifiers), qtKey));
}

bool Shortcut::isRecordable() const {
    // Tested before the table search, which contains Escape and would accept it.
    if (key == escape)
        return false;
    // Shift alone is not enough, but Ctrl+Shift+Tab passes. The sign test matches qtModifiers(),
    // which gives a negative value no modifiers even though its bits may be set.
    if (key == tab)
        return modifiers >= 0 && (modifiers & (command | option)) != 0;
    for (const auto& special : specialKeys)
        if (key == special.stored)
            return true;
    const QList<uint> codePoints = QString::fromStdString(key).toUcs4();
    return codePoints.size() == 1 && QChar::isPrint(char32_t(codePoints.front())) && !keySequence().isEmpty();
}

Shortcut Shortcut::fromJson(const nlohmann::json& object) {
    json::requireObject(object, "shortcut");
    Shortcut shortcut{json::requireString(object, "key"), json::requireInt64(object, "modifiers")};
    // An empty key skips the check, so a command that was left without a key can be read back.
    if (!shortcut.key.empty() && !shortcut.isRecordable())
        throw json::DecodingError("key \"key\" is not one a key press gives");
    return shortcut;
}

// The modifier bits are written unchanged, including those that qtModifiers() ignores.
nlohmann::json toJson(const Shortcut& shortcut) {
    json::Json object = json::Json::object();
    object["key"] = shortcut.key;
    object["modifiers"] = shortcut.modifiers;
    return object;
}

const ShortcutsSettings& ShortcutsSettings::defaultShortcuts() {
    static const ShortcutsSettings defaults;
    return defaults;
}

// Works on a copy. When an entry's turn comes, the ones before it are final, and those already
// emptied bind nothing and cannot match. If refresh and upload are both on Ctrl+R, refresh keeps
// it and upload is emptied.
ShortcutsSettings ShortcutsSettings::withoutSharedKeys() const {
    ShortcutsSettings result = *this;
    for (auto later = fields.begin(); later != fields.end(); ++later)
        for (auto earlier = fields.begin(); earlier != later; ++earlier)
            if ((result.*(later->second)).sharesKeyWith(result.*(earlier->second))) {
                result.*(later->second) = Shortcut{};
                break;
            }
    return result;
}

ShortcutsSettings ShortcutsSettings::fromJson(const nlohmann::json& object,
                                              std::vector<std::string>* problems) {
    // Outside readField, so a value that is not an object throws even when a problem list is
    // given.
    json::requireObject(object, "shortcuts");
    // Starts as the default set, so a skipped field keeps its default and the same value serves as
    // the fallback for a malformed one.
    ShortcutsSettings result;
    for (const auto& [name, member] : fields) {
        if (!present(object, name))
            continue;
        // A copy: a lambda capturing a structured binding is refused by older compilers.
        const char* const field = name;
        result.*member = readField(problems, std::string("shortcuts.") + field, result.*member,
                                   [&object, field] { return Shortcut::fromJson(object.at(field)); });
    }
    // Older versions had no edit shortcut and put rename on command-E; rename moves to its default.
    const Shortcut oldRename{"e", Shortcut::command};
    // Without the move, rename would sit on the Ctrl+E that edit has just taken as its default.
    // When an edit entry is stored, rename on that key is left as it is.
    if (!present(object, "edit") && result.rename.key == oldRename.key &&
        result.rename.modifiers == oldRename.modifiers)
        result.rename = defaultShortcuts().rename;
    return result;
}

// Three steps: the table, then the key code, then the event's text. The two keys handled by the
// switch share the stored form of a table key, so the keypad's Enter matches a shortcut recorded
// with Return.
std::string storedKeyCharacters(int key, const QString& text) {
    for (const auto& special : specialKeys)
        if (key == special.qtKey)
            return special.stored;
    switch (key) {
    case Qt::Key_Enter: // the keypad's Return
        return Shortcut::returnKey;
    case Qt::Key_Backtab: // Shift+Tab
        return Shortcut::tab;
    default:
        break;
    }
    // A character key's code is its character (upper case for letters); with Ctrl held the event's
    // text is a control character, so the code is the reliable source.
    if (key >= 0x20 && key < 0x110000 && !QChar::isSurrogate(char32_t(key))) {
        const char32_t code = char32_t(key);
        return QString::fromUcs4(&code, 1).toLower().toStdString();
    }
    // Serves keys whose code is no character; control characters in the text are refused.
    if (!text.isEmpty() && text.front().isPrint())
        return text.toLower().toStdString();
    return {};
}

std::vector<FixedCommandKey> fixedCommandKeys() {
    return {
        // Not the platform theme's Quit key: some themes have none, and the window then could not quit
        // from the keyboard.
        {QStringLiteral("Quit"), QKeySequence(QStringLiteral("Ctrl+Q"))},
        {QStringLiteral("Preferences..."), QKeySequence(QStringLiteral("Ctrl+,"))},
        // Ctrl+Shift+N is the file list's new folder, as in the desktop's file managers.
        {QStringLiteral("Add connection..."), QKeySequence(QStringLiteral("Ctrl+N"))},
    };
}

// The title must match exactly, with three plain dots where the list has them; an unknown title
// gives an empty sequence.
QKeySequence fixedCommandKey(const QString& title) {
    for (const FixedCommandKey& fixed : fixedCommandKeys())
        if (fixed.title == title)
            return fixed.keys;
    return {};
}

// A command without a key is written with an empty key, not left out: a missing entry would take
// its default when read again.
nlohmann::json toJson(const ShortcutsSettings& shortcuts) {
    json::Json object = json::Json::object();
    for (const auto& [name, member] : fields)
        object[name] = toJson(shortcuts.*member);
    return object;
}

} // namespace ferrowyn
