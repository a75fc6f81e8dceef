// Enclosure, virtual-machine and server/client classification, OEM strings, NVMe RAID,
// BIOS tokens and the slot lookup on tables built in memory.
#include <gtest/gtest.h>

#include "smbios_fixture.h"
#include "vk_VKBaseUtils/SMBIOSInventory.h"

namespace {
using namespace vk::test::smbios;

// Stands in for the processor's CPUID hypervisor bit.
class InventoryWithHypervisorBit : public CSMBIOSInventory {
public:
    // Fixes what the hypervisor-bit check returns, so each case decides it instead of the CPU
    // running the test.
    explicit InventoryWithHypervisorBit(bool bit) : bit_(bit) {}

protected:
    bool HypervisorBitSet() override { return bit_; }

private:
    bool bit_;
};

// Fixed BIOS strings plus the given chassis byte, manufacturer and product; every other field
// keeps its default.
Machine machine(std::uint8_t enclosure, const std::string& manufacturer, const std::string& product) {
    Machine m;
    m.bios_vendor = "Vendor";
    m.bios_version = "1.0";
    m.manufacturer = manufacturer;
    m.product = product;
    m.enclosure = enclosure;
    return m;
}

// ASSERT in a void helper returns only from the helper. The test is marked failed but its caller
// carries on.
void load(CSMBIOSInventory& inventory, const std::vector<std::uint8_t>& table) {
    ASSERT_TRUE(inventory.LoadTableFromBuffer(table.data(), table.size()));
}

TEST(Classification, OsTypeByChassisAndVirtualMachine) {
    struct Case {
        std::uint8_t enclosure;
        const char* manufacturer;
        const char* product;
        bool hypervisor;
        const char* expected;
    };
    // The enclosure byte is read back whole, top bit included. Chassis 0x81 and 0x01 give ServerOS
    // only when the vendor strings or the hypervisor bit mark a virtual machine, and ClientOS
    // otherwise. 0x03 gives ClientOS, while 0x17, 0x23 and 0x0A give ServerOS.
    const Case cases[] = {
        {0x81, "Orvane Inc.", "PowerBlade", false, "ClientOS"},  // lock bit set, type Other, physical
        {0x81, "VMware, Inc.", "Whatever", false, "ServerOS"},   // type Other, vendor says virtual
        {0x01, "Orvane Inc.", "PowerBlade", true, "ServerOS"},   // hypervisor bit alone decides
        {0x01, "MICROSOFT Corporation", "Surface", false, "ServerOS"},
        {0x01, "Acme", "Standard PC (KVM)", false, "ServerOS"},
        {0x01, "Acme", "Workstation", false, "ClientOS"},
        {0x03, "Acme", "Tower", false, "ClientOS"},
        {0x17, "Acme", "Rack", false, "ServerOS"},
        {0x23, "Acme", "Mini", false, "ServerOS"},
        {0x0A, "Acme", "Notebook", false, "ServerOS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        InventoryWithHypervisorBit inventory(c.hypervisor);
        load(inventory, build_table(machine(c.enclosure, c.manufacturer, c.product)));
        std::uint8_t enclosure = 0;
        ASSERT_TRUE(inventory.GetEnclosureType(enclosure));
        EXPECT_EQ(enclosure, c.enclosure);
        EXPECT_EQ(inventory.GetOSType(), c.expected);
    }
}

TEST(Classification, VirtualMachineMarkers) {
    struct Case {
        const char* manufacturer;
        const char* product;
        bool expected;
    };
    // Markers can sit in either the manufacturer or the product. 'HVM domU' and 'HVM DOMU' both
    // match, so case is ignored. Empty strings match nothing.
    const Case cases[] = {
        {"QEMU", "Standard PC", true},
        {"Xen", "HVM domU", true},
        {"innotek GmbH", "VirtualBox", true},
        {"Parallels Software", "x", true},
        {"Amazon EC2", "m5.large", true},
        {"Acme", "Virtual Machine", true},
        {"Acme", "HVM DOMU", true},
        {"Orvane Inc.", "PowerBlade R760", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        InventoryWithHypervisorBit inventory(false);
        load(inventory, build_table(machine(0x17, c.manufacturer, c.product)));
        EXPECT_EQ(inventory.IsVirtualMachine(), c.expected) << c.manufacturer << " / " << c.product;
    }
}

TEST(Classification, EnclosureStructureTooShortOrMissing) {
    Machine m = machine(0x17, "Acme", "Box");
    CSMBIOSInventory without;
    // With one formatted byte after the header, the structure stops short of the enclosure byte.
    // The call fails and leaves the output at 0x55, and GetOSType answers an empty string.
    std::vector<RawStructure> list = {RawStructure{3, {1}, {"Acme"}, {}}};  // formatted length 5
    load(without, build_table(list));
    std::uint8_t enclosure = 0x55;
    EXPECT_FALSE(without.GetEnclosureType(enclosure));
    EXPECT_EQ(enclosure, 0x55);
    EXPECT_EQ(without.GetOSType(), "");

    CSMBIOSInventory none;
    // A table with no structures also answers false.
    load(none, build_table(std::vector<RawStructure>{}));
    EXPECT_FALSE(none.GetEnclosureType(enclosure));
}

TEST(OemData, StringsAndNvmeRaidMode) {
    struct Case {
        std::vector<std::string> strings;
        bool raid;
    };
    // RAID mode is on when an OEM string contains '26[1]', even inside other text.
    const Case cases[] = {
        {{"Orvane System", "26[1]"}, true},
        {{"Orvane System", "26[0]"}, false},
        {{"x 26[1] y"}, true},
        {{}, false},
    };
    for (const Case& c : cases) {
        Machine m = machine(0x17, "Acme", "Box");
        m.oem_strings = c.strings;
        CSMBIOSInventory inventory;
        load(inventory, build_table(m));
        // found starts non-empty to show that strings are appended, not assigned. With 1 as the
        // second argument the call fails and changes nothing.
        std::vector<std::string> found = {"kept"};
        EXPECT_TRUE(inventory.getOEMStringsFromTable(found, 0));
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.strings.begin(), c.strings.end());
        EXPECT_EQ(found, expected);
        EXPECT_EQ(inventory.getNVMERAIDMode(), c.raid);
        EXPECT_FALSE(inventory.getOEMStringsFromTable(found, 1));
        EXPECT_EQ(found, expected);
    }
}

TEST(OemData, CountLargerThanTheSetAppendsWhatIsThere) {
    // The formatted byte claims 5 strings, but the set holds two. Both are appended and the call
    // still succeeds.
    std::vector<RawStructure> list = {RawStructure{11, {5}, {"one", "two"}, {}}};
    CSMBIOSInventory inventory;
    load(inventory, build_table(list));
    std::vector<std::string> found;
    EXPECT_TRUE(inventory.getOEMStringsFromTable(found, 0));
    EXPECT_EQ(found, (std::vector<std::string>{"one", "two"}));
}

TEST(Tokens, FindTokenAndCmosEquivalentFlag) {
    Machine m = machine(0x17, "Acme", "Box");
    // Three token structures: an empty one, one with two entries and one with a single entry. Each
    // entry's first field is its id.
    m.token_structures = {{}, {{0x0012, 0xFF, 0x00}, {0x005C, 0x00, 0x01}}, {{0x4321, 0, 0}}};
    CSMBIOSInventory inventory;
    load(inventory, build_table(m));
    EXPECT_TRUE(inventory.findToken(0x0012));   // second structure: the first one is empty
    EXPECT_TRUE(inventory.findToken(0x4321));   // third structure
    EXPECT_TRUE(inventory.findToken(0x10012));  // compared as 16 bits
    EXPECT_FALSE(inventory.findToken(0xFFFF));  // the list end is no token
    EXPECT_FALSE(inventory.findToken(0x0099));
    // CMOSEqFlag stays 0 until GetCMOSEqEFIVarData succeeds, then reads 1, and a second call
    // leaves it at 1.
    EXPECT_EQ(inventory.CMOSEqFlag(), 0);
    EXPECT_TRUE(inventory.GetCMOSEqEFIVarData());
    EXPECT_EQ(inventory.CMOSEqFlag(), 1);
    EXPECT_TRUE(inventory.GetCMOSEqEFIVarData());
    EXPECT_EQ(inventory.CMOSEqFlag(), 1);

    // With no table, or a table without token structures, lookups fail and the flag stays 0.
    CSMBIOSInventory without;
    EXPECT_FALSE(without.findToken(0x0012));
    EXPECT_FALSE(without.GetCMOSEqEFIVarData());
    load(without, build_table(machine(0x17, "Acme", "Box")));
    EXPECT_FALSE(without.GetCMOSEqEFIVarData());
    EXPECT_EQ(without.CMOSEqFlag(), 0);
}

TEST(Tokens, PartialEntryAtTheEndIsIgnored) {
    // D4h structure whose last entry is cut after its id: no read past the formatted area.
    std::vector<RawStructure> list = {RawStructure{0xD4, {0, 0, 0, 0, 0, 0, 0, 0, 0x5C, 0x00}, {}, {}}};
    CSMBIOSInventory inventory;
    load(inventory, build_table(list));
    EXPECT_FALSE(inventory.findToken(0x005C));
}

TEST(Slots, LookupByBusAndDeviceFunction) {
    Machine m = machine(0x17, "Acme", "Box");
    // Each slot gives its designation string, slot word, bus and device/function byte.
    m.slots = {{"SLOT1", 1, 0x3B, 0x00}, {"SLOT7 HIGH", 7, 0x98, 0x08}};
    CSMBIOSInventory inventory;
    load(inventory, build_table(m));
    struct Case {
        std::int32_t bus;
        std::int32_t devfn;
        bool found;
        const char* text;
        std::uint16_t word;
    };
    // A hit needs both bus and device/function to match, so 0x3B with 0x08 finds nothing. -104 has
    // the low byte 0x98, yet it does not reach the 0x98 slot.
    const Case cases[] = {
        {59, 0, true, "SLOT1", 1},
        {0x98, 0x08, true, "SLOT7 HIGH", 7},  // bus 80h and above
        {0x3B, 0x08, false, "", 0},
        {-104, 0x08, false, "", 0},  // no wrap-around for a negative number
    };
    for (const Case& c : cases) {
        // The last two fields say where the bus and device/function bytes sit in each structure.
        // The slot request asks for the word at 0x09 and the string numbered by the byte at 0x04,
        // returned in outWord and outText.
        SMBIOSBusDeviceFunction match{c.bus, c.devfn, 0x0F, 0x10};
        SMBIOSSlotData slot;
        slot.structureType = 9;
        slot.wordOffset = 0x09;
        slot.stringOffset = 0x04;
        EXPECT_EQ(inventory.GetDataWithMatchingBDF(match, slot), c.found) << c.bus;
        if (c.found) {
            ASSERT_NE(slot.outText, nullptr);
            EXPECT_STREQ(slot.outText.get(), c.text);
            EXPECT_EQ(slot.outWord, c.word);
        } else {
            // On a miss, outText stays null.
            EXPECT_EQ(slot.outText, nullptr);
        }
    }
    // With the bus byte looked for at 0x40, no built slot matches. An inventory with no table
    // loaded fails as well.
    SMBIOSBusDeviceFunction outside{59, 0, 0x40, 0x10};
    SMBIOSSlotData slot;
    slot.structureType = 9;
    EXPECT_FALSE(inventory.GetDataWithMatchingBDF(outside, slot));
    CSMBIOSInventory empty;
    EXPECT_FALSE(empty.GetDataWithMatchingBDF(outside, slot));
}

}  // namespace
