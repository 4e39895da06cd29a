#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace ferrowyn {

// Where an object stands with respect to archive storage.
class ArchiveRestoreState {
public:
    using Date = std::chrono::system_clock::time_point;
    // In declaration order; the order is part of the hash.
    enum class Case { none, archived, restoring, restored };

    ArchiveRestoreState() = default; // none
    static ArchiveRestoreState none() { return {}; }
    static ArchiveRestoreState archived() { return ArchiveRestoreState(Case::archived, std::nullopt); }
    static ArchiveRestoreState restoring() { return ArchiveRestoreState(Case::restoring, std::nullopt); }
    // A restored copy is readable, until the given time when known.
    static ArchiveRestoreState restored(std::optional<Date> until) {
        return ArchiveRestoreState(Case::restored, until);
    }

    Case kind() const { return case_; }
    // Present only for restored, and only when known.
    const std::optional<Date>& until() const { return until_; }

    bool operator==(const ArchiveRestoreState&) const = default;

private:
    ArchiveRestoreState(Case c, std::optional<Date> until) : case_(c), until_(until) {}

    Case case_ = Case::none;
    std::optional<Date> until_{};
};

} // namespace ferrowyn

template <> struct std::hash<ferrowyn::ArchiveRestoreState> {
    std::size_t operator()(const ferrowyn::ArchiveRestoreState& state) const noexcept;
};
