/*
 * Converts the record of a move and its steps to JSON and back, and replays steps onto a record. A
 * step names plan entries by position; `applyTo` looks each position up in the transaction's plan
 * and files the result under that entry's backup, destination or source key, so the plan must be
 * in place before steps are replayed. Two tables pair enum values with their written names and
 * serve both directions. Decoding checks shape and type as it goes and throws `DecodingError`
 * instead of guessing at a malformed value.
 */
#include "app/move/S3MoveTransaction.h"

#include "core/JsonCoding.h"

#include <array>
#include <utility>

namespace ferrowyn {

namespace json = core::json;

namespace {

// The texts are what records hold, and both lookups read this table. Changing one makes records
// written with the old text fail to load, and a new phase needs a row here to be written under its
// own name.
constexpr std::array<std::pair<S3MovePhase, std::string_view>, 7> phaseNames{{
    {S3MovePhase::backingUp, "backingUp"},
    {S3MovePhase::copying, "copying"},
    {S3MovePhase::verifying, "verifying"},
    {S3MovePhase::deletingSources, "deletingSources"},
    {S3MovePhase::cleaningUp, "cleaningUp"},
    {S3MovePhase::rollingBack, "rollingBack"},
    {S3MovePhase::recoveryPending, "recoveryPending"},
}};

json::Json snapshotJson(const S3MoveObjectSnapshot& snapshot) {
    json::Json object = json::Json::object();
    json::putOptional(object, "eTag", snapshot.eTag);
    object["isFolder"] = snapshot.isFolder;
    object["key"] = snapshot.key;
    object["size"] = snapshot.size;
    return object;
}

// The braces fill the snapshot by position (key, size, ETag, folder flag), not in the order
// `snapshotJson` writes them, so reordering the struct's members means reordering this list.
S3MoveObjectSnapshot snapshotFrom(const json::Json& object) {
    json::requireObject(object, "snapshot");
    return S3MoveObjectSnapshot{json::requireString(object, "key"), json::requireInt64(object, "size"),
                                json::optionalString(object, "eTag"), json::requireBool(object, "isFolder")};
}

// Entries go into an array in plan order because steps refer to them by index: the entry written
// third is position 2 in every step. Sorting or filtering them here would make the steps point at
// other objects.
json::Json planJson(const S3MovePlan& plan) {
    json::Json entries = json::Json::array();
    for (const S3MoveEntry& entry : plan.entries) {
        json::Json object = json::Json::object();
        json::putOptional(object, "backupKey", entry.backupKey);
        // The key is left out when the entry has no destination snapshot; `planFrom` reads its
        // absence back as none.
        if (entry.destination)
            object["destination"] = snapshotJson(*entry.destination);
        object["destinationKey"] = entry.destinationKey;
        object["source"] = snapshotJson(entry.source);
        entries.push_back(std::move(object));
    }
    return json::Json{{"bucket", plan.bucket}, {"entries", std::move(entries)}, {"id", json::encodeUuid(plan.id)}};
}

S3MovePlan planFrom(const json::Json& object) {
    json::requireObject(object, "plan");
    S3MovePlan plan{json::requireUuid(object, "id"), json::requireString(object, "bucket"), {}};
    const json::Json& entries = json::requireKey(object, "entries");
    // Checked before the loop because iterating an nlohmann object would visit its values, and
    // those would then be read as if they were entries.
    if (!entries.is_array())
        throw json::DecodingError("plan entries are not a list");
    for (const json::Json& entry : entries) {
        json::requireObject(entry, "entry");
        S3MoveEntry decoded{snapshotFrom(json::requireKey(entry, "source")),
                            json::requireString(entry, "destinationKey"), std::nullopt,
                            json::optionalString(entry, "backupKey")};
        // A missing key and an explicit null both mean there is no destination snapshot. Anything
        // else has to decode as a full snapshot or the whole plan is rejected.
        if (const auto it = entry.find("destination"); it != entry.end() && !it->is_null())
            decoded.destination = snapshotFrom(*it);
        plan.entries.push_back(std::move(decoded));
    }
    return plan;
}

// The keys come out in the set's sorted order, so equal sets give equal lists whatever order they
// were filled in.
json::Json setJson(const std::set<std::string>& keys) {
    json::Json list = json::Json::array();
    for (const std::string& key : keys)
        list.push_back(key);
    return list;
}

// `required` governs just a missing or null value: it throws when true and gives an empty set when
// false. A value that is present but of the wrong type throws either way, and repeated strings
// collapse into one.
std::set<std::string> setFrom(const json::Json& object, const char* key, bool required) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required)
            throw json::DecodingError(std::string("missing ") + key);
        return {};
    }
    if (!it->is_array())
        throw json::DecodingError(std::string(key) + " is not a list");
    std::set<std::string> keys;
    for (const json::Json& value : *it) {
        if (!value.is_string())
            throw json::DecodingError(std::string(key) + " holds a value that is not a string");
        keys.insert(value.get<std::string>());
    }
    return keys;
}

// Follows the rules of `setFrom` for missing, null and mistyped values, but expects an object
// whose values are strings: {"a.txt":"e1"} becomes one pair from a.txt to e1.
std::map<std::string, std::string> mapFrom(const json::Json& object, const char* key, bool required) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required)
            throw json::DecodingError(std::string("missing ") + key);
        return {};
    }
    if (!it->is_object())
        throw json::DecodingError(std::string(key) + " is not an object");
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : it->items()) {
        if (!value.is_string())
            throw json::DecodingError(std::string(key) + " holds a value that is not a string");
        values.emplace(name, value.get<std::string>());
    }
    return values;
}

} // namespace

// The final return is reached just for a value that has no row in the table.
std::string_view toString(S3MovePhase phase) {
    for (const auto& [value, name] : phaseNames)
        if (value == phase)
            return name;
    return "backingUp";
}

std::optional<S3MovePhase> movePhaseFromString(std::string_view text) {
    for (const auto& [value, name] : phaseNames)
        if (name == text)
            return value;
    return std::nullopt;
}

// Each key is written even when its set or map is empty, which is what lets `fromJson` insist on
// the ones it requires.
nlohmann::json S3MoveTransaction::toJson() const {
    // nlohmann's object keeps its keys sorted, so the written record is in key order.
    return json::Json{{"backupETags", backupETags},
                      {"backupIntentKeys", setJson(backupIntentKeys)},
                      {"connectionID", json::encodeUuid(connectionID)},
                      {"copiedDestinationETags", copiedDestinationETags},
                      {"copyIntentKeys", setJson(copyIntentKeys)},
                      {"createdAt", json::encodeDate(createdAt)},
                      {"deleteIntentKeys", setJson(deleteIntentKeys)},
                      {"deletedSourceKeys", setJson(deletedSourceKeys)},
                      {"phase", std::string(toString(phase))},
                      {"plan", planJson(plan)},
                      {"restoredDestinationKeys", setJson(restoredDestinationKeys)},
                      {"restoredSourceETags", restoredSourceETags}};
}

S3MoveTransaction S3MoveTransaction::fromJson(const nlohmann::json& value) {
    json::requireObject(value, "move transaction");
    S3MoveTransaction transaction;
    transaction.connectionID = json::requireUuid(value, "connectionID");
    transaction.plan = planFrom(json::requireKey(value, "plan"));
    const std::string phase = json::requireString(value, "phase");
    // An unknown phase rejects the record instead of falling back to a default, since a wrong
    // phase would misstate how far the move had got.
    const std::optional<S3MovePhase> decoded = movePhaseFromString(phase);
    if (!decoded)
        throw json::DecodingError("unknown move phase " + phase);
    transaction.phase = *decoded;
    // These two maps and the set of deleted sources must be present, though they may be empty.
    transaction.backupETags = mapFrom(value, "backupETags", true);
    transaction.copiedDestinationETags = mapFrom(value, "copiedDestinationETags", true);
    transaction.deletedSourceKeys = setFrom(value, "deletedSourceKeys", true);
    // Seconds as a double carry about a microsecond of noise; records are stamped in whole milliseconds.
    transaction.createdAt = std::chrono::round<std::chrono::milliseconds>(json::requireDate(value, "createdAt"));
    // The remaining five may be missing: a record without them still loads, with those sets and
    // the map empty.
    transaction.backupIntentKeys = setFrom(value, "backupIntentKeys", false);
    transaction.copyIntentKeys = setFrom(value, "copyIntentKeys", false);
    transaction.deleteIntentKeys = setFrom(value, "deleteIntentKeys", false);
    transaction.restoredDestinationKeys = setFrom(value, "restoredDestinationKeys", false);
    transaction.restoredSourceETags = mapFrom(value, "restoredSourceETags", false);
    return transaction;
}

namespace {

// The text is the single key of a step's object, so it alone tells `fromJson` how to read the
// body. A new kind needs a row here, and a case in `applyTo`.
constexpr std::array<std::pair<S3MoveStep::Kind, std::string_view>, 9> stepNames{{
    {S3MoveStep::Kind::phase, "phase"},
    {S3MoveStep::Kind::backupIntents, "backupIntents"},
    {S3MoveStep::Kind::backedUp, "backedUp"},
    {S3MoveStep::Kind::copyIntents, "copyIntents"},
    {S3MoveStep::Kind::copied, "copied"},
    {S3MoveStep::Kind::deleteIntents, "deleteIntents"},
    {S3MoveStep::Kind::deleted, "deleted"},
    {S3MoveStep::Kind::restoredSources, "restoredSources"},
    {S3MoveStep::Kind::restoredDestinations, "restoredDestinations"},
}};

// nlohmann's parser stores a non-negative integer as unsigned, so 3 passes while -1, 3.0 and "3"
// throw. Whether the position lies inside the plan can't be told here; `applyTo` checks that.
std::size_t entryPosition(const json::Json& value) {
    if (!value.is_number_unsigned())
        throw json::DecodingError("a step names an entry that is not a position");
    return value.get<std::size_t>();
}

} // namespace

// Decides the shape of a step in three places: whether `toJson` writes pairs, whether `fromJson`
// expects them, and whether `applyTo` demands as many ETags as entries.
bool S3MoveStep::carriesETags() const {
    return kind == Kind::backedUp || kind == Kind::copied || kind == Kind::restoredSources;
}

// Steps insert keys or overwrite ETags and never erase, so applying the same step twice in a row
// changes nothing more, and an intent stays on record beside its result. Entries are applied one
// at a time: if a later one throws, the earlier ones of that step have already been applied.
void S3MoveStep::applyTo(S3MoveTransaction& transaction) const {
    if (kind == Kind::phase) {
        transaction.phase = phase;
        return;
    }
    // Has to come before the loop, which indexes `eTags` by the same `n` as `entries`. A `copied`
    // step built from a range alone, with no ETags added, is refused here unless the range is
    // empty.
    if (carriesETags() && eTags.size() != entries.size())
        throw json::DecodingError("a step has not one ETag per entry");
    const std::vector<S3MoveEntry>& planEntries = transaction.plan.entries;
    for (std::size_t n = 0; n < entries.size(); ++n) {
        // Positions count from zero, so a plan of 3 entries accepts 0 to 2 and refuses 3.
        if (entries[n] >= planEntries.size())
            throw json::DecodingError("a step names entry " + std::to_string(entries[n]) + " of a plan of " +
                                      std::to_string(planEntries.size()));
        const S3MoveEntry& entry = planEntries[entries[n]];
        // Called just by the two backup cases, so an entry without a backup key raises no error in
        // steps of other kinds. The explicit return type hands back a reference to the plan's key
        // instead of a copy.
        const auto backupKey = [&]() -> const std::string& {
            if (!entry.backupKey)
                throw json::DecodingError("a backup step names an entry that has no backup");
            return *entry.backupKey;
        };
        switch (kind) {
        // Already handled by the early return; listed so that the switch names each kind and needs
        // no default.
        case Kind::phase:
            break;
        case Kind::backupIntents:
            transaction.backupIntentKeys.insert(backupKey());
            break;
        case Kind::backedUp:
            transaction.backupETags[backupKey()] = eTags[n];
            break;
        case Kind::copyIntents:
            transaction.copyIntentKeys.insert(entry.destinationKey);
            break;
        case Kind::copied:
            transaction.copiedDestinationETags[entry.destinationKey] = eTags[n];
            break;
        case Kind::deleteIntents:
            transaction.deleteIntentKeys.insert(entry.source.key);
            break;
        case Kind::deleted:
            transaction.deletedSourceKeys.insert(entry.source.key);
            break;
        case Kind::restoredSources:
            transaction.restoredSourceETags[entry.source.key] = eTags[n];
            break;
        case Kind::restoredDestinations:
            transaction.restoredDestinationKeys.insert(entry.destinationKey);
            break;
        }
    }
}

nlohmann::json S3MoveStep::toJson() const {
    std::string_view name;
    for (const auto& [value, text] : stepNames)
        if (value == kind)
            name = text;
    if (kind == Kind::phase)
        return json::Json{{std::string(name), std::string(toString(phase))}};
    json::Json list = json::Json::array();
    for (std::size_t n = 0; n < entries.size(); ++n) {
        // The pair keeps each ETag next to its position. The bounds check keeps the pair shape
        // when there are fewer ETags than entries: positions 3 and 4 with the single ETag "a" give
        // [[3,"a"],[4,""]].
        if (carriesETags())
            list.push_back(json::Json::array({entries[n], n < eTags.size() ? eTags[n] : std::string()}));
        else
            list.push_back(entries[n]);
    }
    return json::Json{{std::string(name), std::move(list)}};
}

S3MoveStep S3MoveStep::fromJson(const nlohmann::json& value) {
    // The size check also protects the lines below, which take the first member: an empty object
    // has none to read.
    if (!value.is_object() || value.size() != 1)
        throw json::DecodingError("a step is not an object of one kind");
    const std::string& name = value.begin().key();
    const json::Json& body = value.begin().value();
    std::optional<Kind> kind;
    for (const auto& [candidate, text] : stepNames)
        if (text == name)
            kind = candidate;
    if (!kind)
        throw json::DecodingError("unknown step " + name);
    // Built before the body is read because `carriesETags` on it tells which item shape to expect.
    S3MoveStep step = of(*kind);
    if (*kind == Kind::phase) {
        // A body that is not a string ends in the same error as an unknown phase name.
        const std::optional<S3MovePhase> phase =
            body.is_string() ? movePhaseFromString(body.get<std::string>()) : std::nullopt;
        if (!phase)
            throw json::DecodingError("a phase step names no known phase");
        step.phase = *phase;
        return step;
    }
    if (!body.is_array())
        throw json::DecodingError("a step's entries are not a list");
    // With {"copied":[[3,"x"],[5,"y"]]} the step gets entries 3, 5 and ETags x, y;
    // {"deleted":[3,5]} fills the entries alone. An empty list is accepted and gives a step for
    // which `empty()` is true.
    for (const json::Json& item : body) {
        if (!step.carriesETags()) {
            step.entries.push_back(entryPosition(item));
            continue;
        }
        // The order of the tests matters: nlohmann's const index operator does no bounds check, so
        // `item[1]` may be touched only once the item is known to be an array of two.
        if (!item.is_array() || item.size() != 2 || !item[1].is_string())
            throw json::DecodingError("a step's result is not a position and an ETag");
        step.entries.push_back(entryPosition(item[0]));
        step.eTags.push_back(item[1].get<std::string>());
    }
    return step;
}

} // namespace ferrowyn
