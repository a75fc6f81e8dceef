#include "vk_file_manager/package_file.h"

#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/signals/sleep.h"

namespace vk {
namespace {

constexpr int kOwnFileOpenAttempts = 20;
constexpr std::uint64_t kOwnFileRetryPauseMs = 500;
// The kernel's link to the running executable: opening it opens the very file that runs, whatever
// stands at its path by now.
constexpr char kOwnExeLink[] = "/proc/self/exe";
// The running executable's loaded segments are compared with the file in pieces of this size.
constexpr std::size_t kCompareChunk = 64 * 1024;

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

// Whether `size` bytes at `memory` equal those of `piece`. The program's loaded image is read
// whole, the parts that an address sanitizer keeps as red zones around its globals included.
__attribute__((no_sanitize_address)) bool same_bytes(const unsigned char* memory, const unsigned char* piece,
                                                     std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (memory[i] != piece[i]) return false;
    }
    return true;
}

// Whether the `size` bytes of `fd` from `offset` on are the bytes at `memory`.
bool file_holds(int fd, off_t offset, const unsigned char* memory, std::size_t size) {
    std::vector<unsigned char> piece(kCompareChunk);
    while (size > 0) {
        const ssize_t got = ::pread(fd, piece.data(), std::min(size, piece.size()), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || !same_bytes(memory, piece.data(), static_cast<std::size_t>(got))) return false;
        size -= static_cast<std::size_t>(got);
        offset += got;
        memory += got;
    }
    return true;
}

struct ImageCheck {
    int fd = -1;
    bool compared = false;
    bool same = true;
};

// The first object that the loader lists is the program itself: each segment of it that was
// loaded readable and is never written must hold the file's bytes at its offset.
int compare_program_image(dl_phdr_info* info, std::size_t, void* data) {
    auto* check = static_cast<ImageCheck*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && check->same; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0 || (segment.p_flags & PF_R) == 0 ||
            segment.p_filesz == 0) {
            continue;
        }
        check->compared = true;
        check->same = file_holds(check->fd, static_cast<off_t>(segment.p_offset),
                                 reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr),
                                 segment.p_filesz);
    }
    return 1;
}

// The path the package was started from, as the kernel recorded it at the start, made absolute.
std::string started_path() {
    const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (started == nullptr || *started == '\0') return std::string();
    char resolved[PATH_MAX];
    if (::realpath(started, resolved) == nullptr) return std::string();
    return resolved;
}

// Opens the package file. Through the kernel's link when /proc is there; else by the path it was
// started from, kept only when that file is the one running (someone may have put another file
// there since). `path` receives the package file's path; invalid when neither way gives it.
UniqueFd open_package_file(std::string& path) {
    path = read_own_exe_path();
    if (!path.empty()) {
        for (int attempt = 1; attempt <= kOwnFileOpenAttempts; ++attempt) {
            UniqueFd fd(::open(kOwnExeLink, O_RDONLY | O_CLOEXEC));
            if (fd.valid() || errno != EPIPE || attempt == kOwnFileOpenAttempts) return fd;
            sleep_ms(kOwnFileRetryPauseMs);
        }
    }
    path = started_path();
    if (path.empty()) return UniqueFd();
    OpenedDocument opened = open_document(path);
    if (opened.result != BoundedRead::Ok || !is_running_executable(opened.fd.get())) return UniqueFd();
    return std::move(opened.fd);
}

}  // namespace

bool is_running_executable(int fd) {
    ImageCheck check;
    check.fd = fd;
    (void)::dl_iterate_phdr(compare_program_image, &check);
    return check.compared && check.same;
}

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
    ssize_t length = ::readlink(kOwnExeLink, buffer, PATH_MAX);
    if (length <= 0) {
        return std::string();
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

void open_own_executable() {
    PackageFileGuard guard = lock_package_file();
    std::string path;
    UniqueFd fd = open_package_file(path);
    if (fd.valid()) {
        guard.store(path, fd.release());
    } else if (path.empty()) {
        guard.clear();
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
    // Without /proc: the package file's path, once start-up has checked it.
    if (path.empty()) path = lock_package_file().path();
    if (path.empty()) {
        return std::string();
    }
    return path.substr(path.find_last_of('/') + 1);
}

}  // namespace vk
