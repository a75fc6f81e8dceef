// Preloaded into a program to run it outside the time namespace of its children, as a process
// that made one for them and stayed outside: before main() it makes a time namespace for its
// children whose boot clock is VK_TEST_CHILDREN_BOOT_AHEAD seconds ahead. The program's own
// clocks stay the host's; the programs it starts are inside, and do not load this library.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kLibraryName[] = "vk_time_outside";

// LD_PRELOAD without the entries that name this library.
void leave_no_preload_behind() {
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr) return;
    std::string kept;
    const std::string all = preload;
    for (std::size_t start = 0; start <= all.size();) {
        std::size_t end = all.find_first_of(": ", start);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(start, end - start);
        if (!item.empty() && item.find(kLibraryName) == std::string::npos) kept += (kept.empty() ? "" : ":") + item;
        start = end + 1;
    }
    if (kept.empty()) {
        ::unsetenv("LD_PRELOAD");
    } else {
        ::setenv("LD_PRELOAD", kept.c_str(), 1);
    }
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "vk_time_outside: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

__attribute__((constructor)) void stay_outside() {
    leave_no_preload_behind();
    const char* ahead = std::getenv("VK_TEST_CHILDREN_BOOT_AHEAD");
    if (ahead == nullptr) return;
    if (::unshare(CLONE_NEWTIME) != 0) fail("no time namespace");
    const std::string offsets = std::string("boottime ") + ahead + " 0\n";
    const int fd = ::open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, offsets.data(), offsets.size()) != static_cast<ssize_t>(offsets.size())) {
        fail("the offsets cannot be set");
    }
    ::close(fd);
    ::unsetenv("VK_TEST_CHILDREN_BOOT_AHEAD");
}

}  // namespace
