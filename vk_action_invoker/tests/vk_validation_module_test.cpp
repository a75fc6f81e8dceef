// Package validation and validation.xml: documents written into a temporary working folder.
#include "vk_action_invoker/vk_validation_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "working_folder.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The package's supported systems: one brand with two models whose systemID has no "0x" prefix.
// The fixture's default SMBIOS id "0x0a6b" matches the first model. The unsupported-system message
// lists the brand's display name followed by each model's.
constexpr char kSystems[] =
    "<SupportedSystems><Brand><Display lang=\"en\"><![CDATA[Parimon]]></Display>"
    "<Model systemID=\"0A6B\"><Display lang=\"en\"><![CDATA[R760]]></Display></Model>"
    "<Model systemID=\"0A6C\"><Display lang=\"en\"><![CDATA[R660]]></Display></Model></Brand></SupportedSystems>";
// Carries the same vendor, architecture and version attributes as kMachineOs, so a package with
// this list passes the operating system check on a machine whose inventory holds kMachineOs.
constexpr char kOsList[] =
    "<SupportedOperatingSystems><OperatingSystem osVendor=\"Ironwing\" osArch=\"x64\" majorVersion=\"9\" "
    "minorVersion=\"2\" spMajorVersion=\"0\" spMinorVersion=\"0\"/></SupportedOperatingSystems>";
// Goes into sp_inv.xml, not the package. Its attributes are echoed into validation.xml in reverse
// order, with an empty buildNumber added.
constexpr char kMachineOs[] =
    "<OperatingSystem osVendor=\"Ironwing\" osArch=\"x64\" majorVersion=\"9\" minorVersion=\"2\" spMajorVersion=\"0\" "
    "spMinorVersion=\"0\"/>";

// Only SystemId decides system matching. ProductName "R750" is what the unsupported-system message
// shows as "Your system", even though it is no model of kSystems.
std::string smbios(const std::string& system_id) {
    return "<SMBIOSInventory BiosVersion=\"2.19.1\" SystemId=\"" + system_id +
           "\" ServiceTag=\"ABC\" ProductName=\"R750\" OEMName=\"O\" VendorName=\"V\"/>";
}

// `inner` is placed inside the Device after its Display element, so tests can nest PCIInfo or
// dependency elements there.
std::string supported_device(const std::string& id, const std::string& inner = "") {
    return "<Device componentID=\"" + id + "\"><Display lang=\"en\"><![CDATA[Device " + id + "]]></Display>" + inner +
           "</Device>";
}

// `element` picks the kind: "Dependency" makes a hard requirement and "SoftDependency" a soft one,
// as DependencyResults expects. The path is derived from the id, e.g. "dep/159".
std::string dependency(const std::string& element, const std::string& id, const std::string& version) {
    return "<" + element + " componentType=\"FRMW\" componentID=\"" + id + "\" version=\"" + version +
           "\" path=\"dep/" + id + "\"/>";
}

// `extra` is pasted straight after the display attribute, so it must begin with a space. The
// Application's display "App <id>" is the name that qualification messages print.
std::string inv_device(const std::string& id, const std::string& version, const std::string& extra = "") {
    return "<Device componentID=\"" + id + "\" display=\"Inv " + id + "\"" + extra +
           "><Application componentType=\"FRMW\" version=\"" + version + "\" display=\"App " + id + "\"/></Device>";
}

// Each test runs in a fresh temporary folder that is also the working folder. The tests write
// package.xml, sp_inv.xml and smbios_inv.xml there and read validation.xml back from it.
class ValidationTest : public test::WorkingFolderTest {
protected:
    void SetUp() override {
        WorkingFolderTest::SetUp();
        // Matches model 0A6B of kSystems. Tests that need another system id overwrite the file
        // before validating.
        write("smbios_inv.xml", smbios("0x0a6b"));
    }
    // Wraps the body in a FRMW SoftwareComponent whose vendorVersion is `version`, then writes it
    // as UTF-16 through write_package. The default "2.0" against an installed "1.0" yields the
    // "newer" message.
    void package(const std::string& body, const std::string& version = "2.0") {
        write_package("<?xml version=\"1.0\"?><SoftwareComponent vendorVersion=\"" + version +
                      "\"><ComponentType value=\"FRMW\"/>" + body + "</SoftwareComponent>");
    }
    // An SPStatus result="true" element always follows the body. A machine OperatingSystem
    // element, when wanted, goes inside `body`.
    void inventory(const std::string& body) {
        write("sp_inv.xml", "<TQXInventory lang=\"en\">" + body + "<SPStatus result=\"true\"/></TQXInventory>");
    }
    // Resetting the context before each call keeps matches and lists from an earlier loop
    // iteration out of the next run, since several tests validate repeatedly in one folder.
    ValidationResult validate() {
        context_ = ValidationContext{};
        return validate_package(context_);
    }

    // Kept as a member so tests can inspect it after a run, or fill fqdd_list and call
    // validate_package directly.
    ValidationContext context_;
};

// Device 555 is installed but not listed in the package, so it gets no Device entry in the
// document. Only 101 is compared: package 2.0 is newer than installed 1.0, which gives
// TargetCompareState 1.
TEST_F(ValidationTest, ValidPackageWritesTheWholeDocument) {
    package(std::string(kSystems) + kOsList + "<SupportedDevices>" + supported_device("101") + "</SupportedDevices>");
    inventory(std::string(kMachineOs) + inv_device("101", "1.0") + inv_device("555", "1.0"));
    const ValidationResult result = validate();
    EXPECT_EQ(result.code, kValidationValid);
    EXPECT_EQ(result.message.text(),
              " The version of this Update Package is newer than the currently installed version. \n   Software "
              "application name: App 101 \n   Package version: 2.0 \n   Installed version: 1.0");
    // The exact text pins attribute order, two-space indentation and the spacing inside the
    // message, including the leading space and the " \n   " separators.
    EXPECT_EQ(read("validation.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<TQXValidation lang=\"en\">\n"
              "  <System systemID=\"0x0a6b\" />\n"
              "  <OperatingSystem buildNumber=\"\" spMinorVersion=\"0\" spMajorVersion=\"0\" minorVersion=\"2\" "
              "majorVersion=\"9\" osArch=\"x64\" osVendor=\"Ironwing\" />\n"
              "  <Device display=\"Inv 101\" componentID=\"101\">\n"
              "    <Application display=\"App 101\" version=\"1.0\" componentType=\"FRMW\">\n"
              "      <Package version=\"2.0\" />\n"
              "    </Application>\n"
              "    <Validation result=\"true\" type=\"info\">\n"
              "      <Message> The version of this Update Package is newer than the currently installed version. \n"
              "   Software application name: App 101 \n   Package version: 2.0 \n   Installed version: 1.0</Message>\n"
              "    </Validation>\n"
              "  </Device>\n"
              "  <TargetCompareState>1</TargetCompareState>\n"
              "</TQXValidation>");
    // 555 has no entry in the package, so only 101 is matched.
    ASSERT_EQ(context_.matched_devices.size(), 1u);
}

// The prefix may be "0x", "0X" or absent, and letter case is ignored. "0a6c" passes because it
// matches the second model, R660.
TEST_F(ValidationTest, SystemIdsCompareWithoutLetterCase) {
    package(std::string(kSystems) + "<SupportedDevices>" + supported_device("101") + "</SupportedDevices>");
    inventory(inv_device("101", "1.0"));
    for (const std::string id : {"0x0A6B", "0x0a6b", "0A6B", "0a6c", "0X0A6B"}) {
        write("smbios_inv.xml", smbios(id));
        EXPECT_EQ(validate().code, kValidationValid) << id;
    }
}

// With the system rejected, the document holds only the System entry (id written as given) and one
// qualification failure, with no operating system or device entries.
TEST_F(ValidationTest, UnsupportedSystemWritesOnlyTheSystemFailure) {
    package(std::string(kSystems) + "<SupportedDevices>" + supported_device("101") + "</SupportedDevices>");
    inventory(inv_device("101", "1.0"));
    write("smbios_inv.xml", smbios("0x0B00"));
    const ValidationResult result = validate();
    EXPECT_EQ(result.code, kValidationFailed);
    // The supported list is "Parimon R760 R660 ", each display name followed by a space, so the
    // text ends in a space.
    const std::string message =
        "This Update Package is not compatible with your system.\n\nYour system: R750\n\nSystem(s) supported by this "
        "package: Parimon R760 R660 ";
    EXPECT_EQ(result.message.text(), message);
    EXPECT_EQ(read("validation.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<TQXValidation lang=\"en\">\n"
              "  <System systemID=\"0x0B00\" />\n"
              "  <Validation result=\"false\" type=\"qualification\">\n    <Message>" +
                  message + "</Message>\n  </Validation>\n</TQXValidation>");
}

// Each case pairs the package's operating system list with the machine's OperatingSystem element.
// An empty machine_os leaves it out of the inventory.
TEST_F(ValidationTest, OperatingSystemRules) {
    struct Case {
        std::string package_os;
        std::string machine_os;
        std::uint8_t code;
    };
    const std::string device = "<SupportedDevices>" + supported_device("101") + "</SupportedDevices>";
    const auto os = [](const std::string& attributes) { return "<OperatingSystem " + attributes + "/>"; };
    // First case: a package entry with all versions 0 accepts machine 8.6 even though the machine
    // gives no service-pack attributes. Third case: the vendor differs. Last case: the machine
    // reports no operating system at all.
    const std::vector<Case> cases = {
        {os("osVendor=\"Ironwing\" osArch=\"x64\" majorVersion=\"0\" minorVersion=\"0\" spMajorVersion=\"0\" "
            "spMinorVersion=\"0\""),
         os("osVendor=\"Ironwing\" osArch=\"x64\" majorVersion=\"8\" minorVersion=\"6\""), kValidationValid},
        // Service pack 10.0 is lower than 9.0 as bytes.
        {os("osVendor=\"Ironwing\" osArch=\"x64\" majorVersion=\"9\" minorVersion=\"2\" spMajorVersion=\"9\" "
            "spMinorVersion=\"0\""),
         os("osVendor=\"Ironwing\" osArch=\"x64\" majorVersion=\"9\" minorVersion=\"2\" spMajorVersion=\"10\" "
            "spMinorVersion=\"0\""),
         kValidationFailed},
        {os("osVendor=\"Other\" osArch=\"x64\" majorVersion=\"0\" minorVersion=\"0\" spMajorVersion=\"0\" "
            "spMinorVersion=\"0\""),
         os("osVendor=\"Ironwing\" osArch=\"x64\""), kValidationFailed},
        // The first entry fails on the architecture only; the second passes it.
        {os("osVendor=\"Ironwing\" osArch=\"ia64\" majorVersion=\"0\" minorVersion=\"0\" spMajorVersion=\"0\" "
            "spMinorVersion=\"0\"") +
             os("osVendor=\"Ironwing\" osArch=\"x64\" majorVersion=\"9\" minorVersion=\"2\" spMajorVersion=\"0\" "
                "spMinorVersion=\"0\""),
         os("osVendor=\"Ironwing\" osArch=\"x64\" majorVersion=\"9\" minorVersion=\"2\" spMajorVersion=\"0\" "
            "spMinorVersion=\"0\""),
         kValidationValid},
        {os("osVendor=\"Ironwing\" osArch=\"x64\""), "", kValidationFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package_os);
        package("<SupportedOperatingSystems>" + c.package_os + "</SupportedOperatingSystems>" + device);
        inventory(c.machine_os + inv_device("101", "1.0"));
        const ValidationResult result = validate();
        EXPECT_EQ(result.code, c.code);
        // The message is checked only when the machine reported an operating system, so the last
        // case is held to its code alone.
        if (c.code == kValidationFailed && !c.machine_os.empty()) {
            EXPECT_EQ(result.message.text(),
                      "This Update Package cannot be executed under the current operating system.");
            EXPECT_THAT(read("validation.xml"), HasSubstr("cannot be executed under the current operating system."));
        }
    }
}

// Inventory devices in the PCI cases use component id "0", and package devices there have no
// componentID, so only the PCI ids can match them.
TEST_F(ValidationTest, DeviceMatchingRules) {
    struct Case {
        std::string name;
        std::string supported;
        std::string inventory;
        std::uint8_t code;
    };
    // Equal component ids match whatever the PCI ids say. PCI ids compare without letter case or
    // "0x"/"0X" prefix. An id that cannot be read ("zz", "10 28") never matches, even when the
    // other ids agree. Unique identifiers decide only when the package device has no component id.
    const std::vector<Case> cases = {
        {"same component id, other PCI ids",
         supported_device("101", "<PCIInfo deviceID=\"1\" vendorID=\"2\" subDeviceID=\"3\" subVendorID=\"4\"/>"),
         inv_device("101", "1.0", " deviceID=\"0x9\" vendorID=\"0x9\" subDeviceID=\"0x9\" subVendorID=\"0x9\""),
         kValidationValid},
        {"PCI ids in another case",
         "<Device><PCIInfo deviceID=\"16d7\" vendorID=\"14e4\" subDeviceID=\"4120\" subVendorID=\"1028\"/></Device>",
         inv_device("0", "1.0",
                    " deviceID=\"0x16d7\" vendorID=\"0x14E4\" subDeviceID=\"0x4120\" subVendorID=\"0x1028\""),
         kValidationValid},
        {"PCI ids with a capital 0X",
         "<Device><PCIInfo deviceID=\"0X16D7\" vendorID=\"0X14e4\" subDeviceID=\"4120\" "
         "subVendorID=\"0x1028\"/></Device>",
         inv_device("0", "1.0", " deviceID=\"16D7\" vendorID=\"0X14E4\" subDeviceID=\"0X4120\" subVendorID=\"0x1028\""),
         kValidationValid},
        {"unreadable package ids against empty inventory ids",
         "<Device><PCIInfo deviceID=\"zz\" vendorID=\"zz\" subDeviceID=\"zz\" subVendorID=\"zz\"/></Device>",
         inv_device("0", "1.0", " deviceID=\"\" vendorID=\"\" subDeviceID=\"\" subVendorID=\"\""), kValidationFailed},
        {"one unreadable id, the others equal",
         "<Device><PCIInfo deviceID=\"16d7\" vendorID=\"14e4\" subDeviceID=\"4120\" subVendorID=\"10 28\"/></Device>",
         inv_device("0", "1.0",
                    " deviceID=\"0x16d7\" vendorID=\"0x14E4\" subDeviceID=\"0x4120\" subVendorID=\"1028x\""),
         kValidationFailed},
        {"different component ids, same unique id", "<Device componentID=\"101\" uniqueIdentifiers=\"u1\"/>",
         inv_device("102", "1.0", " uniqueIdentifier=\"u1\""), kValidationFailed},
        {"unique id when one component id is 0", "<Device uniqueIdentifiers=\"u1\"/>",
         inv_device("102", "1.0", " uniqueIdentifier=\"u1\""), kValidationValid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        package("<SupportedDevices>" + c.supported + "</SupportedDevices>");
        inventory(c.inventory);
        // Only the result code is checked; the document is not read.
        EXPECT_EQ(validate().code, c.code);
    }
}

// Hard failures stick once seen, while a soft failure is overturned by a later passing soft
// dependency on the same device.
TEST_F(ValidationTest, DependencyResults) {
    struct Case {
        std::string name;
        std::string devices;
        std::uint8_t code;
    };
    // In this inventory 159 is installed at 2.0: requiring 1.0 passes and requiring 3.0 fails. 777
    // has no applications and 888 is not installed.
    const std::vector<Case> cases = {
        {"hard dependency met", supported_device("101", dependency("Dependency", "159", "1.0")), kValidationValid},
        {"hard dependency not met", supported_device("101", dependency("Dependency", "159", "3.0")),
         kValidationHardDependency},
        {"failed hard dependency is not cancelled by a later one",
         supported_device("101", dependency("Dependency", "159", "3.0") + dependency("Dependency", "159", "1.0")),
         kValidationHardDependency},
        {"nor by one on another device",
         supported_device("101", dependency("Dependency", "159", "3.0")) +
             supported_device("102", dependency("Dependency", "159", "1.0")),
         kValidationHardDependency},
        {"soft dependency not met", supported_device("101", dependency("SoftDependency", "159", "3.0")),
         kValidationSoftDependency},
        {"soft failure followed by a pass",
         supported_device("101",
                          dependency("SoftDependency", "159", "3.0") + dependency("SoftDependency", "159", "1.0")),
         kValidationValid},
        {"dependency on a device without applications passes",
         supported_device("101", dependency("Dependency", "777", "9.0")), kValidationValid},
        {"missing dependency device", supported_device("101", dependency("Dependency", "888", "1.0")),
         kValidationHardDependency},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        package("<SupportedDevices>" + c.devices + "</SupportedDevices>");
        // Device 777 has no Application element, which is what the "without applications" case
        // relies on.
        inventory(inv_device("101", "1.0") + inv_device("102", "1.0") + inv_device("159", "2.0") +
                  "<Device componentID=\"777\" display=\"Empty\"/>");
        EXPECT_EQ(validate().code, c.code);
    }
}

// The hard dependency on 159 (needs 3.0, has 2.0) sets the code. The soft dependency on the
// uninstalled 888 still adds its not-found text, naming the component type FRMW and version 1.5,
// after device 101's own "newer" text.
TEST_F(ValidationTest, DependencyMessagesReachTheSummaryAndDetails) {
    package(
        "<SupportedDevices>" +
        supported_device("101", dependency("Dependency", "159", "3.0") + dependency("SoftDependency", "888", "1.5")) +
        "</SupportedDevices>");
    inventory(inv_device("101", "1.0") + inv_device("159", "2.0"));
    const ValidationResult result = validate();
    EXPECT_EQ(result.code, kValidationHardDependency);
    EXPECT_THAT(result.message.text(), HasSubstr("newer than the currently installed version"));
    EXPECT_THAT(result.message.text(),
                HasSubstr("\nThe software to be updated was not found. Install the following software, "
                          "and then retry the update. \n   Software Name: FRMW   Required Version: 1.5"));
}

// The FQDD list compares without letter case: "nic.slot.1" selects the inventory's "NIC.Slot.1",
// while "nic.slot.2" leaves nothing to update. The context is set by hand because validate() would
// clear fqdd_list.
TEST_F(ValidationTest, SelectiveUpdateWithoutMatchingFqddFails) {
    package("<SupportedDevices>" + supported_device("101") + "</SupportedDevices>");
    inventory(inv_device("101", "1.0", " FQDD=\"NIC.Slot.1\""));
    context_ = ValidationContext{};
    context_.fqdd_list = {"nic.slot.2"};
    EXPECT_EQ(validate_package(context_).code, kValidationFailed);
    context_ = ValidationContext{};
    context_.fqdd_list = {"nic.slot.1"};
    EXPECT_EQ(validate_package(context_).code, kValidationValid);
}

// Only the document is checked here, not the result code.
TEST_F(ValidationTest, QualificationMessagesAndCompareStates) {
    struct Case {
        std::string installed;
        std::string package_version;
        std::string type;
        std::string text;
        std::string state;
    };
    // Installed "0" counts as not installed, giving type install and state 1. Newer gives info and
    // 1, the same version gives soft and 2, and older gives soft and 3. Revision strings such as
    // "X01" and "A00" that do not match give soft and 3.
    const std::vector<Case> cases = {
        {"1.0", "1.1", "info", "newer than", "1"},
        {"0", "1.1", "install", " No version of this Update Package is currently installed.", "1"},
        {"1.1", "1.1", "soft", "is the same as the currently installed version.\n   Software", "2"},
        {"1.2", "1.1", "soft", "is older than the currently installed version.\n   Software", "3"},
        {"X01", "A00", "soft",
         "Currently installed revision type X01 and Update Package revision type A00 do not match.", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed);
        package("<SupportedDevices>" + supported_device("101") + "</SupportedDevices>", c.package_version);
        inventory(inv_device("101", c.installed));
        validate();
        const std::string doc = read("validation.xml");
        EXPECT_THAT(doc, HasSubstr("type=\"" + c.type + "\""));
        EXPECT_THAT(doc, HasSubstr(c.text));
        EXPECT_THAT(doc, HasSubstr("<TargetCompareState>" + c.state + "</TargetCompareState>"));
        EXPECT_THAT(doc, HasSubstr("<Package version=\"" + c.package_version + "\" />"));
    }
}

// The body repeats the ComponentType element that package() already adds. The installed
// application is DRVR while the package is FRMW.
TEST_F(ValidationTest, PciDeviceAttributesAndNoComparison) {
    package(
        "<ComponentType value=\"FRMW\"/><SupportedDevices><Device><PCIInfo deviceID=\"0028\" vendorID=\"1A2B\" "
        "subDeviceID=\"0\" subVendorID=\"1028\"/></Device></SupportedDevices>");
    inventory(
        "<Device display=\"P\" deviceID=\"0x0028\" vendorID=\"0x1A2B\" subDeviceID=\"0x00\" subVendorID=\"0x1028\">"
        "<Application componentType=\"DRVR\" version=\"1\" display=\"d\"/></Device>");
    const ValidationResult result = validate();
    const std::string doc = read("validation.xml");
    // The ids are written without "0x" and without leading zeros: 0x0028 becomes 28 and 0x00
    // becomes an empty value.
    EXPECT_THAT(
        doc,
        HasSubstr("<Device display=\"P\" vendorID=\"1A2B\" deviceID=\"28\" subVendorID=\"1028\" subDeviceID=\"\">"));
    // No version is compared for the DRVR application, so the state is -1. The message ends in two
    // points exactly as expected here.
    EXPECT_THAT(doc, HasSubstr("not compatible with your system configuration.."));
    EXPECT_THAT(doc, HasSubstr("<TargetCompareState>-1</TargetCompareState>"));
    EXPECT_EQ(result.message.text(), "This Update Package is not compatible with your system configuration..");
}

// An empty model list accepts any id. Otherwise the id is compared without letter case after at
// most one "0x" prefix is dropped, so "0x0x0A6B" fails.
TEST(ValidationHelpersTest, PlatformCheck) {
    const std::vector<Model> models = {Model{{}, "0A6B"}};
    EXPECT_TRUE(check_dependency_platform({}, "anything"));
    EXPECT_TRUE(check_dependency_platform(models, "0x0A6B"));
    EXPECT_TRUE(check_dependency_platform(models, "0x0a6b"));
    EXPECT_TRUE(check_dependency_platform(models, "0a6b"));
    EXPECT_FALSE(check_dependency_platform(models, "0x0A6C"));
    EXPECT_FALSE(check_dependency_platform(models, "0x0x0A6B"));
}

}  // namespace
}  // namespace vk
