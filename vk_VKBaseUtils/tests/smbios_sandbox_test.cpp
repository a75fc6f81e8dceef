// The SMBIOS reader's real code paths inside the sandbox rig: fixture tables at
// /sys/firmware/dmi/tables, a sparse file as /dev/mem, the ESXi device, smbios_inv.xml,
// getmanufacturername, the debug-switch log, and a cross-check against dmidecode.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "sandbox/sandbox.h"
#include "smbios_fixture.h"

namespace {
namespace fs = std::filesystem;
using namespace vk::test::smbios;
using vk::test::Sandbox;
using vk::test::SandboxResult;

const char* const kTablesFolder = "/sys/firmware/dmi/tables";
// Runs after the probe and copies the inventory document and the log into the work folder; a
// missing file is no error, since stderr is dropped and the command always succeeds.
const char* const kCopyOut = "cp smbios_inv.xml baseutils.log \"$VK_SANDBOX_WORK/\" 2>/dev/null || true";

Machine orvane_r760() {
    Machine m;
    m.bios_vendor = "Orvane Inc.";
    m.bios_version = "2.19.1";
    m.manufacturer = "Orvane Inc.";
    m.product = "PowerBlade R760";
    m.serial = "7XQ2K43";
    m.board_manufacturer = "Orvane Inc.";
    m.board_product = "0K3T2N";
    m.oem_strings = {"Orvane System", "5[0000]", "26[1]"};
    m.system_id_byte = 0xFE;
    m.system_id_word = 0x0A6B;
    m.token_structures = {{{0x005C, 0x00, 0x01}}};
    return m;
}

// whitebox has no D0h structure and no tokens, and only one OEM string.
Machine whitebox() {
    Machine m;
    m.bios_vendor = "American Megatrends";
    m.manufacturer = "Contoso";
    m.product = "WB-1";
    m.enclosure = 0x03;
    m.oem_strings = {"Contoso"};
    return m;
}

// The strings hold the characters that XML must escape: <, >, & and both kinds of quote.
Machine escaping() {
    Machine m;
    m.bios_vendor = "Orvane <Labs>";
    m.bios_version = "R&D <1.0>";
    m.manufacturer = "Orvane Inc";
    m.product = "Blade \"X\" & 'Y'";
    m.serial = "A\"B'C";
    m.oem_strings = {"Orvane System"};
    m.system_id_byte = 0x8C;
    return m;
}

// SMBIOS strings as firmware leaves them: an unprogrammed serial, Latin-1 text, control
// bytes, invalid and disallowed UTF-8 sequences, tab and line breaks.
Machine odd_bytes() {
    Machine m;
    m.bios_vendor = "Orvane \x01\x1B Labs\x7F \xC0\xAF \xED\xA0\x80 \xEF\xBF\xBE \xF4\x90\x80\x80";
    m.bios_version = "1.0\tA\r\nB";
    m.manufacturer = "Orvane Inc";
    m.product = "Caf\xE9 Blade \xE2\x9C\x93";
    m.serial = "\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
    m.oem_strings = {"Orvane System"};
    m.system_id_byte = 0xFE;
    m.system_id_word = 0x0A6B;
    return m;
}

// The attributes of the document as an XML parser reads them; "error" when it does not parse.
std::map<std::string, std::string> parsed_attributes(const std::string& document) {
    // Parses with no network access and with libxml2's error and warning output off. The
    // unique_ptr frees the document on every return path. Only the root element's attributes are
    // collected, with entities substituted, and each string is freed after copying.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadMemory(document.data(), static_cast<int>(document.size()), "smbios_inv.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    // A rejected document, or one without a root element, maps to a single "error" entry that the
    // tests check by count.
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) return {{"error", "not well-formed"}};
    std::map<std::string, std::string> values;
    for (xmlAttr* a = xmlDocGetRootElement(doc.get())->properties; a != nullptr; a = a->next) {
        xmlChar* text = xmlNodeListGetString(doc.get(), a->children, 1);
        values[reinterpret_cast<const char*>(a->name)] = text ? reinterpret_cast<const char*>(text) : "";
        xmlFree(text);
    }
    return values;
}

// One sandbox run with a fresh /dev (only /dev/null) and an empty /sys/firmware, so that
// only the fixtures given here can answer.
class Rig {
public:
    // The fixtures folder is named after the run and emptied first, so files left by an earlier
    // run of the same name can't be picked up.
    explicit Rig(const std::string& name)
        : sandbox_(name), fixtures_(vk::test::test_output_root() / (name + "-fixtures")) {
        fs::remove_all(fixtures_);
        fs::create_directories(fixtures_);
        sandbox_.tmpfs("/dev").fixture("/dev/null", "/dev/null").tmpfs("/sys/firmware");
    }
    // Writes both firmware files, then maps their folder onto kTablesFolder.
    Rig& firmware(const std::vector<std::uint8_t>& table, bool smbios3) {
        write_firmware_tables(fixtures_ / "tables", table, smbios3);
        sandbox_.fixture((fixtures_ / "tables").string(), kTablesFolder);
        return *this;
    }
    // Writes into the folder that firmware() maps and maps nothing new, so call it after
    // firmware(); otherwise write_firmware_tables would overwrite the replacement file.
    Rig& firmware_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        write_bytes(fixtures_ / "tables" / name, bytes);
        return *this;
    }
    Rig& memory(const std::vector<std::uint8_t>& table, const PhysicalMemory& layout) {
        write_physical_memory(fixtures_ / "mem", table, layout);
        sandbox_.fixture((fixtures_ / "mem").string(), "/dev/mem");
        return *this;
    }
    Rig& esxi(const std::vector<std::uint8_t>& device) {
        write_bytes(fixtures_ / "smbios", device);
        sandbox_.fixture((fixtures_ / "smbios").string(), "/dev/char/mem/smbios");
        return *this;
    }
    Rig& pre(const std::string& shell) {
        sandbox_.pre(shell);
        return *this;
    }
    // Adds the copy-out step, then runs the probe binary with one command.
    SandboxResult run(const std::string& command) {
        sandbox_.post(kCopyOut);
        return sandbox_.run({VK_SMBIOS_PROBE, command});
    }
    const fs::path& fixtures() const { return fixtures_; }

private:
    Sandbox sandbox_;
    fs::path fixtures_;
};

// Splits each line at its first '=', so a value may itself hold '=' as "profile=alpha" does. Lines
// without '=' are skipped, and a repeated name keeps its last value.
std::map<std::string, std::string> parse(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string::size_type eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// The enclosure is compared in decimal, so 0x17 is "23". map::at throws when the probe printed no
// such name, which fails the test.
void expect_identity(const std::map<std::string, std::string>& got, const Machine& m) {
    EXPECT_EQ(got.at("init"), "1");
    EXPECT_EQ(got.at("bios_version"), m.bios_version);
    EXPECT_EQ(got.at("vendor"), m.bios_vendor);
    EXPECT_EQ(got.at("manufacturer"), m.manufacturer);
    EXPECT_EQ(got.at("product"), m.product);
    EXPECT_EQ(got.at("serial"), m.serial);
    EXPECT_EQ(got.at("enclosure"), std::to_string(m.enclosure));
}

TEST(SmbiosSandbox, FirmwareFilesOfSmbios2And3) {
    for (bool smbios3 : {false, true}) {
        SCOPED_TRACE(smbios3 ? "SMBIOS 3" : "SMBIOS 2");
        Rig rig(smbios3 ? "smbios-firmware-3" : "smbios-firmware-2");
        rig.firmware(build_table(orvane_r760()), smbios3);
        // A table for another machine sits in memory, so any answer taken from there would fail
        // expect_identity.
        rig.memory(build_table(whitebox()), PhysicalMemory{});  // must not be read
        SandboxResult result = rig.run("queries");
        ASSERT_EQ(result.exit_code, 0) << result.file("stderr");
        std::map<std::string, std::string> got = parse(result.stdout_text);
        expect_identity(got, orvane_r760());
        // The id from the D0h word is expected in upper-case hex, unlike the lower-case form
        // expected from memory below.
        EXPECT_EQ(got.at("system_id"), "0x0A6B");
        EXPECT_EQ(got.at("oem_strings"), "Orvane System|5[0000]|26[1]");
        EXPECT_EQ(got.at("nvme_raid"), "1");
        // table_length must cover the whole table, end marker included.
        EXPECT_EQ(got.at("table_length"), std::to_string(build_table(orvane_r760()).size()));
    }
}

TEST(SmbiosSandbox, RejectedFirmwareEntryPointFallsBackToPhysicalMemory) {
    std::vector<std::uint8_t> table = build_table(orvane_r760());
    std::vector<std::uint8_t> bad_sum = entry_point_2x(static_cast<std::uint16_t>(table.size()), 0, 9);
    // The count bit is flipped after both checksums are set, which leaves both sums non-zero.
    bad_sum[0x1C] ^= 0x01;
    std::vector<std::uint8_t> bad_anchor = entry_point_2x(static_cast<std::uint16_t>(table.size()), 0, 9);
    // This case breaks the intermediate anchor, and the next line keeps the sum at offset 4 valid.
    bad_anchor[0x10] = 'X';
    bad_anchor[4] = static_cast<std::uint8_t>(bad_anchor[4] - ('X' - '_'));  // whole sum stays 0
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"bad-sum", bad_sum}, {"bad-anchor", bad_anchor}, {"short", {'_', 'S'}}};
    for (const auto& [name, entry_point] : cases) {
        SCOPED_TRACE(name);
        Rig rig(std::string("smbios-fallback-") + name);
        rig.firmware(table, false).firmware_file("smbios_entry_point", entry_point);
        rig.memory(build_table(whitebox()), PhysicalMemory{});
        SandboxResult result = rig.run("queries");
        std::map<std::string, std::string> got = parse(result.stdout_text);
        // The answers must come from the whitebox table in memory, not from the orvane table in
        // the firmware folder.
        expect_identity(got, whitebox());
    }
}

TEST(SmbiosSandbox, PhysicalMemoryScanAndSystemIdBytes) {
    Machine m = orvane_r760();
    m.system_id_byte.reset();  // no OEM revision structure: the id comes from memory
    struct Case {
        const char* name;
        std::optional<std::uint8_t> byte;
        std::optional<std::uint16_t> word;
        const char* expected;
    };
    // The byte alone is expected as two lower-case digits. With a word present, the word's four
    // digits are expected. Zeros in both places give an empty id.
    const Case cases[] = {
        {"single", 0x8C, std::nullopt, "0x8c"},
        {"double", 0xFE, 0x0A6B, "0x0a6b"},
        {"none", 0x00, 0x0000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(std::string("smbios-memory-") + c.name);
        PhysicalMemory layout;
        layout.anchor_address = 0xF0008;  // not on a 16-byte boundary
        layout.table_address = 0x0E1234;  // not on a page boundary
        layout.system_id_byte = c.byte;
        layout.system_id_word = c.word;
        rig.memory(build_table(m), layout);
        SandboxResult result = rig.run("queries");
        std::map<std::string, std::string> got = parse(result.stdout_text);
        expect_identity(got, m);
        EXPECT_EQ(got.at("system_id"), c.expected);
    }
}

TEST(SmbiosSandbox, PhysicalMemoryWithoutUsableEntryPoint) {
    std::vector<std::uint8_t> table = build_table(orvane_r760());
    struct Case {
        const char* name;
        std::uint64_t anchor;
    };
    // Anchor outside the scanned segment, and one whose entry point runs past the segment.
    const Case cases[] = {{"no-anchor", 0xE0000}, {"segment-end", 0xFFFF8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(std::string("smbios-memory-") + c.name);
        PhysicalMemory layout;
        layout.anchor_address = c.anchor;
        layout.table_address = 0xD0000;
        rig.memory(table, layout);
        // With no usable entry point, the inventory still reports 1 and must write the golden
        // no-table document.
        SandboxResult result = rig.run("inventory");
        ASSERT_EQ(result.exit_code, 0) << result.file("stderr");
        EXPECT_EQ(parse(result.stdout_text).at("result"), "1");
        EXPECT_EQ(result.file("smbios_inv.xml"), vk::test::read_text(fs::path(VK_SMBIOS_GOLDEN_DIR) / "no_table.xml"));
    }
}

TEST(SmbiosSandbox, EsxiDevice) {
    Rig rig("smbios-esxi");
    rig.esxi(esxi_device(build_table(orvane_r760())));
    std::map<std::string, std::string> got = parse(rig.run("queries").stdout_text);
    expect_identity(got, orvane_r760());
    EXPECT_EQ(got.at("system_id"), "0x0A6B");
    EXPECT_EQ(got.at("system_id_memory"), "");  // no /dev/mem on ESXi

    Rig short_read("smbios-esxi-short");
    std::vector<std::uint8_t> device = esxi_device(build_table(orvane_r760()));
    // The bios structure alone takes 24 formatted bytes plus 31 string bytes, 55 in all. A 40-byte
    // cut therefore leaves no system structure, and the product must be empty.
    device.resize(31 + 40);  // the table is cut after 40 bytes
    short_read.esxi(device);
    got = parse(short_read.run("queries").stdout_text);
    EXPECT_EQ(got.at("init"), "1");
    EXPECT_EQ(got.at("table_length"), "40");
    EXPECT_EQ(got.at("product"), "");
}

TEST(SmbiosSandbox, InventoryDocumentIsByteExact) {
    struct Case {
        const char* golden;
        std::optional<Machine> machine;
    };
    const Case cases[] = {
        {"orvane_r760.xml", orvane_r760()}, {"whitebox.xml", whitebox()},   {"escaping.xml", escaping()},
        {"odd_bytes.xml", odd_bytes()},     {"no_table.xml", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        Rig rig(std::string("smbios-inventory-") + c.golden);
        // no_table.xml gets no firmware mapping; with the fresh /dev and /sys/firmware, nothing
        // else can supply a table.
        if (c.machine) rig.firmware(build_table(*c.machine), false);
        // printf repeats its format once per argument, and %.0s prints nothing of it, so six long
        // lines are left in smbios_inv.xml. A new document written without truncation would keep
        // their tail and fail the byte comparison.
        rig.pre("printf 'an older document that is much longer than any new one\\n%.0s' 1 2 3 4 5 6 > smbios_inv.xml");
        SandboxResult result = rig.run("inventory");
        EXPECT_EQ(parse(result.stdout_text).at("result"), "1");
        std::string expected = vk::test::read_text(fs::path(VK_SMBIOS_GOLDEN_DIR) / c.golden);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(result.file("smbios_inv.xml"), expected);
        EXPECT_FALSE(result.has("baseutils.log"));  // no debug switch, no log
        // Besides matching the golden bytes, each document must parse as XML.
        EXPECT_EQ(parsed_attributes(result.file("smbios_inv.xml")).count("error"), 0u);
    }
}

TEST(SmbiosSandbox, InventoryDocumentParsesWhateverBytesTheStringsHold) {
    Rig rig("smbios-inventory-odd-bytes-parsed");
    rig.firmware(build_table(odd_bytes()), false);
    SandboxResult result = rig.run("inventory");
    std::map<std::string, std::string> got = parsed_attributes(result.file("smbios_inv.xml"));
    ASSERT_EQ(got.count("error"), 0u) << result.file("smbios_inv.xml");
    // Tab, CR and LF are expected back unchanged after parsing.
    EXPECT_EQ(got["BiosVersion"], "1.0\tA\r\nB");
    EXPECT_EQ(got["SystemId"], "0x0A6B");
    // Each 0xFF of the unprogrammed serial reads as one '.', so seven bytes give seven dots.
    EXPECT_EQ(got["ServiceTag"], ".......");
    // Latin-1 0xE9 becomes '.', while the valid three-byte check mark is kept.
    EXPECT_EQ(got["ProductName"], "Caf. Blade \xE2\x9C\x93");
    // Each control byte, and each byte of the rejected sequences, turns into one '.', so the
    // four-byte sequence gives four dots; 0x7F is expected unchanged.
    EXPECT_EQ(got["VendorName"], "Orvane .. Labs\x7F .. ... ... ....");
}

TEST(SmbiosSandbox, UnwritableDocumentIsAFailure) {
    Rig rig("smbios-inventory-unwritable");
    // A directory named smbios_inv.xml can't be opened for writing, and the inventory must then
    // report 0.
    rig.firmware(build_table(orvane_r760()), false).pre("mkdir smbios_inv.xml");
    EXPECT_EQ(parse(rig.run("inventory").stdout_text).at("result"), "0");
}

TEST(SmbiosSandbox, DebugSwitchOpensTheBaseUtilsLog) {
    Rig rig("smbios-inventory-debug");
    // An empty qbxdebuglog file in the working folder is the debug switch.
    rig.firmware(build_table(orvane_r760()), false).pre("touch qbxdebuglog");
    SandboxResult result = rig.run("inventory");
    std::string log = result.file("baseutils.log");
    const char* expected_lines[] = {
        "SMBIOSInventory.cpp:",
        ": Entered FetchRawBIOSTableLinuxFromDMI\n",
        "GetSMBIOSInformation.cpp:",
        ":  ------- Entered getsmbiosinventory ------------------\n",
        ": Requested Data Found: 2.19.1\n",
        ": CSMBIOSInventory::Terminate() - close baseutils.log\n",
    };
    for (const char* line : expected_lines) EXPECT_NE(log.find(line), std::string::npos) << line;
    // Fetching must finish before getsmbiosinventory logs its entry. If the Exiting line is
    // missing, find returns npos, the largest value, and the check fails.
    EXPECT_LT(log.find("Exiting FetchRawBIOSTable\n"), log.find("Entered getsmbiosinventory"));
    EXPECT_EQ(log.find("Entered FreeRawBIOSTable"), std::string::npos);  // logger closed before
}

TEST(SmbiosSandbox, ManufacturerName) {
    struct Case {
        const char* manufacturer;
        const char* expected;
    };
    const Case cases[] = {
        {"Orvane Inc.", "[Orvane ]"},
        {"Orvane Inc", "[Orvane Inc]"},
        {"ORVANE INC.", "[ORVANE INC.]"},
        {"Orvane Inc. ", "[Orvane Inc. ]"},
        {"", "null"},
    };
    // Rigs are named by index, so each case gets its own folder whatever its text, the empty one
    // included.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manufacturer);
        Machine m = whitebox();
        m.manufacturer = c.manufacturer;
        Rig rig("smbios-manufacturer-" + std::to_string(index++));
        rig.firmware(build_table(m), false);
        EXPECT_EQ(parse(rig.run("manufacturer").stdout_text).at("manufacturer"), c.expected);
    }
    Rig none("smbios-manufacturer-no-table");
    // With no firmware and no memory fixture there is no table at all, and the answer must also be
    // null.
    EXPECT_EQ(parse(none.run("manufacturer").stdout_text).at("manufacturer"), "null");
}

std::string dmidecode(const fs::path& dump, const std::string& arguments) {
    // The dump path is single-quoted for the shell, and stderr is dropped. If popen fails, the
    // loop never runs and the result is empty. One trailing newline is removed so the output
    // compares with a probe answer.
    std::string command = "dmidecode --from-dump '" + dump.string() + "' " + arguments + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// What dmidecode calls the chassis types of our fixtures.
std::string chassis_name(std::uint8_t enclosure) {
    static const std::map<int, std::string> names = {
        {0x01, "Other"}, {0x03, "Desktop"}, {0x11, "Main Server Chassis"}, {0x17, "Rack Mount Chassis"}};
    // Bit 7 is masked off before the lookup; a type missing from the map makes at throw
    // std::out_of_range, which fails the test.
    return names.at(enclosure & 0x7F);
}

TEST(SmbiosSandbox, AgreesWithDmidecode) {
    if (std::system("command -v dmidecode > /dev/null 2>&1") != 0) GTEST_SKIP() << "dmidecode is not installed";
    Machine rack = orvane_r760();
    Machine server = whitebox();
    server.bios_version = "1.4.2";
    server.serial = "WB-0001";
    server.enclosure = 0x11;
    server.oem_strings = {"Contoso", "profile=alpha", "26[0]"};
    int index = 0;
    for (const Machine& m : {rack, server}) {
        for (bool smbios3 : {false, true}) {
            // Two machines times two entry point versions give four runs, named by index 0 to 3.
            std::string name = "smbios-dmidecode-" + std::to_string(index++);
            Rig rig(name);
            std::vector<std::uint8_t> table = build_table(m);
            rig.firmware(table, smbios3);
            fs::path dump = rig.fixtures() / "dump.bin";
            // The dump goes in the fixtures folder itself, beside the mapped tables folder but not
            // inside it.
            write_bytes(dump, dmidecode_dump(table, smbios3));
            std::map<std::string, std::string> got = parse(rig.run("queries").stdout_text);
            // Placed after the run, this trace labels only the comparisons below.
            SCOPED_TRACE(name);
            EXPECT_EQ(got.at("vendor"), dmidecode(dump, "-s bios-vendor"));
            EXPECT_EQ(got.at("bios_version"), dmidecode(dump, "-s bios-version"));
            EXPECT_EQ(got.at("manufacturer"), dmidecode(dump, "-s system-manufacturer"));
            EXPECT_EQ(got.at("product"), dmidecode(dump, "-s system-product-name"));
            EXPECT_EQ(got.at("serial"), dmidecode(dump, "-s system-serial-number"));
            EXPECT_EQ(chassis_name(static_cast<std::uint8_t>(std::stoi(got.at("enclosure")))),
                      dmidecode(dump, "-s chassis-type"));
            std::string oem;
            // OEM strings are requested one by one, 1-based, and joined with '|' the way the probe
            // joins them.
            for (std::size_t n = 1; n <= m.oem_strings.size(); ++n) {
                oem += (n == 1 ? "" : "|") + dmidecode(dump, "--oem-string " + std::to_string(n));
            }
            EXPECT_EQ(got.at("oem_strings"), oem);
            // The OEM name is expected to equal the first OEM string.
            EXPECT_EQ(got.at("oem_name"), dmidecode(dump, "--oem-string 1"));
        }
    }
}

}  // namespace
