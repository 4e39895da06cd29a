#pragma once

#include <cstdint>
#include <map>

namespace ferrowyn {

// Numbers requests in the order they are made, so that of several answers only the newest request's is
// applied: each call of next() makes every ticket handed out before it stale.
class RequestOrder {
public:
    using Ticket = std::uint64_t;

    Ticket next() { return ++newest_; }
    bool isNewest(Ticket ticket) const { return ticket == newest_; }
    // The newest ticket handed out (0 before the first).
    Ticket newest() const { return newest_; }

private:
    Ticket newest_ = 0;
};

// The same for each key apart (a bucket, a connection): a new request of one key leaves the others'
// tickets current. Tickets of all keys come from one sequence, so none is ever handed out twice.
template <typename Key, typename Map = std::map<Key, RequestOrder::Ticket>> class KeyedRequestOrder {
public:
    using Ticket = RequestOrder::Ticket;

    Ticket next(const Key& key) { return newest_[key] = order_.next(); }
    bool isNewest(const Key& key, Ticket ticket) const {
        const auto found = newest_.find(key);
        return found != newest_.end() && found->second == ticket;
    }
    // Whether the key has a request that was not forgotten.
    bool has(const Key& key) const { return newest_.find(key) != newest_.end(); }
    // The key's newest ticket (0 when it has none).
    Ticket newest(const Key& key) const {
        const auto found = newest_.find(key);
        return found == newest_.end() ? 0 : found->second;
    }
    void forget(const Key& key) { newest_.erase(key); }
    void clear() { newest_.clear(); }
    const Map& newestByKey() const { return newest_; }

private:
    RequestOrder order_;
    Map newest_;
};

} // namespace ferrowyn
