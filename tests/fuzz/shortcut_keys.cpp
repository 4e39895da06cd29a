// Fuzz target: stored shortcut key texts, read back from the settings and turned into what the menus
// show and the key presses they bind. A shortcut may be refused only with the decoding error, and
// one that loads binds a key a press gives (or none).
#include "app/services/ShortcutsSettings.h"
#include "core/JsonCoding.h"

#include <QGuiApplication>
#include <QKeySequence>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace ferrowyn;

namespace {
void describe(const Shortcut& shortcut) {
    // What loads is a key a press gives, or none.
    if (!shortcut.key.empty() && !shortcut.isRecordable())
        __builtin_trap();
    shortcut.displayString();
    const QKeySequence keys = shortcut.keySequence();
    keys.toString(QKeySequence::PortableText);
    shortcut.sharesKeyWith(shortcut);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_shortcut_keys";
    static char* argv[] = {name, nullptr};
    static const bool started = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QGuiApplication(argc, argv); // kept for the process
        return true;
    }();
    (void)started;
    const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
        return 0;
    try {
        describe(Shortcut::fromJson(document));
    } catch (const core::json::DecodingError&) {
    }
    std::vector<std::string> problems;
    try {
        const ShortcutsSettings settings = ShortcutsSettings::fromJson(document, &problems);
        const ShortcutsSettings bound = settings.withoutSharedKeys();
        describe(bound.refresh);
        describe(bound.open);
        describe(bound.preview);
        toJson(settings).dump();
    } catch (const core::json::DecodingError&) {
    }
    return 0;
}
