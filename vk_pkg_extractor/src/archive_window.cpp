#include "archive_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vk::detail {
namespace {

constexpr off_t kEndRecordSize = 22;
constexpr off_t kMaxCommentSize = 0xFFFF;
constexpr off_t kZip64LocatorSize = 20;
constexpr off_t kZip64EndRecordMinSize = 56;
constexpr off_t kZip64EndRecordMaxSize = 16384;
// An end-record field that holds this value is found in the Zip64 end record instead.
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const unsigned char* p) {
    return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

bool has_signature(int descriptor, off_t offset, const char* signature) {
    unsigned char bytes[4];
    return offset >= 0 && read_at(descriptor, bytes, 4, offset) == 4 && std::memcmp(bytes, signature, 4) == 0;
}

// Offset of the end-of-central-directory record, searched backwards; -1 when absent.
off_t find_end_record(int descriptor, off_t file_size) {
    if (file_size < kEndRecordSize) return -1;
    off_t tail_start = std::max<off_t>(0, file_size - kEndRecordSize - kMaxCommentSize);
    std::vector<unsigned char> tail(static_cast<std::size_t>(file_size - tail_start));
    if (read_at(descriptor, tail.data(), tail.size(), tail_start) != static_cast<ssize_t>(tail.size())) return -1;
    for (off_t i = static_cast<off_t>(tail.size()) - kEndRecordSize; i >= 0; --i) {
        const unsigned char* p = tail.data() + i;
        if (std::memcmp(p, "PK\005\006", 4) == 0) return tail_start + i;
    }
    return -1;
}

// Start of the archive when its Zip64 records count from the archive's first byte; 0 when
// they count from the file's first byte. `locator` holds the Zip64 end-record locator.
off_t zip64_archive_start(int descriptor, off_t locator, const unsigned char* bytes) {
    std::uint64_t recorded = le64(bytes + 8);
    if (recorded <= static_cast<std::uint64_t>(locator) &&
        has_signature(descriptor, static_cast<off_t>(recorded), "PK\006\006")) {
        return 0;
    }
    // The Zip64 end record ends where the locator begins; its size field says where it starts.
    for (off_t size = kZip64EndRecordMinSize; size <= kZip64EndRecordMaxSize && size <= locator; ++size) {
        off_t record = locator - size;
        unsigned char head[12];
        if (read_at(descriptor, head, sizeof(head), record) != 12 || std::memcmp(head, "PK\006\006", 4) != 0) continue;
        if (le64(head + 4) + 12 != static_cast<std::uint64_t>(size)) continue;
        if (recorded > static_cast<std::uint64_t>(record)) return 0;
        return record - static_cast<off_t>(recorded);
    }
    return 0;
}

// Start of the archive when the end record counts the central directory's offset from the
// archive's first byte; 0 when it counts from the file's first byte. The central directory
// ends where the end record begins, so its real position is known from its size alone: the
// bytes in front of the archive (the executable, which may well hold these signatures as
// data) are never searched for it.
off_t plain_archive_start(int descriptor, off_t end_record) {
    unsigned char record[kEndRecordSize];
    if (read_at(descriptor, record, sizeof(record), end_record) != kEndRecordSize) return 0;
    const std::uint32_t directory_size = le32(record + 12);
    const std::uint32_t recorded = le32(record + 16);
    if (recorded == kZip64Marker || directory_size > static_cast<std::uint64_t>(end_record)) return 0;
    const off_t directory = end_record - static_cast<off_t>(directory_size);
    if (static_cast<std::uint64_t>(directory) <= recorded) return 0;
    // An empty archive has no directory header: the end record itself stands there.
    if (directory_size != 0 && !has_signature(descriptor, directory, "PK\001\002")) return 0;
    return directory - static_cast<off_t>(recorded);
}

// Start of the archive whose end record is at `end_record`, by the records' own convention.
off_t archive_start(int descriptor, off_t end_record) {
    const off_t locator = end_record - kZip64LocatorSize;
    unsigned char bytes[kZip64LocatorSize];
    if (locator >= 0 && read_at(descriptor, bytes, sizeof(bytes), locator) == kZip64LocatorSize &&
        std::memcmp(bytes, "PK\006\007", 4) == 0) {
        return zip64_archive_start(descriptor, locator, bytes);
    }
    return plain_archive_start(descriptor, end_record);
}

}  // namespace

ssize_t read_at(int descriptor, void* buffer, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n =
            ::pread(descriptor, static_cast<char*>(buffer) + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool locate_archive_window(int descriptor, FileWindow& window) {
    struct stat st {};
    if (::fstat(descriptor, &st) != 0) return false;
    window.descriptor = descriptor;
    window.start = 0;
    window.end = st.st_size;
    off_t end_record = find_end_record(descriptor, st.st_size);
    if (end_record >= 0) window.start = archive_start(descriptor, end_record);
    return true;
}

}  // namespace vk::detail
