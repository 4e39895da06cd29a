#include "app/cache/CachedLevelDigest.h"

#include "app/cache/CacheDatabase.h"
#include "app/cache/CachedObjectRows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <numeric>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace ferrowyn::cacherows {

namespace {

// The parts of a digest in LevelDigestPart: `part` is kind * partsPerKind + the part's number.
enum PartKind : std::int64_t { entriesKind = 0, sizeKind = 1, modifiedKind = 2, typeKind = 3 };
constexpr std::int64_t partsPerKind = std::int64_t(1) << 32;
// A missing date sorts first, as NULL does in the rows.

template <typename T> T load(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T> void append(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// One chunk of entries as stored: the count (4 bytes); the row ids, sizes and dates (8 bytes each); the
// end of each name and of each extension in their areas (4 bytes each); the names end to end; the
// extensions end to end. Native byte order: the file never leaves the machine. Read in place.
class EntryChunk {
public:
    std::uint32_t count() const { return count_; }
    std::int64_t id(std::uint32_t i) const { return load<std::int64_t>(ids_ + 8 * i); }
    std::int64_t size(std::uint32_t i) const { return load<std::int64_t>(ids_ + 8 * (count_ + i)); }
    std::int64_t date(std::uint32_t i) const { return load<std::int64_t>(ids_ + 8 * (2 * count_ + i)); }
    std::uint32_t nameEnd(std::uint32_t i) const { return load<std::uint32_t>(nameEnds_ + 4 * i); }
    std::string_view names() const { return names_; }
    std::string_view name(std::uint32_t i) const {
        const std::uint32_t start = i == 0 ? 0 : nameEnd(i - 1);
        return names_.substr(start, nameEnd(i) - start);
    }
    std::string_view extension(std::uint32_t i) const {
        const std::uint32_t start = i == 0 ? 0 : extensionEnd(i - 1);
        return extensions_.substr(start, extensionEnd(i) - start);
    }

    // None when the bytes are not a whole chunk of at most `most` rows.
    static std::optional<EntryChunk> parse(std::string_view blob, std::int64_t most) {
        EntryChunk chunk;
        if (blob.size() < 4)
            return std::nullopt;
        chunk.count_ = load<std::uint32_t>(blob.data());
        const std::size_t fixed = 4 + std::size_t(chunk.count_) * (3 * 8 + 2 * 4);
        if (chunk.count_ == 0 || chunk.count_ > most || blob.size() < fixed)
            return std::nullopt;
        chunk.ids_ = blob.data() + 4;
        chunk.nameEnds_ = chunk.ids_ + 3 * 8 * chunk.count_;
        chunk.extensionEnds_ = chunk.nameEnds_ + 4 * chunk.count_;
        std::uint32_t names = 0;
        std::uint32_t extensions = 0;
        for (std::uint32_t i = 0; i < chunk.count_; ++i) {
            if (chunk.nameEnd(i) < names || chunk.extensionEnd(i) < extensions)
                return std::nullopt;
            names = chunk.nameEnd(i);
            extensions = chunk.extensionEnd(i);
        }
        if (blob.size() != fixed + std::size_t(names) + extensions)
            return std::nullopt;
        chunk.names_ = blob.substr(fixed, names);
        chunk.extensions_ = blob.substr(fixed + names);
        return chunk;
    }

private:
    std::uint32_t extensionEnd(std::uint32_t i) const { return load<std::uint32_t>(extensionEnds_ + 4 * i); }

    std::uint32_t count_ = 0;
    const char* ids_ = nullptr; // then the sizes and the dates
    const char* nameEnds_ = nullptr;
    const char* extensionEnds_ = nullptr;
    std::string_view names_, extensions_;
};

class EntryChunkWriter {
public:
    void add(std::int64_t id, std::int64_t size, std::int64_t date, std::string_view extension,
             std::string_view name) {
        ids_.push_back(id);
        sizes_.push_back(size);
        dates_.push_back(date);
        names_.append(name);
        nameEnds_.push_back(static_cast<std::uint32_t>(names_.size()));
        extensions_.append(extension);
        extensionEnds_.push_back(static_cast<std::uint32_t>(extensions_.size()));
    }
    std::size_t size() const { return ids_.size(); }
    // The least and the greatest of the names added since the last take(), byte by byte (as the level
    // index orders them).
    std::pair<std::string_view, std::string_view> nameBounds() const {
        std::string_view least, greatest;
        std::uint32_t start = 0;
        for (std::size_t i = 0; i < nameEnds_.size(); ++i) {
            const std::string_view name = std::string_view(names_).substr(start, nameEnds_[i] - start);
            if (i == 0 || name < least)
                least = name;
            if (i == 0 || name > greatest)
                greatest = name;
            start = nameEnds_[i];
        }
        return {least, greatest};
    }
    std::string take() {
        std::string blob;
        blob.reserve(4 + ids_.size() * 32 + names_.size() + extensions_.size());
        append(blob, static_cast<std::uint32_t>(ids_.size()));
        for (const auto* values : {&ids_, &sizes_, &dates_})
            blob.append(reinterpret_cast<const char*>(values->data()), values->size() * 8);
        for (const auto* ends : {&nameEnds_, &extensionEnds_})
            blob.append(reinterpret_cast<const char*>(ends->data()), ends->size() * 4);
        blob += names_;
        blob += extensions_;
        ids_.clear(), sizes_.clear(), dates_.clear(), nameEnds_.clear(), extensionEnds_.clear();
        names_.clear(), extensions_.clear();
        return blob;
    }

private:
    std::vector<std::int64_t> ids_, sizes_, dates_;
    std::vector<std::uint32_t> nameEnds_, extensionEnds_;
    std::string names_, extensions_;
};

void writePart(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix, std::int64_t part,
               const std::string& data) {
    db.prepare("INSERT INTO LevelDigestPart (scopeId, currentPrefix, part, data) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, scopeId)
        .bind(2, prefix)
        .bind(3, part)
        .bindBlob(4, data.data(), static_cast<int>(data.size()))
        .run();
}

void clearLevel(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix) {
    for (const char* sql : {"DELETE FROM LevelDigestPart WHERE scopeId = ?1 AND currentPrefix = ?2",
                            "DELETE FROM LevelChange WHERE scopeId = ?1 AND currentPrefix = ?2",
                            "DELETE FROM LevelDigest WHERE scopeId = ?1 AND currentPrefix = ?2"})
        db.prepare(sql).bind(1, scopeId).bind(2, prefix).run();
}

// How a level's digest is laid out: its rows, the rows of each of its chunks, the ids of each order part.
struct DigestLayout {
    std::int64_t rowCount = 0;
    std::int64_t rowsPerChunk = 0;
    std::int64_t idsPerPart = 0;
};

// Makes the level's digest from its rows (all valid) in one pass over the level index.
DigestLayout buildLevel(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                        const LevelDigestLimits& limits) {
    const DigestLayout layout{.rowsPerChunk = std::clamp<std::int64_t>(limits.rowsPerChunk, 1, 1 << 16),
                              .idsPerPart = std::clamp<std::int64_t>(limits.idsPerOrderPart, 1, 1 << 20)};
    clearLevel(db, scopeId, prefix);
    SqliteStatement& rows = db.prepare(
        "SELECT id, size, coalesce(lastModified, ?3), fileExtension, fileNameLowercase FROM CachedObject "
        "INDEXED BY CachedObjectByLevel WHERE scopeId = ?1 AND currentPrefix = ?2 "
        "ORDER BY fileNameLowercase, id");
    rows.bind(1, scopeId).bind(2, prefix).bind(3, missingDate);
    // The sort keys of every row, for the orders; index i is the i-th row in name order.
    std::vector<std::int64_t> ids, sizes, dates;
    std::vector<std::uint32_t> extensionOf;
    std::unordered_map<std::string, std::uint32_t> extensionNumbers;
    std::vector<std::string> extensionsSeen;
    EntryChunkWriter chunk;
    std::int64_t chunkNumber = 0;
    while (rows.step()) {
        const std::string_view extension = rows.bytes(3);
        chunk.add(rows.int64(0), rows.int64(1), rows.int64(2), extension, rows.bytes(4));
        ids.push_back(rows.int64(0));
        sizes.push_back(rows.int64(1));
        dates.push_back(rows.int64(2));
        const auto [known, added] = extensionNumbers.try_emplace(
            std::string(extension), static_cast<std::uint32_t>(extensionsSeen.size()));
        if (added)
            extensionsSeen.emplace_back(extension);
        extensionOf.push_back(known->second);
        if (static_cast<std::int64_t>(chunk.size()) == layout.rowsPerChunk)
            writePart(db, scopeId, prefix, entriesKind * partsPerKind + chunkNumber++, chunk.take());
    }
    rows.reset();
    if (chunk.size() > 0)
        writePart(db, scopeId, prefix, entriesKind * partsPerKind + chunkNumber++, chunk.take());

    // Extensions ranked in text order.
    std::vector<std::uint32_t> byText(extensionsSeen.size());
    std::iota(byText.begin(), byText.end(), 0u);
    std::sort(byText.begin(), byText.end(),
              [&](std::uint32_t a, std::uint32_t b) { return extensionsSeen[a] < extensionsSeen[b]; });
    std::vector<std::uint32_t> rank(byText.size());
    for (std::uint32_t r = 0; r < byText.size(); ++r)
        rank[byText[r]] = r;

    // Each order ends ties as the level index does: size and date by row id, type by name then row id
    // (which is the name order the rows were read in).
    const std::size_t count = ids.size();
    using Keyed = std::vector<std::pair<std::int64_t, std::int64_t>>;
    auto writeOrder = [&](PartKind kind, const Keyed& keyed, bool keyedById) {
        std::string part;
        std::int64_t number = 0;
        for (std::size_t i = 0; i < count; ++i) {
            append(part, keyedById ? keyed[i].second : ids[static_cast<std::size_t>(keyed[i].second)]);
            if (static_cast<std::int64_t>(part.size()) == layout.idsPerPart * 8 || i + 1 == count) {
                writePart(db, scopeId, prefix, kind * partsPerKind + number++, part);
                part.clear();
            }
        }
    };
    Keyed bySize(count), byDate(count);
    for (std::size_t i = 0; i < count; ++i) {
        bySize[i] = {sizes[i], ids[i]};
        byDate[i] = {dates[i], ids[i]};
    }
    sizes = {};
    dates = {};
    {
        // The two sorts of random values take the most time; they run side by side when a thread can
        // be had.
        std::thread dateSort;
        try {
            dateSort = std::thread([&byDate] { std::sort(byDate.begin(), byDate.end()); });
        } catch (const std::system_error&) {
            std::sort(byDate.begin(), byDate.end());
        }
        std::sort(bySize.begin(), bySize.end());
        if (dateSort.joinable())
            dateSort.join();
    }
    writeOrder(sizeKind, bySize, true);
    writeOrder(modifiedKind, byDate, true);
    bySize = {};
    byDate = {};
    Keyed byType(count);
    for (std::size_t i = 0; i < count; ++i)
        byType[i] = {rank[extensionOf[i]], static_cast<std::int64_t>(i)};
    std::sort(byType.begin(), byType.end());
    writeOrder(typeKind, byType, false);

    db.prepare("INSERT INTO LevelDigest (scopeId, currentPrefix, rowCount, rowsPerChunk, idsPerPart) "
               "VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, scopeId)
        .bind(2, prefix)
        .bind(3, static_cast<std::int64_t>(count))
        .bind(4, layout.rowsPerChunk)
        .bind(5, layout.idsPerPart)
        .run();
    return {static_cast<std::int64_t>(count), layout.rowsPerChunk, layout.idsPerPart};
}

std::optional<DigestLayout> digestLayout(SqliteConnection& db, std::int64_t scopeId,
                                         std::string_view prefix) {
    SqliteStatement& query = db.prepare("SELECT rowCount, rowsPerChunk, idsPerPart FROM LevelDigest WHERE "
                                        "scopeId = ?1 AND currentPrefix = ?2");
    query.bind(1, scopeId).bind(2, prefix);
    std::optional<DigestLayout> layout;
    if (query.step())
        layout = DigestLayout{query.int64(0), query.int64(1), query.int64(2)};
    query.reset();
    // A layout this code would not write is damaged: the digest is set aside.
    if (layout && (layout->rowCount < 0 || layout->rowsPerChunk < 1 || layout->rowsPerChunk > (1 << 16) ||
                   layout->idsPerPart < 1 || layout->idsPerPart > (1 << 20))) {
        clearLevel(db, scopeId, prefix);
        layout.reset();
    }
    return layout;
}

std::string replaceScope(std::string sql, std::int64_t scopeId) {
    const std::string id = std::to_string(scopeId);
    for (std::size_t at = sql.find('@'); at != std::string::npos; at = sql.find('@', at + id.size()))
        sql.replace(at, 1, id);
    return sql;
}

// '@' stands for the scope id. A written row is noted in the level it leaves and the level it enters,
// when that level has a digest; an update is noted only when it touches what the digest holds.
std::string noteSql(const char* row) {
    return std::string("    INSERT OR IGNORE INTO LevelChange SELECT @, ") + row + ".currentPrefix, " + row +
           ".id WHERE EXISTS (SELECT 1 FROM LevelDigest WHERE scopeId = @ AND currentPrefix = " + row +
           ".currentPrefix);\n";
}

std::string triggersSql() {
    return "CREATE TRIGGER LevelChangeInsert@ AFTER INSERT ON CachedObject WHEN new.scopeId = @ BEGIN\n" +
           noteSql("new") +
           "END;\nCREATE TRIGGER LevelChangeDelete@ AFTER DELETE ON CachedObject WHEN old.scopeId = @ "
           "BEGIN\n" +
           noteSql("old") +
           "END;\nCREATE TRIGGER LevelChangeUpdate@ AFTER UPDATE OF scopeId, currentPrefix, "
           "fileNameLowercase, "
           "fileExtension, size, lastModified ON CachedObject WHEN old.scopeId = @ OR new.scopeId = @ "
           "BEGIN\n" +
           noteSql("old") + noteSql("new") + "END;\nINSERT INTO LevelOrder (scopeId) VALUES (@);\n";
}

constexpr const char* dropSql = R"sql(
DROP TRIGGER IF EXISTS LevelChangeInsert@;
DROP TRIGGER IF EXISTS LevelChangeDelete@;
DROP TRIGGER IF EXISTS LevelChangeUpdate@;
DELETE FROM LevelDigestPart WHERE scopeId = @;
DELETE FROM LevelDigest WHERE scopeId = @;
DELETE FROM LevelChange WHERE scopeId = @;
DELETE FROM LevelOrder WHERE scopeId = @;
)sql";

// The sort key of a row: (value, text, name, row id) compared in that order, with the parts an order
// does not use left empty.
struct SortKey {
    std::int64_t value = 0;
    std::string_view text;
    std::string_view name;
    std::int64_t id = 0;
};

// A kept key whose texts lie in its selector's room for them (one block, not an allocation a key).
struct HeldKey {
    std::int64_t value = 0;
    std::uint32_t textAt = 0, textSize = 0, nameAt = 0, nameSize = 0;
    std::int64_t id = 0;

    SortKey view(const std::string& texts) const {
        return {value, std::string_view(texts.data() + textAt, textSize),
                std::string_view(texts.data() + nameAt, nameSize), id};
    }
};

// Adds the key's texts to `texts` and gives the key that finds them there.
HeldKey holdKey(const SortKey& key, std::string& texts) {
    HeldKey held{.value = key.value, .id = key.id};
    held.textAt = static_cast<std::uint32_t>(texts.size());
    held.textSize = static_cast<std::uint32_t>(key.text.size());
    texts.append(key.text);
    held.nameAt = static_cast<std::uint32_t>(texts.size());
    held.nameSize = static_cast<std::uint32_t>(key.name.size());
    texts.append(key.name);
    return held;
}

// Where a page deep into an order lies, as a sample places it: the rows before `low` in the order are
// only counted and those from `high` on turned away, so that only the rows near the page are kept. Either
// is missing where the sample puts the page near the start or the end of the order.
struct PageBounds {
    std::optional<HeldKey> low, high;
    std::string texts; // of both

    SortKey lowKey() const { return low->view(texts); }
    SortKey highKey() const { return high->view(texts); }
};

// The query for every row `query` takes, in its order: what a page's sample is drawn from.
DigestQuery everyRowOf(const DigestQuery& query) {
    DigestQuery everyRow = query;
    everyRow.offset = 0;
    everyRow.limit = -1;
    return everyRow;
}

// Whether the rows a page keeps hold their texts: those of the name and type orders (sizes and dates are
// kept as numbers alone).
bool holdsTexts(const DigestQuery& query) {
    return query.order == DigestOrder::name || query.order == DigestOrder::type;
}

// Keeps the first `keep` rows in the query's order among those offered (all of them when unbounded). The
// rows are gathered as they come and cut back to the first `keep` (a selection, not a sort) each time
// twice as many have piled up; after a cut, a row that comes after every kept one is turned away at one
// comparison. A page deep into the order thus costs a few comparisons a row, as one at its start does.
// Sizes and dates are kept as numbers alone.
class PageSelector {
public:
    PageSelector(const DigestQuery& query)
        : order_(query.order), descending_(query.descending),
          keep_(query.limit < 0 || query.offset > std::numeric_limits<std::int64_t>::max() - query.limit
                    ? std::numeric_limits<std::int64_t>::max()
                    : query.offset + query.limit),
          numeric_(order_ == DigestOrder::size || order_ == DigestOrder::modified) {}

    SortKey keyOf(std::int64_t id, std::int64_t size, std::int64_t date, std::string_view extension,
                  std::string_view name) const {
        switch (order_) {
        case DigestOrder::name:
            return {0, name, {}, id};
        case DigestOrder::size:
            return {size, {}, {}, id};
        case DigestOrder::modified:
            return {date, {}, {}, id};
        case DigestOrder::type:
            return {0, extension, name, id};
        }
        return {0, name, {}, id};
    }

    // How many rows the page needs from the start of the order: its offset and its limit.
    std::int64_t kept() const { return keep_; }

    bool before(const SortKey& a, const SortKey& b) const {
        const SortKey& x = descending_ ? b : a;
        const SortKey& y = descending_ ? a : b;
        if (x.value != y.value)
            return x.value < y.value;
        if (const int c = x.text.compare(y.text))
            return c < 0;
        if (const int c = x.name.compare(y.name))
            return c < 0;
        return x.id < y.id;
    }

    // From now on the rows offered outside the bounds are only counted (see PageBounds).
    void bound(const PageBounds& bounds) { bounds_ = &bounds; }
    // The rows kept now.
    std::size_t keptRows() const { return numeric_ ? numbers_.size() : held_.size(); }
    // Whether the page from `offset` on lies between the bounds, as the rows offered to the selectors (of
    // one query) fell: no more rows than its offset lie before them, and the rows between reach its end (or
    // nothing lies after them). Otherwise the sample placed it wrong.
    static bool holdPage(const std::vector<const PageSelector*>& selectors, std::int64_t offset) {
        std::int64_t before = 0, between = 0, after = 0;
        for (const PageSelector* selector : selectors) {
            before += selector->before_;
            between += selector->between_;
            after += selector->after_;
        }
        return before <= offset && (after == 0 || before + between >= selectors.front()->keep_);
    }
    bool holdsPage(std::int64_t offset) const { return holdPage({this}, offset); }
    // The rows offered before the bounds.
    std::int64_t rowsBefore() const { return before_; }

    void offer(const SortKey& key) {
        if (keep_ == 0)
            return;
        if (bounds_) {
            if (bounds_->high && !before(key, bounds_->highKey())) {
                ++after_;
                return;
            }
            if (bounds_->low && before(key, bounds_->lowKey())) {
                ++before_;
                return;
            }
            ++between_;
        }
        if (numeric_) {
            const NumberKey number{key.value, key.id};
            if (cut_ && !before(number, numberBound_))
                return;
            numbers_.push_back(number);
            if (numbers_.size() >= cutAt())
                cut();
            return;
        }
        if (cut_ && !before(key, bound_.view(boundTexts_)))
            return;
        held_.push_back(holdKey(key, texts_));
        if (held_.size() >= cutAt())
            cut();
    }

    // Cuts the rows back to the kept ones and sorts them, for pageOfSorted().
    void sortKept() {
        if (numeric_) {
            if (static_cast<std::int64_t>(numbers_.size()) > keep_)
                cutTo(numbers_, NumberLess{this});
            std::sort(numbers_.begin(), numbers_.end(), NumberLess{this});
            return;
        }
        if (static_cast<std::int64_t>(held_.size()) > keep_)
            cutTo(held_, HeldLess{this});
        sortHeld();
    }

    // Gives `take` the rows the selectors (of one query, each sorted by sortKept(), in parallel where they
    // were filled) kept together, in order from the row of rank `offset` on, until it answers false or the
    // rows end. The row at `offset` is found by its rank among all the kept rows (the rows before it in each
    // selector, by binary searches), and the rows are merged from there.
    template <typename Take>
    static void mergeSorted(const std::vector<const PageSelector*>& selectors, std::int64_t offset,
                            Take take) {
        if (selectors.empty())
            return;
        const PageSelector& first = *selectors.front();
        auto size = [&](std::size_t s) {
            const PageSelector& selector = *selectors[s];
            return selector.numeric_ ? selector.numbers_.size() : selector.held_.size();
        };
        auto keyAt = [&](std::size_t s, std::size_t i) -> SortKey {
            const PageSelector& selector = *selectors[s];
            if (selector.numeric_)
                return {selector.numbers_[i].value, {}, {}, selector.numbers_[i].id};
            return selector.held_[i].view(selector.texts_);
        };
        // The rows of selector s before `key`.
        auto rowsBefore = [&](std::size_t s, const SortKey& key) {
            std::size_t low = 0, high = size(s);
            while (low < high) {
                const std::size_t middle = low + (high - low) / 2;
                if (first.before(keyAt(s, middle), key))
                    low = middle + 1;
                else
                    high = middle;
            }
            return low;
        };
        auto rank = [&](const SortKey& key) {
            std::size_t before = 0;
            for (std::size_t s = 0; s < selectors.size(); ++s)
                before += rowsBefore(s, key);
            return before;
        };
        std::size_t total = 0;
        for (std::size_t s = 0; s < selectors.size(); ++s)
            total += size(s);
        const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(offset, 0));
        if (wanted >= total)
            return;
        // Where each selector's rows from the offset on start: before the row of that rank, wherever it is.
        std::vector<std::size_t> next(selectors.size(), 0);
        for (std::size_t s = 0; s < selectors.size(); ++s) {
            std::size_t low = 0, high = size(s); // the rows of s whose rank is at most `wanted`
            while (low < high) {
                const std::size_t middle = low + (high - low) / 2;
                if (rank(keyAt(s, middle)) <= wanted)
                    low = middle + 1;
                else
                    high = middle;
            }
            if (low > 0 && rank(keyAt(s, low - 1)) == wanted) {
                const SortKey key = keyAt(s, low - 1);
                for (std::size_t t = 0; t < selectors.size(); ++t)
                    next[t] = rowsBefore(t, key);
                break;
            }
        }
        for (;;) {
            std::optional<std::size_t> best;
            for (std::size_t s = 0; s < selectors.size(); ++s)
                if (next[s] < size(s) &&
                    (!best || first.before(keyAt(s, next[s]), keyAt(*best, next[*best]))))
                    best = s;
            if (!best || !take(keyAt(*best, next[*best])))
                return;
            ++next[*best];
        }
    }

    // The ids of `limit` rows (all when negative) from the row of rank `offset` on among the rows the
    // selectors kept together (see mergeSorted), in order.
    static std::vector<std::int64_t> pageOfSorted(const std::vector<const PageSelector*>& selectors,
                                                  std::int64_t offset, std::int64_t limit) {
        std::vector<std::int64_t> ids;
        mergeSorted(selectors, offset, [&](const SortKey& key) {
            if (limit >= 0 && static_cast<std::int64_t>(ids.size()) >= limit)
                return false;
            ids.push_back(key.id);
            return true;
        });
        return ids;
    }

    // The row of rank `rank` among the rows the selectors kept together (see mergeSorted), its texts added
    // to `texts`; none past their end.
    static std::optional<HeldKey> keyOfRank(const std::vector<const PageSelector*>& selectors,
                                            std::int64_t rank, std::string& texts) {
        std::optional<HeldKey> held;
        mergeSorted(selectors, rank, [&](const SortKey& key) {
            held = holdKey(key, texts);
            return false;
        });
        return held;
    }

    // The ids of the kept rows from `offset` on, in order.
    std::vector<std::int64_t> page(std::int64_t offset) {
        std::vector<std::int64_t> ids;
        auto idsFrom = [&](auto& keys, auto less) {
            if (static_cast<std::int64_t>(keys.size()) > keep_)
                cutTo(keys, less);
            const std::size_t from = static_cast<std::size_t>(std::min<std::int64_t>(offset, keys.size()));
            std::nth_element(keys.begin(), keys.begin() + from, keys.end(), less);
            std::sort(keys.begin() + from, keys.end(), less);
            for (std::size_t i = from; i < keys.size(); ++i)
                ids.push_back(keys[i].id);
        };
        if (numeric_)
            idsFrom(numbers_, NumberLess{this});
        else
            idsFrom(held_, HeldLess{this});
        return ids;
    }

private:
    struct NumberKey {
        std::int64_t value = 0;
        std::int64_t id = 0;
    };
    bool before(const NumberKey& a, const NumberKey& b) const {
        const NumberKey& x = descending_ ? b : a;
        const NumberKey& y = descending_ ? a : b;
        return x.value != y.value ? x.value < y.value : x.id < y.id;
    }
    struct NumberLess {
        const PageSelector* selector;
        bool operator()(const NumberKey& a, const NumberKey& b) const { return selector->before(a, b); }
    };
    struct HeldLess {
        const PageSelector* selector;
        bool operator()(const HeldKey& a, const HeldKey& b) const {
            return selector->before(a.view(selector->texts_), b.view(selector->texts_));
        }
    };

    // Sorts the kept keys by the first eight bytes of their texts and the first sixteen of their names
    // (after the bytes all of them share) as numbers, and by the whole texts only where those are alike:
    // most comparisons are of numbers.
    void sortHeld() {
        // The bytes every text, and every name, starts with.
        auto sharedStart = [&](auto part) {
            if (held_.empty())
                return std::size_t(0);
            const std::string_view first = part(held_.front().view(texts_));
            std::size_t shared = first.size();
            for (const HeldKey& key : held_) {
                const std::string_view text = part(key.view(texts_));
                shared = std::min(shared, text.size());
                while (shared > 0 && text.compare(0, shared, first, 0, shared) != 0)
                    --shared;
            }
            return shared;
        };
        const std::size_t sharedText = sharedStart([](const SortKey& key) { return key.text; });
        const std::size_t shared = sharedStart([](const SortKey& key) { return key.name; });
        auto head = [](std::string_view text, std::size_t from) {
            std::uint64_t value = 0;
            for (std::size_t i = 0; i < 8; ++i)
                value =
                    value << 8 | (from + i < text.size() ? static_cast<unsigned char>(text[from + i]) : 0u);
            return value;
        };
        struct Headed {
            std::int64_t value;
            std::uint64_t text, name, nameRest;
            std::int64_t id;
            std::uint32_t key;
            bool longText, longName; // longer than their heads
        };
        std::vector<Headed> order;
        order.reserve(held_.size());
        for (std::size_t i = 0; i < held_.size(); ++i) {
            const SortKey key = held_[i].view(texts_);
            order.push_back({key.value, head(key.text, sharedText), head(key.name, shared),
                             head(key.name, shared + 8), key.id, static_cast<std::uint32_t>(i),
                             key.text.size() > sharedText + 8, key.name.size() > shared + 16});
        }
        // The keys themselves are read only where long texts have the same heads. Texts no longer than
        // their heads, with the same heads, are the same (no text holds a zero byte).
        auto sign = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
        auto compare = [&](const Headed& a, const Headed& b) {
            int c = sign(a.value, b.value);
            if (c == 0)
                c = sign(a.text, b.text);
            if (c == 0 && (a.longText || b.longText))
                c = held_[a.key].view(texts_).text.compare(held_[b.key].view(texts_).text);
            if (c == 0)
                c = sign(a.name, b.name);
            if (c == 0)
                c = sign(a.nameRest, b.nameRest);
            if (c == 0 && (a.longName || b.longName))
                c = held_[a.key].view(texts_).name.compare(held_[b.key].view(texts_).name);
            return c != 0 ? c : sign(a.id, b.id);
        };
        std::sort(order.begin(), order.end(), [&](const Headed& a, const Headed& b) {
            const int c = compare(a, b);
            return descending_ ? c > 0 : c < 0;
        });
        std::vector<HeldKey> sorted;
        sorted.reserve(held_.size());
        for (const Headed& headed : order)
            sorted.push_back(held_[headed.key]);
        held_ = std::move(sorted);
    }

    // Twice the kept rows, and never fewer than a few thousand, pile up before a cut.
    std::size_t cutAt() const {
        constexpr std::int64_t fewest = 4'096;
        return keep_ >= std::numeric_limits<std::int64_t>::max() / 2
                   ? std::numeric_limits<std::size_t>::max()
                   : static_cast<std::size_t>(std::max(2 * keep_, fewest));
    }
    template <typename Keys, typename Less> void cutTo(Keys& keys, Less less) {
        const auto keep = static_cast<std::size_t>(keep_);
        std::nth_element(keys.begin(), keys.begin() + (keep - 1), keys.end(), less);
        keys.erase(keys.begin() + keep, keys.end());
        // The last kept row is after every other, as nth_element leaves it.
        cut_ = true;
    }
    void cut() {
        if (numeric_) {
            cutTo(numbers_, NumberLess{this});
            numberBound_ = numbers_.back();
        } else {
            cutTo(held_, HeldLess{this});
            // The kept keys' texts move to a room of their own, which the next rows are added to.
            std::string kept;
            kept.reserve(texts_.size() / 2);
            for (HeldKey& key : held_)
                key = holdKey(key.view(texts_), kept);
            texts_ = std::move(kept);
            boundTexts_.clear();
            bound_ = holdKey(held_.back().view(texts_), boundTexts_);
        }
    }

    DigestOrder order_;
    bool descending_;
    std::int64_t keep_;
    bool numeric_;
    std::vector<NumberKey> numbers_;
    std::vector<HeldKey> held_;
    std::string texts_; // the texts of held_
    const PageBounds* bounds_ = nullptr;
    std::int64_t before_ = 0, between_ = 0, after_ = 0;
    bool cut_ = false;
    // After a cut: the last row kept.
    NumberKey numberBound_;
    HeldKey bound_;
    std::string boundTexts_;
};

// The bits of a number mixed, so that neither its order nor any pattern of the keys falls in step with a
// choice made by them.
std::uint64_t mixed(std::uint64_t value) {
    value = (value + 1) * 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 31)) * 0xbf58476d1ce4e5b9ull;
    return value ^ (value >> 29);
}

// Whether the row of this id is in a sample of about one row in `every`.
bool inSample(std::int64_t id, std::uint64_t every) {
    return mixed(static_cast<std::uint64_t>(id)) % every == 0;
}

// Bounds for a sorted page of `rows` rows from the rows the selectors kept (each sorted), a sample of
// them. Each bound lies a margin away from where the sample places the page's edge: four standard
// deviations of the sample's count there, and `lumped` rows of the sample that may all lie on one side.
// None where the sample is too thin to place the page; the caller checks that the page did fall between
// them.
std::optional<PageBounds> boundsOfSample(const std::vector<const PageSelector*>& selectors, std::int64_t rows,
                                         std::int64_t lumped, const DigestQuery& query, double marginShare) {
    std::int64_t keys = 0;
    for (const PageSelector* selector : selectors)
        keys += static_cast<std::int64_t>(selector->keptRows());
    constexpr std::int64_t fewestKeys = 64;
    if (keys < fewestKeys || rows <= 0)
        return std::nullopt;
    // Where the page's first row and the row after its end lie among the sampled rows.
    const double share = static_cast<double>(keys) / static_cast<double>(rows);
    const double firstAt = static_cast<double>(query.offset) * share;
    const double endAt = (static_cast<double>(query.offset) + static_cast<double>(query.limit)) * share;
    const double margin = (4 * std::sqrt(endAt + 1) + static_cast<double>(lumped) + 1) * marginShare;
    const double lowRank = std::floor(firstAt - margin);
    const double highRank = std::ceil(endAt + margin);
    PageBounds bounds;
    if (lowRank >= 0 && lowRank < static_cast<double>(keys))
        bounds.low = PageSelector::keyOfRank(selectors, static_cast<std::int64_t>(lowRank), bounds.texts);
    if (highRank < static_cast<double>(keys))
        bounds.high = PageSelector::keyOfRank(selectors, static_cast<std::int64_t>(highRank), bounds.texts);
    if (!bounds.low && !bounds.high)
        return std::nullopt;
    return bounds;
}

// Finds a folded text in the names of a chunk, end to end.
class NameMatcher {
public:
    explicit NameMatcher(std::string_view pattern) : pattern_(pattern) {}

    // The chunk's rows whose name holds the pattern, in name order: a hit counts only when it lies
    // within one name.
    void matches(const EntryChunk& chunk, std::vector<std::uint32_t>& rows) const {
        rows.clear();
        const std::string_view names = chunk.names();
        std::size_t from = 0;
        std::uint32_t row = 0;
        while (from + pattern_.size() <= names.size()) {
            const std::size_t at = find(names, from);
            if (at == std::string_view::npos)
                return;
            while (chunk.nameEnd(row) <= at)
                ++row;
            if (at + pattern_.size() <= chunk.nameEnd(row)) {
                rows.push_back(row);
                from = chunk.nameEnd(row);
            } else {
                from = at + 1;
            }
        }
    }

private:
    // Matches often follow each other closely (a common extension): the next few hundred bytes are tried
    // first with the plain search for the first character, which costs nothing to start; the rest of
    // the names, with memmem, which is faster over long stretches.
    std::size_t find(std::string_view text, std::size_t from) const {
        constexpr std::size_t nearby = 512;
        const char* start = text.data() + from;
        const char* last = text.data() + text.size() - pattern_.size() + 1; // one past the last start
        const char* nearEnd = std::min(last, start + nearby);
        for (const char* at = start; at < nearEnd; ++at) {
            at = static_cast<const char*>(
                std::memchr(at, pattern_[0], static_cast<std::size_t>(nearEnd - at)));
            if (at == nullptr)
                break;
            if (std::memcmp(at, pattern_.data(), pattern_.size()) == 0)
                return static_cast<std::size_t>(at - text.data());
        }
        if (nearEnd == last)
            return std::string_view::npos;
        const void* hit = memmem(nearEnd, static_cast<std::size_t>(text.data() + text.size() - nearEnd),
                                 pattern_.data(), pattern_.size());
        return hit == nullptr ? std::string_view::npos
                              : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    }

    std::string_view pattern_;
};

// The rows of a chunk whose name holds the pattern (every row without one), in the direction of the
// order.
void chunkRows(const std::optional<NameMatcher>& matcher, const EntryChunk& chunk, bool descending,
               std::vector<std::uint32_t>& rows) {
    if (matcher) {
        matcher->matches(chunk, rows);
    } else {
        rows.resize(chunk.count());
        std::iota(rows.begin(), rows.end(), 0u);
    }
    if (descending)
        std::reverse(rows.begin(), rows.end());
}

// A row read from the table: counted and offered to the page when its name holds the pattern.
void offerRow(const DigestQuery& query, PageSelector& selector, DigestPage& result, std::int64_t id,
              std::int64_t size, std::int64_t date, std::string_view extension, std::string_view name) {
    if (query.pattern && name.find(*query.pattern) == std::string_view::npos)
        return;
    ++result.totalCount;
    selector.offer(selector.keyOf(id, size, date, extension, name));
}

// The page read off the stored order (no search, no changed rows): the name order is that of the
// rows' chunks, the others have parts of their own. None when a part is missing or damaged.
std::optional<std::vector<std::int64_t>> orderedPage(SqliteConnection& db, std::int64_t scopeId,
                                                     std::string_view prefix, const DigestLayout& layout,
                                                     const DigestQuery& query) {
    const std::int64_t rowCount = layout.rowCount;
    const PartKind kind = query.order == DigestOrder::name       ? entriesKind
                          : query.order == DigestOrder::size     ? sizeKind
                          : query.order == DigestOrder::modified ? modifiedKind
                                                                 : typeKind;
    const std::int64_t perPart = kind == entriesKind ? layout.rowsPerChunk : layout.idsPerPart;
    std::vector<std::int64_t> ids;
    if (query.offset >= rowCount)
        return ids;
    const std::int64_t end =
        query.limit < 0 ? rowCount : std::min(rowCount, query.offset + std::min(query.limit, rowCount));
    // Positions in the stored (ascending) order.
    auto positionAt = [&](std::int64_t i) { return query.descending ? rowCount - 1 - i : i; };
    const std::int64_t first = std::min(positionAt(query.offset), positionAt(end - 1));
    const std::int64_t last = std::max(positionAt(query.offset), positionAt(end - 1));
    SqliteStatement& parts = db.prepare("SELECT part, data FROM LevelDigestPart WHERE scopeId = ?1 AND "
                                        "currentPrefix = ?2 AND part BETWEEN ?3 AND ?4 ORDER BY part");
    parts.bind(1, scopeId)
        .bind(2, prefix)
        .bind(3, kind * partsPerKind + first / perPart)
        .bind(4, kind * partsPerKind + last / perPart);
    std::vector<std::int64_t> ascending; // positions first..last
    ascending.reserve(static_cast<std::size_t>(last - first + 1));
    std::int64_t expectedPart = first / perPart;
    bool whole = true;
    while (whole && parts.step()) {
        const std::int64_t number = parts.int64(0) - kind * partsPerKind;
        const std::int64_t partStart = number * perPart;
        const std::int64_t expectedCount = std::min(perPart, rowCount - partStart);
        const std::string_view data = parts.bytes(1);
        std::optional<EntryChunk> chunk;
        if (kind == entriesKind) {
            chunk = EntryChunk::parse(data, layout.rowsPerChunk);
            whole = chunk && chunk->count() == expectedCount;
        } else {
            whole = data.size() == static_cast<std::size_t>(expectedCount) * 8;
        }
        whole = whole && number == expectedPart++;
        for (std::int64_t p = std::max(first, partStart);
             whole && p <= std::min(last, partStart + expectedCount - 1); ++p) {
            const auto at = static_cast<std::uint32_t>(p - partStart);
            ascending.push_back(chunk ? chunk->id(at)
                                      : load<std::int64_t>(data.data() + std::size_t(at) * 8));
        }
    }
    parts.reset();
    if (!whole || static_cast<std::int64_t>(ascending.size()) != last - first + 1)
        return std::nullopt;
    if (query.descending)
        std::reverse(ascending.begin(), ascending.end());
    return ascending;
}

// The page of the query through every row of the digest (all but the changed ones) and the changed
// rows now in the level; none when a chunk is damaged. A page deep into the name or type order keeps only
// the rows near it, where a sample of the rows places it (see searchChunkPage).
std::optional<DigestPage> selectedPage(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                                       const DigestLayout& layout, const std::vector<std::int64_t>& changed,
                                       const DigestQuery& query, const LevelDigestLimits& limits) {
    // Every row of the digest is looked up among the changed ones (sorted): a bit per id over their range
    // answers at once, where that range is not too wide.
    std::vector<bool> changedBits;
    const std::int64_t lowest = changed.empty() ? 0 : changed.front();
    const std::int64_t highest = changed.empty() ? -1 : changed.back();
    if (!changed.empty() && highest - lowest < (std::int64_t(1) << 26)) {
        changedBits.resize(static_cast<std::size_t>(highest - lowest + 1));
        for (const std::int64_t id : changed)
            changedBits[static_cast<std::size_t>(id - lowest)] = true;
    }
    auto isChanged = [&](std::int64_t id) {
        if (id < lowest || id > highest)
            return false;
        return changedBits.empty() ? std::binary_search(changed.begin(), changed.end(), id)
                                   : static_cast<bool>(changedBits[static_cast<std::size_t>(id - lowest)]);
    };
    std::optional<NameMatcher> matcher;
    if (query.pattern)
        matcher.emplace(*query.pattern);
    // Counts the digest's rows (all but the changed ones) that the query takes, and offers them to
    // `selector` (about one in `every`, where that is above 1); false when a chunk is damaged. The chunks
    // and their rows go in the direction of the order, so that the best rows come early and most later
    // ones are turned away at the first comparison.
    auto offerDigestRows = [&](PageSelector& selector, std::uint64_t every, std::int64_t& count) {
        SqliteStatement& chunks = db.prepare(
            std::string("SELECT data FROM LevelDigestPart WHERE scopeId = ?1 AND currentPrefix = ?2 AND "
                        "part < ?3 ORDER BY part") +
            (query.descending ? " DESC" : ""));
        chunks.bind(1, scopeId).bind(2, prefix).bind(3, (entriesKind + 1) * partsPerKind);
        std::vector<std::uint32_t> rows;
        bool whole = true;
        while (whole && chunks.step()) {
            const std::optional<EntryChunk> chunk = EntryChunk::parse(chunks.bytes(0), layout.rowsPerChunk);
            if (!(whole = chunk.has_value()))
                break;
            chunkRows(matcher, *chunk, query.descending, rows);
            for (const std::uint32_t i : rows) {
                const std::int64_t id = chunk->id(i);
                if (isChanged(id))
                    continue;
                ++count;
                if (every <= 1 || inSample(id, every))
                    selector.offer(selector.keyOf(id, chunk->size(i), chunk->date(i), chunk->extension(i),
                                                  chunk->name(i)));
            }
        }
        chunks.reset();
        return whole;
    };

    // (A search's matches are walked once here, on one thread: a second walk to sample them costs more
    // than keeping them all.)
    std::optional<PageBounds> bounds;
    if (!query.pattern && holdsTexts(query) && query.limit > 0 &&
        query.offset >= std::max<std::int64_t>(limits.sampledOffsetRows, 1)) {
        PageSelector sample(everyRowOf(query));
        std::int64_t rows = 0;
        if (!offerDigestRows(sample,
                             static_cast<std::uint64_t>(std::max<std::int64_t>(
                                 layout.rowCount / std::max<std::int64_t>(limits.sampledRows, 1), 1)),
                             rows))
            return std::nullopt;
        sample.sortKept();
        bounds = boundsOfSample({&sample}, rows, 0, query, std::max(limits.sampledMargin, 0.0));
    }
    SqliteStatement& row = db.prepare("SELECT id, size, coalesce(lastModified, ?4), fileExtension, "
                                      "fileNameLowercase FROM CachedObject WHERE id = ?1 AND scopeId = ?2 "
                                      "AND currentPrefix = ?3");
    for (;;) {
        DigestPage result;
        PageSelector selector(query);
        if (bounds)
            selector.bound(*bounds);
        if (!offerDigestRows(selector, 0, result.totalCount))
            return std::nullopt;
        for (const std::int64_t id : changed) {
            row.bind(1, id).bind(2, scopeId).bind(3, prefix).bind(4, missingDate);
            if (row.step())
                offerRow(query, selector, result, id, row.int64(1), row.int64(2), row.bytes(3), row.bytes(4));
            row.reset();
        }
        const std::int64_t before = selector.rowsBefore();
        if (bounds && !selector.holdsPage(query.offset)) {
            bounds.reset(); // the sample misplaced the page
            continue;
        }
        result.ids = selector.page(query.offset - before);
        if (query.limit >= 0 && static_cast<std::int64_t>(result.ids.size()) > query.limit)
            result.ids.resize(static_cast<std::size_t>(query.limit));
        return result;
    }
}

// The levels and expiries of a search chunk's rows, beside its entries: the count (4 bytes); the number
// of distinct folder levels (4 bytes) and the end of each in their area (4 bytes each); each row's level
// (4 bytes) and expiry (8 bytes); the levels' prefixes end to end. Native byte order, read in place.
class LevelColumn {
public:
    std::uint32_t levelCount() const { return levelCount_; }
    std::string_view prefix(std::uint32_t level) const {
        const std::uint32_t start = level == 0 ? 0 : prefixEnd(level - 1);
        return prefixes_.substr(start, prefixEnd(level) - start);
    }
    std::uint32_t levelOf(std::uint32_t row) const { return load<std::uint32_t>(levels_ + 4 * row); }
    std::int64_t expiry(std::uint32_t row) const { return load<std::int64_t>(expiries_ + 8 * row); }

    // None unless the bytes are whole and describe `rows` rows.
    static std::optional<LevelColumn> parse(std::string_view blob, std::uint32_t rows) {
        LevelColumn column;
        if (blob.size() < 8 || load<std::uint32_t>(blob.data()) != rows)
            return std::nullopt;
        column.levelCount_ = load<std::uint32_t>(blob.data() + 4);
        const std::size_t fixed = 8 + std::size_t(column.levelCount_) * 4 + std::size_t(rows) * 12;
        if (column.levelCount_ == 0 || column.levelCount_ > rows || blob.size() < fixed)
            return std::nullopt;
        column.ends_ = blob.data() + 8;
        column.levels_ = column.ends_ + 4 * std::size_t(column.levelCount_);
        column.expiries_ = column.levels_ + 4 * std::size_t(rows);
        std::uint32_t end = 0;
        for (std::uint32_t level = 0; level < column.levelCount_; ++level) {
            if (column.prefixEnd(level) < end)
                return std::nullopt;
            end = column.prefixEnd(level);
        }
        if (blob.size() != fixed + end)
            return std::nullopt;
        for (std::uint32_t row = 0; row < rows; ++row)
            if (column.levelOf(row) >= column.levelCount_)
                return std::nullopt;
        column.prefixes_ = blob.substr(fixed);
        return column;
    }

private:
    std::uint32_t prefixEnd(std::uint32_t level) const { return load<std::uint32_t>(ends_ + 4 * level); }

    std::uint32_t levelCount_ = 0;
    const char* ends_ = nullptr;
    const char* levels_ = nullptr;
    const char* expiries_ = nullptr;
    std::string_view prefixes_;
};

// Writes the search chunks of a scope from rows read with the columns id, size, date (a missing one as
// missingDate), folded extension, folded name, folder level and expiry.
class SearchChunkWriter {
public:
    SearchChunkWriter(SqliteConnection& db, std::int64_t scopeId) : db_(db), scopeId_(scopeId) {}

    void add(const SqliteStatement& row) {
        add(row.int64(0), row.int64(1), row.int64(2), row.bytes(3), row.bytes(4), row.bytes(5), row.int64(6));
    }

    void add(std::int64_t id, std::int64_t size, std::int64_t date, std::string_view extension,
             std::string_view name, std::string_view prefix, std::int64_t expiry) {
        if (prefixes_.empty() || prefix != prefixes_[lastLevel_]) {
            const auto [known, added] =
                levelNumbers_.try_emplace(std::string(prefix), static_cast<std::uint32_t>(prefixes_.size()));
            if (added)
                prefixes_.emplace_back(prefix);
            lastLevel_ = known->second;
        }
        entries_.add(id, size, date, extension, name);
        levels_.push_back(lastLevel_);
        expiries_.push_back(expiry);
        if (static_cast<std::int64_t>(entries_.size()) == rowsPerChunk)
            flush();
    }

    void flush() {
        if (entries_.size() == 0)
            return;
        std::string levels;
        append(levels, static_cast<std::uint32_t>(levels_.size()));
        append(levels, static_cast<std::uint32_t>(prefixes_.size()));
        std::uint32_t end = 0;
        for (const std::string& prefix : prefixes_)
            append(levels, end += static_cast<std::uint32_t>(prefix.size()));
        levels.append(reinterpret_cast<const char*>(levels_.data()), levels_.size() * 4);
        levels.append(reinterpret_cast<const char*>(expiries_.data()), expiries_.size() * 8);
        for (const std::string& prefix : prefixes_)
            levels += prefix;
        SqliteStatement& insert = db_.prepare(
            "INSERT INTO SearchChunk (scopeId, firstPrefix, lastPrefix, rowCount, earliestExpiry, "
            "firstName, lastName, entries, levels) VALUES (?1, ?2, ?3, ?7, ?4, ?8, ?9, ?5, ?6)");
        const auto [firstName, lastName] = entries_.nameBounds();
        insert.bind(8, firstName).bind(9, lastName); // copied: the names go with take()
        const std::string entries = entries_.take();
        insert.bind(7, static_cast<std::int64_t>(levels_.size()))
            .bind(1, scopeId_)
            .bind(2, std::string_view(*std::min_element(prefixes_.begin(), prefixes_.end())))
            .bind(3, std::string_view(*std::max_element(prefixes_.begin(), prefixes_.end())))
            .bind(4, *std::min_element(expiries_.begin(), expiries_.end()))
            .bindBlob(5, entries.data(), static_cast<int>(entries.size()))
            .bindBlob(6, levels.data(), static_cast<int>(levels.size()))
            .run();
        levelNumbers_.clear();
        prefixes_.clear();
        levels_.clear();
        expiries_.clear();
    }

    static constexpr std::int64_t rowsPerChunk = 4'096;

private:
    SqliteConnection& db_;
    std::int64_t scopeId_;
    EntryChunkWriter entries_;
    std::unordered_map<std::string, std::uint32_t> levelNumbers_;
    std::vector<std::string> prefixes_;
    std::uint32_t lastLevel_ = 0;
    std::vector<std::uint32_t> levels_;
    std::vector<std::int64_t> expiries_;
};

constexpr const char* searchRowColumns =
    "SELECT id, size, coalesce(lastModified, ?9), fileExtension, fileNameLowercase, currentPrefix, expiresAt "
    "FROM CachedObject ";

// Whether no id repeats: a sort (for the few ids a bitmap does not take).
bool allDistinct(std::vector<std::int64_t>& ids) {
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

// The ids a search notes the rows it counts by, to catch a row held by two chunks: each part of the
// search sets a bit per id over the table's range of ids in a bitmap of its own (no part waits for
// another), and the bitmaps are compared at the end. Ids outside that range (or every id, when the range
// is far wider than the rows searched) are kept by each part and sorted at the end.
class IdRange {
public:
    IdRange(SqliteConnection& db, std::int64_t rows) {
        SqliteStatement& range =
            db.prepare("SELECT (SELECT min(id) FROM CachedObject), (SELECT max(id) FROM CachedObject)");
        if (range.step() && !range.isNull(0) && !range.isNull(1)) {
            const std::uint64_t width =
                static_cast<std::uint64_t>(range.int64(1)) - static_cast<std::uint64_t>(range.int64(0));
            // At most a bit per id over 2^27 ids, and no more words than rows searched.
            if (width < (std::uint64_t(1) << 27) &&
                width / 64 <= static_cast<std::uint64_t>(std::max<std::int64_t>(rows, 1024))) {
                low_ = range.int64(0);
                width_ = width;
                words_ = static_cast<std::size_t>(width / 64) + 1;
            }
        }
        range.reset();
    }

    // The words of a part's bitmap: none when the ids are too far apart.
    std::size_t words() const { return words_; }
    // The id's bit in the bitmap, or a value past its end when the bitmap does not cover the id.
    std::uint64_t bit(std::int64_t id) const {
        const std::uint64_t bit = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(low_);
        return words_ == 0 || bit > width_ ? std::numeric_limits<std::uint64_t>::max() : bit;
    }

private:
    std::int64_t low_ = 0;
    std::uint64_t width_ = 0;
    std::size_t words_ = 0;
};

// What one part of a search through the chunks found: its rows' count, the first rows in the order, the
// ids of the rows counted (a bitmap over the id range and the ids outside it), and whether every chunk was
// whole and no row was counted twice. Each part's own cache lines: the parts write them all the time.
struct alignas(64) ChunkScan {
    explicit ChunkScan(const DigestQuery& query) : selector(query) {}
    std::int64_t totalCount = 0;
    PageSelector selector;
    std::vector<std::uint64_t> counted;
    std::vector<std::int64_t> outside;
    bool whole = true;
};

// Whether no row was counted by two parts of a search (each part has caught its own repeats).
bool countedOnce(std::vector<ChunkScan>& scans) {
    std::vector<std::int64_t> outside;
    for (ChunkScan& scan : scans) {
        outside.insert(outside.end(), scan.outside.begin(), scan.outside.end());
        if (&scan == &scans.front() || scan.counted.size() != scans.front().counted.size())
            continue;
        std::uint64_t* all = scans.front().counted.data();
        for (std::size_t word = 0; word < scan.counted.size(); ++word) {
            if ((all[word] & scan.counted[word]) != 0)
                return false;
            all[word] |= scan.counted[word];
        }
    }
    return allDistinct(outside);
}

// The chunks to go through: id and row count each, in the direction of the order. The parts of a search
// take them one at a time from `next`, so that a part that reads faster takes more; `broken` stops every
// part once one has met a damaged chunk.
struct ChunkList {
    const std::vector<std::pair<std::int64_t, std::int64_t>>& chunks;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> broken{false};
    const IdRange& ids;
};

// Which rows of a chunk a search counts: those in its levels that expire after `now`, but the changed
// rows (sorted), which are read from the table.
struct ChunkFilter {
    const DigestQuery& query;
    std::int64_t now;
    const std::vector<std::int64_t>& changed;
    const std::function<bool(std::string_view)>& inScope;
    // Above 1: every row is counted, but only about one in so many (by its id) is offered to the page.
    std::uint64_t sampleEvery = 0;
};

// Goes through the chunks of the list that this part takes, reading them through `db`.
void scanChunks(SqliteConnection& db, ChunkList& list, const ChunkFilter& filter, ChunkScan& scan) {
    const DigestQuery& query = filter.query;
    std::optional<NameMatcher> matcher;
    if (query.pattern)
        matcher.emplace(*query.pattern);
    auto isChanged = [&](std::int64_t id) {
        return std::binary_search(filter.changed.begin(), filter.changed.end(), id);
    };
    // A chunk whose levels all lie in the search and whose rows all expire later needs no levels column:
    // its first and last level say so, and the column (a fifth of the chunk) is left unread.
    SqliteStatement& chunks =
        db.prepare("SELECT entries, earliestExpiry, firstPrefix, lastPrefix FROM SearchChunk WHERE id = ?1");
    SqliteStatement& levelRows = db.prepare("SELECT levels FROM SearchChunk WHERE id = ?1");
    std::vector<std::uint32_t> rows;
    std::vector<char> wanted;
    const std::size_t words = list.ids.words();
    scan.counted.assign(words, 0);
    std::uint64_t* const counted = scan.counted.data();
    std::int64_t totalCount = 0;
    bool repeated = false;
    for (std::size_t at = list.next++; at < list.chunks.size() && !list.broken; at = list.next++) {
        const auto& [chunkId, chunkRowCount] = list.chunks[at];
        chunks.reset();
        chunks.bind(1, chunkId);
        if (!chunks.step())
            continue;
        const auto entries = EntryChunk::parse(chunks.bytes(0), SearchChunkWriter::rowsPerChunk);
        if (!entries || entries->count() != chunkRowCount) {
            scan.whole = false;
            list.broken = true;
            break;
        }
        const bool mayExpire = chunks.int64(1) <= filter.now;
        const bool allWanted = filter.inScope(chunks.bytes(2)) && filter.inScope(chunks.bytes(3));
        std::optional<LevelColumn> levels;
        if (mayExpire || !allWanted) {
            levelRows.reset();
            levelRows.bind(1, chunkId);
            if (levelRows.step())
                levels = LevelColumn::parse(levelRows.bytes(0), entries->count());
            if (!levels) {
                scan.whole = false;
                list.broken = true;
                break;
            }
        }
        wanted.assign(levels ? levels->levelCount() : 1, 1);
        if (levels && !allWanted) {
            bool anyWanted = false;
            for (std::uint32_t level = 0; level < levels->levelCount(); ++level) {
                wanted[level] = filter.inScope(levels->prefix(level));
                anyWanted = anyWanted || wanted[level];
            }
            if (!anyWanted)
                continue;
        }
        chunkRows(matcher, *entries, query.descending, rows);
        for (const std::uint32_t i : rows) {
            if (levels && (!wanted[levels->levelOf(i)] || (mayExpire && levels->expiry(i) <= filter.now)))
                continue;
            const std::int64_t id = entries->id(i);
            if (!filter.changed.empty() && isChanged(id))
                continue;
            ++totalCount;
            if (const std::uint64_t bit = list.ids.bit(id); bit < words * 64) {
                const std::uint64_t mask = std::uint64_t(1) << (bit % 64);
                repeated = repeated || (counted[bit / 64] & mask) != 0;
                counted[bit / 64] |= mask;
            } else {
                scan.outside.push_back(id);
            }
            if (filter.sampleEvery <= 1 || inSample(id, filter.sampleEvery))
                scan.selector.offer(scan.selector.keyOf(id, entries->size(i), entries->date(i),
                                                        entries->extension(i), entries->name(i)));
        }
    }
    chunks.reset();
    levelRows.reset();
    scan.totalCount += totalCount;
    scan.whole = scan.whole && !repeated;
}

// The selectors of the scans; none where a scan met a damaged chunk (which the search itself then finds).
std::vector<const PageSelector*> selectorsOf(const std::vector<ChunkScan>& scans) {
    std::vector<const PageSelector*> selectors;
    for (const ChunkScan& scan : scans) {
        if (!scan.whole)
            return {};
        selectors.push_back(&scan.selector);
    }
    return selectors;
}

// The chunks of the list gone through in parts, each part keeping every row the filter's query takes
// (about one in `every`, where that is above 1) and sorting them: a page's sample.
std::vector<ChunkScan> sampleScans(SqliteConnection& db, std::size_t parts,
                                   const std::vector<std::pair<std::int64_t, std::int64_t>>& chunks,
                                   const IdRange& ids, const ChunkFilter& filter, std::uint64_t every) {
    const DigestQuery everyRow = everyRowOf(filter.query);
    const ChunkFilter sampleFilter{everyRow, filter.now, filter.changed, filter.inScope, every};
    ChunkList list{.chunks = chunks, .ids = ids};
    std::vector<ChunkScan> scans(parts, ChunkScan(everyRow));
    db.shareWithReaders(parts, [&](std::size_t part, SqliteConnection& connection) {
        scanChunks(connection, list, sampleFilter, scans[part]);
        scans[part].selector.sortKept();
    });
    return scans;
}

// Bounds for a sorted page deep into a level of `levelRows` rows, from a sample of its chunks: one chunk
// of every so many of the list (a quarter of them at most, each at a place of its stretch that no pattern
// of the keys can fall in step with), read and sorted in parts as a search reads them. The rows of one
// sampled chunk may all lie on one side of the page where the order follows the names.
std::optional<PageBounds> sampledBounds(SqliteConnection& db, std::size_t parts,
                                        const std::vector<std::pair<std::int64_t, std::int64_t>>& chunkList,
                                        std::int64_t levelRows, const IdRange& ids, const ChunkFilter& filter,
                                        std::size_t sampledChunks, double marginShare) {
    const std::size_t stride =
        std::max<std::size_t>(chunkList.size() / std::max<std::size_t>(sampledChunks, 1), 4);
    std::vector<std::pair<std::int64_t, std::int64_t>> sample;
    std::int64_t largestChunk = 0;
    for (std::size_t first = 0; first + stride <= chunkList.size(); first += stride) {
        const auto& chunk = chunkList[first + static_cast<std::size_t>(mixed(first) % stride)];
        sample.push_back(chunk);
        largestChunk = std::max(largestChunk, chunk.second);
    }
    const std::vector<ChunkScan> scans = sampleScans(db, parts, sample, ids, filter, 0);
    return boundsOfSample(selectorsOf(scans), levelRows, largestChunk, filter.query, marginShare);
}

// Bounds for a sorted page deep into a search, from a sample of its matches: every chunk is gone through
// once, counting the matches and keeping about one in `every` of them (by their ids, so that matches
// gathered in a few chunks are sampled as evenly as any others).
std::optional<PageBounds>
searchSampleBounds(SqliteConnection& db, std::size_t parts,
                   const std::vector<std::pair<std::int64_t, std::int64_t>>& chunkList, const IdRange& ids,
                   const ChunkFilter& filter, std::uint64_t every, double marginShare) {
    const std::vector<ChunkScan> scans = sampleScans(db, parts, chunkList, ids, filter, every);
    std::int64_t matches = 0;
    for (const ChunkScan& scan : scans)
        matches += scan.totalCount;
    return boundsOfSample(selectorsOf(scans), matches, 0, filter.query, marginShare);
}

bool isTracked(SqliteConnection& db, std::int64_t scopeId) {
    return db.prepare("SELECT 1 FROM SearchChunkScope WHERE scopeId = ?1").bind(1, scopeId).yieldsRow();
}

void forgetSearchChanges(SqliteConnection& db, std::int64_t scopeId) {
    db.prepare("DELETE FROM SearchChunkChange WHERE scopeId = ?1").bind(1, scopeId).run();
}

// Chunks every row of the scope, level by level in name order (so that a chunk holds few levels), and
// tracks it.
void buildSearchChunks(SqliteConnection& db, std::int64_t scopeId) {
    dropSearchChunks(db, scopeId);
    SqliteStatement& rows = db.prepare(std::string(searchRowColumns) +
                                       "INDEXED BY CachedObjectByLevel WHERE scopeId = ?1 "
                                       "ORDER BY currentPrefix, fileNameLowercase, id");
    rows.bind(1, scopeId).bind(9, missingDate);
    SearchChunkWriter writer(db, scopeId);
    while (rows.step())
        writer.add(rows);
    rows.reset();
    writer.flush();
    db.prepare("INSERT INTO SearchChunkScope (scopeId) VALUES (?1)").bind(1, scopeId).run();
}

// Folds the noted writes into the chunks: the rows they name leave their chunks, and those still in
// the scope are chunked again as they are now.
void foldSearchChanges(SqliteConnection& db, std::int64_t scopeId) {
    std::vector<std::int64_t> changed;
    SqliteStatement& changes = db.prepare("SELECT id FROM SearchChunkChange WHERE scopeId = ?1 ORDER BY id");
    changes.bind(1, scopeId);
    while (changes.step())
        changed.push_back(changes.int64(0));
    changes.reset();
    auto isChanged = [&](std::int64_t id) { return std::binary_search(changed.begin(), changed.end(), id); };

    // Chunks that lose rows are made again from the rows they keep, read back from their bytes.
    struct Kept {
        std::int64_t id, size, date, expiry;
        std::string extension, name, prefix;
    };
    std::vector<Kept> keptRows;
    std::vector<std::int64_t> rewritten;
    bool whole = true;
    SqliteStatement& chunks = db.prepare("SELECT id, entries, levels FROM SearchChunk WHERE scopeId = ?1");
    chunks.bind(1, scopeId);
    while (chunks.step()) {
        const auto entries = EntryChunk::parse(chunks.bytes(1), SearchChunkWriter::rowsPerChunk);
        const auto levels = entries ? LevelColumn::parse(chunks.bytes(2), entries->count()) : std::nullopt;
        if (!levels) {
            whole = false;
            break;
        }
        bool touched = false;
        for (std::uint32_t i = 0; i < entries->count() && !touched; ++i)
            touched = isChanged(entries->id(i));
        if (!touched)
            continue;
        rewritten.push_back(chunks.int64(0));
        for (std::uint32_t i = 0; i < entries->count(); ++i)
            if (!isChanged(entries->id(i)))
                keptRows.push_back({entries->id(i), entries->size(i), entries->date(i), levels->expiry(i),
                                    std::string(entries->extension(i)), std::string(entries->name(i)),
                                    std::string(levels->prefix(levels->levelOf(i)))});
    }
    chunks.reset();
    if (!whole) {
        buildSearchChunks(db, scopeId);
        return;
    }
    for (const std::int64_t chunk : rewritten)
        db.prepare("DELETE FROM SearchChunk WHERE id = ?1").bind(1, chunk).run();
    SearchChunkWriter writer(db, scopeId);
    for (const Kept& row : keptRows)
        writer.add(row.id, row.size, row.date, row.extension, row.name, row.prefix, row.expiry);
    SqliteStatement& row = db.prepare(std::string(searchRowColumns) + "WHERE id = ?1 AND scopeId = ?2");
    for (const std::int64_t id : changed) {
        row.bind(1, id).bind(2, scopeId).bind(9, missingDate);
        if (row.step())
            writer.add(row);
        row.reset();
    }
    writer.flush();
    forgetSearchChanges(db, scopeId);
}
} // namespace

DigestPage selectRows(SqliteStatement& rows, const DigestQuery& query, std::optional<int> classColumn) {
    DigestPage result;
    PageSelector selector(query);
    const std::int64_t pageEnd = selector.kept();
    std::optional<std::int64_t> lastClass;
    bool lastClassNull = false;
    while (rows.step()) {
        if (classColumn) {
            // Rows of a later class cannot enter a page already filled from earlier classes.
            const bool isNull = rows.isNull(*classColumn);
            const std::int64_t rowClass = isNull ? 0 : rows.int64(*classColumn);
            const bool newClass = !lastClass || isNull != lastClassNull || rowClass != *lastClass;
            if (newClass && result.totalCount >= pageEnd)
                break;
            lastClass = rowClass;
            lastClassNull = isNull;
        }
        offerRow(query, selector, result, rows.int64(0), rows.int64(1), rows.int64(2), rows.bytes(3), rows.bytes(4));
    }
    rows.reset();
    result.ids = selector.page(query.offset);
    return result;
}

std::optional<std::string> keyRangeEnd(std::string prefix) {
    while (!prefix.empty()) {
        const auto last = static_cast<unsigned char>(prefix.back());
        if (last < 0xff) {
            prefix.back() = static_cast<char>(last + 1);
            return prefix;
        }
        prefix.pop_back();
    }
    return std::nullopt;
}

bool prepareSearchChunks(SqliteConnection& db, std::int64_t scopeId) {
    if (isTracked(db, scopeId))
        return true;
    if (db.prepare("SELECT 1 FROM CachedObject INDEXED BY CachedObjectByLevel WHERE scopeId = ?1 LIMIT 1")
            .bind(1, scopeId)
            .yieldsRow())
        return false;
    dropSearchChunks(db, scopeId);
    db.prepare("INSERT INTO SearchChunkScope (scopeId) VALUES (?1)").bind(1, scopeId).run();
    return true;
}

bool hasSearchChunks(SqliteConnection& db, std::int64_t scopeId) {
    return isTracked(db, scopeId);
}

std::int64_t largestRowId(SqliteConnection& db) {
    SqliteStatement& query = db.prepare("SELECT coalesce(max(id), 0) FROM CachedObject");
    query.step();
    const std::int64_t id = query.int64(0);
    query.reset();
    return id;
}

namespace {
// Adds the scope's rows whose ids are above `afterId`, by their ids: the table's own order, without an index.
void addRowsAfter(SqliteConnection& db, SearchChunkWriter& writer, std::int64_t scopeId,
                  std::int64_t afterId) {
    SqliteStatement& rows = db.prepare(std::string(searchRowColumns) +
                                       "NOT INDEXED WHERE id > ?2 AND scopeId = ?1 ORDER BY id");
    rows.bind(1, scopeId).bind(2, afterId).bind(9, missingDate);
    while (rows.step())
        writer.add(rows);
    rows.reset();
}
} // namespace

void appendSearchChunks(SqliteConnection& db, std::int64_t scopeId, std::int64_t afterId) {
    SearchChunkWriter writer(db, scopeId);
    addRowsAfter(db, writer, scopeId, afterId);
    writer.flush();
}

void appendSearchChunks(SqliteConnection& db, std::int64_t scopeId, std::int64_t afterId,
                        const std::vector<ChunkRow>& written, std::int64_t expiry) {
    SearchChunkWriter writer(db, scopeId);
    std::int64_t id = afterId;
    for (const ChunkRow& row : written)
        writer.add(++id, row.size, row.date, row.extension, row.name, row.prefix, expiry);
    // The folders the page implies lie in the levels above its keys, the root's above all: in a chunk of
    // their own, they leave the chunks of the page's keys out of those levels' reads.
    writer.flush();
    addRowsAfter(db, writer, scopeId, id);
    writer.flush();
}

void dropSearchChunks(SqliteConnection& db, std::int64_t scopeId) {
    for (const char* sql : {"DELETE FROM SearchChunkScope WHERE scopeId = ?1",
                            "DELETE FROM SearchChunk WHERE scopeId = ?1",
                            "DELETE FROM SearchChunkChange WHERE scopeId = ?1"})
        db.prepare(sql).bind(1, scopeId).run();
}

std::optional<DigestPage> searchChunkPage(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                                          bool subtree, std::int64_t now, std::int64_t indexRows,
                                          const DigestQuery& query, const LevelDigestLimits& limits) {
    // The level index goes through its entries several times slower than the chunks through theirs,
    // but it reads only the wanted levels, where a chunk may hold a few rows of them among many others.
    const std::int64_t fewRows = std::max<std::int64_t>(limits.minimumRows, 1);
    constexpr std::int64_t indexEntryCost = 6;
    // Each chunk costs a lookup of its own, worth this many of its rows.
    constexpr std::int64_t chunkCost = 64;
    if (!isTracked(db, scopeId)) {
        if (indexRows < fewRows)
            return std::nullopt;
        buildSearchChunks(db, scopeId);
    }
    std::vector<std::int64_t> changed;
    SqliteStatement& changes =
        db.prepare("SELECT id FROM SearchChunkChange WHERE scopeId = ?1 ORDER BY id LIMIT ?2");
    changes.bind(1, scopeId).bind(2, std::max<std::int64_t>(limits.changesBeforeRebuild, 0) + 1);
    while (changes.step())
        changed.push_back(changes.int64(0));
    changes.reset();
    if (static_cast<std::int64_t>(changed.size()) > limits.changesBeforeRebuild) {
        foldSearchChanges(db, scopeId);
        changed.clear();
    }
    const std::function<bool(std::string_view)> inScope = [&](std::string_view level) {
        return subtree ? level.substr(0, prefix.size()) == prefix : level == prefix;
    };

    // Chunks made while rows arrive in key order are in name order within each level: going through
    // them in the direction of the order brings the best rows early, and most later ones are turned away
    // at the first comparison. The ids first and the chunks one by one: a sort of the chunks themselves
    // would copy every byte.
    const std::optional<std::string> end = subtree ? keyRangeEnd(std::string(prefix)) : std::nullopt;
    SqliteStatement& chunkIds = db.prepare(
        std::string("SELECT id, rowCount FROM SearchChunk WHERE scopeId = ?1 AND lastPrefix >= ?2") +
        (!subtree ? " AND firstPrefix <= ?2" : end ? " AND firstPrefix < ?3" : "") + " ORDER BY id" +
        (query.descending ? " DESC" : ""));
    chunkIds.bind(1, scopeId).bind(2, prefix);
    if (end)
        chunkIds.bind(3, std::string_view(*end));
    std::vector<std::pair<std::int64_t, std::int64_t>> chunkList; // id, row count
    std::int64_t rowsInChunks = 0;
    bool countsWhole = true;
    while (chunkIds.step()) {
        // A count no chunk can hold is damage like a broken blob: the chunks are dropped and made again.
        const std::int64_t rows = chunkIds.int64(1);
        countsWhole = countsWhole && rows >= 1 && rows <= SearchChunkWriter::rowsPerChunk;
        chunkList.emplace_back(chunkIds.int64(0), rows);
        if (countsWhole)
            rowsInChunks += rows;
    }
    chunkIds.reset();
    if (!countsWhole) {
        dropSearchChunks(db, scopeId);
        return std::nullopt;
    }
    const std::int64_t chunkWork = rowsInChunks + chunkCost * static_cast<std::int64_t>(chunkList.size());
    if (chunkWork > fewRows && chunkWork > indexEntryCost * indexRows)
        return std::nullopt;

    // A search through many chunks is shared out: its parts take the chunks of the list in turn, each
    // through its own connection on a thread of its own. The other connections see what this one's
    // transaction sees only while it has written nothing.
    const std::size_t parts = rowsInChunks >= limits.sharedSearchRows && !db.wroteInTransaction()
                                  ? db.readerParts(sharedReadParts)
                                  : 1;
    const IdRange ids(db, rowsInChunks);
    const ChunkFilter filter{query, now, changed, inScope};
    // A sorted page deep into many rows keeps only the rows near it, where a sample places it; the rows
    // before them are only counted. A level's rows are sampled by chunks. A search's matches may gather
    // in a few chunks, which a sample of chunks cannot place: its matches are counted and sampled first,
    // in one more pass, which pays only where the rows kept would hold their texts.
    std::optional<PageBounds> bounds;
    if (query.limit > 0 && query.offset >= std::max<std::int64_t>(limits.sampledOffsetRows, 1)) {
        const double margin = std::max(limits.sampledMargin, 0.0);
        if (!query.pattern && !subtree && chunkList.size() >= 32) {
            const auto sampled = static_cast<std::size_t>(std::max<std::int64_t>(limits.sampledChunks, 1));
            bounds = sampledBounds(db, parts, chunkList, indexRows, ids, filter, sampled, margin);
        } else if (query.pattern && holdsTexts(query)) {
            const auto every = static_cast<std::uint64_t>(
                std::max<std::int64_t>(rowsInChunks / std::max<std::int64_t>(limits.sampledRows, 1), 1));
            bounds = searchSampleBounds(db, parts, chunkList, ids, filter, every, margin);
        }
    }
    for (;;) {
        ChunkList list{.chunks = chunkList, .ids = ids};
        std::vector<ChunkScan> scans(parts, ChunkScan(query));
        // Each part sorts the rows it kept, and the page is taken from all of them at once.
        db.shareWithReaders(parts, [&](std::size_t part, SqliteConnection& connection) {
            if (bounds)
                scans[part].selector.bound(*bounds);
            scanChunks(connection, list, filter, scans[part]);
            scans[part].selector.sortKept();
        });

        DigestPage result;
        PageSelector selector(query); // the changed rows
        if (bounds)
            selector.bound(*bounds);
        std::vector<const PageSelector*> selectors{&selector};
        bool whole = true;
        for (ChunkScan& scan : scans) {
            result.totalCount += scan.totalCount;
            selectors.push_back(&scan.selector);
            whole = whole && scan.whole;
        }
        // A row in two chunks (a chunk stored twice) is damage too: it would be counted and shown twice.
        whole = whole && countedOnce(scans);
        if (!whole) {
            dropSearchChunks(db, scopeId);
            return std::nullopt;
        }
        SqliteStatement& row = db.prepare(std::string(searchRowColumns) + "WHERE id = ?1 AND scopeId = ?2");
        for (const std::int64_t id : changed) {
            row.bind(1, id).bind(2, scopeId).bind(9, missingDate);
            if (row.step() && row.int64(6) > now && inScope(row.bytes(5)))
                offerRow(query, selector, result, id, row.int64(1), row.int64(2), row.bytes(3), row.bytes(4));
            row.reset();
        }
        selector.sortKept();
        std::int64_t before = 0;
        for (const PageSelector* part : selectors)
            before += part->rowsBefore();
        if (bounds && !PageSelector::holdPage(selectors, query.offset)) {
            bounds.reset(); // the sample misplaced the page: the rows are gone through again without bounds
            continue;
        }
        result.ids = PageSelector::pageOfSorted(selectors, query.offset - before, query.limit);
        return result;
    }
}

namespace {

// The rows of one level in one search chunk: how many, their first and last folded names, and, once the
// chunk has been read, the names themselves in order.
struct LevelPiece {
    std::int64_t chunk = 0;
    std::string first, last;
    std::int64_t rows = 0;
    std::optional<std::vector<std::string>> names;
};

// Reads the names of the level's rows in a chunk, sorted; false when the chunk is damaged.
bool readPieceNames(SqliteConnection& db, std::string_view prefix, LevelPiece& piece) {
    SqliteStatement& bytes = db.prepare("SELECT entries, levels FROM SearchChunk WHERE id = ?1");
    bytes.bind(1, piece.chunk);
    const bool read = bytes.step();
    const auto entries =
        read ? EntryChunk::parse(bytes.bytes(0), SearchChunkWriter::rowsPerChunk) : std::nullopt;
    const auto levels = entries ? LevelColumn::parse(bytes.bytes(1), entries->count()) : std::nullopt;
    std::vector<std::string> names;
    for (std::uint32_t i = 0; levels && i < entries->count(); ++i)
        if (levels->prefix(levels->levelOf(i)) == prefix)
            names.emplace_back(entries->name(i));
    bytes.reset();
    if (!levels)
        return false;
    std::sort(names.begin(), names.end());
    piece.names = std::move(names);
    return true;
}

} // namespace

std::optional<NameOrderStart> nameOrderStart(SqliteConnection& db, std::int64_t scopeId,
                                             std::string_view prefix, std::int64_t levelRows, bool descending,
                                             std::int64_t offset, const LevelDigestLimits& limits) {
    if (offset < std::max<std::int64_t>(limits.chunkedOffsetRows, 1) || offset >= levelRows ||
        !isTracked(db, scopeId))
        return std::nullopt;
    // A row written since its chunk was made is in it as it was, and may have left the level or joined it.
    if (db.prepare("SELECT 1 FROM SearchChunkChange WHERE scopeId = ?1 LIMIT 1").bind(1, scopeId).yieldsRow())
        return std::nullopt;

    // A chunk of this level alone is told by its index entry; a chunk of several levels is read.
    std::vector<LevelPiece> pieces;
    SqliteStatement& chunks =
        db.prepare("SELECT id, firstPrefix = lastPrefix, rowCount, firstName, lastName FROM SearchChunk "
                   "WHERE scopeId = ?1 AND lastPrefix >= ?2 AND firstPrefix <= ?2");
    chunks.bind(1, scopeId).bind(2, prefix);
    bool known = true;
    while (known && chunks.step()) {
        const std::int64_t rows = chunks.int64(2);
        known =
            rows >= 1 && rows <= SearchChunkWriter::rowsPerChunk && !chunks.isNull(3) && !chunks.isNull(4);
        if (known)
            pieces.push_back({.chunk = chunks.int64(0),
                              .first = chunks.text(3),
                              .last = chunks.text(4),
                              .rows = chunks.int64(1) != 0 ? rows : 0,
                              .names = std::nullopt});
    }
    chunks.reset();
    if (!known)
        return std::nullopt;
    std::int64_t rowsInPieces = 0;
    for (LevelPiece& piece : pieces) {
        if (piece.rows == 0) {
            if (!readPieceNames(db, prefix, piece))
                return std::nullopt;
            piece.rows = static_cast<std::int64_t>(piece.names->size());
            if (!piece.names->empty()) {
                piece.first = piece.names->front();
                piece.last = piece.names->back();
            }
        }
        rowsInPieces += piece.rows;
    }
    // The level's tally counts its rows apart from the chunks: a chunk stored twice, lost or with a count
    // its bytes do not hold shows here.
    if (rowsInPieces != levelRows)
        return std::nullopt;
    std::erase_if(pieces, [](const LevelPiece& piece) { return piece.rows == 0; });

    // In the page's direction: a name is before another, a piece starts at one name and ends at another.
    auto before = [descending](std::string_view a, std::string_view b) { return descending ? b < a : a < b; };
    auto startOf = [descending](const LevelPiece& piece) -> const std::string& {
        return descending ? piece.last : piece.first;
    };
    auto endOf = [descending](const LevelPiece& piece) -> const std::string& {
        return descending ? piece.first : piece.last;
    };
    // The rows before a name: those of the pieces that end before it, and of the pieces it cuts (which
    // start before it and end at it or after), those before it, read from their chunks.
    std::vector<const std::string*> ends;
    for (const LevelPiece& piece : pieces)
        ends.push_back(&endOf(piece));
    std::vector<std::size_t> byEnd(pieces.size());
    for (std::size_t i = 0; i < byEnd.size(); ++i)
        byEnd[i] = i;
    std::sort(byEnd.begin(), byEnd.end(),
              [&](std::size_t a, std::size_t b) { return before(*ends[a], *ends[b]); });
    std::vector<std::int64_t> rowsEndingBefore{0}; // over byEnd
    for (const std::size_t i : byEnd)
        rowsEndingBefore.push_back(rowsEndingBefore.back() + pieces[i].rows);
    auto wholeBefore = [&](const std::string& name) {
        const auto first = std::partition_point(byEnd.begin(), byEnd.end(),
                                                [&](std::size_t i) { return before(*ends[i], name); });
        return rowsEndingBefore[static_cast<std::size_t>(first - byEnd.begin())];
    };
    // The names pages may start at: where pieces start, furthest first among those with no more whole rows
    // before them than the page skips.
    std::vector<const std::string*> starts;
    for (const LevelPiece& piece : pieces)
        starts.push_back(&startOf(piece));
    std::sort(starts.begin(), starts.end(),
              [&](const std::string* a, const std::string* b) { return before(*a, *b); });
    starts.erase(std::unique(starts.begin(), starts.end(),
                             [](const std::string* a, const std::string* b) { return *a == *b; }),
                 starts.end());
    auto candidate = std::partition_point(
        starts.begin(), starts.end(), [&](const std::string* name) { return wholeBefore(*name) <= offset; });
    // A few names are tried, and a few chunks read for the pieces they cut: each of those costs more
    // than stepping through a few thousand entries.
    constexpr int mostTries = 16;
    constexpr int mostChunksRead = 16;
    int chunksRead = 0;
    for (int tries = 0; candidate != starts.begin() && tries < mostTries; ++tries) {
        --candidate;
        const std::string& name = **candidate;
        std::int64_t rowsBefore = wholeBefore(name);
        bool counted = true;
        for (LevelPiece& piece : pieces) {
            if (!before(startOf(piece), name) || before(endOf(piece), name))
                continue;
            if (!piece.names) {
                if (++chunksRead > mostChunksRead || !readPieceNames(db, prefix, piece) ||
                    static_cast<std::int64_t>(piece.names->size()) != piece.rows) {
                    counted = false;
                    break;
                }
            }
            const std::vector<std::string>& names = *piece.names;
            rowsBefore += descending ? names.end() - std::upper_bound(names.begin(), names.end(), name)
                                     : std::lower_bound(names.begin(), names.end(), name) - names.begin();
        }
        if (!counted)
            return std::nullopt;
        if (rowsBefore > 0 && rowsBefore <= offset)
            return NameOrderStart{name, offset - rowsBefore};
    }
    return std::nullopt;
}

bool isScopeFinished(SqliteConnection& db, std::int64_t scopeId) {
    return db.prepare("SELECT 1 FROM LevelOrder WHERE scopeId = ?1").bind(1, scopeId).yieldsRow();
}

void finishScope(SqliteConnection& db, std::int64_t scopeId, std::int64_t now,
                 const LevelDigestLimits& limits) {
    if (!isScopeFinished(db, scopeId))
        db.exec(replaceScope(triggersSql(), scopeId).c_str());
    SqliteStatement& levels = db.prepare(
        "SELECT t.currentPrefix FROM ObjectTally AS t WHERE t.scopeId = ?1 GROUP BY t.currentPrefix "
        "HAVING sum(t.rowCount) >= ?2 AND min(t.expiresAt) > ?3 AND NOT EXISTS (SELECT 1 FROM LevelDigest "
        "AS d WHERE d.scopeId = ?1 AND d.currentPrefix = t.currentPrefix)");
    levels.bind(1, scopeId).bind(2, std::max<std::int64_t>(limits.minimumRows, 1)).bind(3, now);
    std::vector<std::string> prefixes;
    while (levels.step())
        prefixes.push_back(levels.text(0));
    levels.reset();
    for (const std::string& prefix : prefixes)
        buildLevel(db, scopeId, prefix, limits);
}

void dropScopeDigests(SqliteConnection& db, std::int64_t scopeId) {
    dropSearchChunks(db, scopeId);
    if (isScopeFinished(db, scopeId))
        db.exec(replaceScope(dropSql, scopeId).c_str());
}

void dropDigests(SqliteConnection& db, const std::optional<core::Uuid>& dataSourceId) {
    if (dataSourceId) {
        SqliteStatement& tracked = db.prepare(
            "SELECT t.scopeId FROM SearchChunkScope AS t JOIN ObjectScope AS s ON s.id = t.scopeId "
            "WHERE s.dataSourceId = ?1");
        bindUuid(tracked, 1, *dataSourceId);
        std::vector<std::int64_t> scopes;
        while (tracked.step())
            scopes.push_back(tracked.int64(0));
        tracked.reset();
        for (const std::int64_t scopeId : scopes)
            dropSearchChunks(db, scopeId);
    } else {
        db.exec("DELETE FROM SearchChunkScope; DELETE FROM SearchChunk; DELETE FROM SearchChunkChange;");
    }
    SqliteStatement& query =
        dataSourceId
            ? db.prepare("SELECT o.scopeId FROM LevelOrder AS o JOIN ObjectScope AS s ON s.id = o.scopeId "
                         "WHERE s.dataSourceId = ?1")
            : db.prepare("SELECT scopeId FROM LevelOrder");
    if (dataSourceId)
        bindUuid(query, 1, *dataSourceId);
    std::vector<std::int64_t> scopes;
    while (query.step())
        scopes.push_back(query.int64(0));
    query.reset();
    for (std::int64_t scopeId : scopes)
        db.exec(replaceScope(dropSql, scopeId).c_str());
}

void replaceLevelOrders(SqliteConnection& db) {
    std::vector<std::pair<std::string, std::string>> previous; // (type, name)
    SqliteStatement& query = db.prepare(
        "SELECT type, name FROM sqlite_master WHERE (type = 'trigger' AND name GLOB 'LevelOrder[0-9A-Z]*') "
        "OR (type = 'table' AND (name GLOB 'LevelBy[SDT]*[0-9]' OR name GLOB 'NameSearch[0-9]*' ))");
    while (query.step())
        previous.emplace_back(query.text(0), query.text(1));
    query.reset();
    // The names are made of fixed words and digits only.
    for (const auto& [type, name] : previous)
        db.exec(
            ("DROP " + std::string(type == "trigger" ? "TRIGGER" : "TABLE") + " IF EXISTS \"" + name + "\"")
                .c_str());
    SqliteStatement& scopes = db.prepare("SELECT scopeId FROM LevelOrder");
    std::vector<std::int64_t> finished;
    while (scopes.step())
        finished.push_back(scopes.int64(0));
    scopes.reset();
    db.exec("DELETE FROM LevelOrder");
    for (const std::int64_t scopeId : finished)
        db.exec(replaceScope(triggersSql(), scopeId).c_str());
}

bool levelHasExpiredRows(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                         std::int64_t now) {
    return db
        .prepare("SELECT 1 FROM ObjectTally WHERE scopeId = ?1 AND currentPrefix = ?2 "
                 "AND expiresAt <= ?3 LIMIT 1")
        .bind(1, scopeId)
        .bind(2, prefix)
        .bind(3, now)
        .yieldsRow();
}

bool levelHasChanges(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix) {
    return db.prepare("SELECT 1 FROM LevelChange WHERE scopeId = ?1 AND currentPrefix = ?2 LIMIT 1")
        .bind(1, scopeId)
        .bind(2, prefix)
        .yieldsRow();
}

std::optional<DigestPage> digestPage(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                                     std::int64_t levelCount, const DigestQuery& query,
                                     const LevelDigestLimits& limits) {
    if (!isScopeFinished(db, scopeId))
        return std::nullopt;
    std::optional<DigestLayout> layout = digestLayout(db, scopeId, prefix);
    std::vector<std::int64_t> changed;
    if (layout) {
        SqliteStatement& changes = db.prepare(
            "SELECT id FROM LevelChange WHERE scopeId = ?1 AND currentPrefix = ?2 ORDER BY id LIMIT ?3");
        changes.bind(1, scopeId)
            .bind(2, prefix)
            .bind(3, std::max<std::int64_t>(limits.changesBeforeRebuild, 0) + 1);
        while (changes.step())
            changed.push_back(changes.int64(0));
        changes.reset();
    }
    // A digest that lost step with the level (more changes than are worth merging, or a count that no
    // longer adds up) is made again; a level that became small is paged from the index again.
    const bool stale = layout && (static_cast<std::int64_t>(changed.size()) > limits.changesBeforeRebuild ||
                                  (changed.empty() && layout->rowCount != levelCount));
    if (!layout || stale) {
        if (levelCount < std::max<std::int64_t>(limits.minimumRows, 1)) {
            if (layout)
                clearLevel(db, scopeId, prefix);
            return std::nullopt;
        }
        layout = buildLevel(db, scopeId, prefix, limits);
        changed.clear();
    }

    if (!query.pattern && changed.empty()) {
        if (auto ids = orderedPage(db, scopeId, prefix, *layout, query))
            return DigestPage{layout->rowCount, std::move(*ids)};
    } else if (auto page = selectedPage(db, scopeId, prefix, *layout, changed, query, limits)) {
        return page;
    }
    // Damaged parts: the level is paged from the index until its digest is made again.
    clearLevel(db, scopeId, prefix);
    return std::nullopt;
}

} // namespace ferrowyn::cacherows
