// A program held in the middle of writing a file until a signal comes: a test that ends a run
// by a signal while a large file is being written (an entry of the package being extracted)
// sends it while the program waits there, instead of guessing when it gets there. A test that
// changes the files around the run meanwhile lets it go on by creating the release file. The
// same hold can come just before or just after the program makes a folder of a given name, or
// just before it opens a file, removes a folder or renames something of a given name.
#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "ipmi_rig/wire.h"
#include "shim_core.h"

namespace vk::ipmi_shim {
namespace {

// The longest hold: a signal that never comes does not keep the program for good.
constexpr long kHoldLimitNanos = 60L * 1000 * 1000 * 1000;
// One pause of the hold; a handled signal ends it early.
constexpr long kHoldPauseNanos = 100L * 1000 * 1000;

std::atomic<bool> g_held{false};

// The byte count of VK_IPMI_SHIM_HOLD_WRITE_PAST, -1 without one.
long long hold_threshold() {
    const char* text = std::getenv(ipmi_rig::kEnvHoldWritePast);
    if (text == nullptr || *text == '\0') return -1;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return end != text && *end == '\0' && value >= 0 ? value : -1;
}

// Whether the release file named by VK_IPMI_SHIM_HOLD_RELEASE stands.
bool released() {
    const char* path = std::getenv(ipmi_rig::kEnvHoldRelease);
    struct stat info {};
    return path != nullptr && *path != '\0' && ::lstat(path, &info) == 0;
}

// Waits until a signal is handled or the release file stands; `what` names the hold in the record.
void hold(const char* what) {
    record("hold %s", what);
    const timespec pause{0, kHoldPauseNanos};
    for (long waited = 0; waited < kHoldLimitNanos && !released(); waited += kHoldPauseNanos) {
        if (real().nanosleep(&pause, nullptr) != 0 && errno == EINTR) break;
    }
    record("release %s", what);
}

// The last name of `path` ("b" of "/a/b/"), without the slashes after it.
std::string last_name(const char* path) {
    std::string name(path);
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

void hold_if_past(int fd, std::size_t count) {
    static const long long threshold = hold_threshold();
    if (threshold < 0 || g_held.load()) return;
    const int saved_errno = errno;
    struct stat info {};
    const off_t offset = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
    if (offset < 0 || static_cast<long long>(offset) + static_cast<long long>(count) <= threshold ||
        g_held.exchange(true)) {
        errno = saved_errno;
        return;
    }
    const std::string what = "write past " + std::to_string(threshold);
    hold(what.c_str());
    errno = saved_errno;
}

namespace {

// Calls at the wanted name so far, for a hold at a later one than the first.
std::atomic<long> g_calls_at_name{0};

// The hold at a file or folder named by the setting `variable` ("NAME", or "NAME#N" for the Nth
// call at that name); `moment` names it in the record.
void hold_at_name(const char* variable, const char* moment, const char* path) {
    const char* wanted = std::getenv(variable);
    if (wanted == nullptr || *wanted == '\0' || path == nullptr || g_held.load()) return;
    const int saved_errno = errno;
    std::string name(wanted);
    long occurrence = 1;
    if (const std::size_t mark = name.rfind('#'); mark != std::string::npos) {
        occurrence = std::strtol(name.c_str() + mark + 1, nullptr, 10);
        name.resize(mark);
    }
    const std::string last = last_name(path);
    const bool matches = !name.empty() && name.back() == '*'
                             ? last.compare(0, name.size() - 1, name, 0, name.size() - 1) == 0
                             : last == name;
    if (matches && g_calls_at_name.fetch_add(1) + 1 == occurrence && !g_held.exchange(true)) {
        // The name that a prefix met, for the test to act on: recorded before the hold begins.
        if (name.back() == '*') record("at name %s", last.c_str());
        const std::string what = std::string(moment) + " " + wanted;
        hold(what.c_str());
    }
    errno = saved_errno;
}

}  // namespace

void hold_after_made_folder(const char* path) { hold_at_name(ipmi_rig::kEnvHoldAfterFolder, "after folder", path); }

void hold_before_making_folder(const char* path) {
    hold_at_name(ipmi_rig::kEnvHoldBeforeFolder, "before folder", path);
}

void hold_before_opening(const char* path) { hold_at_name(ipmi_rig::kEnvHoldBeforeOpen, "before open", path); }

void hold_before_removing_folder(const char* path) {
    hold_at_name(ipmi_rig::kEnvHoldBeforeRemovingFolder, "before removing folder", path);
}

void hold_before_renaming(const char* path) { hold_at_name(ipmi_rig::kEnvHoldBeforeRename, "before rename", path); }

}  // namespace vk::ipmi_shim
