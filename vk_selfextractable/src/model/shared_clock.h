// The clocks of the run deadlines. First the boot clock as the host's time namespace shows it: a
// process in a time namespace sees the boot clock moved by its namespace's offset (a restored
// container may be days ahead or behind); taking that offset off makes a moment recorded in one
// namespace the same moment in every other, and nobody can set it. Where that offset cannot be
// told (no /proc, or a process that made a time namespace for its children and stayed outside it),
// the wall clock: the one clock that time namespaces do not move, read alike everywhere without
// /proc, but one that root may set (a moment in it moves with the setting).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vk {

// Seconds of the host's boot clock (suspend included), or none when the offset of this process's
// time namespace cannot be told (logged): no /proc, or a process that made a time namespace for
// its children and stayed outside it.
std::optional<std::uint64_t> shared_boot_seconds();

// Seconds of the wall clock (since 1970, never below 0), or none when it cannot be read (logged).
std::optional<std::uint64_t> wall_clock_seconds();

// One moment in both clocks, each none where it cannot be told.
struct SharedTime {
    std::optional<std::uint64_t> host_boot;
    std::optional<std::uint64_t> wall;
    bool operator==(const SharedTime& other) const { return host_boot == other.host_boot && wall == other.wall; }
};

// Now, in each clock that can be told.
SharedTime shared_time_now();

// `seconds` after `moment`, in each of its clocks (at most the clock's largest value).
SharedTime shared_time_after(const SharedTime& moment, std::uint64_t seconds);

// The later of the two in each clock (a clock that one of them lacks, from the other).
SharedTime later_of(const SharedTime& a, const SharedTime& b);

// Whether `now` has reached `deadline`: by the host's boot clock when both tell it, else by the
// wall clock when both tell that; none when they share no clock.
std::optional<bool> shared_time_reached(const SharedTime& now, const SharedTime& deadline);

// Exposed for tests: the boot clock's offset in the text of /proc/self/timens_offsets, in
// nanoseconds; none when the text names none.
std::optional<std::int64_t> boot_clock_offset_ns(std::string_view offsets);

// Exposed for tests: whole seconds of a boot clock reading less an offset, never below 0.
std::uint64_t seconds_less_offset(std::int64_t seconds, std::int64_t nanoseconds, std::int64_t offset_ns);

}  // namespace vk
