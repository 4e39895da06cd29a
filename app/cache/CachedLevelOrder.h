#pragma once

#include "core/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowyn {
class SqliteConnection;
}

// The orders by size, date and type and the name search of a fully indexed bucket, kept apart from
// the rows: built in one go once the bucket's index is complete (a sort over finished data is much
// cheaper than keeping random-order indexes up to date while a million rows arrive), then kept in step
// with every later write by triggers. They hold no expiry, so they serve only folder levels without
// expired rows. Used only on the cache database's worker.
namespace ferrowyn::cacherows {

enum class LevelOrderKind { size, modified, type, search };

// The per-bucket table of one kind; names are made of the integer scope id only.
std::string levelOrderTable(LevelOrderKind kind, std::int64_t scopeId);

bool hasLevelOrder(SqliteConnection& db, std::int64_t scopeId);
// Builds the orders and the search of the scope's rows; nothing when they exist.
void buildLevelOrder(SqliteConnection& db, std::int64_t scopeId);
// Drops them (before the scope's rows go, so that the deletes do not pass through the triggers).
void dropLevelOrder(SqliteConnection& db, std::int64_t scopeId);
// Drops those of every scope of a connection, or of every scope when absent.
void dropLevelOrders(SqliteConnection& db, const std::optional<core::Uuid>& dataSourceId);

// Whether the level has a row whose expiry has passed.
bool levelHasExpiredRows(SqliteConnection& db, std::int64_t scopeId, std::string_view prefix,
                         std::int64_t now);

// The name-search query for a folded text: every trigram of it, all required; none when the text is
// shorter than three characters. A match still has to be checked against the text itself.
std::optional<std::string> trigramQuery(std::string_view foldedText);

} // namespace ferrowyn::cacherows
