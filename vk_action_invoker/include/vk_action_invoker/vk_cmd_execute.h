// The process runner: the only way the front end starts one of the package's own programs.
// A program is started from the extraction folder without a shell, in a process group of
// its own, with its output captured, and is killed (with its whole group) when its
// time-out expires.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

// Outcome codes of execute_command. They are not exit codes.
inline constexpr std::uint32_t kCmdOutcomeRan = 30;
inline constexpr std::uint32_t kCmdOutcomeTimedOut = 31;
inline constexpr std::uint32_t kCmdOutcomeFailedToStart = 35;

struct CommandOutput {
    std::string std_out;  // everything the program wrote to its standard output
    std::string std_err;  // everything the program wrote to its standard error
    // Raw wait status; 1 when no status was collected (reads as ended by signal 1).
    std::int32_t status = 1;
    std::uint32_t outcome = kCmdOutcomeFailedToStart;
};

// Runs "./" + the first word of `command_line` inside `working_folder`, the other words
// being its arguments, with LD_LIBRARY_PATH set to `working_folder`. Blocks until the
// program has ended or `timeout_seconds` have passed; never throws.
CommandOutput execute_command(const std::string& command_line, const std::string& working_folder,
                              std::uint64_t timeout_seconds);

// The exit code that callers derive from a status: bits 8-15 for a normal exit, else 1.
int exit_code_of_status(std::int32_t status);

// Splits a command line at runs of Unicode white space; no quoting, empty pieces dropped.
std::vector<std::string> split_command_words(std::string_view command_line);

// Emulates a configured redirect: cuts the command line at the first of `tokens` (in list
// order, not by position) that it contains; true when it was cut.
bool cut_at_redirect(std::string& command_line, const std::vector<std::string>& tokens);

}  // namespace vk
