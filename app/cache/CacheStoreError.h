#pragma once

#include <stdexcept>
#include <string>

namespace ferrowyn {

// A failure of the local cache database: the store could not be opened, or a statement failed. Every
// operation that meets one ends with it, and nothing it changed is kept.
class CacheStoreError : public std::runtime_error {
public:
    enum class Kind {
        unavailable, // the store was never opened; every operation fails the same way
        statement,   // SQLite refused a statement or a transaction
        invalidData, // a stored value could not be read back
    };

    CacheStoreError(Kind kind, const std::string& message, int sqliteCode = 0);

    // "The cache store is unavailable." followed by the reason it could not be opened.
    static CacheStoreError unavailable(const std::string& reason);

    Kind kind() const { return kind_; }
    // The SQLite result code (extended), 0 when the failure did not come from SQLite.
    int sqliteCode() const { return sqliteCode_; }

private:
    Kind kind_;
    int sqliteCode_;
};

} // namespace ferrowyn
