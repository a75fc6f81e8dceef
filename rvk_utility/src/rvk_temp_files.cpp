// Program folder, temporary folders and temporary files.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "rvk_utility/rvk_file_helpers.h"
#include "unique_fd.h"

namespace {

constexpr std::size_t kExecutablePathCapacity = 255;
constexpr mode_t kUniqueFolderMode = 0775;
const char* const kTempFolder = "/tmp";

RVKString utf8_text(const std::string& text) { return RVKString(text.c_str(), RVKString::kModeUtf8); }

}  // namespace

namespace rvk::detail {

std::string make_unique_name() {
    std::uint32_t r[7] = {};  // r[1] to r[6]
    const ssize_t wanted = sizeof(std::uint32_t) * 6;
    // Through syscall(): the getrandom() wrapper is newer than the oldest glibc the stub supports.
    if (::syscall(SYS_getrandom, &r[1], wanted, 0) != wanted) return {};
    char name[64];
    std::snprintf(name, sizeof name, "%x-%x-%x-%x-%x%x", r[6], (r[5] & 0xFFFU) | 0x4000U, (r[4] & 0xFFFU) | 0x4000U,
                  (r[3] % 0x3FFFU) + 0x8000U, r[2], (r[1] & 0xFFFU) | 0x4000U);
    return name;
}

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
    char temp_template[] = "/tmp/XXXXXX";
    rvk::detail::UniqueFd fd(::mkstemp(temp_template));
    if (!fd.valid()) return RVKFile();
    fd.close();
    const std::string six = temp_template + std::string("/tmp/").size();
    const std::string name = prefix.GetUTF8String() + six + "." + extension.GetUTF8String();
    const RVKFile made(utf8_text(temp_template));
    if (!made.Rename(utf8_text(name))) {
        std::remove(temp_template);
        return RVKFile();
    }
    const RVKFile in_temp(utf8_text(std::string(kTempFolder) + "/" + name));
    const RVKFile target(folder + "/" + name.c_str());
    if (folder == kTempFolder) return target;
    if (!in_temp.MoveTo(target, false)) {
        in_temp.Delete();
        return RVKFile();
    }
    return target;
}

RVKFile CreateTempFile(const RVKString& prefix, const RVKString& extension) {
    return CreateTempFile(utf8_text(kTempFolder), prefix, extension);
}
