#include "vk_pkg_extractor/end_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "archive_window.h"
#include "front_end_extent.h"
#include "little_endian.h"

namespace vk {
namespace {

using detail::kZip64Marker;
using detail::le16;
using detail::le32;
using detail::le64;
using detail::read_at;

constexpr off_t kEndRecordSize = 22;
constexpr off_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kCommentLengthAt = 20;
constexpr off_t kLocatorSize = 20;
constexpr off_t kZip64RecordSize = 56;
// The Zip64 end record's size field counts the bytes after the field: 44 when the record holds
// no extensible data, the only record that every reader takes.
constexpr std::uint64_t kZip64RecordSizeField = kZip64RecordSize - 12;
// The one disk of an archive on one disk, as the Zip64 locator names it.
constexpr std::uint32_t kLocatorDisk = 0;
constexpr std::uint32_t kLocatorDisks = 1;
// An end-record count that holds this is found in the Zip64 end record instead.
constexpr std::uint16_t kZip64CountMarker = 0xFFFF;
constexpr std::string_view kEndSignature("PK\005\006", 4);
constexpr char kLocatorSignature[] = "PK\006\007";
constexpr char kZip64RecordSignature[] = "PK\006\006";
constexpr char kCentralSignature[] = "PK\001\002";

bool has_signature(int descriptor, off_t offset, const char* signature) {
    unsigned char bytes[4];
    return offset >= 0 && read_at(descriptor, bytes, 4, offset) == 4 && std::memcmp(bytes, signature, 4) == 0;
}

// The last end record of the file (every reader searches the file's tail backwards for it), and
// the first end record there whose comment it lies in. false when there is none.
bool find_end_record(int descriptor, off_t size, EndRecords& records) {
    if (size < kEndRecordSize) return false;
    const off_t tail_start = std::max<off_t>(0, size - kEndRecordSize - kMaxCommentSize);
    std::vector<unsigned char> tail(static_cast<std::size_t>(size - tail_start));
    if (read_at(descriptor, tail.data(), tail.size(), tail_start) != static_cast<ssize_t>(tail.size())) return false;
    const std::string_view bytes(reinterpret_cast<const char*>(tail.data()), tail.size());
    const std::size_t last = bytes.rfind(kEndSignature, tail.size() - kEndRecordSize);
    if (last == std::string_view::npos) return false;
    records.end_record = tail_start + static_cast<off_t>(last);
    // Another end record whose comment holds this one is the end of the archive to a reader that
    // takes the first end record whose comment runs to the end of the file.
    for (std::size_t other = bytes.find(kEndSignature); other < last; other = bytes.find(kEndSignature, other + 1)) {
        const std::size_t comment_end = other + kEndRecordSize + le16(tail.data() + other + kCommentLengthAt);
        if (comment_end <= last) continue;
        records.fault = fmt::format(
            "The end record at offset {} of the file lies inside the comment of the end record at offset {}: readers "
            "of the archive take one or the other for the end of the archive",
            records.end_record, tail_start + static_cast<off_t>(other));
        break;
    }
    return true;
}

// What an end record, plain or Zip64, says of the central directory.
struct DirectoryRecord {
    std::uint64_t entries_on_disk = 0;
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// A field of the plain end record that does not hold the Zip64 marker must say what the Zip64
// end record says.
bool plain_agrees_with_zip64(const DirectoryRecord& plain, const DirectoryRecord& zip64) {
    const auto agrees = [](std::uint64_t field, std::uint64_t marker, std::uint64_t value) {
        return field == marker || field == value;
    };
    return agrees(plain.entries_on_disk, kZip64CountMarker, zip64.entries_on_disk) &&
           agrees(plain.entries, kZip64CountMarker, zip64.entries) && agrees(plain.size, kZip64Marker, zip64.size) &&
           agrees(plain.offset, kZip64Marker, zip64.offset);
}

void take(const DirectoryRecord& directory, EndRecords& records) {
    records.entries_on_disk = directory.entries_on_disk;
    records.entries = directory.entries;
    records.directory_size = directory.size;
    records.directory_offset = directory.offset;
}

// The central directory ends where `record` (the end record, or the Zip64 end record) begins;
// its recorded offset must then name that same place, counted from the archive's start.
void place_directory(off_t record, EndRecords& records) {
    if (records.entries_on_disk != records.entries) {
        records.fault = "The end record declares entries on other disks";
        return;
    }
    if (records.directory_size > static_cast<std::uint64_t>(record)) {
        records.fault = "The end record declares a central directory larger than the archive";
        return;
    }
    const off_t start = record - static_cast<off_t>(records.directory_size);
    if (static_cast<std::uint64_t>(records.archive_start) + records.directory_offset !=
        static_cast<std::uint64_t>(start)) {
        records.fault = fmt::format(
            "The end record places the central directory at offset {} and, by its size of {} bytes, at offset {}",
            records.directory_offset, records.directory_size, start - records.archive_start);
        return;
    }
    records.directory_start = start;
    records.directory_end = record;
}

// The archive's start from the plain end record alone. The central directory ends where the end
// record begins, so its real position is known from its size: where its recorded offset names
// an earlier place and a central header stands at the real one (an empty archive has none: the
// end record itself stands there), the offsets count from the archive's own start.
void place_by_end_record(int descriptor, EndRecords& records) {
    const off_t end = records.end_record;
    const auto directory_start = static_cast<std::uint64_t>(
        end - static_cast<off_t>(std::min<std::uint64_t>(records.directory_size, static_cast<std::uint64_t>(end))));
    if (records.directory_offset != kZip64Marker && records.directory_offset < directory_start &&
        (records.directory_size == 0 ||
         has_signature(descriptor, static_cast<off_t>(directory_start), kCentralSignature))) {
        records.archive_start = static_cast<off_t>(directory_start - records.directory_offset);
    }
    place_directory(end, records);
}

// The Zip64 end record is taken where every reader takes the same one: python's zipfile reads
// the 56 bytes in front of the locator, unzip the record at the offset that the locator records
// (counted from the file's start) and those 56 bytes where nothing stands there, and neither
// reads an archive whose locator names other disks than its one. The locator may count from the
// archive's start (an archive appended to a program): it then tells where the archive starts.
std::string zip64_record_fault(int descriptor, const unsigned char* locator, EndRecords& records) {
    if (records.zip64_record == EndRecords::kAbsent) {
        return "The 56 bytes in front of the Zip64 locator hold no Zip64 end record: readers of the archive take "
               "the one at the offset that the locator records, or none";
    }
    unsigned char head[12];
    if (read_at(descriptor, head, sizeof(head), records.zip64_record) != static_cast<ssize_t>(sizeof(head))) {
        return "The Zip64 end record cannot be read";
    }
    if (le64(head + 4) != kZip64RecordSizeField) {
        return fmt::format(
            "The Zip64 end record in front of the Zip64 locator declares {} bytes after its size field where 44 "
            "stand: readers of the archive take it by its size or by the 56 bytes in front of the locator, and "
            "so take different records",
            le64(head + 4));
    }
    const std::uint32_t disk = le32(locator + 4);
    const std::uint32_t disks = le32(locator + 16);
    if (disk != kLocatorDisk || disks != kLocatorDisks) {
        return fmt::format(
            "The Zip64 locator names disk {} of {} disks: readers of the archive take it for one of several disks, "
            "or read the archive without its Zip64 end record",
            disk, disks);
    }
    const std::uint64_t recorded = records.zip64_record_offset;
    const auto record = static_cast<std::uint64_t>(records.zip64_record);
    if (recorded > record) {
        return fmt::format("The Zip64 locator points at offset {}, the Zip64 end record stands at {}", recorded,
                           record);
    }
    if (recorded < record) {
        // Counted from the archive's start; unzip takes a record that stands where it counts
        // from the file's.
        if (has_signature(descriptor, static_cast<off_t>(recorded), kZip64RecordSignature)) {
            return fmt::format(
                "The Zip64 locator points at offset {}, where a Zip64 end record stands in the file, and the Zip64 "
                "end record in front of the locator stands at offset {}: readers of the archive take one or the "
                "other",
                recorded, record);
        }
        records.archive_start = static_cast<off_t>(record - recorded);
    }
    return {};
}

}  // namespace

bool read_end_records(int descriptor, off_t size, EndRecords& records) {
    records = EndRecords{};
    if (!find_end_record(descriptor, size, records)) return false;
    if (std::string fault = detail::front_end_extent(descriptor, size, records.front_end_end);
        !fault.empty() && records.fault.empty()) {
        records.fault = std::move(fault);
        return true;
    }
    unsigned char end[kEndRecordSize];
    if (read_at(descriptor, end, sizeof(end), records.end_record) != kEndRecordSize) {
        if (records.fault.empty()) records.fault = "The end record cannot be read";
        return true;
    }
    const DirectoryRecord plain{le16(end + 8), le16(end + 10), le32(end + 12), le32(end + 16)};
    take(plain, records);
    unsigned char locator[kLocatorSize];
    const off_t locator_at = records.end_record - kLocatorSize;
    if (locator_at >= 0 && read_at(descriptor, locator, sizeof(locator), locator_at) == kLocatorSize &&
        std::memcmp(locator, kLocatorSignature, 4) == 0) {
        records.locator = locator_at;
        records.zip64_record_offset = le64(locator + 8);
        const off_t zip64_at = locator_at - kZip64RecordSize;
        unsigned char zip64[kZip64RecordSize];
        if (zip64_at >= 0 && read_at(descriptor, zip64, sizeof(zip64), zip64_at) == kZip64RecordSize &&
            std::memcmp(zip64, kZip64RecordSignature, 4) == 0) {
            records.zip64_record = zip64_at;
            take({le64(zip64 + 24), le64(zip64 + 32), le64(zip64 + 40), le64(zip64 + 48)}, records);
        }
    }
    if (!records.fault.empty()) return true;
    if (records.locator == EndRecords::kAbsent) {
        place_by_end_record(descriptor, records);
        return true;
    }
    records.fault = zip64_record_fault(descriptor, locator, records);
    if (!records.fault.empty()) return true;
    const DirectoryRecord zip64{records.entries_on_disk, records.entries, records.directory_size,
                                records.directory_offset};
    if (!plain_agrees_with_zip64(plain, zip64)) {
        records.fault = "The end record and the Zip64 end record describe different central directories";
        return true;
    }
    place_directory(records.zip64_record, records);
    return true;
}

std::string archive_begin_fault(off_t front_end_end, off_t first_entry) {
    if (first_entry == front_end_end) return {};
    if (first_entry < front_end_end) {
        return fmt::format(
            "The archive's first entry stands at offset {} of the file, inside the program in front of the archive, "
            "which ends at offset {}",
            first_entry, front_end_end);
    }
    return fmt::format(
        "The archive begins at offset {} of the file, {} bytes behind the end of the program in front of it: readers "
        "of the archive take those bytes for another archive, or pass over them",
        first_entry, first_entry - front_end_end);
}

}  // namespace vk
