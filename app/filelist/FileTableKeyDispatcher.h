#pragma once

#include "app/filelist/FileTableCallbacks.h"
#include "app/services/ShortcutsSettings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QKeyEvent;

namespace ferrowyn {

// A key press as the shortcuts are stored: the key's characters without modifiers and the stored
// modifier bits (Ctrl is the stored command, Alt option, Meta control).
struct KeyInput {
    std::string characters;
    std::int64_t modifiers = 0;

    static KeyInput fromEvent(const QKeyEvent& event);
};

// Same characters ignoring case, and exactly the same Shift, Control, Option and Command.
bool matchesShortcut(const Shortcut& shortcut, const KeyInput& input);

// What the dispatcher reads of the selection and the view model.
struct KeyDispatchContext {
    std::vector<S3ObjectSummary> selected; // in row order
    std::function<std::int64_t()> coveredCount;
    std::function<bool(const S3ObjectSummary&)> canQuickEdit;
    std::function<bool(const S3ObjectSummary&)> hasCustomDomainURL;
};

// What the open shortcut does: opens the one selected row (a folder is gone into); false, doing
// nothing, unless exactly one row is selected.
bool openSelection(const KeyDispatchContext& context, const FileTableCallbacks& callbacks);

// Tries the table's shortcut entries in their fixed order; true when a callback was called.
bool dispatchKey(const KeyInput& input, const ShortcutsSettings& shortcuts, const KeyDispatchContext& context,
                 const FileTableCallbacks& callbacks);

} // namespace ferrowyn
