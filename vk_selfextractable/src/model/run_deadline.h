// By when a run would have ended every plug-in step it had left: the time-outs of those steps
// from the moment they were counted, and a margin for ending the last one. A run that was killed
// stops holding later runs off at that moment, whatever processes it left hold its lock. The
// moment is kept in a file of its own beside the lock file (whose content stays the process id
// alone, which older builds read), tied to that lock file by its device and inode, in the clocks
// that every time namespace shares (shared_clock.h): the host's boot clock where it can be told,
// and always the wall clock, by which runs judge where one of them cannot tell the boot clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/lock_file.h"
#include "model/shared_clock.h"

namespace vk {

// What ending a plug-in at its time-out, and its reaping, may take beyond the time-out.
inline constexpr std::uint64_t kRunDeadlineMarginSeconds = 10;

// The deadline file beside the lock file at `lock_path`.
LockPath run_deadline_path(const LockPath& lock_path);

// Writes `deadline` (in each clock that it has) for the lock file open on `lock_fd`; false
// (logged) when it cannot be written.
bool write_run_deadline(const LockPath& lock_path, int lock_fd, const SharedTime& deadline);

// The deadline recorded for the lock file open on `lock_fd`; none when no file, a file that
// is not root's alone, one of another lock file, or one in no clock of shared_clock.h (logged).
std::optional<SharedTime> read_run_deadline(const LockPath& lock_path, int lock_fd);

// Exposed for tests: the deadline file's text, and the deadline in one (none when it has no
// clock of shared_clock.h) when it is that of the lock file `device` and `inode`.
std::string run_deadline_text(std::uint64_t device, std::uint64_t inode, const SharedTime& deadline);
std::optional<SharedTime> parse_run_deadline(const std::string& text, std::uint64_t device, std::uint64_t inode);

// Whether the deadline recorded for the lock file open on `lock_fd` has passed; not when none is
// recorded or the time cannot be told (logged).
bool run_deadline_passed(const LockPath& lock_path, int lock_fd);

// Removes the deadline file; a missing one is no failure.
void remove_run_deadline(const LockPath& lock_path);

}  // namespace vk
