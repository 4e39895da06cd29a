#pragma once

#include <utility>

namespace ferrowyn {

// A field that views observe: every assignment (also of the value it already holds) and every
// modify() emits the owner's change signal for the field's area. Reading is free.
template <typename Owner, typename T> class Published {
public:
    using Signal = void (Owner::*)();

    Published(Owner* owner, Signal signal, T initial = T{})
        : owner_(owner), signal_(signal), value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T& operator()() const { return value_; }
    operator const T&() const { return value_; }
    const T* operator->() const { return &value_; }
    const T& operator*() const { return value_; }

    Published& operator=(T value) {
        value_ = std::move(value);
        (owner_->*signal_)();
        return *this;
    }

    // Changes the value in place, then notifies once.
    template <typename F> decltype(auto) modify(F&& change) {
        if constexpr (std::is_void_v<decltype(change(value_))>) {
            change(value_);
            (owner_->*signal_)();
        } else {
            auto result = change(value_);
            (owner_->*signal_)();
            return result;
        }
    }

    // Assigns without notifying: for a batch of changes followed by one explicit signal.
    T& quietly() { return value_; }

private:
    Owner* owner_;
    Signal signal_;
    T value_;
};

} // namespace ferrowyn
