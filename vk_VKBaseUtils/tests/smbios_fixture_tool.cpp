// Writes SMBIOS fixtures for a few described machines into a folder:
//   vk_smbios_fixture_tool seeds <folder>   structure tables (the fuzz target's seed corpus)
//   vk_smbios_fixture_tool dump <folder>    dmidecode --from-dump files of the same machines
#include <cstdio>
#include <string>

#include "smbios_fixture.h"

using namespace vk::test::smbios;

namespace {

// Three fixed machines, each written under its own name. rack fills most fields and adds a D0h
// structure, two D4h structures and two slots. desktop leaves the version, serial and board texts
// empty. bare keeps only the default BIOS date, has no OEM strings structure, but has a D0h
// structure.
std::vector<std::pair<std::string, Machine>> machines() {
    Machine rack;
    rack.bios_vendor = "Orvane Inc.";
    rack.bios_version = "2.19.1";
    rack.manufacturer = "Orvane Inc.";
    rack.product = "PowerBlade R760";
    rack.serial = "7XQ2K43";
    rack.oem_strings = {"Orvane System", "26[1]"};
    rack.system_id_byte = 0xFE;
    rack.system_id_word = 0x0A6B;
    // The second D4h structure has no tokens, so it holds only its fixed bytes and the closing
    // entry.
    rack.token_structures = {{{0x005C, 0x00, 0x01}, {0x0012, 0xFF, 0x00}}, {}};
    rack.slots = {{"SLOT1", 1, 0x3B, 0x00}, {"SLOT2", 2, 0x98, 0x08}};

    Machine desktop;
    desktop.bios_vendor = "American Megatrends";
    desktop.manufacturer = "QEMU";
    desktop.product = "Standard PC (Q35 + ICH9, 2009)";
    desktop.enclosure = 0x01;
    desktop.oem_strings = {"Contoso"};

    Machine bare;
    bare.has_oem_strings = false;
    bare.system_id_byte = 0x8C;
    return {{"rack", rack}, {"desktop", desktop}, {"bare", bare}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vk_smbios_fixture_tool seeds|dump <folder>\n");
        return 2;
    }
    std::string mode = argv[1];
    std::filesystem::path folder = argv[2];
    for (const auto& [name, machine] : machines()) {
        std::vector<std::uint8_t> table = build_table(machine);
        if (mode == "seeds") {
            write_bytes(folder / (name + ".table"), table);
        } else if (mode == "dump") {
            write_bytes(folder / (name + ".dump"), dmidecode_dump(table, false));
            // One table gives two dumps: name.dump with the 2.x entry point and name3.dump with
            // the 3.x one.
            write_bytes(folder / (name + "3.dump"), dmidecode_dump(table, true));
        } else {
            // An unknown mode exits with 2 on the first machine, before any file is written.
            return 2;
        }
    }
    return 0;
}
