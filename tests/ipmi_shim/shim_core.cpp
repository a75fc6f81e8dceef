/*
 * Finds the next definition of each intercepted C library call, reads the shim's settings from the
 * environment, and appends lines to a record file. A load-time constructor fills both the call
 * table and the settings, then rewrites LD_PRELOAD so that started programs do not load the shim.
 * real() and settings() build their values on first use, so a call that reaches the shim before
 * the constructor still gets them. Each record line goes through the real open, write and close.
 */
#include "shim_core.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipmi_rig/wire.h"

namespace vk::ipmi_shim {
namespace {

template <typename Function>
void resolve(Function& slot, const char* name) {
    slot = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
    if (slot == nullptr) {
        std::fprintf(stderr, "ipmi_shim: no next definition of %s\n", name);
        std::abort();
    }
}

// Every slot is resolved together, so a missing symbol stops the process on the first use of
// real().
RealCalls resolve_all() {
    RealCalls calls{};
    resolve(calls.open, "open");
    resolve(calls.open64, "open64");
    resolve(calls.openat, "openat");
    resolve(calls.openat64, "openat64");
    resolve(calls.fopen, "fopen");
    resolve(calls.fopen64, "fopen64");
    resolve(calls.close, "close");
    resolve(calls.mkdir, "mkdir");
    resolve(calls.mkdirat, "mkdirat");
    resolve(calls.rmdir, "rmdir");
    resolve(calls.unlinkat, "unlinkat");
    resolve(calls.rename, "rename");
    resolve(calls.renameat, "renameat");
    resolve(calls.syscall, "syscall");
    resolve(calls.write, "write");
    resolve(calls.ioctl, "ioctl");
    resolve(calls.nanosleep, "nanosleep");
    resolve(calls.clock_nanosleep, "clock_nanosleep");
    resolve(calls.usleep, "usleep");
    resolve(calls.sleep, "sleep");
    resolve(calls.select, "select");
    resolve(calls.pselect, "pselect");
    resolve(calls.poll, "poll");
    resolve(calls.ppoll, "ppoll");
    return calls;
}

struct Settings {
    std::string record_path;
    double time_scale = 1.0;
    bool device_opens = false;
};

Settings read_settings() {
    Settings settings;
    if (const char* path = std::getenv(ipmi_rig::kEnvRecord)) settings.record_path = path;
    if (const char* device_opens = std::getenv(ipmi_rig::kEnvDeviceOpens)) {
        // Only exactly "1" turns device-open records on.
        settings.device_opens = std::strcmp(device_opens, "1") == 0;
    }
    if (const char* scale = std::getenv(ipmi_rig::kEnvTimeScale)) {
        char* end = nullptr;
        const double value = std::strtod(scale, &end);
        // The scale is taken only when the whole text parses as a non-negative number: "0.5" is
        // accepted, while "-1" or "2x" leave 1.0.
        if (end != scale && *end == '\0' && value >= 0) settings.time_scale = value;
    }
    return settings;
}

// Kept for the whole process: calls of exit-time destructors still reach the shim.
const Settings& settings() {
    static const Settings* value = new Settings(read_settings());
    return *value;
}

// Children of the program must not load the shim: LD_PRELOAD goes back to what the rig found
// (VK_IPMI_SHIM_LD_PRELOAD), or else loses the entries that name this library.
void leave_no_preload_behind() {
    if (const char* before = std::getenv(ipmi_rig::kEnvPreload)) {
        // A rig value that is empty means no LD_PRELOAD at all.
        if (*before != '\0')
            ::setenv("LD_PRELOAD", before, 1);
        else
            ::unsetenv("LD_PRELOAD");
        return;
    }
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr) return;
    Dl_info info{};
    // dladdr gives the path of the loaded object that holds this function, i.e. the shim itself.
    if (::dladdr(reinterpret_cast<void*>(&leave_no_preload_behind), &info) == 0 || info.dli_fname == nullptr) return;
    const std::string self = info.dli_fname;
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
    const std::string self_name = self.substr(self.rfind('/') + 1);
    std::string kept;
    // Each word is split again at colons; an item is dropped when it equals this library's path or
    // has its file name, so "/a/libshim.so:/b/x.so", loaded as /a/libshim.so, keeps "/b/x.so".
    for (const std::string& entry : ipmi_rig::split_words(std::string(preload))) {
        for (std::size_t start = 0; start <= entry.size();) {
            std::size_t end = entry.find(':', start);
            if (end == std::string::npos) end = entry.size();
            const std::string item = entry.substr(start, end - start);
            const std::string item_name = item.substr(item.rfind('/') + 1);
            if (!item.empty() && item != self && item_name != self_name) kept += (kept.empty() ? "" : ":") + item;
            start = end + 1;
        }
    }
    if (kept.empty())
        ::unsetenv("LD_PRELOAD");
    else
        ::setenv("LD_PRELOAD", kept.c_str(), 1);
}

__attribute__((constructor)) void start_shim() {
    (void)real();
    (void)settings();
    leave_no_preload_behind();
}

}  // namespace

const RealCalls& real() {
    // A function-local static is built once, even when several threads call first.
    static const RealCalls calls = resolve_all();
    return calls;
}

double time_scale() { return settings().time_scale; }

bool records_device_opens() { return settings().device_opens; }

std::string milliseconds_text(double milliseconds) {
    char text[64];
    // Whole values print with no decimals and others with three: 1000.0 gives "1000", 0.5 gives
    // "0.500".
    if (milliseconds == static_cast<double>(static_cast<long long>(milliseconds))) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(milliseconds));
    } else {
        std::snprintf(text, sizeof text, "%.3f", milliseconds);
    }
    return text;
}

void record(const char* format, ...) {
    const std::string& path = settings().record_path;
    if (path.empty()) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    // One byte less than the buffer, leaving room for the newline.
    int length = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf returns the length it wanted; a longer line is cut to 1022 characters, so the
    // newline lands at index 1022.
    if (static_cast<std::size_t>(length) > sizeof line - 2) length = sizeof line - 2;
    line[length++] = '\n';
    // Kept so the shim's own open and write leave the program's errno unchanged.
    const int saved_errno = errno;
    // Opened and closed for each line, so every thread and process appends to the same file
    // without sharing a descriptor.
    const int fd = real().open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        // One write per line: appends of several threads and processes do not interleave.
        if (real().write(fd, line, static_cast<std::size_t>(length)) != length) {
            std::fprintf(stderr, "ipmi_shim: cannot write the record %s\n", path.c_str());
        }
        real().close(fd);
    } else {
        std::fprintf(stderr, "ipmi_shim: cannot open the record %s: %s\n", path.c_str(), std::strerror(errno));
    }
    errno = saved_errno;
}

}  // namespace vk::ipmi_shim
