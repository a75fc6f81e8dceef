// Builds SMBIOS fixtures (entry points, structure tables, a physical-memory image, the ESXi
// device and dmidecode's dump format) from readable machine descriptions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vk::test::smbios {

// One structure: its type, the bytes of the formatted area after the 4-byte header, and
// its string set. Field values that name strings are string numbers (1 = first).
struct RawStructure {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> fields;
    std::vector<std::string> strings;
    // Formatted length to write instead of 4 + fields.size() (for lying tables).
    std::optional<std::uint8_t> length_override;
};

struct Token {
    std::uint16_t id = 0;
    std::uint8_t and_mask = 0;
    std::uint8_t or_value = 0;
};

struct Slot {
    std::string designation;
    std::uint16_t slot_id = 0;
    std::uint8_t bus = 0;
    std::uint8_t device_function = 0;
};

// A machine as its firmware would describe it. Empty texts are written as string number 0.
struct Machine {
    std::string bios_vendor;
    std::string bios_version;
    std::string bios_date = "01/02/2024";
    std::string manufacturer;
    std::string product;
    std::string serial;
    std::string board_manufacturer;
    std::string board_product;
    std::uint8_t enclosure = 0x17;  // rack mount chassis
    std::vector<std::string> oem_strings;
    bool has_oem_strings = true;
    std::optional<std::uint8_t> system_id_byte;  // the OEM revision structure (D0h)
    std::uint16_t system_id_word = 0;
    std::vector<std::vector<Token>> token_structures;  // one D4h structure each
    std::vector<Slot> slots;                           // type 9
    std::vector<RawStructure> extra;                   // appended before the end of table
};

std::vector<RawStructure> structures_of(const Machine& machine);
// The table, closed by a type 127 structure unless `end_marker` is false.
std::vector<std::uint8_t> build_table(const std::vector<RawStructure>& structures, bool end_marker = true);
std::vector<std::uint8_t> build_table(const Machine& machine);
std::uint16_t structure_count(const std::vector<std::uint8_t>& table);

// A 31-byte "_SM_" entry point (SMBIOS 2.8) with both checksums.
std::vector<std::uint8_t> entry_point_2x(std::uint16_t table_length, std::uint32_t table_address,
                                         std::uint16_t structures);
// A 24-byte "_SM3_" entry point (SMBIOS 3.2).
std::vector<std::uint8_t> entry_point_3x(std::uint32_t table_max_size, std::uint64_t table_address);

// dmidecode --from-dump input: the entry point pointing at offset 32, then the table.
std::vector<std::uint8_t> dmidecode_dump(const std::vector<std::uint8_t>& table, bool smbios3);

// The kernel's firmware files in `folder`: smbios_entry_point and DMI.
void write_firmware_tables(const std::filesystem::path& folder, const std::vector<std::uint8_t>& table, bool smbios3);

struct PhysicalMemory {
    std::uint64_t anchor_address = 0xF0000;
    std::uint64_t table_address = 0xE0000;
    std::optional<std::uint8_t> system_id_byte;   // at FE845h
    std::optional<std::uint16_t> system_id_word;  // at FE840h
    std::uint64_t size = 0x100000;
};
// A sparse file standing in for /dev/mem.
void write_physical_memory(const std::filesystem::path& file, const std::vector<std::uint8_t>& table,
                           const PhysicalMemory& layout);

// The ESXi device: a 31-byte entry point followed by the table.
std::vector<std::uint8_t> esxi_device(const std::vector<std::uint8_t>& table);

void write_bytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

}  // namespace vk::test::smbios
