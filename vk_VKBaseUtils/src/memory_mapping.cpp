/*
 * Maps a read-only range of a file descriptor and unmaps it when the object is destroyed. Create
 * rejects empty ranges, offsets beyond off_t, and ranges that run past a regular file's end.
 */
#include "memory_mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

namespace vk::baseutils {

std::uint32_t page_size() { return static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE)); }

std::unique_ptr<MemoryMapping> MemoryMapping::Create(int fd, std::uint64_t offset, std::size_t length, bool shared) {
    if (length == 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return nullptr;
    struct stat info {};
    // Only regular files get this size check. Devices skip it, and so does any descriptor whose
    // fstat fails.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && offset + length > static_cast<std::uint64_t>(info.st_size)) {
        return nullptr;
    }
    void* base = mmap(nullptr, length, PROT_READ, shared ? MAP_SHARED : MAP_PRIVATE, fd, static_cast<off_t>(offset));
    if (base == MAP_FAILED) return nullptr;
    return std::unique_ptr<MemoryMapping>(new MemoryMapping(base, length));
}

MemoryMapping::~MemoryMapping() { munmap(base_, length_); }

}  // namespace vk::baseutils
