/*
 * Edits a finished package file at the level of its ZIP records. It reads or rewrites the central
 * directory's entry count, size and offset, and inserts Zip64 end records in front of the plain
 * one. It can also reverse the order of the central headers, OR flags into one entry's headers, or
 * declare a Zip64 size for one entry. Each public function loads the whole file into a string and
 * finds the end records through load_records as the package finds them. It then changes bytes at
 * fixed offsets with get and put and saves the string over the file. No state is shared between
 * calls: each reloads the file, so it sees the changes saved by the one before.
 */
#include "tools/zip_records.h"

#include "zip_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "vk_common_utility/files/unique_fd.h"
#include "vk_pkg_extractor/end_records.h"
#include "vk_pkg_extractor/zip64_field.h"

namespace vk::tools {
namespace {

using detail::kCentralHeaderSize;
using detail::kCount16Escape;
using detail::kEndRecordSize;
using detail::kLocalHeaderSize;
using detail::kOffset32Escape;
using detail::kZip64EndRecordSize;
using detail::kZip64ExtraId;
using detail::kZip64LocatorSize;

constexpr std::size_t kLocalFlagsOffset = 6;
constexpr std::size_t kCentralFlagsOffset = 8;
constexpr std::size_t kCentralSizeOffset = 24;
// A Zip64 extra field holding one value: 4 bytes of id and length, then the 8-byte value.
constexpr std::size_t kZip64FieldSize = 12;
constexpr std::uint16_t kFillerExtraId = 0xCAFE;
// General-purpose bit 3: the CRC and sizes follow the data in a data descriptor.
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
// Signature, CRC-32 and the two sizes of 8 bytes each.
constexpr std::size_t kZip64DescriptorSize = 24;

// The package's bytes through `fd`, opened on `path`.
bool read_all(int fd, const std::filesystem::path& path, std::string& bytes, std::string& error) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = path.string() + ": cannot be read";
        return false;
    }
    // The size comes from fstat; a read that returns 0 before the string is full, as when the file
    // shrinks, fails.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) {
            error = path.string() + ": cannot be read";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool load(const std::filesystem::path& path, std::string& bytes, std::string& error) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return read_all(fd.get(), path, bytes, error);
}

// Truncates the file and writes the whole string. error is set only when the flush fails, and the
// result is whether error is empty.
bool save(const std::filesystem::path& path, const std::string& bytes, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) error = path.string() + ": cannot be written";
    return error.empty();
}

// Little-endian read of width bytes starting at at: the bytes 0x34 0x12 with width 2 give 0x1234.
std::uint64_t get(const std::string& b, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(b[at + i]);
    return value;
}

// Writes only the low width bytes of value, lowest first.
void put(std::string& b, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
}

// Where the end records stand: the Zip64 ones where the plain record has a locator.
struct Places {
    // Byte offsets into the loaded string; locator and zip64_record are meaningful only when zip64
    // is set.
    std::size_t end_record = 0;
    std::size_t locator = 0;
    std::size_t zip64_record = 0;
    bool zip64 = false;
};

// The package's bytes, and where its end records stand, as the package finds them.
bool load_records(const std::filesystem::path& path, std::string& bytes, Places& places, std::string& error) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!read_all(fd.get(), path, bytes, error)) return false;
    EndRecords records;
    // The end records are sought through the same descriptor, over the length that was loaded.
    if (!read_end_records(fd.get(), static_cast<off_t>(bytes.size()), records)) {
        error = "no end record in the package";
        return false;
    }
    places.end_record = static_cast<std::size_t>(records.end_record);
    places.zip64 = records.locator != EndRecords::kAbsent;
    if (!places.zip64) return true;
    // A locator without the Zip64 record it points to is refused, so zip64 always comes with both
    // places.
    if (records.zip64_record == EndRecords::kAbsent) {
        error = "no Zip64 end record in front of its locator";
        return false;
    }
    places.locator = static_cast<std::size_t>(records.locator);
    places.zip64_record = static_cast<std::size_t>(records.zip64_record);
    return true;
}

// Applies `change(header_at, is_local, reason)` to the local and the central header of `name` and
// saves the package; `change` returns false, with the reason, for a header it cannot change.
template <typename Change>
bool change_both_headers(const std::filesystem::path& package, const std::string& name, std::string& error,
                         Change change) {
    std::string b;
    if (!load(package, b, error)) return false;
    int changed = 0;
    std::string reason;
    // Every occurrence of the name is tried. It counts as a header's name only where that header's
    // signature stands exactly a fixed header's length before it and the header's name length
    // equals name.size(). For example, "a.txt" at 130 is the name of a local header at 100 when
    // "PK\3\4" starts at 100 and the 16-bit field at 126 holds 5.
    for (std::size_t at = b.find(name); at != std::string::npos; at = b.find(name, at + 1)) {
        if (at >= kLocalHeaderSize && b.compare(at - kLocalHeaderSize, 4, "PK\3\4") == 0 &&
            get(b, at - kLocalHeaderSize + 26, 2) == name.size()) {
            changed += change(b, at - kLocalHeaderSize, true, reason) ? 1 : 0;
        } else if (at >= kCentralHeaderSize && b.compare(at - kCentralHeaderSize, 4, "PK\1\2") == 0 &&
                   get(b, at - kCentralHeaderSize + 28, 2) == name.size()) {
            changed += change(b, at - kCentralHeaderSize, false, reason) ? 1 : 0;
        }
    }
    // Exactly one local and one central change must succeed. A name held by two entries, or any
    // failed change, gives another count; reason keeps the last failure.
    if (changed != 2) {
        error = "not both headers of " + name + " could be changed" + (reason.empty() ? "" : ": " + reason);
        return false;
    }
    return save(package, b, error);
}

// The Zip64 data descriptor of the data that starts at `data`: the first one whose compressed
// size is its distance from there.
bool declare_descriptor_size(std::string& b, std::size_t data, std::uint64_t size, std::string& reason) {
    // The first descriptor after the data whose 8-byte compressed size at +8 equals its distance
    // from the data is taken; for data at 1000, a descriptor at 1400 must declare 400. Only its
    // uncompressed size at +16 is replaced.
    for (std::size_t at = b.find("PK\7\10", data); at != std::string::npos; at = b.find("PK\7\10", at + 1)) {
        if (at + kZip64DescriptorSize <= b.size() && get(b, at + 8, 8) == at - data) {
            put(b, at + 16, size, 8);
            return true;
        }
    }
    reason = "its Zip64 data descriptor cannot be found";
    return false;
}

}  // namespace

bool read_directory_records(const std::filesystem::path& package, DirectoryRecords& records, std::string& error) {
    std::string b;
    Places places;
    if (!load_records(package, b, places, error)) return false;
    records.zip64 = places.zip64;
    if (places.zip64) {
        // Zip64 record: total entries at 32, directory size at 40, directory offset at 48; the
        // locator's field at 8 locates the Zip64 record. Without Zip64, zip64_record_offset is
        // left as the caller had it.
        records.entries = get(b, places.zip64_record + 32, 8);
        records.directory_size = get(b, places.zip64_record + 40, 8);
        records.directory_offset = get(b, places.zip64_record + 48, 8);
        records.zip64_record_offset = get(b, places.locator + 8, 8);
    } else {
        // The plain record's total entries at 10, directory size at 12 and offset at 16.
        records.entries = get(b, places.end_record + 10, 2);
        records.directory_size = get(b, places.end_record + 12, 4);
        records.directory_offset = get(b, places.end_record + 16, 4);
    }
    return true;
}

bool write_directory_records(const std::filesystem::path& package, const DirectoryRecords& records,
                             std::string& error) {
    std::string b;
    Places places;
    if (!load_records(package, b, places, error)) return false;
    if (places.zip64) {
        // The plain record's fields that do not defer to the Zip64 record follow it.
        const auto follow = [&](std::size_t at, int width, std::uint64_t value) {
            // A plain field that holds its escape keeps it and defers to the Zip64 record. Any
            // other field takes the new value, of which put keeps only the low bytes.
            const std::uint64_t marker = width == 2 ? kCount16Escape : kOffset32Escape;
            if (get(b, places.end_record + at, width) != marker) put(b, places.end_record + at, value, width);
        };
        // The entries on this disk and the total entries get the same count, in both kinds of
        // record.
        follow(8, 2, records.entries);
        follow(10, 2, records.entries);
        follow(12, 4, records.directory_size);
        follow(16, 4, records.directory_offset);
        put(b, places.zip64_record + 24, records.entries, 8);
        put(b, places.zip64_record + 32, records.entries, 8);
        put(b, places.zip64_record + 40, records.directory_size, 8);
        put(b, places.zip64_record + 48, records.directory_offset, 8);
        put(b, places.locator + 8, records.zip64_record_offset, 8);
    } else {
        put(b, places.end_record + 8, records.entries, 2);
        put(b, places.end_record + 10, records.entries, 2);
        put(b, places.end_record + 12, records.directory_size, 4);
        put(b, places.end_record + 16, records.directory_offset, 4);
    }
    return save(package, b, error);
}

bool plant_zip64_records(const std::filesystem::path& package, const DirectoryRecords& records, std::string& error) {
    std::string b;
    Places places;
    if (!load_records(package, b, places, error)) return false;
    if (places.zip64) {
        error = "the package has Zip64 records already";
        return false;
    }
    std::string record(kZip64EndRecordSize, '\0');
    record.replace(0, 4, "PK\6\6");
    // The record's size field counts the bytes after its signature and this field: 56 - 12 = 44.
    put(record, 4, kZip64EndRecordSize - 12, 8);
    put(record, 12, 45, 2);
    put(record, 14, 45, 2);
    put(record, 24, records.entries, 8);
    put(record, 32, records.entries, 8);
    put(record, 40, records.directory_size, 8);
    put(record, 48, records.directory_offset, 8);
    std::string locator(kZip64LocatorSize, '\0');
    locator.replace(0, 4, "PK\6\7");
    put(locator, 8, records.zip64_record_offset, 8);
    // Total number of disks: 1.
    put(locator, 16, 1, 4);
    // Inserted right in front of the plain end record, which moves 76 bytes later. No offset in
    // the package is adjusted here: the records' values are taken as the caller gives them.
    b.insert(places.end_record, record + locator);
    return save(package, b, error);
}

bool reverse_central_directory(const std::filesystem::path& package, std::string& error) {
    std::string b;
    Places places;
    DirectoryRecords records;
    if (!load_records(package, b, places, error) || !read_directory_records(package, records, error)) {
        return false;
    }
    // The directory ends where the end records begin, whatever its offsets count from.
    const std::size_t end = places.zip64 ? places.zip64_record : places.end_record;
    if (records.directory_size > end) {
        error = "the end records declare a central directory of " + std::to_string(records.directory_size) +
                " bytes, more than the " + std::to_string(end) + " bytes in front of them";
        return false;
    }
    const std::size_t start = end - static_cast<std::size_t>(records.directory_size);
    std::vector<std::string> headers;
    for (std::size_t at = start; at < end;) {
        if (end - at < kCentralHeaderSize || b.compare(at, 4, "PK\1\2") != 0) {
            error = "no central header at " + std::to_string(at);
            return false;
        }
        // A central header spans its fixed 46 bytes plus the name, extra field and comment lengths
        // at 28, 30 and 32.
        const std::size_t size = kCentralHeaderSize + get(b, at + 28, 2) + get(b, at + 30, 2) + get(b, at + 32, 2);
        if (size > end - at) {
            error = "the central header at " + std::to_string(at) + " declares " + std::to_string(size) +
                    " bytes, more than the " + std::to_string(end - at) + " bytes left of the directory";
            return false;
        }
        headers.push_back(b.substr(at, size));
        at += size;
    }
    std::string reversed;
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) reversed += *it;
    // The reversed headers fill the same span, so nothing behind them moves: headers A, B, C of
    // 60, 70 and 80 bytes become C, B, A in the same 210 bytes. No offset the records declare
    // changes.
    b.replace(start, reversed.size(), reversed);
    return save(package, b, error);
}

bool set_entry_flags(const std::filesystem::path& package, const std::string& name, std::uint16_t flags,
                     std::string& error) {
    // flags are ORed into the general-purpose flags of both headers; bits already set stay set.
    return change_both_headers(package, name, error, [&](std::string& b, std::size_t header, bool local, std::string&) {
        const std::size_t at = header + (local ? kLocalFlagsOffset : kCentralFlagsOffset);
        put(b, at, get(b, at, 2) | flags, 2);
        return true;
    });
}

bool declare_entry_size(const std::filesystem::path& package, const std::string& name, std::uint64_t size,
                        std::string& error) {
    return change_both_headers(
        package, name, error, [&](std::string& b, std::size_t header, bool local, std::string& reason) {
            // The extra fields start after the fixed header and the name; their length is read at
            // 28 in a local header and at 30 in a central one.
            const std::size_t extra = header + (local ? kLocalHeaderSize : kCentralHeaderSize) + name.size();
            const std::size_t length = get(b, header + (local ? 28 : 30), 2);
            if (extra + length > b.size()) {
                reason = "the extra fields of its " + std::string(local ? "local" : "central") + " header (" +
                         std::to_string(length) + " bytes) run past the end of the package";
                return false;
            }
            if (local) {
                // The size stands where the package reads it: the local Zip64 field's first value.
                Zip64Value values[] = {{"size", true}};
                const std::string fault =
                    place_zip64_values(reinterpret_cast<const unsigned char*>(b.data() + extra), length, values);
                if (values[0].place == Zip64Value::kNotPlaced) {
                    reason = fault.empty() ? "its local header has no Zip64 field" : "its local header " + fault;
                    return false;
                }
                put(b, extra + values[0].place, size, 8);
                // With a data descriptor, the descriptor's size is declared too, so both places
                // agree.
                if ((get(b, header + kLocalFlagsOffset, 2) & kDataDescriptorFlag) != 0) {
                    return declare_descriptor_size(b, extra + length, size, reason);
                }
                return true;
            }
            // The central header's extra fields (at least 16 bytes) become a Zip64 field with the
            // size alone and a filler field, so no offset of the archive moves.
            if (length < kZip64FieldSize + 4) {
                reason = "the extra fields of its central header are shorter than 16 bytes";
                return false;
            }
            // The central header's 32-bit size is set to the escape, so a reader takes the size
            // from the Zip64 field.
            put(b, header + kCentralSizeOffset, kOffset32Escape, 4);
            put(b, extra, kZip64ExtraId, 2), put(b, extra + 2, 8, 2), put(b, extra + 4, size, 8);
            put(b, extra + kZip64FieldSize, kFillerExtraId, 2), put(b, extra + kZip64FieldSize + 2, length - 16, 2);
            // The filler's data is zeroed so none of the old extra fields remains behind it.
            for (std::size_t i = extra + 16; i < extra + length; ++i) b[i] = '\0';
            return true;
        });
}

}  // namespace vk::tools
