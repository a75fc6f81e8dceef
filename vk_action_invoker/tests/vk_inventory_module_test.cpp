// Inventory module tests: a real inventory plug-in script in a temporary extraction folder
// that is also the working folder, as during a run.
#include "vk_action_invoker/vk_inventory_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "os_identity.h"
#include "vk_context_evaluator/inventory.h"
#include "working_folder.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Runs collect_inventory with a real inv.sh in the working folder and checks the text helpers it
// relies on. SetUp writes smbios_inv.xml and an FRMW package description. Each test then writes a
// plug-in and KEVConfig.xml through plugin() or printing_plugin() and calls collect_inventory with
// an InventoryGroup. It then reads the returned code and message, the group's inventory_ret_code,
// inv.xml and the sp_inv.xml derived from it. kSmbios supplies the SystemId and BiosVersion that
// appear in entries the module adds.
constexpr char kSmbios[] =
    "<?xml version=\"1.0\"?><SMBIOSInventory BiosVersion=\"2.19.1\" SystemId=\"0x0A6B\" ServiceTag=\"ABC\" "
    "ProductName=\"R760\" OEMName=\"Orvane\" VendorName=\"Orvane Inc.\"/>";
// Including this operating-system entry stops the module from adding its own.
constexpr char kOs[] = "<OperatingSystem osVendor=\"Ironwing\" osArch=\"x64\" majorVersion=\"9\" minorVersion=\"2\"/>";

// Wraps body in an inventory document. The Message text 'status text' is what a false status
// returns as the message.
std::string inventory(const std::string& body, const std::string& result = "true") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TQXInventory lang=\"en\">" + body + "<SPStatus result=\"" +
           result + "\"><Message id=\"3\">status text</Message></SPStatus></TQXInventory>";
}

// One device with one application of the given type. extra is placed inside the Application tag,
// e.g. an impactsTPMmeasurements attribute.
std::string nic(const std::string& type = "FRMW", const std::string& extra = "") {
    return "<Device componentID=\"101\" display=\"NIC\"><Application componentType=\"" + type +
           "\" version=\"1.0\" display=\"NIC fw\"" + extra + "/></Device>";
}

class InventoryModuleTest : public test::WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        write("smbios_inv.xml", kSmbios);
        package("FRMW");
    }

    // The component type decides the exit rules and whether an inventory with no devices is
    // accepted; BIOS is accepted because a BIOS device is added.
    void package(const std::string& type) {
        write_package("<?xml version=\"1.0\"?><SoftwareComponent vendorVersion=\"2.0\"><ComponentType value=\"" + type +
                      "\"/></SoftwareComponent>");
    }
    // The inventory plug-in inv.sh and a configuration that runs it as `command`.
    void plugin(const std::string& body, const std::string& command = "inv.sh -i > inv.xml", int timeout = 20) {
        // Command is inserted into the XML as is, so a redirect may be written raw or as &gt;.
        write("inv.sh", "#!/bin/sh\n" + body + "\n");
        ::chmod((folder_ / "inv.sh").c_str(), 0755);
        write("KEVConfig.xml", "<KEVConfig><Plugins><Plugin description=\"Inventory\" timeout=\"" +
                                   std::to_string(timeout) + "\"><Startfile>inv.sh</Startfile><CliToFile><Command>" +
                                   command +
                                   "</Command><Output>inv.xml</Output></CliToFile></Plugin></Plugins></KEVConfig>");
    }
    // A plug-in that prints `document` (the module writes it to inv.xml).
    void printing_plugin(const std::string& document, int exit_code = 0) {
        // The command has a redirect, so the module captures the printed document and writes
        // inv.xml itself.
        write("doc.txt", document);
        plugin("cat doc.txt; exit " + std::to_string(exit_code), "inv.sh -i &gt; inv.xml");
    }

    InventoryGroup invoker_;
};

// A document that already has an operating system and a device is copied unchanged to sp_inv.xml.
// The group gets 30, and the message quotes the whole document.
TEST_F(InventoryModuleTest, CompleteDocumentBecomesSpInvUnchanged) {
    const std::string doc = inventory(std::string(kOs) + nic("BIOS"));
    printing_plugin(doc);
    const InventoryResult result = collect_inventory(invoker_, folder_.string());
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(invoker_.inventory_ret_code, 30u);
    EXPECT_EQ(result.message, "Return code: 30\tExit code: exit status: 0\tResultant String: " + doc);
    EXPECT_EQ(read("inv.xml"), doc);
    EXPECT_EQ(read("sp_inv.xml"), doc);
}

// Only the closing TQXInventory tag is replaced. An OS entry with a bitness text, and a BIOS
// device 159 carrying SMBIOS version 2.19.1, are inserted before it.
TEST_F(InventoryModuleTest, MissingOperatingSystemAndBiosAreAdded) {
    printing_plugin(inventory(nic()));
    const InventoryResult result = collect_inventory(invoker_, folder_.string());
    EXPECT_EQ(result.code, 0);
    const std::string sp = read("sp_inv.xml");
    EXPECT_THAT(sp, MatchesRegex(".*<OperatingSystem osVendor=\"[^\"]+\" osArch=\"(64-bit|32-bit|unknown bitness)\" "
                                 "osMajorVersion=\"[^\"]+\"/><Device componentID=\"159\" display=\"BIOS\">"
                                 "<Display>\"BIOS\"</Display><Application componentType=\"BIOS\" version=\"2.19.1\" "
                                 "display=\"BIOS\" impactsTPMmeasurements=\"TRUE\" /></Device></TQXInventory>"));
    // The first 60 characters match the plug-in's document, so the start is kept unchanged.
    EXPECT_THAT(sp, StartsWith(inventory(nic()).substr(0, 60)));
}

// For FRMW with no devices the run fails with an empty message, yet sp_inv.xml is still written
// with the System entry from SMBIOS.
TEST_F(InventoryModuleTest, NoDevicesFailsUnlessTheTypeIsBios) {
    printing_plugin(inventory(kOs));
    InventoryResult result = collect_inventory(invoker_, folder_.string());
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(invoker_.inventory_ret_code, 1u);
    EXPECT_THAT(read("sp_inv.xml"), HasSubstr("<System systemID=\"0x0A6B\"></System></TQXInventory>"));

    package("BIOS");
    // A fresh group, so the first run's inventory_ret_code of 1 cannot pass through.
    InventoryGroup bios_invoker;
    result = collect_inventory(bios_invoker, folder_.string());
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(bios_invoker.inventory_ret_code, 30u);
    EXPECT_THAT(read("sp_inv.xml"), HasSubstr("<System systemID=\"0x0A6B\"></System><Device componentID=\"159\""));
}

// The added entries are ordered System, then OperatingSystem, then the BIOS device.
TEST_F(InventoryModuleTest, SystemEntryIsKeptWhenTheOperatingSystemIsAdded) {
    package("BIOS");
    printing_plugin(inventory(""));
    EXPECT_EQ(collect_inventory(invoker_, folder_.string()).code, 0);
    EXPECT_THAT(
        read("sp_inv.xml"),
        MatchesRegex(".*<System systemID=\"0x0A6B\"></System><OperatingSystem [^>]*/><Device componentID=\"159\".*"));
}

TEST_F(InventoryModuleTest, UnreadableSmbiosGivesEmptySystemIdAndUnknownBios) {
    // Unparsable SMBIOS data gives an empty systemID and a BIOS version of 'unknown' instead of a
    // failure.
    write("smbios_inv.xml", "<not-xml");
    package("BIOS");
    printing_plugin(inventory(kOs));
    EXPECT_EQ(collect_inventory(invoker_, folder_.string()).code, 0);
    const std::string sp = read("sp_inv.xml");
    EXPECT_THAT(sp, HasSubstr("<System systemID=\"\"></System>"));
    EXPECT_THAT(sp, HasSubstr("version=\"unknown\""));
}

// SMBIOS texts are the machine's, not ours: markup characters in them must not break sp_inv.xml.
TEST_F(InventoryModuleTest, InsertedValuesAreEscaped) {
    write("smbios_inv.xml",
          "<SMBIOSInventory BiosVersion=\"2.19.1 R&amp;D &lt;x&gt; &quot;q&quot; &apos;a&apos;\" "
          "SystemId=\"0x0A&amp;6B\" "
          "ServiceTag=\"ABC\" ProductName=\"R760\" OEMName=\"Orvane\" VendorName=\"Orvane Inc.\"/>");
    package("BIOS");
    printing_plugin(inventory(""));
    ASSERT_EQ(collect_inventory(invoker_, folder_.string()).code, 0);
    // Parsing sp_inv.xml back decodes each entity to the SMBIOS value, so the module must have
    // escaped them again when inserting.
    const auto sp = read_inventory_xml_file((folder_ / "sp_inv.xml").string());
    ASSERT_TRUE(sp) << read("sp_inv.xml");
    EXPECT_EQ(sp.value().system.system_id, "0x0A&6B");
    ASSERT_EQ(sp.value().devices.size(), 1u);
    ASSERT_EQ(sp.value().devices[0].applications.size(), 1u);
    EXPECT_EQ(sp.value().devices[0].applications[0].version, "2.19.1 R&D <x> \"q\" 'a'");
    EXPECT_EQ(sp.value().operating_systems.size(), 1u);
}

// A false status fails with the plug-in's first message text, and sp_inv.xml is not written.
TEST_F(InventoryModuleTest, FalseStatusEndsWithThePluginsFirstMessage) {
    printing_plugin(inventory(nic(), "false"));
    const InventoryResult result = collect_inventory(invoker_, folder_.string());
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.message, "status text");
    EXPECT_EQ(invoker_.inventory_ret_code, 1u);
    EXPECT_FALSE(fs::exists(folder_ / "sp_inv.xml"));
}

TEST_F(InventoryModuleTest, ExitCodeRules) {
    struct Case {
        std::string type;
        std::string body;
        std::uint8_t code;
        std::uint32_t ret_code;
    };
    const std::vector<Case> cases = {
        // Partial failure of a driver package is not a failure, but there is no document.
        {"DRVR", "exit 1", 1, 1},
        // No document after a normal exit: failure.
        {"FRMW", "exit 0", 1, 1},
        // The document was written by the plug-in itself: exit code 4 is not looked at.
        {"FRMW", "cat doc.txt > inv.xml; exit 4", 0, 30},
        // Killed by a signal: failure flag, although the document is fine.
        {"FRMW", "cat doc.txt > inv.xml; kill -9 $$", 1, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The command 'inv.sh' has no redirect, so any inv.xml left from a previous case would be
        // read as this case's output.
        fs::remove(folder_ / "inv.xml");
        package(c.type);
        write("doc.txt", inventory(std::string(kOs) + nic("BIOS")));
        plugin(c.body, "inv.sh");
        InventoryGroup invoker;
        const InventoryResult result = collect_inventory(invoker, folder_.string());
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(invoker.inventory_ret_code, c.ret_code);
    }
}

// With pass-through text set and no output, Output.xml receives default_inventory_document built
// from the status text.
TEST_F(InventoryModuleTest, PassThroughWithoutOutputWritesTheDefaultDocument) {
    invoker_.inventory_passthrough = "-q";
    plugin("exit 0");
    const InventoryResult result = collect_inventory(invoker_, folder_.string());
    const std::string expected = default_inventory_document("Return code: 30\tExit code: exit status: 0");
    EXPECT_EQ(read("Output.xml"), expected);
    // The default document lists no device, which fails a firmware package's inventory.
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(result.code, 1);
    EXPECT_THAT(read("sp_inv.xml"), HasSubstr("<System systemID=\"0x0A6B\">"));
}

TEST_F(InventoryModuleTest, TimeoutAndCommandLineOverride) {
    write("doc.txt", inventory(std::string(kOs) + nic("BIOS")));
    // The plug-in needs about 2 s to write inv.xml, but the configuration allows 1 s, so it is
    // killed before writing and the group gets 1.
    plugin("sleep 2; cat doc.txt > inv.xml", "inv.sh", 1);
    InventoryResult result = collect_inventory(invoker_, folder_.string());
    EXPECT_EQ(invoker_.inventory_ret_code, 1u);  // killed: no document
    EXPECT_EQ(result.code, 1);

    InventoryGroup longer;
    // 10 is larger than the configured 1 s, so the plug-in finishes and the group gets 30.
    longer.cli_inventory_timeout = 10;
    longer.cli_inventory_timeout_set = true;
    result = collect_inventory(longer, folder_.string());
    EXPECT_EQ(longer.inventory_ret_code, 30u);
    EXPECT_EQ(result.code, 0);
}

TEST_F(InventoryModuleTest, MissingConfigurationRunsNothing) {
    // Without KEVConfig.xml nothing runs, and the group is set to 1.
    const InventoryResult result = collect_inventory(invoker_, folder_.string());
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(invoker_.inventory_ret_code, 1u);
}

TEST_F(InventoryModuleTest, TpmImpactIsNoted) {
    // The TPM attribute on the plug-in's application is enough to set tpm_impact_found.
    printing_plugin(inventory(std::string(kOs) + nic("BIOS", " impactsTPMmeasurements=\"true\"")));
    collect_inventory(invoker_, folder_.string());
    EXPECT_TRUE(invoker_.tpm_impact_found);
}

TEST_F(InventoryModuleTest, InsertionReplacesEveryClosingTag) {
    // Every closing tag in src.xml is replaced, not just the last one, and the result goes to
    // sp_inv.xml. The function returns false on success and true when the source is missing.
    write("src.xml", "<TQXInventory></TQXInventory>x</TQXInventory>");
    EXPECT_FALSE(insert_before_inventory_end("<A/>", "src.xml"));
    EXPECT_EQ(read("sp_inv.xml"), "<TQXInventory><A/></TQXInventory>x<A/></TQXInventory>");
    EXPECT_TRUE(insert_before_inventory_end("<A/>", "missing.xml"));
}

TEST(InventoryTextsTest, ExitStatusText) {
    // Decodes a wait status: 0x0300 carries exit code 3 in its high byte. A low byte of 9 or 1 is
    // a signal number. 0x8B is signal 11 with the 0x80 core-dump bit set.
    EXPECT_EQ(exit_status_text(0), "exit status: 0");
    EXPECT_EQ(exit_status_text(0x0300), "exit status: 3");
    EXPECT_EQ(exit_status_text(9), "signal: 9 (SIGKILL)");
    EXPECT_EQ(exit_status_text(1), "signal: 1 (SIGHUP)");
    EXPECT_EQ(exit_status_text(0x8B), "signal: 11 (SIGSEGV) (core dumped)");
}

TEST(OsIdentityTest, VersionsNamesAndBitness) {
    struct Case {
        std::string release;
        bool rolling;
        std::string version;
    };
    // Numeric releases are padded to three parts with quotes and leading zeros dropped, so "22.04"
    // becomes 22.4.0. Non-numeric and four-part releases are kept as given. Empty gives 'Unknown',
    // or 'Rolling Release' when rolling. A rolling release text is appended in parentheses.
    for (const Case& c : std::vector<Case>{{"9.2", false, "9.2.0"},
                                           {"15", false, "15.0.0"},
                                           {"8.10.1", false, "8.10.1"},
                                           {"\"22.04\"", false, "22.4.0"},
                                           {"bookworm/sid", false, "bookworm/sid"},
                                           {"1.2.3.4", false, "1.2.3.4"},
                                           {"", false, "Unknown"},
                                           {"", true, "Rolling Release"},
                                           {"20240101", true, "Rolling Release (20240101)"}}) {
        EXPECT_EQ(os_version_text(c.release, c.rolling), c.version) << c.release;
    }
    OsIdentity os;
    // The distributor ID from lsb_release output is mapped to a full name, and the Release value
    // is padded to 9.2.0.
    ASSERT_TRUE(
        os_from_lsb_output("LSB Version:\tn/a\nDistributor ID:\tRedHatEnterprise\nDescription:\tRHEL\n"
                           "Release:\t9.2\nCodename:\tPlow\n",
                           os));
    EXPECT_EQ(os.name, "Red Hat Enterprise Linux");
    EXPECT_EQ(os.version, "9.2.0");
    // os-release text gives the name through NAME or, when NAME is absent, through ID; empty lsb
    // output returns false. Bitness text ignores a trailing newline, and empty input gives
    // 'unknown bitness'.
    ASSERT_TRUE(os_from_os_release("NAME=\"SLES\"\nVERSION_ID=\"15.4\"\nID=\"sles\"\nID_LIKE=\"suse\"\n", os));
    EXPECT_EQ(os.name, "SUSE Linux Enterprise Server");
    EXPECT_EQ(os.version, "15.4.0");
    ASSERT_TRUE(os_from_os_release("ID=rocky\nVERSION_ID=9.3\n", os));
    EXPECT_EQ(os.name, "Rocky Linux");
    EXPECT_FALSE(os_from_lsb_output("", os));
    EXPECT_EQ(os_bitness_text("64\n"), "64-bit");
    EXPECT_EQ(os_bitness_text("32"), "32-bit");
    EXPECT_EQ(os_bitness_text(""), "unknown bitness");
}

}  // namespace
}  // namespace vk
