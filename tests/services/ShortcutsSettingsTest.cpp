#include "app/services/ShortcutsSettings.h"
#include "core/JsonCoding.h"

#include <QKeySequence>

#include <gtest/gtest.h>

#include <map>

using namespace ferrowyn;
using core::json::DecodingError;
using core::json::Json;

namespace {

struct DefaultRow {
    const char* name;
    Shortcut ShortcutsSettings::*field;
    const char* key;
    std::int64_t modifiers;
    const char* shown;
};

const DefaultRow defaultRows[] = {
    {"refresh", &ShortcutsSettings::refresh, "r", 1048576, "Ctrl+R"},
    {"toggleSidebar", &ShortcutsSettings::toggleSidebar, "b", 1048576, "Ctrl+B"},
    {"togglePreview", &ShortcutsSettings::togglePreview, "p", 1179648, "Ctrl+Shift+P"},
    {"filterBuckets", &ShortcutsSettings::filterBuckets, "f", 1179648, "Ctrl+Shift+F"},
    {"searchFiles", &ShortcutsSettings::searchFiles, "f", 1048576, "Ctrl+F"},
    {"createFolder", &ShortcutsSettings::createFolder, "n", 1179648, "Ctrl+Shift+N"},
    {"upload", &ShortcutsSettings::upload, "u", 1048576, "Ctrl+U"},
    {"preview", &ShortcutsSettings::preview, " ", 0, "Space"},
    {"edit", &ShortcutsSettings::edit, "e", 1048576, "Ctrl+E"},
    {"viewDetail", &ShortcutsSettings::viewDetail, "i", 1048576, "Ctrl+I"},
    {"download", &ShortcutsSettings::download, "d", 1179648, "Ctrl+Shift+D"},
    {"copyFileName", &ShortcutsSettings::copyFileName, "c", 1572864, "Ctrl+Alt+C"},
    {"copyURL", &ShortcutsSettings::copyURL, "u", 1572864, "Ctrl+Alt+U"},
    {"copyCustomDomainURL", &ShortcutsSettings::copyCustomDomainURL, "u", 1703936, "Ctrl+Alt+Shift+U"},
    {"rename", &ShortcutsSettings::rename, "\xEF\x9C\x85", 0, "F2"},
    {"delete", &ShortcutsSettings::delete_, "\x7f", 0, "Del"},
    {"open", &ShortcutsSettings::open, "\r", 0, "Return"},
};

ShortcutsSettings decode(const char* text) {
    return ShortcutsSettings::fromJson(Json::parse(text));
}

} // namespace

TEST(ShortcutsSettingsTest, DefaultsKeepTheirStoredFormAndShowTheLinuxWay) {
    const ShortcutsSettings& defaults = ShortcutsSettings::defaultShortcuts();
    EXPECT_EQ(defaults, ShortcutsSettings());
    const Json encoded = toJson(defaults);
    EXPECT_EQ(encoded.size(), std::size(defaultRows));
    for (const auto& row : defaultRows) {
        SCOPED_TRACE(row.name);
        const Shortcut& shortcut = defaults.*row.field;
        EXPECT_EQ(shortcut.key, row.key);
        EXPECT_EQ(shortcut.modifiers, row.modifiers);
        EXPECT_EQ(encoded.at(row.name), (Json{{"key", row.key}, {"modifiers", row.modifiers}}));
        EXPECT_EQ(shortcut.displayString(), QString::fromUtf8(row.shown));
        // The hint reads exactly like the menu item Qt draws for the same shortcut.
        EXPECT_EQ(shortcut.displayString(), shortcut.keySequence().toString(QKeySequence::PortableText));
    }
}

TEST(ShortcutsSettingsTest, NoTwoDefaultsShareAKey) {
    std::map<QString, const char*> bound;
    for (const auto& row : defaultRows) {
        const QKeySequence sequence = (ShortcutsSettings::defaultShortcuts().*row.field).keySequence();
        ASSERT_FALSE(sequence.isEmpty()) << row.name;
        const auto [it, added] = bound.emplace(sequence.toString(), row.name);
        EXPECT_TRUE(added) << row.name << " and " << it->second << " share " << it->first.toStdString();
    }
}

TEST(ShortcutsSettingsTest, DisplayStringMapsModifiersAndNamesKeys) {
    const struct {
        Shortcut shortcut;
        const char* shown;
    } cases[] = {
        {{"x", Shortcut::control | Shortcut::option | Shortcut::shift | Shortcut::command},
         "Meta+Ctrl+Alt+Shift+X"},
        {{"x", Shortcut::control}, "Meta+X"},
        {{"x", Shortcut::option}, "Alt+X"},
        {{"\x1b", 0}, "Esc"},
        {{"\xEF\x9C\x80", Shortcut::shift}, "Shift+Up"},
        {{"\xEF\x9C\x82", 0}, "Left"},
        {{"\xEF\x9C\x83", 0}, "Right"},
        {{"\xC3\xA9", Shortcut::command}, "Ctrl+\xC3\x89"}, // é
        {{"\xC3\x9F", 0}, "\xC3\x9F"},                      // ß, as Qt names the key in its menus
        {{"ab", Shortcut::command}, "Ctrl+AB"},
        {{"x", 1 << 16}, "X"}, // bits other than the four modifiers are not shown
        {{"x", -1}, "X"},      // never made by the application: no modifiers shown
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shortcut.displayString(), QString::fromUtf8(c.shown)) << c.shown;
}

TEST(ShortcutsSettingsTest, KeySequenceMapsCommandToCtrlOptionToAltControlToMeta) {
    const struct {
        Shortcut shortcut;
        QKeySequence expected;
    } cases[] = {
        {{"f", Shortcut::command | Shortcut::shift}, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)},
        {{"c", Shortcut::command | Shortcut::option}, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)},
        {{"k", Shortcut::control}, QKeySequence(Qt::META | Qt::Key_K)},
        {{"1", 0}, QKeySequence(Qt::Key_1)},
        {{"\r", 0}, QKeySequence(Qt::Key_Return)},
        {{"\x7f", 0}, QKeySequence(Qt::Key_Delete)},
        {{"\b", 0}, QKeySequence(Qt::Key_Backspace)},
        {{"\xEF\x9C\x84", 0}, QKeySequence(Qt::Key_F1)},
        {{"\xEF\x9C\x85", Shortcut::shift}, QKeySequence(Qt::SHIFT | Qt::Key_F2)},
        {{"\xEF\x9C\x8F", 0}, QKeySequence(Qt::Key_F12)},
        {{" ", 0}, QKeySequence(Qt::Key_Space)},
        {{"\xEF\x9C\x81", Shortcut::command}, QKeySequence(Qt::CTRL | Qt::Key_Down)},
        {{"\xC3\xA9", Shortcut::command}, QKeySequence(Qt::CTRL | Qt::Key_Eacute)},
        {{"ab", Shortcut::command}, QKeySequence()}, // not one key
        {{"", Shortcut::command}, QKeySequence()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shortcut.keySequence(), c.expected) << c.shortcut.key;
}

TEST(ShortcutsSettingsTest, MissingKeysTakeTheirDefaults) {
    EXPECT_EQ(decode("{}"), ShortcutsSettings::defaultShortcuts());
    const ShortcutsSettings some = decode(R"({"refresh":{"key":"y","modifiers":524288},"upload":null})");
    ShortcutsSettings expected;
    expected.refresh = {"y", Shortcut::option};
    EXPECT_EQ(some, expected);
}

TEST(ShortcutsSettingsTest, OldRenameOnCommandEMovesToTheDefaultOnlyWithoutAnEditKey) {
    const struct {
        const char* json;
        Shortcut rename;
    } cases[] = {
        {R"({"rename":{"key":"e","modifiers":1048576}})", {"\xEF\x9C\x85", 0}},
        {R"({"rename":{"key":"e","modifiers":1048576},"edit":null})", {"\xEF\x9C\x85", 0}},
        {R"({"rename":{"key":"\r","modifiers":0}})", {"\r", 0}},
        {R"({"rename":{"key":"e","modifiers":1179648}})", {"e", 1179648}},
        {R"({"rename":{"key":"e","modifiers":1048576},"edit":{"key":"k","modifiers":1048576}})",
         {"e", 1048576}},
        {R"({"rename":{"key":"E","modifiers":1048576}})", {"E", 1048576}},
    };
    for (const auto& c : cases) {
        const ShortcutsSettings decoded = decode(c.json);
        EXPECT_EQ(decoded.rename, c.rename) << c.json;
        const Json parsed = Json::parse(c.json);
        if (!parsed.contains("edit") || parsed["edit"].is_null()) {
            EXPECT_EQ(decoded.edit, (Shortcut{"e", Shortcut::command})) << c.json;
        }
    }
}

TEST(ShortcutsSettingsTest, AMalformedShortcutFailsOrIsReportedAndDefaulted) {
    const char* malformed[] = {
        R"({"rename":{"key":"e"}})",
        R"({"rename":{"modifiers":0}})",
        R"({"rename":{"key":5,"modifiers":0}})",
        R"({"rename":{"key":"e","modifiers":"0"}})",
        R"({"rename":{"key":"e","modifiers":1.5}})",
        R"({"rename":"e"})",
    };
    for (const char* json : malformed) {
        EXPECT_THROW(decode(json), DecodingError) << json;
        std::vector<std::string> problems;
        const ShortcutsSettings lenient = ShortcutsSettings::fromJson(Json::parse(json), &problems);
        EXPECT_EQ(lenient, ShortcutsSettings::defaultShortcuts()) << json;
        ASSERT_EQ(problems.size(), 1u) << json;
        EXPECT_EQ(problems[0].rfind("shortcuts.rename: ", 0), 0u) << problems[0];
    }
}

// Stored keys no key press gives, as another system's settings or a damaged file hold them: function
// keys of the private-use area, control characters, Escape (it ends a recording), Tab without Ctrl or
// Alt (it moves the focus), several characters. Each is a problem at load, its command takes its
// default, and the recorder's rule refuses it too.
TEST(ShortcutsSettingsTest, AStoredKeyNoKeyPressGivesIsReportedAndItsDefaultUsed) {
    const struct {
        const char* json;
        Shortcut stored;
        bool pressable; // else a problem, and the default
    } cases[] = {
        {R"({"rename":{"key":"\uF710","modifiers":1179648}})", {"\xEF\x9C\x90", 1179648}, false},
        {R"({"rename":{"key":"\uF728","modifiers":0}})", {"\xEF\x9C\xA8", 0}, false},
        {R"({"rename":{"key":"\u0001","modifiers":0}})", {"\x01", 0}, false},
        {R"({"rename":{"key":"\u001b","modifiers":1048576}})", {"\x1b", 1048576}, false},
        {R"({"rename":{"key":"\t","modifiers":131072}})", {"\t", 131072}, false},
        {R"({"rename":{"key":"\u0085","modifiers":0}})", {"\xC2\x85", 0}, false},
        {R"({"rename":{"key":"ab","modifiers":1048576}})", {"ab", 1048576}, false},
        // Keys a press gives load as stored, in any script; a command left without a key stays without.
        {R"({"rename":{"key":"\t","modifiers":1048576}})", {"\t", 1048576}, true},
        {R"({"rename":{"key":"\u00e9","modifiers":1048576}})", {"\xC3\xA9", 1048576}, true},
        {R"({"rename":{"key":"\u00df","modifiers":1048576}})", {"\xC3\x9F", 1048576}, true},
        {R"({"rename":{"key":"\u3042","modifiers":524288}})", {"\xE3\x81\x82", 524288}, true},
        {R"({"rename":{"key":"E","modifiers":1048576}})", {"E", 1048576}, true},
        {R"({"rename":{"key":"\uF72D","modifiers":0}})", {Shortcut::pageDown, 0}, true},
        {R"({"rename":{"key":"","modifiers":0}})", {"", 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::vector<std::string> problems;
        const ShortcutsSettings lenient = ShortcutsSettings::fromJson(Json::parse(c.json), &problems);
        if (c.pressable) {
            EXPECT_EQ(lenient.rename, c.stored);
            EXPECT_TRUE(problems.empty());
            continue;
        }
        EXPECT_FALSE(c.stored.isRecordable());
        EXPECT_THROW(decode(c.json), DecodingError);
        EXPECT_EQ(lenient.rename, ShortcutsSettings::defaultShortcuts().rename);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0], "shortcuts.rename: key \"key\" is not one a key press gives");
    }
}

TEST(ShortcutsSettingsTest, RoundTripKeepsEveryShortcut) {
    ShortcutsSettings changed;
    changed.delete_ = {"\x08", Shortcut::command};
    changed.open = {"o", Shortcut::command | Shortcut::control};
    EXPECT_EQ(ShortcutsSettings::fromJson(Json::parse(toJson(changed).dump())), changed);
    EXPECT_NE(changed, ShortcutsSettings::defaultShortcuts());
}
