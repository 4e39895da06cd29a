/*
 * Turns a selection of files and folders into an exact list of object moves, each with its source,
 * its new key and, where that key is taken, a backup key for what it replaces. prepareMovePlan
 * does the reading: it lists the sources, builds a first plan to learn the destination keys, lists
 * what those hold, and builds the plan again with the result. makeMovePlan is pure computation on
 * what it is given and throws rather than return a plan with clashing keys. No state is kept
 * between calls, and the store is only listed.
 */
#include "app/storage/S3MovePlan.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace ferrowyn {

std::vector<S3MoveObjectSnapshot> topLevelMoveSnapshots(std::vector<S3MoveObjectSnapshot> items) {
    // Sorting puts a folder before all it contains ("a/" before "a/b"), so one forward pass is
    // enough: when an item comes up, a folder that holds it is already in keptFolders. A folder
    // selected twice is dropped the second time, since its key starts with itself; a file selected
    // twice stays twice.
    std::stable_sort(
        items.begin(), items.end(),
        [](const S3MoveObjectSnapshot& a, const S3MoveObjectSnapshot& b) { return a.key < b.key; });
    std::vector<S3MoveObjectSnapshot> kept;
    std::vector<std::string> keptFolders;
    for (auto& item : items) {
        const bool inside =
            std::any_of(keptFolders.begin(), keptFolders.end(), [&](const std::string& folder) {
                // A key shorter than the folder's compares unequal, so the file "a" does not count
                // as inside "a/".
                return item.key.compare(0, folder.size(), folder) == 0;
            });
        if (inside)
            continue;
        // The key must be copied out before the item is moved into `kept` below.
        if (item.isFolder)
            keptFolders.push_back(item.key);
        kept.push_back(std::move(item));
    }
    return kept;
}

std::string moveBackupKey(const core::Uuid& planId, std::size_t position) {
    std::string id = planId.toString();
    for (char& c : id)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::string(moveBackupPrefix) + id + "/" + std::to_string(position);
}

S3MovePlan makeMovePlan(const std::vector<S3MoveObjectSnapshot>& topLevelItems,
                        const std::vector<S3MoveObjectSnapshot>& sources,
                        const std::vector<S3MoveObjectSnapshot>& existing, const std::string& bucket,
                        const std::string& destinationPrefix, const std::string& separator,
                        const core::Uuid& planId) {
    // A folder cannot go into itself or into one of its own folders.
    for (const S3MoveObjectSnapshot& item : topLevelItems)
        if (item.isFolder && destinationPrefix.starts_with(item.key))
            throw S3MovePlanningError();
    // Points into `existing`, which outlives the map. If a key occurs twice, emplace keeps the
    // first snapshot.
    std::map<std::string, const S3MoveObjectSnapshot*> existingByKey;
    for (const S3MoveObjectSnapshot& snapshot : existing)
        existingByKey.emplace(snapshot.key, &snapshot);

    S3MovePlan plan{planId, bucket, {}};
    std::set<std::string> seenSources;
    std::set<std::string> seenDestinations;
    for (const S3MoveObjectSnapshot& item : topLevelMoveSnapshots(topLevelItems)) {
        std::vector<S3MoveObjectSnapshot> candidates;
        std::string base = destinationPrefix + lastKeyComponent(item.key);
        if (item.isFolder) {
            base += separator;
            for (const S3MoveObjectSnapshot& source : sources)
                if (source.key.starts_with(item.key))
                    candidates.push_back(source);
        } else {
            // A file absent from `sources` is planned from the selection's own snapshot.
            // prepareMovePlan never gets here with one, as it throws beforehand.
            const auto found = std::find_if(sources.begin(), sources.end(),
                                            [&](const S3MoveObjectSnapshot& s) { return s.key == item.key; });
            S3MoveObjectSnapshot candidate = found != sources.end() ? *found : item;
            if (found == sources.end())
                candidate.isFolder = false;
            candidates.push_back(std::move(candidate));
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const S3MoveObjectSnapshot& a, const S3MoveObjectSnapshot& b) { return a.key < b.key; });
        for (S3MoveObjectSnapshot& candidate : candidates) {
            // Drops a file that was selected twice, which topLevelMoveSnapshots lets through, so
            // that it is moved once.
            if (!seenSources.insert(candidate.key).second)
                continue;
            std::string destinationKey = base;
            // Keeps the path below the folder: with base "archive/docs/", the object
            // "docs/x/a.txt" of folder "docs/" goes to "archive/docs/x/a.txt". The folder's own
            // marker has no remainder and takes the base itself.
            if (item.isFolder && candidate.key != item.key)
                destinationKey += candidate.key.substr(item.key.size());
            // Moving "a/x.txt" and "b/x.txt" into "c/" fails here, because both would become
            // "c/x.txt" and the second would overwrite the first.
            if (destinationKey == candidate.key || !seenDestinations.insert(destinationKey).second)
                throw S3MovePlanningError();
            S3MoveEntry entry{std::move(candidate), destinationKey, std::nullopt, std::nullopt};
            if (const auto it = existingByKey.find(destinationKey); it != existingByKey.end()) {
                entry.destination = *it->second;
                // The size before push_back is the index this entry is about to get, so the third
                // entry is backed up under position 2. `destination` and `backupKey` are set
                // together or not at all.
                entry.backupKey = moveBackupKey(planId, plan.entries.size());
            }
            plan.entries.push_back(std::move(entry));
        }
    }
    return plan;
}

S3MovePlan prepareMovePlan(const std::vector<S3MoveObjectSnapshot>& selection, const std::string& bucket,
                           const std::string& destinationPrefix, const std::string& separator,
                           S3MoveObjectStore& store, const core::Uuid& planId,
                           const core::CancellationToken& cancel) {
    const std::vector<S3MoveObjectSnapshot> items = topLevelMoveSnapshots(selection);
    // Keyed by object key, so that the sources come out sorted and without duplicates.
    std::map<std::string, S3MoveObjectSnapshot> current;
    for (const S3MoveObjectSnapshot& item : items) {
        const std::vector<S3MoveObjectSnapshot> listed = store.listMoveObjects(bucket, item.key, cancel);
        if (!item.isFolder) {
            // A prefix listing for "a.txt" also returns "a.txt.bak", so the exact key has to be
            // picked out.
            const auto found = std::find_if(listed.begin(), listed.end(),
                                            [&](const S3MoveObjectSnapshot& s) { return s.key == item.key; });
            if (found == listed.end())
                throw S3MovePreparationError();
            current.insert_or_assign(found->key, *found);
            continue;
        }
        for (const S3MoveObjectSnapshot& snapshot : listed)
            if (snapshot.key.starts_with(item.key))
                current.insert_or_assign(snapshot.key, snapshot);
    }
    for (const S3MoveObjectSnapshot& item : items) {
        if (!item.isFolder)
            continue;
        // If the map holds a key inside the folder, the first key not below the folder's is one of
        // them, so this single lookup shows whether the folder still has an object, be it only its
        // marker.
        const auto next = current.lower_bound(item.key);
        if (next == current.end() || !next->first.starts_with(item.key))
            throw S3MovePreparationError();
    }
    std::vector<S3MoveObjectSnapshot> sources;
    sources.reserve(current.size());
    for (auto& [key, snapshot] : current)
        sources.push_back(snapshot);

    // Run without existing objects, this yields the destination keys and rejects an invalid move
    // before the destinations are listed.
    const S3MovePlan preliminary =
        makeMovePlan(items, sources, {}, bucket, destinationPrefix, separator, planId);
    std::set<std::string> destinationKeys;
    for (const S3MoveEntry& entry : preliminary.entries)
        destinationKeys.insert(entry.destinationKey);

    std::map<std::string, S3MoveObjectSnapshot> existing;
    std::set<std::string> listedRoots;
    for (const S3MoveObjectSnapshot& item : items) {
        const std::string root =
            destinationPrefix + lastKeyComponent(item.key) + (item.isFolder ? separator : std::string());
        // Folders "a/x/" and "b/x/" moved to one place share a root, which is listed once. That
        // merge is allowed as long as no two of their objects meet under one key.
        if (!listedRoots.insert(root).second)
            continue;
        // The root's listing can hold objects the move does not touch, so those are left out.
        for (S3MoveObjectSnapshot& snapshot : store.listMoveObjects(bucket, root, cancel))
            if (destinationKeys.count(snapshot.key))
                existing.insert_or_assign(snapshot.key, std::move(snapshot));
    }
    std::vector<S3MoveObjectSnapshot> found;
    for (auto& [key, snapshot] : existing)
        found.push_back(std::move(snapshot));
    // Same items, sources and id as the first run, so the entries and their order are the same,
    // now with the replaced objects and backup keys filled in.
    return makeMovePlan(items, sources, found, bucket, destinationPrefix, separator, planId);
}

} // namespace ferrowyn
