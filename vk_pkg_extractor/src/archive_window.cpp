#include "archive_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "little_endian.h"

namespace vk::detail {
namespace {

constexpr off_t kEndRecordSize = 22;
constexpr off_t kMaxCommentSize = 0xFFFF;
constexpr off_t kZip64LocatorSize = 20;
constexpr off_t kZip64EndRecordMinSize = 56;
constexpr off_t kZip64EndRecordMaxSize = 16384;
// An end-record field that holds this value is found in the Zip64 end record instead.
constexpr std::uint16_t kZip64Marker16 = 0xFFFF;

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

// What an end record, plain or Zip64, says of the central directory.
struct DirectoryRecord {
    std::uint64_t entries_on_disk = 0;
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;  // as recorded: from the file's or the archive's first byte
};

bool read_plain_record(int descriptor, off_t end_record, DirectoryRecord& out) {
    unsigned char bytes[kEndRecordSize];
    if (read_at(descriptor, bytes, sizeof(bytes), end_record) != kEndRecordSize) return false;
    out = {le16(bytes + 8), le16(bytes + 10), le32(bytes + 12), le32(bytes + 16)};
    return true;
}

bool read_zip64_record(int descriptor, off_t record, DirectoryRecord& out) {
    unsigned char bytes[kZip64EndRecordMinSize];
    if (read_at(descriptor, bytes, sizeof(bytes), record) != kZip64EndRecordMinSize) return false;
    out = {le64(bytes + 24), le64(bytes + 32), le64(bytes + 40), le64(bytes + 48)};
    return true;
}

// A field of the plain end record that does not hold the Zip64 marker must say what the Zip64
// end record says.
bool plain_agrees_with_zip64(const DirectoryRecord& plain, const DirectoryRecord& zip64) {
    const auto agrees = [](std::uint64_t field, std::uint64_t marker, std::uint64_t value) {
        return field == marker || field == value;
    };
    return agrees(plain.entries_on_disk, kZip64Marker16, zip64.entries_on_disk) &&
           agrees(plain.entries, kZip64Marker16, zip64.entries) && agrees(plain.size, kZip64Marker, zip64.size) &&
           agrees(plain.offset, kZip64Marker, zip64.offset);
}

// The central directory ends where `record` (the end record, or the Zip64 end record) begins;
// its recorded offset must then name that same place, counted from the window's start.
void place_directory(off_t record, const DirectoryRecord& directory, FileWindow& window) {
    if (directory.entries_on_disk != directory.entries) {
        window.records_error = "The end record declares entries on other disks";
        return;
    }
    if (directory.size > static_cast<std::uint64_t>(record)) {
        window.records_error = "The end record declares a central directory larger than the archive";
        return;
    }
    window.directory_end = record;
    window.directory_start = record - static_cast<off_t>(directory.size);
    window.declared_entries = directory.entries;
    if (static_cast<std::uint64_t>(window.start) + directory.offset !=
        static_cast<std::uint64_t>(window.directory_start)) {
        window.records_error = fmt::format(
            "The end record places the central directory at offset {} and, by its size of {} bytes, at offset {}",
            directory.offset, directory.size, window.directory_start - window.start);
    }
}

// The archive start and central directory from the plain end record at `end_record`. The
// central directory ends where the end record begins, so its real position is known from its
// size alone: the bytes in front of the archive (the executable, which may well hold these
// signatures as data) are never searched for it.
void read_end_record(int descriptor, off_t end_record, FileWindow& window) {
    DirectoryRecord directory;
    if (!read_plain_record(descriptor, end_record, directory)) {
        window.records_error = "The end record cannot be read";
        return;
    }
    const std::uint64_t directory_start = end_record - static_cast<off_t>(std::min<std::uint64_t>(
                                                           directory.size, static_cast<std::uint64_t>(end_record)));
    // Offsets counted from the archive's own start: the directory found where its size says
    // (an empty archive has no directory header: the end record itself stands there).
    if (directory.offset != kZip64Marker && directory.offset < directory_start &&
        (directory.size == 0 || has_signature(descriptor, static_cast<off_t>(directory_start), "PK\001\002"))) {
        window.start = static_cast<off_t>(directory_start - directory.offset);
    }
    place_directory(end_record, directory, window);
}

// The archive start and central directory of the archive whose end record is at `end_record`.
void read_end_records(int descriptor, off_t end_record, FileWindow& window) {
    const off_t locator = end_record - kZip64LocatorSize;
    unsigned char bytes[kZip64LocatorSize];
    if (locator < 0 || read_at(descriptor, bytes, sizeof(bytes), locator) != kZip64LocatorSize ||
        std::memcmp(bytes, "PK\006\007", 4) != 0) {
        read_end_record(descriptor, end_record, window);
        return;
    }
    const off_t record = find_zip64_end_record(descriptor, locator, bytes);
    DirectoryRecord plain;
    DirectoryRecord zip64;
    if (record < 0 || !read_plain_record(descriptor, end_record, plain) ||
        !read_zip64_record(descriptor, record, zip64)) {
        window.records_error = "The Zip64 end record cannot be found";
        return;
    }
    // Found elsewhere than where the locator says: the locator counts from the archive's start.
    const std::uint64_t recorded = le64(bytes + 8);
    if (recorded < static_cast<std::uint64_t>(record)) window.start = record - static_cast<off_t>(recorded);
    if (static_cast<std::uint64_t>(window.start) + recorded != static_cast<std::uint64_t>(record)) {
        window.records_error = fmt::format("The Zip64 locator points at offset {}, the Zip64 end record stands at {}",
                                           recorded, record - window.start);
        return;
    }
    if (!plain_agrees_with_zip64(plain, zip64)) {
        window.records_error = "The end record and the Zip64 end record describe different central directories";
        return;
    }
    place_directory(record, zip64, window);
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
    window.declared_entries = 0;
    window.records_error.clear();
    window.end_record_missing = false;
    const off_t end_record = find_end_record(descriptor, st.st_size);
    if (end_record >= 0) {
        // The reader looks for the end record in the last 16 KiB only: it is handed the
        // archive without the comment that may follow the record (up to 64 KiB).
        window.end = end_record + kEndRecordSize;
        read_end_records(descriptor, end_record, window);
    } else {
        window.records_error = "The end record cannot be found";
        window.end_record_missing = true;
    }
    return true;
}

}  // namespace vk::detail
