#include "vk_file_manager/package_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "vk_common_utility/sleep.h"
#include "vk_common_utility/text.h"

namespace vk {
namespace {

constexpr int kOwnFileOpenAttempts = 20;
constexpr std::uint64_t kOwnFileRetryPauseMs = 500;

struct PackageFileState {
    std::mutex mutex;
    PackageFileRecord record;
};

PackageFileState& package_file_state() {
    static PackageFileState state;
    return state;
}

std::mutex g_args_mutex;
std::vector<std::string> g_arguments;

}  // namespace

void PackageFileGuard::store(std::string path, int descriptor) {
    if (record_.descriptor != -1 && record_.descriptor != descriptor) {
        ::close(record_.descriptor);
    }
    record_.path = std::move(path);
    record_.descriptor = descriptor;
}

void PackageFileGuard::clear() { store(std::string(), -1); }

PackageFileGuard lock_package_file() {
    PackageFileState& state = package_file_state();
    return PackageFileGuard(state.mutex, state.record);
}

std::string read_own_exe_path() {
    char buffer[PATH_MAX + 1];
    ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) {
        return std::string();
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

void open_own_executable() {
    PackageFileGuard guard = lock_package_file();
    std::string path = read_own_exe_path();
    if (path.empty()) {
        guard.clear();
        return;
    }
    for (int attempt = 1; attempt <= kOwnFileOpenAttempts; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            guard.store(path, fd);
            return;
        }
        if (errno != EPIPE || attempt == kOwnFileOpenAttempts) {
            return;
        }
        sleep_ms(kOwnFileRetryPauseMs);
    }
}

void store_command_arguments(std::vector<std::string> arguments) {
    std::lock_guard<std::mutex> lock(g_args_mutex);
    g_arguments = std::move(arguments);
}

std::vector<std::string> command_arguments() {
    std::lock_guard<std::mutex> lock(g_args_mutex);
    return g_arguments;
}

std::string current_exe_name() {
    std::string path = read_own_exe_path();
    if (path.empty()) {
        return std::string();
    }
    std::string name = path.substr(path.find_last_of('/') + 1);
    return is_valid_utf8(name) ? name : std::string();
}

}  // namespace vk
