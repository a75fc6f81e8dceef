#include "local_headers.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "extra_block.h"
#include "little_endian.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk::detail {
namespace {

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::size_t kDescriptorSignatureSize = 4;
// CRC-32 and two sizes of 8 bytes each (Zip64), after an optional signature.
constexpr std::size_t kLongestDescriptor = kDescriptorSignatureSize + 4 + 8 + 8;

// What the local header declares, as the archive reader takes it: a 32-bit size that holds the
// marker is continued in the local Zip64 extra field.
struct LocalRecord {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::string name;
    std::optional<std::uint16_t> repeated_field;  // a kind of extra field held more than once
    std::optional<XlField> xl;
    std::string zip64_fault;                 // why a marked size is not continued, as readers read it
    std::optional<CutExtraField> cut_field;  // a field that runs past the end of the extra fields
    std::uint64_t data_offset = 0;           // from the window's start
};

bool read_local_record(ReadAhead& headers, std::uint64_t offset, LocalRecord& record) {
    const unsigned char* header = nullptr;
    if (headers.view(offset, kLocalHeaderSize, header) != kLocalHeaderSize ||
        std::memcmp(header, "PK\003\004", 4) != 0) {
        return false;
    }
    // The system that the reader reads a local 'xl' field's attributes for, where the field
    // names none: the high byte of "version needed to extract".
    const auto header_system = static_cast<std::uint8_t>(header[5]);
    record.flags = le16(header + 6);
    record.method = le16(header + 8);
    record.crc32 = le32(header + 14);
    record.compressed_size = le32(header + 18);
    record.uncompressed_size = le32(header + 22);
    const std::size_t name_size = le16(header + 26);
    const std::size_t whole = kLocalHeaderSize + name_size + le16(header + 28);
    // The header with its name and extra fields, mostly already in the buffer.
    if (headers.view(offset, whole, header) != whole) return false;
    const unsigned char* rest = header + kLocalHeaderSize;
    record.name.assign(reinterpret_cast<const char*>(rest), name_size);
    // A 32-bit size that holds the marker is continued in the local Zip64 extra field.
    record.zip64_fault =
        continue_in_zip64_field(rest + name_size, whole - kLocalHeaderSize - name_size,
                                {{"size", &record.uncompressed_size}, {"compressed size", &record.compressed_size}});
    record.repeated_field = repeated_extra_field(rest + name_size, whole - kLocalHeaderSize - name_size);
    record.cut_field = for_each_extra_field(rest + name_size, whole - kLocalHeaderSize - name_size,
                                            [](const ExtraField&) { return true; });
    record.xl = find_xl_field(rest + name_size, whole - kLocalHeaderSize - name_size, header_system,
                              offset + kLocalHeaderSize + name_size);
    record.data_offset = offset + whole;
    return true;
}

// The reader takes a local value over the directory's unless it is 0 (not given) or, for the
// uncompressed size, still the Zip64 marker.
bool local_value_agrees(std::uint64_t local, std::uint64_t central, bool marker_stands_for_none) {
    return local == 0 || local == central || (marker_stands_for_none && local == kZip64Marker);
}

// The data descriptor that follows the entry's data where the directory's compressed size ends
// it: the directory's CRC and sizes, 4 or 8 bytes each, with or without its signature.
bool descriptor_agrees(ReadAhead& headers, const CentralEntry& entry, std::uint64_t data_offset) {
    if (entry.compressed_size > UINT64_MAX - data_offset) return false;
    const unsigned char* bytes = nullptr;
    const std::size_t length = headers.view(data_offset + entry.compressed_size, kLongestDescriptor, bytes);
    const auto agrees_at = [&](std::size_t from) {
        if (from + 12 > length || le32(bytes + from) != entry.crc32) return false;
        if (le32(bytes + from + 4) == entry.compressed_size && le32(bytes + from + 8) == entry.uncompressed_size) {
            return true;
        }
        return from + 20 <= length && le64(bytes + from + 4) == entry.compressed_size &&
               le64(bytes + from + 12) == entry.uncompressed_size;
    };
    return (length >= 4 && std::memcmp(bytes, "PK\007\010", 4) == 0 && agrees_at(kDescriptorSignatureSize)) ||
           agrees_at(0);
}

}  // namespace

bool local_header_agrees(ReadAhead& headers, CentralEntry& entry, std::string& error) {
    LocalRecord local;
    if (!read_local_record(headers, entry.local_offset, local)) return true;
    entry.repeated_local_field = local.repeated_field;
    entry.local_xl = local.xl;
    const PackageText name(entry.name);
    // The reader names the entry after its local header: any other name there ("b.txt\\" or
    // "b.txt/" for "b.txt") would have it written as something the directory does not declare.
    if (local.name != entry.name) {
        error = fmt::format("The local header of \"{}\" names it \"{}\"", name, PackageText(local.name));
        return false;
    }
    // The reader decompresses and decrypts the content as the local header says.
    const bool encrypted = (local.flags & kEncryptedFlag) != 0;
    if (local.method != entry.method || encrypted != entry.encrypted) {
        error = fmt::format("The local header of \"{}\" declares it {}{}, the central directory {}{}", name,
                            compression_method_name(local.method), encrypted ? " and encrypted" : "",
                            compression_method_name(entry.method), entry.encrypted ? " and encrypted" : "");
        return false;
    }
    if (!local.zip64_fault.empty()) {
        error = fmt::format("The local header of \"{}\" {}", name, local.zip64_fault);
        return false;
    }
    // The archive reader refuses the entry when it comes to it, as if its data were damaged.
    if (local.cut_field) {
        error = fmt::format(
            "The local header of \"{}\" ends its extra fields in a field of kind {} that declares {} bytes where "
            "they hold {} more: readers of the archive refuse the entry or pass over the field",
            name, extra_field_text(local.cut_field->kind), local.cut_field->declared, local.cut_field->left);
        return false;
    }
    if (!local_value_agrees(local.crc32, entry.crc32, false) ||
        !local_value_agrees(local.compressed_size, entry.compressed_size, false) ||
        !local_value_agrees(local.uncompressed_size, entry.uncompressed_size, true)) {
        error = fmt::format(
            "The local header of \"{}\" declares {} bytes ({} compressed, CRC {:08x}), the central directory {} "
            "bytes ({} compressed, CRC {:08x})",
            name, local.uncompressed_size, local.compressed_size, local.crc32, entry.uncompressed_size,
            entry.compressed_size, entry.crc32);
        return false;
    }
    if ((local.flags & kDataDescriptorFlag) != 0 && !descriptor_agrees(headers, entry, local.data_offset)) {
        error = fmt::format(
            "The data descriptor of \"{}\" does not repeat the central directory's {} bytes ({} compressed, CRC "
            "{:08x})",
            name, entry.uncompressed_size, entry.compressed_size, entry.crc32);
        return false;
    }
    return true;
}

}  // namespace vk::detail
