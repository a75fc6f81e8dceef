// Structure walk, field reads, identity queries and entry-point checks on tables built in
// memory.
#include <gtest/gtest.h>

#include <memory>

#include "smbios_fixture.h"
#include "vk_VKBaseUtils/SMBIOSInventory.h"

namespace {
using namespace vk::test::smbios;

// Fixture machine for most tests; its first OEM string is the name the system-id cases below must
// match exactly, and system_id_byte 0x8C comes back from GetSystemID as the text "0x8C".
Machine orvane_server() {
    Machine m;
    m.bios_vendor = "Orvane Inc.";
    m.bios_version = "2.19.1";
    m.manufacturer = "Orvane Inc.";
    m.product = "PowerBlade R760";
    m.serial = "7XQ2K43";
    m.oem_strings = {"Orvane System", "26[0]", "5[0000]"};
    m.system_id_byte = 0x8C;
    return m;
}

// ASSERT_TRUE in a void helper ends only this helper on failure, so the calling test keeps
// running; every table in this file, even the lying ones, is expected to load.
void load(CSMBIOSInventory& inventory, const std::vector<std::uint8_t>& table) {
    ASSERT_TRUE(inventory.LoadTableFromBuffer(table.data(), table.size()));
}

TEST(SmbiosQueries, IdentityOfAWellFormedTable) {
    CSMBIOSInventory inventory;
    load(inventory, build_table(orvane_server()));
    EXPECT_EQ(inventory.GetBiosVersion(), "2.19.1");
    EXPECT_EQ(inventory.GetVendorName(), "Orvane Inc.");
    EXPECT_EQ(inventory.GetProductName(), "PowerBlade R760");
    EXPECT_EQ(inventory.GetManufacturerName(), "Orvane Inc.");
    EXPECT_EQ(inventory.GetSerialNumber(), "7XQ2K43");
    EXPECT_EQ(inventory.GetOEMName(), "Orvane System");
    EXPECT_EQ(inventory.GetSystemID(), "0x8C");
    // Type 1 appears once in the fixture table and type 9 not at all.
    EXPECT_EQ(inventory.GetDeviceCountMatchingStructNumber(1), 1u);
    EXPECT_EQ(inventory.GetDeviceCountMatchingStructNumber(9), 0u);
}

TEST(SmbiosQueries, NoTableAnswersEmpty) {
    CSMBIOSInventory inventory;
    EXPECT_FALSE(inventory.HasTable());
    EXPECT_EQ(inventory.GetBiosVersion(), "");
    EXPECT_EQ(inventory.GetSystemID(), "");
    EXPECT_EQ(inventory.GetDeviceCountMatchingStructNumber(0), 0u);
    std::int32_t length = -1;
    const std::uint8_t* structure = nullptr;
    // With no table loaded the structure lookup fails and the output pointer stays null.
    EXPECT_FALSE(inventory.getSMBIOSStruct(length, structure, 0, 0));
    EXPECT_EQ(structure, nullptr);
}

TEST(SmbiosQueries, SystemIdFromTheOemRevisionStructure) {
    struct Case {
        std::uint8_t byte;
        std::uint16_t word;
        const char* oem_name;
        const char* expected;
    };
    // A marker byte of 0xFE makes the id come from the word, printed as four hex digits; any other
    // byte is printed as two. An OEM name differing by a trailing space or by letter case gives an
    // empty id, as does another name.
    const Case cases[] = {
        {0x8C, 0x0000, "Orvane System", "0x8C"},   {0x05, 0x0000, "Orvane System", "0x05"},
        {0xFE, 0x0A6B, "Orvane System", "0x0A6B"}, {0xFE, 0x0007, "Orvane System", "0x0007"},
        {0x8C, 0x0000, "Orvane System ", ""},      {0x8C, 0x0000, "orvane system", ""},
        {0x8C, 0x0000, "Other Maker", ""},
    };
    for (const Case& c : cases) {
        Machine m = orvane_server();
        m.oem_strings = {c.oem_name};
        m.system_id_byte = c.byte;
        m.system_id_word = c.word;
        CSMBIOSInventory inventory;
        load(inventory, build_table(m));
        EXPECT_EQ(inventory.GetSystemID(), c.expected) << c.oem_name << " " << int(c.byte);
    }
}

// The structure carries the 0xFE marker of the two-byte cases but too few bytes for the word, so
// the id must be empty.
TEST(SmbiosQueries, TwoByteSystemIdThatDoesNotFitIsEmpty) {
    Machine m = orvane_server();
    m.system_id_byte.reset();
    m.extra.push_back(RawStructure{0xD0, {0x02, 0x00, 0xFE, 0x00, 0x6B}, {}, {}});  // word cut off
    CSMBIOSInventory inventory;
    load(inventory, build_table(m));
    EXPECT_EQ(inventory.GetSystemID(), "");
}

TEST(SmbiosQueries, StringNumbersAndInstances) {
    std::vector<RawStructure> list = {
        RawStructure{0x80, {}, {}, {}},  // empty string set, then the walk must go on
        RawStructure{11, {3}, {"first", "second", "third"}, {}},
        RawStructure{11, {1}, {"other"}, {}},
        RawStructure{1, {1, 0, 0, 0}, {"Maker"}, {}},
    };
    CSMBIOSInventory inventory;
    load(inventory, build_table(list));
    std::unique_ptr<char[]> text;
    // With a third argument of 0 the second one picks a string by number, so 3 gives "third" from
    // the first type-11 structure; the last argument picks the structure of that type, 0 the
    // first, 1 the second.
    ASSERT_TRUE(inventory.getDataFromTable(11, 3, 0, text, 0));
    EXPECT_STREQ(text.get(), "third");
    ASSERT_TRUE(inventory.getDataFromTable(11, 1, 0, text, 0));
    EXPECT_STREQ(text.get(), "first");
    ASSERT_TRUE(inventory.getDataFromTable(11, 1, 0, text, 1));
    EXPECT_STREQ(text.get(), "other");
    // Only two type-11 structures exist, so instance 2 fails.
    EXPECT_FALSE(inventory.getDataFromTable(11, 1, 0, text, 2));
    EXPECT_FALSE(inventory.getDataFromTable(11, 4, 0, text, 0));  // beyond the set
    // Only the first formatted byte of type 1 names a string; its other fields are 0.
    EXPECT_EQ(inventory.GetManufacturerName(), "Maker");
    EXPECT_EQ(inventory.GetSerialNumber(), "");  // string number 0
    EXPECT_EQ(inventory.GetDeviceCountMatchingStructNumber(11), 2u);

    std::int32_t length = 0;
    const std::uint8_t* structure = nullptr;
    // Instance 1 of type 11 has four header bytes plus one formatted byte, so length is 5 and
    // structure[4] is that byte, 1.
    ASSERT_TRUE(inventory.getSMBIOSStruct(length, structure, 11, 1));
    EXPECT_EQ(length, 5);
    EXPECT_EQ(structure[4], 1);
}

// A type-127 structure placed first ends the walk, so the type-0 structure after it is never
// found.
TEST(SmbiosQueries, EndOfTableStopsEverySearch) {
    std::vector<RawStructure> list = {RawStructure{127, {}, {}, {}}, RawStructure{0, {1, 2}, {"V", "1.0"}, {}}};
    CSMBIOSInventory inventory;
    load(inventory, build_table(list, false));
    EXPECT_EQ(inventory.GetBiosVersion(), "");
    EXPECT_EQ(inventory.GetDeviceCountMatchingStructNumber(0), 0u);
}

// Tables that lie about themselves: every answer stays inside the bytes given.
TEST(SmbiosQueries, LyingTablesGiveEmptyAnswers) {
    std::vector<std::uint8_t> good = build_table(orvane_server());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> table;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"three bytes", {0, 0x18, 0}});
    cases.push_back({"length past the end", {0, 0xF0, 0, 0, 1, 2, 0, 0}});
    cases.push_back({"length below the header", {0, 0x02, 0, 0, 0, 0, 0, 0}});
    // The second string runs to the end of the buffer with no NUL after it.
    cases.push_back({"string set without terminator", {0, 0x06, 0, 0, 1, 2, 'V', 0, '1', '.', '0'}});
    // The first field names string 9 though the set holds one string.
    cases.push_back({"string number past the set", {0, 0x06, 0, 0, 9, 2, 'V', 0, 0}});
    // Length 5 ends the structure after its first field, so any field at offset 5 or later lies
    // outside it.
    cases.push_back({"field offset past the area", {0, 0x05, 0, 0, 1, 'V', 0, 0}});
    // Half of a well-formed table, so the walk meets the end of the buffer partway.
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    cases.push_back({"cut in half", truncated});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSMBIOSInventory inventory;
        load(inventory, c.table);
        // Only tables under 16 bytes are checked for an empty answer; the other cases only need
        // the calls below to return.
        if (c.table.size() < 16) {
            EXPECT_EQ(inventory.GetBiosVersion(), "");
        }
        // Results are ignored: these calls only have to finish without reading outside the given
        // bytes.
        inventory.GetBiosVersion();
        inventory.GetVendorName();
        inventory.GetProductName();
        inventory.GetSerialNumber();
        inventory.GetOEMName();
        inventory.GetDeviceCountMatchingStructNumber(0);
    }
    CSMBIOSInventory inventory;
    // Same bytes as the unterminated case: string 1, "V", is closed by a NUL before the cut.
    load(inventory, {0, 0x06, 0, 0, 1, 2, 'V', 0, '1', '.', '0'});
    EXPECT_EQ(inventory.GetVendorName(), "V");  // terminated strings before the cut still count
}

TEST(SmbiosQueries, OemRevisionReadsStayInsideTheStructure) {
    CSMBIOSInventory inventory;
    load(inventory, build_table(orvane_server()));
    std::unique_ptr<char[]> bytes;
    // Field read of one byte at offset 6 of type 208, which holds the fixture's system_id_byte
    // 0x8C.
    EXPECT_TRUE(inventory.getDataFromTable(208, 6, 1, bytes, 0));
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), 0x8C);
    // Two bytes at offset 9, a negative offset, and 0x7FFFFFFF plus 0x7FFFFFFF, whose sum
    // overflows 32 bits, must all fail.
    EXPECT_FALSE(inventory.getDataFromTable(208, 9, 2, bytes, 0));
    EXPECT_FALSE(inventory.getDataFromTable(208, -1, 1, bytes, 0));
    EXPECT_FALSE(inventory.getDataFromTable(208, 0x7FFFFFFF, 0x7FFFFFFF, bytes, 0));
}

TEST(EntryPoint, ChecksOfTheFirmwareFile) {
    std::vector<std::uint8_t> v2 = entry_point_2x(0x400, 0x7A000000, 40);
    std::vector<std::uint8_t> v3 = entry_point_3x(0x400, 0x7A000000);
    std::vector<std::uint8_t> bad_sum = v2;
    // Flipping one bit changes the byte sum, so the checksum no longer comes out right.
    bad_sum[0x1C] ^= 1;
    std::vector<std::uint8_t> bad_anchor = v2;  // "_DMX_" with both sums mended
    bad_anchor[0x13] = 'X';
    // Raising 0x13 by 'X' - 'I' and lowering 0x15 by the same amount leaves the byte sums
    // unchanged, so only the anchor text can reject it.
    bad_anchor[0x15] = static_cast<std::uint8_t>(bad_anchor[0x15] - ('X' - 'I'));
    std::vector<std::uint8_t> bad_intermediate_sum = v2;  // whole sum right, middle sum wrong
    // The +1 and -1 cancel in the whole sum, but only 0x15 lies in the middle area, which starts
    // at 0x10.
    bad_intermediate_sum[0x15] = static_cast<std::uint8_t>(bad_intermediate_sum[0x15] + 1);
    bad_intermediate_sum[0x0B] = static_cast<std::uint8_t>(bad_intermediate_sum[0x0B] - 1);
    std::vector<std::uint8_t> v3_bad = v3;
    // Flipping bit 0x40 changes the byte sum by 0x40, so the 3.x checksum fails.
    v3_bad[0x0C] ^= 0x40;
    std::vector<std::uint8_t> short_anchor = {'_', 'S', 0x4E};  // sums to 0, too short for an anchor

    EXPECT_TRUE(ValidateEntryPointBuffer(v2.data(), v2.size()));
    EXPECT_TRUE(ValidateEntryPointBuffer(v3.data(), v3.size()));
    EXPECT_FALSE(ValidateEntryPointBuffer(bad_sum.data(), bad_sum.size()));
    EXPECT_FALSE(ValidateEntryPointBuffer(bad_anchor.data(), bad_anchor.size()));
    EXPECT_FALSE(ValidateEntryPointBuffer(bad_intermediate_sum.data(), bad_intermediate_sum.size()));
    EXPECT_FALSE(ValidateEntryPointBuffer(v3_bad.data(), v3_bad.size()));
    EXPECT_FALSE(ValidateEntryPointBuffer(short_anchor.data(), short_anchor.size()));
    EXPECT_FALSE(ValidateEntryPointBuffer(nullptr, 0));
    // The middle area starts at offset 0x10 of the 2.x entry point.
    std::vector<std::uint8_t> area(v2.begin() + 0x10, v2.end());
    area.push_back(0);
    EXPECT_TRUE(ValidateIntermediateAnchor(area.data()));
}

}  // namespace
