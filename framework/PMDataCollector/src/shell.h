// Runs a command line through /bin/sh. Callers build the line themselves from constants and
// names they checked; nothing from outside is placed in it unquoted.
#pragma once

#include <cstddef>
#include <string>

namespace pmdc {

// The command's exit status, or -1 when it could not be run or did not exit normally.
int RunShell(const std::string& command);
// The first `limit` bytes of the command's standard output ("" when it could not be run).
std::string RunShellOutput(const std::string& command, std::size_t limit, int* status = nullptr);

}  // namespace pmdc
