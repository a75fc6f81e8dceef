// Program folder, temporary folders and temporary files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "rvk_utility/rvk_file_helpers.h"
#include "vk_common_utility/files/unique_fd.h"

namespace {

constexpr std::size_t kExecutablePathCapacity = 255;
constexpr mode_t kUniqueFolderMode = 0775;
constexpr mode_t kTempFileMode = 0600;
constexpr std::size_t kTempFileCharacters = 6;
// Names drawn before CreateTempFile gives up (each is taken only when nobody holds it yet).
constexpr int kTempFileAttempts = 100;
const char* const kTempFolder = "/tmp";
const char* const kRandomDevice = "/dev/urandom";

RVKString utf8_text(const std::string& text) { return RVKString(text.c_str(), RVKString::kModeUtf8); }

// Fills `size` bytes from the kernel's random generator; false when none could be had.
bool random_bytes(void* buffer, std::size_t size) {
    // Through syscall(): the getrandom() wrapper is newer than the oldest glibc the stub supports.
    const long got = ::syscall(SYS_getrandom, buffer, size, 0);
    if (got >= 0 || errno != ENOSYS) return got == static_cast<long>(size);
    // A kernel before 3.17: the same generator through its device.
    vk::UniqueFd device(::open(kRandomDevice, O_RDONLY | O_CLOEXEC));
    if (!device.valid()) return false;
    auto* next = static_cast<unsigned char*>(buffer);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t n = ::read(device.get(), next, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        next += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

namespace rvk::detail {

std::string make_unique_name() {
    std::uint32_t r[7] = {};  // r[1] to r[6]
    if (!random_bytes(&r[1], sizeof(std::uint32_t) * 6)) return {};
    char name[64];
    std::snprintf(name, sizeof name, "%x-%x-%x-%x-%x%x", r[6], (r[5] & 0xFFFU) | 0x4000U, (r[4] & 0xFFFU) | 0x4000U,
                  (r[3] % 0x3FFFU) + 0x8000U, r[2], (r[1] & 0xFFFU) | 0x4000U);
    return name;
}

std::string random_temp_file_characters() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kTempFileCharacters] = {};
    if (!random_bytes(bytes, sizeof bytes)) return {};
    std::string six;
    for (unsigned char byte : bytes) six += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return six;
}

std::atomic<TempNameSource> temp_name_source{nullptr};

std::string make_temp_file_characters() {
    const TempNameSource source = temp_name_source.load();
    return source != nullptr ? source() : random_temp_file_characters();
}

void set_temp_name_source(TempNameSource source) { temp_name_source.store(source); }

}  // namespace rvk::detail

RVKString GetExecutableFolder(bool full_path) {
    char buffer[kExecutablePathCapacity + 1];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, kExecutablePathCapacity);
    if (length <= 0) return RVKString();
    std::string path(buffer, static_cast<std::size_t>(length));
    if (!full_path) path = path.substr(0, path.rfind('/') == std::string::npos ? path.size() : path.rfind('/'));
    return utf8_text(path);
}

RVKFile GetTempFolder() { return RVKFile(utf8_text(kTempFolder)); }

RVKFile CreateUniqueFolder(const RVKString& parent, const RVKString& prefix) {
    if (parent.empty() || !IsDirectory(parent)) return RVKFile();
    const std::string unique = rvk::detail::make_unique_name();
    if (unique.empty()) return RVKFile();
    const RVKString path = parent + "/" + (prefix.GetUTF8String() + unique).c_str();
    if (::mkdir(path.GetUTF8String().c_str(), kUniqueFolderMode) != 0) return RVKFile();
    return RVKFile(path);
}

RVKFile CreateTempFolder() { return CreateUniqueFolder(utf8_text(kTempFolder), RVKString()); }

RVKFile CreateTempFile(const RVKString& folder, const RVKString& prefix, const RVKString& extension) {
    if (folder.empty() || !IsDirectory(folder)) return RVKFile();
    // Made in its folder at once, exclusively and never through a link: a name that someone
    // else already took (a file or a planted link) is passed over for the next one.
    for (int attempt = 0; attempt < kTempFileAttempts; ++attempt) {
        const std::string six = rvk::detail::make_temp_file_characters();
        if (six.empty()) return RVKFile();
        const std::string name = prefix.GetUTF8String() + six + "." + extension.GetUTF8String();
        const RVKFile target(folder + "/" + name.c_str());
        if (name.find('/') != std::string::npos || !target.HasValidFileName()) return RVKFile();
        vk::UniqueFd fd(::open(target.GetPath().GetUTF8String().c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTempFileMode));
        if (fd.valid()) return fd.close_checked() ? target : RVKFile();
        if (errno != EEXIST && errno != ELOOP) return RVKFile();
    }
    return RVKFile();
}

RVKFile CreateTempFile(const RVKString& prefix, const RVKString& extension) {
    return CreateTempFile(utf8_text(kTempFolder), prefix, extension);
}
