// The logs of a run, each opened once at set-up and written through that descriptor alone until
// the process ends: whatever is later put at a log's name, or on the way to it, receives nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "vk_common_utility/files/unique_fd.h"

namespace vk::detail {

enum class LogWrite { Written, OpenFailed, WriteFailed };

enum class HeldLog : std::uint8_t { Package, Support, Debug, AsciiCopy, UnicodeCopy };

// Holds `fd`, a regular file opened for appending, as the log `which` (an invalid one: that log
// is not written); a descriptor held before for it is closed.
void hold_log(HeldLog which, UniqueFd fd);
bool log_held(HeldLog which);

// Appends `text` to the log through its descriptor; OpenFailed when none is held.
LogWrite append_to_log(HeldLog which, std::string_view text);
// The same for one line given in pieces, written one after the other without a copy.
LogWrite append_to_log(HeldLog which, const std::vector<std::string_view>& pieces);

// The status of the log's file (false when none is held or it cannot be told).
bool held_log_status(HeldLog which, struct stat& st);
// The size of the log now (0 when none is held or it cannot be told).
std::uint64_t held_log_size(HeldLog which);
// Empties the log (false when none is held or it cannot be emptied).
bool empty_held_log(HeldLog which);
// Appends the whole content of the log `from` (opened for reading too) to the log `to`, in
// pieces of at most `piece` bytes; a read that a signal ending the run interrupts ends it.
void append_log_to_log(HeldLog from, HeldLog to, std::size_t piece);

}  // namespace vk::detail
