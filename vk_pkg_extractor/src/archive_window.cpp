#include "archive_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "little_endian.h"

namespace vk::detail {
namespace {

constexpr off_t kEndRecordSize = 22;
constexpr off_t kMaxCommentSize = 0xFFFF;
constexpr off_t kZip64LocatorSize = 20;
constexpr off_t kZip64EndRecordMinSize = 56;
constexpr off_t kZip64EndRecordMaxSize = 16384;
// An end-record field that holds this value is found in the Zip64 end record instead.
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;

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

// Offset of the Zip64 end record that the locator at `locator` points to, found at its recorded
// offset (offsets counted from the file's first byte) or, failing that, right in front of the
// locator, where its own size field says it starts; -1 when absent. `bytes` holds the locator.
off_t find_zip64_end_record(int descriptor, off_t locator, const unsigned char* bytes) {
    const std::uint64_t recorded = le64(bytes + 8);
    if (recorded <= static_cast<std::uint64_t>(locator) &&
        has_signature(descriptor, static_cast<off_t>(recorded), "PK\006\006")) {
        return static_cast<off_t>(recorded);
    }
    for (off_t size = kZip64EndRecordMinSize; size <= kZip64EndRecordMaxSize && size <= locator; ++size) {
        const off_t record = locator - size;
        unsigned char head[12];
        if (read_at(descriptor, head, sizeof(head), record) != 12 || std::memcmp(head, "PK\006\006", 4) != 0) continue;
        if (le64(head + 4) + 12 == static_cast<std::uint64_t>(size)) return record;
    }
    return -1;
}

// The central directory from the Zip64 end record at `record`: it ends where that record begins.
void read_zip64_end_record(int descriptor, off_t record, FileWindow& window) {
    unsigned char bytes[kZip64EndRecordMinSize];
    if (read_at(descriptor, bytes, sizeof(bytes), record) != kZip64EndRecordMinSize) return;
    const std::uint64_t directory_size = le64(bytes + 40);
    if (directory_size > static_cast<std::uint64_t>(record)) return;
    window.directory_end = record;
    window.directory_start = record - static_cast<off_t>(directory_size);
}

// The archive start and central directory from the plain end record at `end_record`. The
// central directory ends where the end record begins, so its real position is known from its
// size alone: the bytes in front of the archive (the executable, which may well hold these
// signatures as data) are never searched for it.
void read_end_record(int descriptor, off_t end_record, FileWindow& window) {
    unsigned char record[kEndRecordSize];
    if (read_at(descriptor, record, sizeof(record), end_record) != kEndRecordSize) return;
    const std::uint32_t directory_size = le32(record + 12);
    const std::uint32_t recorded = le32(record + 16);
    if (directory_size > static_cast<std::uint64_t>(end_record)) return;
    window.directory_end = end_record;
    window.directory_start = end_record - static_cast<off_t>(directory_size);
    if (recorded == kZip64Marker || static_cast<std::uint64_t>(window.directory_start) <= recorded) return;
    // An empty archive has no directory header: the end record itself stands there.
    if (directory_size != 0 && !has_signature(descriptor, window.directory_start, "PK\001\002")) return;
    window.start = window.directory_start - static_cast<off_t>(recorded);
}

// The archive start and central directory of the archive whose end record is at `end_record`.
void read_end_records(int descriptor, off_t end_record, FileWindow& window) {
    const off_t locator = end_record - kZip64LocatorSize;
    unsigned char bytes[kZip64LocatorSize];
    if (locator >= 0 && read_at(descriptor, bytes, sizeof(bytes), locator) == kZip64LocatorSize &&
        std::memcmp(bytes, "PK\006\007", 4) == 0) {
        const off_t record = find_zip64_end_record(descriptor, locator, bytes);
        if (record < 0) return;
        // Found elsewhere than where the locator says: the locator counts from the archive's start.
        const std::uint64_t recorded = le64(bytes + 8);
        if (recorded < static_cast<std::uint64_t>(record)) window.start = record - static_cast<off_t>(recorded);
        read_zip64_end_record(descriptor, record, window);
        return;
    }
    read_end_record(descriptor, end_record, window);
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
    window.directory_start = 0;
    window.directory_end = 0;
    const off_t end_record = find_end_record(descriptor, st.st_size);
    if (end_record >= 0) read_end_records(descriptor, end_record, window);
    return true;
}

}  // namespace vk::detail
