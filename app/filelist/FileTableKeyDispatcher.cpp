/*
 * Turns a key press into one of the file table's callbacks. KeyInput::fromEvent puts the Qt event
 * into the form in which shortcuts are stored, matchesShortcut compares the two, and dispatchKey
 * tries the shortcuts in a fixed order against the selection. An entry whose key matches but whose
 * condition on the selection fails is passed over, so a later entry with the same key can still
 * act. A false result means that no entry applied.
 */
#include "app/filelist/FileTableKeyDispatcher.h"

#include <QKeyEvent>

namespace ferrowyn {

namespace {

// The bits that take part in the comparison; others in a stored shortcut are ignored.
constexpr std::int64_t modifierMask =
    Shortcut::shift | Shortcut::control | Shortcut::option | Shortcut::command;

// Goes through QString so that letters beyond ASCII are lowered too.
std::string lowerCased(std::string text) {
    return QString::fromStdString(text).toLower().toStdString();
}

bool isFolder(const S3ObjectSummary& object) {
    return object.key.ends_with('/');
}

// Returns true even for an unset callback: the key then counts as handled and no later entry is
// tried.
template <typename F, typename... Args> bool call(const F& callback, Args&&... args) {
    if (callback)
        callback(std::forward<Args>(args)...);
    return true;
}

} // namespace

KeyInput KeyInput::fromEvent(const QKeyEvent& event) {
    KeyInput input;
    const auto mods = event.modifiers();
    if (mods & Qt::ShiftModifier)
        input.modifiers |= Shortcut::shift;
    if (mods & Qt::ControlModifier)
        input.modifiers |= Shortcut::command;
    if (mods & Qt::AltModifier)
        input.modifiers |= Shortcut::option;
    if (mods & Qt::MetaModifier)
        input.modifiers |= Shortcut::control;
    // Read exactly as the recorder stores a key, so every recorded key matches when it is pressed.
    input.characters = storedKeyCharacters(event.key(), event.text());
    return input;
}

bool matchesShortcut(const Shortcut& shortcut, const KeyInput& input) {
    // A key without characters, or a shortcut with negative modifiers, matches nothing.
    if (input.characters.empty() || shortcut.modifiers < 0)
        return false;
    if (lowerCased(input.characters) != lowerCased(shortcut.key))
        return false;
    // The exclusive or leaves the bits that differ. Shift and Command pressed against a stored
    // Command leaves the Shift bit, so there is no match.
    return ((input.modifiers ^ shortcut.modifiers) & modifierMask) == 0;
}

bool openSelection(const KeyDispatchContext& context, const FileTableCallbacks& cb) {
    if (context.selected.size() != 1)
        return false;
    // Opening a folder goes into it, as a double-click does.
    const S3ObjectSummary& only = context.selected.front();
    return isFolder(only) ? call(cb.onOpenFolder, only) : call(cb.onOpen, only);
}

bool dispatchKey(const KeyInput& input, const ShortcutsSettings& s, const KeyDispatchContext& context,
                 const FileTableCallbacks& cb) {
    const auto& selected = context.selected;
    const std::size_t n = selected.size();
    const S3ObjectSummary* first = n > 0 ? &selected.front() : nullptr;
    const auto matches = [&](const Shortcut& shortcut) { return matchesShortcut(shortcut, input); };
    // Filled on first use and kept for this key press, so the count is asked for at most once, and
    // not at all unless a shortcut that needs it matches.
    std::optional<std::int64_t> covered;
    const auto coveredCount = [&] {
        if (!covered)
            covered = context.coveredCount ? context.coveredCount() : 0;
        return *covered;
    };

    if (matches(s.createFolder)) {
        std::optional<S3ObjectSummary> folder;
        // Only a single selected folder is passed on; a file, several rows or no row give an empty
        // optional.
        if (n <= 1 && first && isFolder(*first))
            folder = *first;
        return call(cb.onShowCreateFolder, folder);
    }
    if (matches(s.refresh))
        return call(cb.onRefresh);
    if (matches(s.upload))
        return call(cb.onUpload);
    // The test of n comes before first is read, as first is null for an empty selection.
    if (matches(s.preview) && n == 1 && !isFolder(*first))
        return call(cb.onPreview, *first);
    if (matches(s.viewDetail) && n == 1)
        return call(cb.onViewDetail, *first);
    if (matches(s.download) && coveredCount() >= 1)
        return call(cb.onDownload, selected);
    if (matches(s.open) && openSelection(context, cb))
        return true;
    if (matches(s.edit) && n == 1 && context.canQuickEdit && context.canQuickEdit(*first))
        return call(cb.onQuickEdit, *first);
    // All three copy shortcuts need one file that is covered. A custom domain key without such a
    // URL falls through to rename and delete.
    if (n == 1 && !isFolder(*first) &&
        (matches(s.copyFileName) || matches(s.copyURL) || matches(s.copyCustomDomainURL)) &&
        coveredCount() >= 1) {
        if (matches(s.copyFileName))
            return call(cb.onCopyFileName, *first);
        if (matches(s.copyURL))
            return call(cb.onCopyURL, *first);
        if (matches(s.copyCustomDomainURL) && context.hasCustomDomainURL &&
            context.hasCustomDomainURL(*first))
            return call(cb.onCopyCustomDomainURL, *first);
    }
    if (matches(s.rename) && n == 1)
        return call(cb.onRename, *first);
    if (matches(s.delete_) && n >= 1)
        return call(cb.onDeleteSelection);
    return false;
}

} // namespace ferrowyn
