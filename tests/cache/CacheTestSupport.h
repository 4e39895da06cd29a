#pragma once

#include "app/cache/CacheDataManager.h"
#include "app/cache/ObjectRepository.h"

#include <QFuture>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace ferrowyn {

// Readable figures in the tests' failure messages.
inline void PrintTo(const ObjectRepository::FolderFigures& figures, std::ostream* out) {
    *out << "{files " << figures.fileCount << ", bytes " << figures.totalSize << ", newest ";
    if (figures.latestModified)
        *out << figures.latestModified->time_since_epoch().count();
    else
        *out << "none";
    *out << "}";
}

} // namespace ferrowyn

namespace ferrowyn::test {

using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;
using Page = ObjectRepository::PageRequest;
using Column = ObjectRepository::SortColumn;
using Direction = ObjectRepository::SortDirection;

// The expiry interval the repository tests store rows with.
constexpr double hour = 3600;

// A page of the level `prefix` in one order and direction: `limit` rows (0 for all) from `offset` on, with
// or without a search.
inline Page sortedPage(const std::string& prefix, Column column, Direction direction, std::int64_t offset,
                       std::int64_t limit, std::optional<std::string> search) {
    return {.offset = offset,
            .limit = limit,
            .sortColumn = column,
            .sortDirection = direction,
            .searchText = std::move(search),
            .currentPrefix = prefix};
}

// How a test names a page it asks for.
inline std::string describe(const Page& request) {
    return "'" + request.currentPrefix + "' search '" + request.searchText.value_or("(none)") + "' column " +
           std::to_string(static_cast<int>(request.sortColumn)) + " dir " +
           std::to_string(static_cast<int>(request.sortDirection)) + " offset " +
           std::to_string(request.offset) + " limit " + std::to_string(request.limit);
}

// A clock the test moves by hand; shared with the cache's worker thread.
class ManualClock {
public:
    explicit ManualClock(Clock::time_point start = Clock::time_point(std::chrono::seconds(1'800'000'000)))
        : now_(start.time_since_epoch().count()) {}
    Clock::time_point now() const { return Clock::time_point(Clock::duration(now_.load())); }
    void set(Clock::time_point value) { now_ = value.time_since_epoch().count(); }
    void advance(Clock::duration by) { now_ += by.count(); }
    CacheDataManager::Clock function() {
        return [this] { return now(); };
    }

private:
    std::atomic<Clock::rep> now_;
};

// The result of a cache operation, or its exception rethrown.
template <typename T> T await(QFuture<T> future) {
    future.waitForFinished();
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

// A cache database in a fresh temporary folder, on a manual clock.
class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        open();
    }
    void open() { manager = std::make_unique<CacheDataManager>(folder.path(), clock.function()); }
    void reopen() {
        manager.reset();
        open();
    }

    QTemporaryDir folder;
    ManualClock clock;
    std::unique_ptr<CacheDataManager> manager;
};

} // namespace ferrowyn::test
