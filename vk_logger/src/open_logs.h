// Descriptors of the log files, kept open in append mode between lines of a run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vk::detail {

enum class LogWrite { Written, OpenFailed, WriteFailed };

// Appends `text` to the existing log file at `path`. Before every line the path is looked at
// again: a log that is missing is never created, a symbolic link is never written through, nor
// anything else that is not a regular file, and a log removed or replaced during the run is
// reopened, so the files on disk receive exactly the bytes that an open per line would give them.
LogWrite append_to_open_log(const std::string& path, std::string_view text);
// The same for one line given in pieces, written one after the other without a copy.
LogWrite append_to_open_log(const std::string& path, const std::vector<std::string_view>& pieces);

}  // namespace vk::detail
