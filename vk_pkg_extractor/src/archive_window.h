// Where the ZIP archive sits inside a file: a window [start, end) of the descriptor, found
// from the end records alone (the bytes in front of the archive are never parsed). The window
// ends with the end record: the archive comment behind it, however long, is not part of it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vk::detail {

struct FileWindow {
    int descriptor = -1;
    off_t start = 0;
    off_t end = 0;
    // Where the central directory lies in the file, [directory_start, directory_end): right in
    // front of the end record, or of the Zip64 end record when there is one. Known from the
    // records' sizes alone; both 0 when the end records cannot be read.
    off_t directory_start = 0;
    off_t directory_end = 0;
    // Where the program in front of the archive ends: where the archive's first entry must stand.
    off_t front_end_end = 0;
    // The number of entries that the end record (or the Zip64 end record) declares.
    std::uint64_t declared_entries = 0;
    // The count is the plain end record's, of 16 bits, with no Zip64 end record: an archive of
    // more entries records their number modulo 65,536, and readers count the directory's headers.
    bool count_of_16_bits = false;
    // Why the end records cannot be taken as they stand (they cannot be read, readers of the
    // archive would take other ones, or they place the central directory or the entry count in
    // two different ways, see vk_pkg_extractor/end_records.h); empty when they agree.
    std::string records_error;
    // No end record was found at all: the file was cut short, or it carries no archive.
    bool end_record_missing = false;
};

// The window that holds the archive of the file behind `descriptor`, by its end records (see
// read_end_records). When they count their offsets from the archive's own first byte, the
// window starts where the archive does, so the reader always finds its records at the recorded
// offsets; otherwise it starts with the file. The central directory's place is recorded as
// well. false only when the file size cannot be read.
bool locate_archive_window(int descriptor, FileWindow& window);

// Positioned read of the whole range (short only at the end of the file); -1 on error.
ssize_t read_at(int descriptor, void* buffer, size_t size, off_t offset);

}  // namespace vk::detail
