// The clock of the run deadlines: the boot clock as the host's time namespace shows it. A process
// in a time namespace sees the boot clock moved by its namespace's offset (a restored container
// may be days ahead or behind); taking that offset off makes a moment recorded in one namespace
// the same moment in every other.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vk {

// Seconds of the host's boot clock (suspend included), or none when the offset of this process's
// time namespace cannot be told (logged): no /proc, or a process that made a time namespace for
// its children and stayed outside it.
std::optional<std::uint64_t> shared_boot_seconds();

// Exposed for tests: the boot clock's offset in the text of /proc/self/timens_offsets, in
// nanoseconds; none when the text names none.
std::optional<std::int64_t> boot_clock_offset_ns(std::string_view offsets);

// Exposed for tests: whole seconds of a boot clock reading less an offset, never below 0.
std::uint64_t seconds_less_offset(std::int64_t seconds, std::int64_t nanoseconds, std::int64_t offset_ns);

}  // namespace vk
