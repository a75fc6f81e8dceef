// The records that end a ZIP archive, found from the end of its file: the end-of-central-directory
// record, the Zip64 locator right in front of it and the Zip64 end record right in front of the
// locator. Readers of ZIP archives find them in different ways: python's zipfile takes the last
// end record and the 56 bytes in front of the locator, whatever the locator records; unzip the
// last end record and the Zip64 end record at the offset that the locator records (the 56 bytes
// in front of the locator where nothing stands there); 7-Zip reads forward from where the program
// in front of the archive ends (where its ELF headers say, or the file's first byte): the first
// archive that starts there, up to the first end record whose comment runs to the end of the
// file, whatever stands behind it. The records are taken only where all of them take the same
// ones, and the archive only where it begins right behind the program (archive_begin_fault):
// then every reader reads the same archive. The package reads its archive's ends, and the package
// builder finds the records that it rewrites and checks the package it built, through this one
// reading.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vk {

struct EndRecords {
    static constexpr off_t kAbsent = -1;
    // Where each record stands in the file; kAbsent where there is none. The Zip64 end record is
    // the one that stands right in front of the locator, where its signature does.
    off_t end_record = kAbsent;
    off_t locator = kAbsent;
    off_t zip64_record = kAbsent;
    // What they declare of the central directory, as recorded: the Zip64 end record's values
    // where there is one, else the end record's.
    std::uint64_t entries_on_disk = 0;
    std::uint64_t entries = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
    // Where the locator records the Zip64 end record.
    std::uint64_t zip64_record_offset = 0;
    // Where the archive starts in the file: 0 when its offsets count from the file's first byte,
    // else where they put it.
    off_t archive_start = 0;
    // Where the central directory stands in the file, [directory_start, directory_end): right in
    // front of the end record, or of the Zip64 end record, by its recorded size. Both 0 unless
    // the records agree.
    off_t directory_start = 0;
    off_t directory_end = 0;
    // Where the program in front of the archive ends, by its ELF headers: where the archive must
    // begin. 0 when the file does not start with a program.
    off_t front_end_end = 0;
    // "" when every reader of the archive takes these records and they agree with each other;
    // otherwise why not, in a sentence of its own.
    std::string fault;
};

// Reads the ends of the file of `size` bytes behind `descriptor` with positioned reads (the
// descriptor's file position is never moved). false when no end record stands in the file's
// last 65,557 bytes (the record and the longest comment it can declare), or they cannot be read.
// The records are read from the end only: the bytes in front of the archive (a program, which
// may well hold these signatures as data) are never searched.
bool read_end_records(int descriptor, off_t size, EndRecords& records);

// "" when the archive whose first entry (the lowest local header offset of its central
// directory) stands at `first_entry` in the file begins right behind the program in front of it,
// which ends at `front_end_end` (EndRecords::front_end_end); otherwise why not, in a sentence of its own. Bytes between
// the two, whatever they are (a second archive, a stray header), are what one reader takes for the archive and another
// passes over.
std::string archive_begin_fault(off_t front_end_end, off_t first_entry);

}  // namespace vk
