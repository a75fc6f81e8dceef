// Byte-level changes to a built package, for tests of archives whose records disagree: what the
// end records say of the central directory, the flags and declared sizes of single entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vk::tools {

// What the end records say of the central directory: the Zip64 end record's fields when the
// package has one, else the plain end record's. Offsets as recorded.
struct DirectoryRecords {
    bool zip64 = false;
    std::uint64_t entries = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
    std::uint64_t zip64_record_offset = 0;  // what the Zip64 locator records
};

bool read_directory_records(const std::filesystem::path& package, DirectoryRecords& records, std::string& error);

// Writes the fields back where they were read from (both entry counts of a record); in a Zip64
// package the plain record's fields that do not hold the Zip64 marker follow them.
bool write_directory_records(const std::filesystem::path& package, const DirectoryRecords& records, std::string& error);

// Puts a Zip64 end record describing `records` and its locator (pointing at it) in front of the
// plain end record of a package that has none; the plain record keeps its fields.
bool plant_zip64_records(const std::filesystem::path& package, const DirectoryRecords& records, std::string& error);

// Writes the headers of the central directory in the reverse order, as an archive whose entries
// were rewritten by another tool may list them; every record stays valid. false with the reason,
// the package unchanged, when the end records declare a directory larger than what precedes them
// or a header runs past the directory's end.
bool reverse_central_directory(const std::filesystem::path& package, std::string& error);

// Sets `flags` in the general-purpose flags of the entry named `name`, in its local and its
// central header (bit 11, 0x0800: the name is UTF-8).
bool set_entry_flags(const std::filesystem::path& package, const std::string& name, std::uint16_t flags,
                     std::string& error);

// Makes `name` of a Zip64 package declare `size` uncompressed bytes (local header, data
// descriptor and central directory alike), whatever its content. false with the reason when a header's extra fields run
// past the package or hold no room for the size.
bool declare_entry_size(const std::filesystem::path& package, const std::string& name, std::uint64_t size,
                        std::string& error);

}  // namespace vk::tools
