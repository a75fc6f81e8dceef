/*
 * Rewrites a freshly written ZIP archive in place when it stands archive_start bytes into the
 * file. patch_zip locates the end records through read_end_records and refuses them unless they
 * count from archive_start and the archive begins right behind the front end. It then reads the
 * end record, the Zip64 record and locator when present, and the whole central directory into
 * memory. patch_central_directory edits each central header and collects the local headers whose
 * names need the UTF-8 flag; mark_local_headers_utf8 sets that flag directly in the file. The
 * directory and end records are written back last, each at the place it was read from.
 */
#include "zip_patcher.h"

#include "zip_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "vk_common_utility/text/text.h"
#include "vk_pkg_extractor/end_records.h"
#include "vk_pkg_extractor/zip64_field.h"

namespace vk::tools::detail {
namespace {

// Written into the host byte of "version made by" for every entry that does not keep its Unix
// mode, together with external attributes 0.
constexpr std::uint8_t kHostMsDos = 0;
// General-purpose flag bit 11: the name (and comment) are UTF-8.
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::size_t kLocalFlagsOffset = 6;
constexpr std::size_t kCentralFlagsOffset = 8;

using Bytes = std::vector<unsigned char>;

// Little-endian readers and writers for the ZIP fields; le32 and le64 are built from two halves,
// low half first.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }
std::uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }
void put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// false as soon as pread fails or reaches the file's end before the buffer is full; a partial read
// continues at the next offset.
bool read_exact(int fd, Bytes& bytes, off_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_exact(int fd, const Bytes& bytes, off_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool shift32(unsigned char* field, off_t by, std::string& error) {
    std::uint32_t value = le32(field);
    // Otherwise the value is moved and must stay below the escape, which is reserved: a local
    // offset of 0x10 moved by 0x1000 becomes 0x1010, and a result of 0xFFFFFFFF or more is
    // refused.
    if (value == kOffset32Escape) return true;  // the Zip64 record holds the real value
    std::uint64_t moved = value + static_cast<std::uint64_t>(by);
    if (moved >= kOffset32Escape) {
        error = "offset does not fit in 32 bits; build with Zip64 records";
        return false;
    }
    put32(field, static_cast<std::uint32_t>(moved));
    return true;
}

// The Zip64 extra field's local-header offset of one central header, or nullptr.
unsigned char* zip64_offset_field(unsigned char* header, unsigned char* extra, std::size_t extra_size) {
    // The Zip64 extra field lists its values in this fixed order, each only when its 32-bit field
    // at 24, 20 or 42 holds the escape. The offset's place therefore depends on which sizes
    // precede it, and place_zip64_values is asked for all three.
    Zip64Value values[] = {{"size", le32(header + 24) == kOffset32Escape},
                           {"compressed size", le32(header + 20) == kOffset32Escape},
                           {"local header offset", le32(header + 42) == kOffset32Escape}};
    place_zip64_values(extra, extra_size, values);
    const std::size_t place = values[2].place;
    return place != Zip64Value::kNotPlaced ? extra + place : nullptr;
}

// A name outside ASCII that is UTF-8 is marked so: readers take an unmarked name for CP437.
bool needs_utf8_flag(const unsigned char* name, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(name), size);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    return !ascii && is_valid_utf8(text);
}

// Rewrites the central headers; `utf8_locals` gets the file offsets of the local headers whose
// names are to be marked as UTF-8 too.
bool patch_central_directory(Bytes& directory, off_t archive_start, off_t shift, const UnixModeKept& kept,
                             std::vector<off_t>& utf8_locals, std::string& error) {
    std::size_t at = 0;
    for (std::size_t index = 0; at + kCentralHeaderSize <= directory.size(); ++index) {
        unsigned char* header = directory.data() + at;
        // The walk ends at the first bytes that are not a central header, or when fewer than a
        // fixed header's 46 bytes remain.
        if (std::memcmp(header, "PK\001\002", 4) != 0) break;
        std::size_t name_size = le16(header + 28);
        std::size_t extra_size = le16(header + 30);
        std::size_t comment_size = le16(header + 32);
        // Only the name and extra fields are bounded here, because they are the parts this
        // function reads or writes.
        if (at + kCentralHeaderSize + name_size + extra_size > directory.size()) {
            error = "central header runs past the directory";
            return false;
        }
        // kept is indexed by the header's position in the directory. An entry flagged there keeps
        // its host byte and external attributes; every other entry, including any past kept's end,
        // gets the MS-DOS host and attributes 0.
        if (index >= kept.size() || !kept[index]) {
            header[5] = kHostMsDos;
            put32(header + 38, 0);
        }
        unsigned char* field = nullptr;
        // An escaped offset lives in the Zip64 extra field, and a header without that field there
        // is refused.
        if (le32(header + 42) == kOffset32Escape) {
            field = zip64_offset_field(header, header + kCentralHeaderSize + name_size, extra_size);
            if (field == nullptr) {
                error = "central header without its Zip64 offset";
                return false;
            }
        }
        if (needs_utf8_flag(header + kCentralHeaderSize, name_size)) {
            put16(header + kCentralFlagsOffset, le16(header + kCentralFlagsOffset) | kUtf8NameFlag);
            // The local offset is read before any shift, while it still counts from the archive's
            // start, so adding archive_start gives its place in the file. With archive_start 4096
            // and a local offset of 0, the header is found at 4096; reading it after the shift
            // would count 4096 twice.
            const std::uint64_t local = field != nullptr ? le64(field) : le32(header + 42);
            utf8_locals.push_back(archive_start + static_cast<off_t>(local));
        }
        // A Zip64 offset is moved as a 64-bit value; a 32-bit one goes through shift32, which
        // refuses an overflow.
        if (shift != 0) {
            if (field != nullptr) {
                put64(field, le64(field) + static_cast<std::uint64_t>(shift));
            } else if (!shift32(header + 42, shift, error)) {
                return false;
            }
        }
        // The comment counts toward the step to the next header even though its bytes are not
        // bounds-checked or read.
        at += kCentralHeaderSize + name_size + extra_size + comment_size;
    }
    return true;
}

// Sets the UTF-8 flag in the local headers at `offsets`.
bool mark_local_headers_utf8(int fd, const std::vector<off_t>& offsets, std::string& error) {
    Bytes header(kLocalHeaderSize);
    for (off_t offset : offsets) {
        if (!read_exact(fd, header, offset) || std::memcmp(header.data(), "PK\003\004", 4) != 0) {
            error = "local header not found at " + std::to_string(offset);
            return false;
        }
        put16(header.data() + kLocalFlagsOffset, le16(header.data() + kLocalFlagsOffset) | kUtf8NameFlag);
        if (!write_exact(fd, header, offset)) {
            error = "cannot write the local header at " + std::to_string(offset);
            return false;
        }
    }
    return true;
}

}  // namespace

bool patch_zip(int fd, off_t archive_start, bool shift, const UnixModeKept& kept, std::string& error) {
    struct stat st {};
    // The file must at least reach an end record's 22 bytes past the start of the archive.
    if (::fstat(fd, &st) != 0 || st.st_size < archive_start + static_cast<off_t>(kEndRecordSize)) {
        error = "archive too short";
        return false;
    }
    // The writer's end records, found as the package finds them: they must be ones that every
    // reader takes, and count from where the archive was written.
    EndRecords records;
    // An end record in front of archive_start would belong to the stub, not to the archive just
    // written.
    if (!read_end_records(fd, st.st_size, records) || records.end_record < archive_start) {
        error = "end-of-central-directory record not found";
        return false;
    }
    if (!records.fault.empty()) {
        error = "the archive's end records: " + records.fault;
        return false;
    }
    // The package reads the archive only where it begins right behind the front end.
    if (std::string fault = archive_begin_fault(records.front_end_end, archive_start); !fault.empty()) {
        error = fault + " (the stub must be the front end alone: not a package, nor a program with data behind it)";
        return false;
    }
    // The records must say the archive begins exactly where the writer began it, so their offsets
    // count from archive_start.
    if (records.archive_start != archive_start) {
        error = "the archive's end records count from offset " + std::to_string(records.archive_start) + ", not from " +
                std::to_string(archive_start);
        return false;
    }
    const off_t end_at = records.end_record;
    Bytes end(kEndRecordSize);
    const bool zip64 = records.locator != EndRecords::kAbsent;
    Bytes locator(kZip64LocatorSize);
    Bytes end64(kZip64EndRecordSize);
    if (!read_exact(fd, end, end_at) ||
        (zip64 && (!read_exact(fd, locator, records.locator) || !read_exact(fd, end64, records.zip64_record)))) {
        error = "end records unreadable";
        return false;
    }
    // With shift off, by is 0: no offset moves, and shift32 on the end record only checks the
    // value.
    const off_t by = shift ? archive_start : 0;
    const std::uint64_t directory_offset = records.directory_offset;
    const std::uint64_t directory_size = records.directory_size;
    Bytes directory(directory_size);
    // The directory is read at the place the records resolved, not at directory_offset, which
    // counts from the archive's start and is rewritten below.
    const off_t directory_at = records.directory_start;
    std::vector<off_t> utf8_locals;
    // Local headers are flagged in the file during this chain, so a later failure can leave them
    // changed while the directory and end records are still unwritten.
    if (!read_exact(fd, directory, directory_at) ||
        !patch_central_directory(directory, archive_start, by, kept, utf8_locals, error) ||
        !mark_local_headers_utf8(fd, utf8_locals, error)) {
        // Only a failed read leaves error empty; the two patch steps set their own reasons.
        if (error.empty()) error = "central directory unreadable";
        return false;
    }
    // Offset 16 of the end record is the directory's offset, moved like every local offset.
    if (!shift32(end.data() + 16, by, error)) return false;
    if (zip64) {
        // The Zip64 record's directory offset is set from the unshifted value plus by. The
        // locator's Zip64 record offset at 8 is moved by the same amount.
        put64(end64.data() + 48, directory_offset + static_cast<std::uint64_t>(by));
        put64(locator.data() + 8, le64(locator.data() + 8) + static_cast<std::uint64_t>(by));
    }
    // Nothing of the directory or end records reaches the file until every edit above has
    // succeeded.
    bool written =
        write_exact(fd, directory, directory_at) && write_exact(fd, end, end_at) &&
        (!zip64 || (write_exact(fd, end64, records.zip64_record) && write_exact(fd, locator, records.locator)));
    if (!written) error = "cannot write the patched records";
    return written;
}

}  // namespace vk::tools::detail
