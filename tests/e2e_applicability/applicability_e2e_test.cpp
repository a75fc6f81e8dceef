// End to end: the inventory plug-in, the inventory module, the validation and validation.xml
// run by a driver inside the sandbox, with the operating-system identity taken from fixture
// programs and files, compared with expected documents.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sandbox/sandbox.h"
#include "test_documents.h"

namespace vk::test {
namespace {

namespace fs = std::filesystem;

// Folder of expected documents, taken from the VK_APPLICABILITY_EXPECTED macro; each scenario
// compares its written sp_inv.xml and validation.xml with files named in Scenario.
const fs::path kExpected = VK_APPLICABILITY_EXPECTED;

constexpr char kInventoryPlugin[] = R"(#!/bin/sh
# Inventory plug-in of the test package: writes inv.xml itself.
cat > inv.xml <<'DOC'
<?xml version="1.0" encoding="UTF-8"?>
<TQXInventory lang="en" schemaVersion="1.0">
  <Device componentID="101" display="Brask 57414 Adapter" FQDD="NIC.Slot.1-1">
    <Application componentType="FRMW" version="22.1.0" display="Brask 57414 Firmware"/>
  </Device>
  <Device componentID="25227" display="Havrik">
    <Application componentType="FRMW" version="7.10.00.00" display="Havrik Firmware"/>
  </Device>
  <SPStatus result="true"><Message id="0">Inventory done</Message></SPStatus>
</TQXInventory>
DOC
echo "inventory collected"
)";

// Names inv.sh as the start file and inv.xml as its CliToFile output. The inventory module
// therefore runs the plug-in written beside it in the extraction folder.
constexpr char kKevConfig[] =
    "<KEVConfig><Plugins><Plugin description=\"Inventory\" timeout=\"60\"><Startfile>inv.sh</Startfile>"
    "<CliToFile><Command>inv.sh</Command><Output>inv.xml</Output></CliToFile></Plugin></Plugins></KEVConfig>";

// The package supports only system 0A6B with a 64-bit Red Hat Enterprise Linux, and one device
// whose componentID is device_id. Passing "999" leaves it matching neither inventory device (101,
// 25227), which is the unsupported_device case. The dependency elements are placed inside that
// Device element.
std::string package_text(const std::string& dependencies, const std::string& device_id) {
    return package_xml(
        "FRMW", "22.5.7",
        "<SupportedSystems><Brand><Display lang=\"en\"><![CDATA[Parimon]]></Display>"
        "<Model systemID=\"0A6B\"><Display lang=\"en\"><![CDATA[R760]]></Display></Model></Brand></SupportedSystems>\n"
        "<SupportedOperatingSystems><OperatingSystem osVendor=\"Red Hat Enterprise Linux\" osArch=\"64-bit\" "
        "majorVersion=\"0\" minorVersion=\"0\" spMajorVersion=\"0\" "
        "spMinorVersion=\"0\"/></SupportedOperatingSystems>\n"
        "<SupportedDevices><Device componentID=\"" +
            device_id + "\"><Display lang=\"en\"><![CDATA[Brask 57414 2x25GbE Adapter]]></Display>" + dependencies +
            "</Device></SupportedDevices>\n");
}

std::string dependency(const std::string& element, const std::string& version) {
    return "<" + element + " componentType=\"FRMW\" componentID=\"25227\" version=\"" + version + "\" path=\"havrik/" +
           version + "\"/>";
}

// A fixture program that records its arguments and prints `output`.
void fixture_program(const fs::path& bin, const fs::path& calls, const std::string& name, const std::string& output,
                     int status = 0) {
    // The script appends its arguments, joined by spaces, as one line to calls/<name>.calls. The
    // calls folder must already exist, because the >> redirect does not create it. Output goes
    // through a quoted here-document, so $ and backslashes print literally. Output must be empty
    // or end in a newline so that OUT starts its own line: "64\n" prints 64, while "" prints
    // nothing.
    write_file(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + (calls / (name + ".calls")).string() +
                               "\ncat <<'OUT'\n" + output + "OUT\nexit " + std::to_string(status) + "\n");
    ::chmod((bin / name).c_str(), 0755);
}

// One row of the table. system_id goes into smbios_inv.xml. lsb_release_works picks between a
// working RHEL 9.2 lsb_release and one that prints nothing and exits 1. The two file names are
// looked up under kExpected.
struct Scenario {
    std::string name;
    std::string dependencies;
    std::string device_id;
    std::string system_id;
    bool lsb_release_works;
    // Expected exit status of the driver, which is the validation code.
    int code;
    std::string validation_file;
    std::string sp_inv_file;
};

class ApplicabilityE2eTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(ApplicabilityE2eTest, InventoryValidationAndDocuments) {
    const Scenario& s = GetParam();
    Sandbox sandbox("applicability_" + s.name);
    // ext is the extraction folder the driver runs in, bin holds the fixture programs and calls
    // collects their argument logs.
    const fs::path ext = sandbox.work() / "ext";
    const fs::path bin = sandbox.work() / "bin";
    const fs::path calls = sandbox.work() / "calls";
    fs::create_directories(calls);
    write_utf16_file(ext / "package.xml", package_text(s.dependencies, s.device_id));
    write_file(ext / "KEVConfig.xml", kKevConfig);
    write_file(ext / "inv.sh", kInventoryPlugin);
    ::chmod((ext / "inv.sh").c_str(), 0755);
    // The valid scenario uses lower-case 0x0a6b and still expects 0, so matching the package's
    // 0A6B must not depend on letter case.
    write_file(ext / "smbios_inv.xml",
               "<?xml version=\"1.0\"?><SMBIOSInventory BiosVersion=\"2.19.1\" SystemId=\"" + s.system_id +
                   "\" ServiceTag=\"7XK2P01\" ProductName=\"PowerBlade R750\" OEMName=\"Orvane\" "
                   "VendorName=\"Orvane Inc.\"/>");
    // Where lsb_release fails, the scenarios expect sp_inv_sles.xml, so the identity then comes
    // from the SLES os-release fixture. That is why unsupported_os fails against the RHEL-only
    // package.
    fixture_program(bin, calls, "lsb_release",
                    s.lsb_release_works ? "LSB Version:\t:core-4.1\nDistributor ID:\tRedHatEnterprise\n"
                                          "Description:\tRed Hat Enterprise Linux release 9.2 (Plow)\nRelease:\t9.2\n"
                                          "Codename:\tPlow\n"
                                        : "",
                    s.lsb_release_works ? 0 : 1);
    fixture_program(bin, calls, "getconf", "64\n");
    fixture_program(bin, calls, "uname", "x86_64\n");
    write_file(sandbox.work() / "os-release", "NAME=\"SLES\"\nVERSION=\"15-SP4\"\nVERSION_ID=\"15.4\"\nID=\"sles\"\n");

    // Each fixture places a host file at a fixed path inside the sandbox. The driver gets ext both
    // as its working directory and as its argument.
    const SandboxResult r = sandbox.fixture((bin / "lsb_release").string(), "/usr/bin/lsb_release")
                                .fixture((bin / "getconf").string(), "/usr/bin/getconf")
                                .fixture((bin / "uname").string(), "/usr/bin/uname")
                                .fixture((sandbox.work() / "os-release").string(), "/etc/os-release")
                                .cwd(ext.string())
                                .run({VK_APPLICABILITY_DRIVER, ext.string()});
    EXPECT_EQ(r.exit_code, s.code) << r.stdout_text << r.file("stderr");
    // ret=30 is expected in every scenario, including those whose validation fails, since the
    // inventory runs before validation.
    EXPECT_NE(r.stdout_text.find("inventory code=0 ret=30\n"), std::string::npos) << r.stdout_text;
    EXPECT_EQ(read_file(ext / "sp_inv.xml"), read_file(kExpected / s.sp_inv_file));
    EXPECT_EQ(read_file(ext / "validation.xml"), read_file(kExpected / s.validation_file));
    // One line per call, so these checks also prove each program ran exactly once with exactly
    // these arguments.
    EXPECT_EQ(read_file(calls / "lsb_release.calls"), "-a\n");
    EXPECT_EQ(read_file(calls / "getconf.calls"), "LONG_BIT\n");
    EXPECT_EQ(read_file(calls / "uname.calls"), "-m\n");
    // Only a matching device yields a version entry: installed 22.1.0 against package 22.5.7
    // reports comparison 1.
    if (s.device_id == "101") {
        EXPECT_NE(r.stdout_text.find("version Brask 57414 Adapter | Brask 57414 Firmware | 22.1.0 -> 22.5.7 (1)"),
                  std::string::npos)
            << r.stdout_text;
    }
}

// Test names come from Scenario::name, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ApplicabilityE2eTest,
    ::testing::Values(
        Scenario{"valid", dependency("Dependency", "7.00.00.00"), "101", "0x0a6b", true, 0, "validation_valid.xml",
                 "sp_inv_rhel.xml"},
        Scenario{"hard_dependency", dependency("Dependency", "8.00.00.00") + dependency("Dependency", "7.00.00.00"),
                 "101", "0x0A6B", true, 4, "validation_hard.xml", "sp_inv_rhel.xml"},
        Scenario{"soft_dependency", dependency("SoftDependency", "8.00.00.00"), "101", "0x0A6B", true, 13,
                 "validation_soft.xml", "sp_inv_rhel.xml"},
        Scenario{"unsupported_system", "", "101", "0x0B00", false, 5, "validation_system.xml", "sp_inv_sles.xml"},
        Scenario{"unsupported_os", "", "101", "0x0A6B", false, 5, "validation_os.xml", "sp_inv_sles.xml"},
        Scenario{"unsupported_device", "", "999", "0x0A6B", true, 5, "validation_device.xml", "sp_inv_rhel.xml"}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace vk::test
