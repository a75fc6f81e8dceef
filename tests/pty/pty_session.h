// One terminal session of the driver: reads the terminal and the shell's report, takes the
// steps in order, and gives up when an expectation or the job takes too long.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "pty_steps.h"
#include "pty_transcript.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk::pty {

// The driver's exit status when it gave up (an expectation not met, a job that did not end).
constexpr int kGaveUp = 124;

struct SessionEnd {
    int status = 0;      // the job's exit status, 128 + its signal, kGaveUp, or 125 when the shell was lost
    std::string output;  // everything the terminal showed
    std::string report;  // the shell's "[vk-pty] ..." lines
};

// Runs the session of `shell` (the terminal's session leader, see pty_shell.h) on `master`
// until the shell has ended and its output is read. Each expectation may take 60 seconds
// from the moment it is the current step; the job is killed when `limit` passes.
SessionEnd run_session(int master, pid_t shell, UniqueFd report, const std::vector<Step>& steps, Transcript& transcript,
                       std::chrono::seconds limit);

}  // namespace vk::pty
