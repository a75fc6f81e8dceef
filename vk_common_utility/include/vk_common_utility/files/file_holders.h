// Which processes hold a file open: every process this process can see in /proc whose open
// descriptors include the file. Processes of another pid namespace, and descriptors that /proc
// does not show to the caller, are not seen.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vk_common_utility/text/console.h"

namespace vk {

// At most this many holders are reported; the walk stops at the last one.
inline constexpr std::size_t kMaxReportedHolders = 16;
// A command longer than this is cut.
inline constexpr std::size_t kMaxHolderCommandBytes = 200;

struct FileHolder {
    std::uint32_t pid = 0;
    // The command line, its arguments joined by blanks (the process's name when it has none); not
    // escaped.
    std::string command;
};

// The processes other than the caller that hold an open descriptor of a file that `is_it`
// recognises by its status (taken through the descriptor, links followed), in the order of
// their process ids.
std::vector<FileHolder> processes_holding(const std::function<bool(const struct stat&)>& is_it);


// "process 12 (sleep 600), process 40 (sh ./upd)", the commands escaped; "" for none.
ConsoleText holders_text(const std::vector<FileHolder>& holders);

}  // namespace vk
