// Command lines run through /bin/sh, with the extended program search (program_search.h).
// Unlike system(), the run's own handling of interrupts stays in place while a command runs: an
// interrupt (Ctrl-C) that comes meanwhile reaches the run as anywhere else, instead of being
// ignored and lost. The command gets the default actions for the signals the run handles, as
// from system(). Callers build the line from constants and names they checked; nothing from
// outside is placed in it unquoted.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>

namespace vk {

// Starts `command` with the file actions `actions` (nullptr: none); the process id, or -1.
pid_t spawn_shell_command(const std::string& command, const posix_spawn_file_actions_t* actions);

// The wait status of the process `child` once it ended (waits through interruptions), or -1.
int wait_status_of(pid_t child);

// Runs `command` and returns its wait status as system() does, or -1 when it could not start.
int run_shell_command(const std::string& command);

}  // namespace vk
