#include "vk_common_utility/files/folder_walk.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "vk_common_utility/files/path_names.h"

namespace vk {
namespace {

// One read of a folder's listing takes this much at most.
constexpr std::size_t kListingBytes = 32 * 1024;

// The kernel's record of one listed name (getdents64, which glibc 2.17 does not wrap).
struct ListedName {
    std::uint64_t inode;
    std::int64_t next_offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Whether the record at the start of `left` bytes lies whole within them.
bool record_fits(const ListedName* listed, long left) {
    constexpr long kHeader = offsetof(ListedName, name);
    if (left < kHeader || listed->length <= kHeader || listed->length > left) return false;
    return std::memchr(listed->name, '\0', static_cast<std::size_t>(listed->length - kHeader)) != nullptr;
}

}  // namespace

UniqueFd open_folder_at(int parent, const std::string& name) {
    return UniqueFd(::openat(parent, name.c_str(), kFolderOpenFlags));
}

UniqueFd open_folder_below(int top, std::string_view relative) {
    UniqueFd folder(::openat(top, ".", kFolderOpenFlags));
    for_each_component(relative, [&](std::string_view name) {
        if (!folder.valid()) return;
        if (name == "..") {
            folder.reset();
            errno = EXDEV;
            return;
        }
        folder = open_folder_at(folder.get(), std::string(name));
    });
    return folder;
}

UniqueFd open_folder_path(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int list_folder_entries(int folder, std::vector<FolderEntry>& entries) {
    if (::lseek(folder, 0, SEEK_SET) != 0) return errno;
    alignas(ListedName) char buffer[kListingBytes];
    for (;;) {
        const long read = ::syscall(SYS_getdents64, folder, buffer, sizeof(buffer));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return errno;
        if (read == 0) return 0;
        for (long at = 0; at < read;) {
            const auto* listed = reinterpret_cast<const ListedName*>(buffer + at);
            // A record is read only within the bytes the kernel gave, its name ended inside it.
            if (!record_fits(listed, read - at)) return EIO;
            at += listed->length;
            if (!is_dot_or_dot_dot(listed->name)) entries.push_back(FolderEntry{listed->name, listed->type});
        }
    }
}

int list_folder(int folder, std::vector<std::string>& names) {
    names.clear();
    std::vector<FolderEntry> entries;
    const int error = list_folder_entries(folder, entries);
    names.reserve(entries.size());
    for (FolderEntry& entry : entries) names.push_back(std::move(entry.name));
    return error;
}

}  // namespace vk
