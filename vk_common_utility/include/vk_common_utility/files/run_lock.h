// Whether a run of the package is still alive, as the kernel keeps it. A run holds an advisory
// lock (flock) on an open file of the shared file system, and the package's own programs that
// the run starts receive that open file, so the lock stays held until the last process of the
// run has ended, whatever its process or network namespace. A process id written beside it
// serves the messages only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vk {

// The marker file in every extraction folder; no payload entry may take its place.
inline constexpr char kExtractionMarkerName[] = ".vk_extraction_folder";

// The highest process id that a Linux kernel hands out.
inline constexpr std::uint32_t kMaxProcessId = 4194304;

// A process id as the package writes it: decimal digits only, no sign, blank or leading zero,
// from 1 to kMaxProcessId. Any other text is no process id.
std::optional<std::uint32_t> parse_process_id(std::string_view text);

enum class RunLock {
    Taken,  // no process of the run that held it is left: the lock is now the caller's
    Held,   // a process of a live run holds it
    Failed  // the lock could not be tested (errno set)
};

// Takes the exclusive lock of the open file behind `fd` without waiting.
RunLock take_run_lock(int fd);

// The descriptors (opened close-on-exec) that the package's programs receive open across their
// exec: the locks of the run. At most kMaxRunLockDescriptors at a time.
inline constexpr int kMaxRunLockDescriptors = 4;
bool hand_to_run_programs(int fd);
void stop_handing_to_run_programs(int fd);
// In a new process before its exec (async-signal-safe): keeps the run's locks open across the
// exec; false with errno set when one could not be kept.
bool keep_run_locks_across_exec();

}  // namespace vk
