// Which system call a task waits in, as /proc shows it: tests send a signal once the task
// under test has reached its wait, not after a guessed delay.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vk::test {

// The system call number task `tid` of process `pid` is in, -1 when it is in none or unknown.
inline long current_syscall(pid_t pid, pid_t tid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return -1;
    char text[32] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    char* end = nullptr;
    const long number = read ? std::strtol(text, &end, 10) : -1;
    return read && end != text ? number : -1;
}

}  // namespace vk::test
