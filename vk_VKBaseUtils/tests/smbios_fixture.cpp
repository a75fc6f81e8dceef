/*
 * Turns a Machine description into SMBIOS bytes and writes them in the layouts the reader is
 * tested against. structures_of expands a Machine into RawStructures in a fixed order. build_table
 * serializes them with handles and string sets, and structure_count walks the result back to get
 * the count that the 2.x entry point needs. The entry point builders, dmidecode_dump,
 * write_firmware_tables, write_physical_memory and esxi_device each wrap one table in a different
 * way: behind an entry point at offset 32, as two separate files, at chosen addresses in a
 * zero-filled memory image, or right after a 31-byte entry point.
 */
#include "smbios_fixture.h"

#include <fstream>
#include <numeric>
#include <stdexcept>

namespace vk::test::smbios {
namespace {

constexpr std::uint8_t kEndOfTable = 127;

// Returns the byte that makes bytes[begin, end) sum to zero modulo 256, from the low byte of the
// unsigned sum. For example, a sum of 0x1234 gives 0x100 - 0x34 = 0xCC, and 0x34 + 0xCC wraps to
// 0. A low byte of 0 gives 0x100, which the cast turns into 0. The checksum byte lies inside the
// range, so it must still be zero when this is called.
std::uint8_t checksum_byte(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t end) {
    unsigned sum =
        std::accumulate(bytes.begin() + static_cast<long>(begin), bytes.begin() + static_cast<long>(end), 0u);
    return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

// Little-endian store: 0x0A6B becomes 0x6B at offset and 0x0A at offset + 1, with no bounds check.
void put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    put16(bytes, offset, static_cast<std::uint16_t>(value));
    put16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Adds `text` to the set and returns its number (0 for an empty text).
std::uint8_t add_string(RawStructure& structure, const std::string& text) {
    // Empty texts are not stored, so they take no number and don't shift the numbers of later
    // strings.
    if (text.empty()) return 0;
    structure.strings.push_back(text);
    return static_cast<std::uint8_t>(structure.strings.size());
}

// Type 0 with 20 formatted bytes, so build_table writes length 24; vendor, version and date are
// numbered 1, 2, 3 when none is empty.
RawStructure bios(const Machine& m) {
    RawStructure s{0, {}, {}, {}};
    std::uint8_t vendor = add_string(s, m.bios_vendor);
    std::uint8_t version = add_string(s, m.bios_version);
    std::uint8_t date = add_string(s, m.bios_date);
    // vendor, version, start segment, date, ROM size, characteristics, extensions, releases
    s.fields = {vendor, version, 0x00, 0xF0, date, 0xFF, 0x80, 0x98, 0x8B, 0x3F,
                0x01,   0x00,    0x11, 0x00, 0x03, 0x0D, 0x02, 0x03, 0xFF, 0xFF};
    return s;
}

RawStructure system(const Machine& m) {
    RawStructure s{1, {}, {}, {}};
    std::uint8_t manufacturer = add_string(s, m.manufacturer);
    std::uint8_t product = add_string(s, m.product);
    std::uint8_t serial = add_string(s, m.serial);
    s.fields = {manufacturer, product, 0, serial};
    for (int i = 0; i < 16; ++i) s.fields.push_back(static_cast<std::uint8_t>(0x10 + i));  // UUID
    s.fields.insert(s.fields.end(), {0x06, 0, 0});                                         // wake-up type, SKU, family
    return s;
}

RawStructure board(const Machine& m) {
    RawStructure s{2, {}, {}, {}};
    std::uint8_t manufacturer = add_string(s, m.board_manufacturer);
    std::uint8_t product = add_string(s, m.board_product);
    s.fields = {manufacturer, product, 0, 0, 0, 0x01, 0, 0x03, 0x00, 0x0A, 0};
    return s;
}

// Uses the system manufacturer, not the board one; Machine::enclosure is copied raw into the
// second formatted byte.
RawStructure enclosure(const Machine& m) {
    RawStructure s{3, {}, {}, {}};
    std::uint8_t manufacturer = add_string(s, m.manufacturer);
    s.fields = {manufacturer, m.enclosure, 0, 0, 0, 0x03, 0x03, 0x03, 0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0};
    return s;
}

}  // namespace

// This order fixes the handles: bios 0, system 1, board 2, enclosure 3, then OEM strings, D0h,
// each D4h, each slot, and the extras. Optional parts are left out entirely, so the handles after
// them shift down.
std::vector<RawStructure> structures_of(const Machine& m) {
    std::vector<RawStructure> list = {bios(m), system(m), board(m), enclosure(m)};
    if (m.has_oem_strings) {
        RawStructure oem{11, {static_cast<std::uint8_t>(m.oem_strings.size())}, m.oem_strings, {}};
        list.push_back(oem);
    }
    if (m.system_id_byte) {
        // The byte goes third, and system_id_word fills the last two bytes little-endian, for
        // example 0x0A6B as 6B 0A.
        RawStructure revision{0xD0,
                              {0x02, 0x00, *m.system_id_byte, 0x00, static_cast<std::uint8_t>(m.system_id_word),
                               static_cast<std::uint8_t>(m.system_id_word >> 8)},
                              {},
                              {}};
        list.push_back(revision);
    }
    for (const std::vector<Token>& tokens : m.token_structures) {
        RawStructure s{0xD4, {0x70, 0x00, 0x71, 0x00, 0x00, 0x05, 0x80, 0x00}, {}, {}};
        for (const Token& t : tokens) {
            s.fields.insert(s.fields.end(), {static_cast<std::uint8_t>(t.id), static_cast<std::uint8_t>(t.id >> 8),
                                             0x00, t.and_mask, t.or_value});
        }
        // Closing entry with id 0xFFFF, so n tokens give 8 + 5n + 5 formatted bytes; one token
        // gives 18, which is length 22.
        s.fields.insert(s.fields.end(), {0xFF, 0xFF, 0x00, 0x00, 0x00});
        list.push_back(s);
    }
    for (const Slot& slot : m.slots) {
        RawStructure s{9, {}, {}, {}};
        std::uint8_t designation = add_string(s, slot.designation);
        s.fields = {designation,
                    0xB6,
                    0x0D,
                    0x03,
                    0x04,
                    static_cast<std::uint8_t>(slot.slot_id),
                    static_cast<std::uint8_t>(slot.slot_id >> 8),
                    0x04,
                    0x01,
                    0x00,
                    0x00,
                    slot.bus,
                    slot.device_function};
        list.push_back(s);
    }
    list.insert(list.end(), m.extra.begin(), m.extra.end());
    return list;
}

// Handles count up from 0 across the whole call, and the end marker takes the next one.
std::vector<std::uint8_t> build_table(const std::vector<RawStructure>& structures, bool end_marker) {
    std::vector<std::uint8_t> table;
    std::uint16_t handle = 0;
    auto append = [&](const RawStructure& s) {
        table.push_back(s.type);
        // A test can set length_override to write a length that disagrees with the bytes that
        // follow. Otherwise the length is the 4-byte header plus the fields, held in one byte.
        table.push_back(s.length_override.value_or(static_cast<std::uint8_t>(4 + s.fields.size())));
        table.push_back(static_cast<std::uint8_t>(handle));
        table.push_back(static_cast<std::uint8_t>(handle >> 8));
        ++handle;
        table.insert(table.end(), s.fields.begin(), s.fields.end());
        for (const std::string& text : s.strings) {
            table.insert(table.end(), text.begin(), text.end());
            table.push_back(0);
        }
        // An empty string set still needs two NULs, so one extra 0 is written here and the next
        // line adds the second.
        if (s.strings.empty()) table.push_back(0);
        table.push_back(0);
    };
    for (const RawStructure& s : structures) append(s);
    if (end_marker) append(RawStructure{kEndOfTable, {}, {}, {}});
    return table;
}

std::vector<std::uint8_t> build_table(const Machine& machine) { return build_table(structures_of(machine)); }

// Walks the table the way a reader would: it skips each header's formatted length, then scans to
// the double NUL. The end-of-table structure is counted before the loop stops at it. A trailing
// fragment shorter than a header is not counted.
std::uint16_t structure_count(const std::vector<std::uint8_t>& table) {
    std::uint16_t count = 0;
    for (std::size_t p = 0; p + 4 <= table.size();) {
        ++count;
        if (table[p] == kEndOfTable) break;
        // The scan starts after the formatted area, so zeros inside the fields can't end a
        // structure early; with no strings, q lands on the first NUL.
        std::size_t q = p + table[p + 1];
        while (q + 1 < table.size() && !(table[q] == 0 && table[q + 1] == 0)) ++q;
        p = q + 2;
    }
    return count;
}

std::vector<std::uint8_t> entry_point_2x(std::uint16_t table_length, std::uint32_t table_address,
                                         std::uint16_t structures) {
    std::vector<std::uint8_t> ep(0x1F, 0);
    ep[0] = '_';
    ep[1] = 'S';
    ep[2] = 'M';
    ep[3] = '_';
    ep[5] = 0x1F;
    ep[6] = 2;
    ep[7] = 8;
    put16(ep, 8, 0x100);
    ep[0x10] = '_';
    ep[0x11] = 'D';
    ep[0x12] = 'M';
    ep[0x13] = 'I';
    ep[0x14] = '_';
    put16(ep, 0x16, table_length);
    put32(ep, 0x18, table_address);
    put16(ep, 0x1C, structures);
    ep[0x1E] = 0x28;
    // The intermediate checksum over 0x10..0x1E must be set first, because the whole-entry
    // checksum at offset 4 includes it; the reverse order leaves the whole sum non-zero.
    ep[0x15] = checksum_byte(ep, 0x10, 0x1F);
    ep[4] = checksum_byte(ep, 0, 0x1F);
    return ep;
}

std::vector<std::uint8_t> entry_point_3x(std::uint32_t table_max_size, std::uint64_t table_address) {
    std::vector<std::uint8_t> ep(0x18, 0);
    ep[0] = '_';
    ep[1] = 'S';
    ep[2] = 'M';
    ep[3] = '3';
    ep[4] = '_';
    ep[6] = 0x18;
    ep[7] = 3;
    ep[8] = 2;
    ep[0xA] = 1;
    put32(ep, 0x0C, table_max_size);
    put32(ep, 0x10, static_cast<std::uint32_t>(table_address));
    put32(ep, 0x14, static_cast<std::uint32_t>(table_address >> 32));
    ep[5] = checksum_byte(ep, 0, 0x18);
    return ep;
}

// The result is the entry point, zero padding up to offset 32 and then the table. That is one
// padding byte after the 31-byte form and eight after the 24-byte one; only the 2.x form carries a
// structure count.
std::vector<std::uint8_t> dmidecode_dump(const std::vector<std::uint8_t>& table, bool smbios3) {
    constexpr std::uint32_t kTableOffset = 32;
    std::vector<std::uint8_t> dump =
        smbios3 ? entry_point_3x(static_cast<std::uint32_t>(table.size()), kTableOffset)
                : entry_point_2x(static_cast<std::uint16_t>(table.size()), kTableOffset, structure_count(table));
    dump.resize(kTableOffset, 0);
    dump.insert(dump.end(), table.begin(), table.end());
    return dump;
}

void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void write_firmware_tables(const std::filesystem::path& folder, const std::vector<std::uint8_t>& table, bool smbios3) {
    constexpr std::uint32_t kFirmwareAddress = 0x7A000000;
    write_bytes(
        folder / "smbios_entry_point",
        smbios3 ? entry_point_3x(static_cast<std::uint32_t>(table.size()), kFirmwareAddress)
                : entry_point_2x(static_cast<std::uint16_t>(table.size()), kFirmwareAddress, structure_count(table)));
    write_bytes(folder / "DMI", table);
}

void write_physical_memory(const std::filesystem::path& file, const std::vector<std::uint8_t>& table,
                           const PhysicalMemory& layout) {
    std::filesystem::create_directories(file.parent_path());
    // Opening with in, out and trunc creates or empties the file, and resize_file below needs the
    // file to exist.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    auto put = [&](std::uint64_t address, const std::vector<std::uint8_t>& bytes) {
        out.seekp(static_cast<std::streamoff>(address));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    // Sizing comes before any write, so every gap between the pieces reads as zeros; a write past
    // layout.size still extends the file.
    std::filesystem::resize_file(file, layout.size);
    put(layout.anchor_address,
        entry_point_2x(static_cast<std::uint16_t>(table.size()), static_cast<std::uint32_t>(layout.table_address),
                       structure_count(table)));
    put(layout.table_address, table);
    if (layout.system_id_word) {
        put(0xFE840, {static_cast<std::uint8_t>(*layout.system_id_word),
                      static_cast<std::uint8_t>(*layout.system_id_word >> 8)});
    }
    if (layout.system_id_byte) put(0xFE845, {*layout.system_id_byte});
    // The stream's failure state persists, so this one check covers the open, every seek and every
    // write above.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The entry point carries address 0, and the table starts at offset 31, right after it.
std::vector<std::uint8_t> esxi_device(const std::vector<std::uint8_t>& table) {
    std::vector<std::uint8_t> device =
        entry_point_2x(static_cast<std::uint16_t>(table.size()), 0, structure_count(table));
    device.insert(device.end(), table.begin(), table.end());
    return device;
}

}  // namespace vk::test::smbios
