// The central directory as it stands where the end records place it, read byte for byte. The
// archive library finds the directory its own way (from the recorded offset, searching
// forward), takes each entry's name from its local header, cuts a name at its first NUL byte
// and gives no name at all for one it cannot convert: these records are what its entries are
// compared with before anything is extracted.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "archive_window.h"
#include "unicode_path_field.h"
#include "xl_field.h"

namespace vk::detail {

struct CentralEntry {
    std::string name;          // the recorded bytes
    bool utf8_flag = false;    // general-purpose flag bit 11: the name is UTF-8
    bool encrypted = false;    // general-purpose flag bit 0: the content is encrypted
    std::uint16_t method = 0;  // the compression method's number
    // The declared content: its CRC-32 and sizes (the Zip64 extra field's values where the
    // header holds the marker).
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    // The name in UTF-8 that the entry's Unicode Path extra field records beside it, if any.
    std::optional<UnicodePathField> unicode_path;
    // A kind of extra field that the central header holds more than once, and one that the local
    // header does (filled in when the local header is checked, see local_header_agrees).
    std::optional<std::uint16_t> repeated_field;
    std::optional<std::uint16_t> repeated_local_field;
    // Where the entry's local header is, as recorded (the Zip64 extra field's value when the
    // header holds the marker): the archive library yields the entries in this order.
    std::uint64_t local_offset = 0;
    // The system that wrote the entry (the high byte of "version made by") and the external
    // attributes, whose meaning depends on it: what the archive reader takes the entry's kind from.
    std::uint8_t host_system = 0;
    std::uint32_t external_attributes = 0;
    // Where the entry's central header is, from the archive's start.
    std::uint64_t central_offset = 0;
    // The 'xl' extra field of the central header, and that of the local header (filled in when
    // the local header is checked): the copies of the attributes that the archive reader takes
    // over the central header's.
    std::optional<XlField> xl;
    std::optional<XlField> local_xl;
};

// A value of a header as read: its 32-bit field, then its continuation in the Zip64 extra field.
struct HeaderValue {
    const char* name;  // "size", "compressed size", "local header offset"
    std::uint64_t* value;
};

// Replaces each of `values` (in the format's order) that holds the 32-bit marker by its
// continuation in the Zip64 extra field found among the `extra_size` bytes of extra fields at
// `extra` (see place_zip64_values); values that the field does not hold keep the marker. ""
// when that is as every reader reads them, otherwise why not.
std::string continue_in_zip64_field(const unsigned char* extra, std::size_t extra_size,
                                    std::initializer_list<HeaderValue> values);

// The entries of the central directory in directory order. false with the reason when the end
// records disagree with each other, when the bytes between the directory's start and the end
// records are not a whole run of central headers, when they hold another number of entries
// than the end record declares, or when a header's Zip64 extra field does not hold a value that
// the header marks as held there.
bool read_central_directory(const FileWindow& window, std::vector<CentralEntry>& entries, std::string& error);

}  // namespace vk::detail
