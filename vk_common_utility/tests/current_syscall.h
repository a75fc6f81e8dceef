// Which system call a task waits in, as /proc shows it: tests send a signal once the task
// under test has reached its wait, not after a guessed delay.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace vk::test {

// The system call number task `tid` of process `pid` is in, -1 when it is in none or unknown.
inline long current_syscall(pid_t pid, pid_t tid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return -1;
    long number = -1;
    if (std::fscanf(file, "%ld", &number) != 1) number = -1;
    std::fclose(file);
    return number;
}

}  // namespace vk::test
