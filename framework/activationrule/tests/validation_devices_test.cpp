// Reading the devices of validation.xml.
#include <gtest/gtest.h>

#include <ostream>

#include "activationrule/QRNActivationRuleEngine.h"
#include "rule_test_support.h"

namespace {

// One application with installed version 1.0 and package 2.0, which is where each record's "1.0 |
// 2.0" tail comes from.
const std::string kApp = R"(<Application componentType="FRMW" version="1.0"><Package version="2.0"/></Application>)";

// Wraps device elements in the TQXValidation root that Initialize expects.
std::string Doc(const std::string& devices) { return "<TQXValidation lang=\"en\">" + devices + "</TQXValidation>"; }

// One validation-reading case: the document, the expected Initialize result, and the records
// expected in the input data set.
struct DeviceCase {
    const char* name;
    std::string document;
    bool initialized;
    // One text per record read: the device text and the package version.
    std::vector<std::string> records;
};

std::ostream& operator<<(std::ostream& out, const DeviceCase& c) { return out << c.name; }

class ValidationDevicesTest : public ::testing::TestWithParam<DeviceCase> {};

// Reads the document on a bare engine, with no rule document involved. Records are gathered even
// after a failed Initialize, so the failing cases check that no devices are exposed then.
TEST_P(ValidationDevicesTest, ReadsTheDevices) {
    const DeviceCase& c = GetParam();
    QRNImplActivationRuleEngine engine;
    EXPECT_EQ(engine.Initialize(c.document), c.initialized);
    std::vector<std::string> records;
    if (const DeviceList* devices = engine.GetInputDataSet()) {
        for (const DeviceComponentDetails& device : *devices) {
            records.push_back(GetDeviceDetailsText(device) + " | " + device.packageVersion);
        }
    }
    EXPECT_EQ(records, c.records);
}

// A PCI device's text lists the four identifiers as written in the document, followed by "; , "
// before the component type. Its componentID does not appear.
const std::string kPci1 =
    "PCI Device Details: VendorID: 14E4, SubVendorID: 1028, DeviceID: 1657, SubDeviceID: 1F5B; "
    ", ComponentType: FRMW, Version: 1.0 | 2.0";

// Reading stops at the first device that lacks an Application, a version or one of the four PCI
// attributes. Devices read before it are kept and Initialize still succeeds. When the first device
// is the bad one, Initialize fails and nothing is exposed. Empty identifiers read as 0. Only the
// first Application and its first Package count. Devices must be direct children of a
// TQXValidation root.
INSTANTIATE_TEST_SUITE_P(
    Documents, ValidationDevicesTest,
    ::testing::Values(
        DeviceCase{"NonPciWithoutPackage",
                   Doc(R"(<Device componentID="25"><Application componentType="BIOS" version="1.2"/></Device>)"),
                   true,
                   {"Non-PCI Device Details: ComponentID: 25, ComponentType: BIOS, Version: 1.2 | "}},
        DeviceCase{
            "PciDeviceIgnoresComponentId",
            Doc(R"(<Device vendorID="14E4" deviceID="1657" subVendorID="1028" subDeviceID="1F5B" componentID="9">)" +
                kApp + "</Device>"),
            true,
            {kPci1}},
        DeviceCase{"SecondWithoutApplicationStopsReading",
                   Doc(R"(<Device componentID="1">)" + kApp +
                       R"(</Device><Device componentID="2"/><Device componentID="3">)" + kApp + "</Device>"),
                   true,
                   {"Non-PCI Device Details: ComponentID: 1, ComponentType: FRMW, Version: 1.0 | 2.0"}},
        DeviceCase{"FirstWithoutApplication",
                   Doc(R"(<Device componentID="2"><Other/></Device><Device componentID="3">)" + kApp + "</Device>"),
                   false,
                   {}},
        DeviceCase{"OnlyTheFirstApplication",
                   Doc(R"(<Device componentID="4"><Application componentType="FRMW"/>)" + kApp + "</Device>"),
                   false,
                   {}},
        DeviceCase{
            "FirstPackageGivesThePackageVersion",
            Doc(R"(<Device componentID="5"><Application componentType="T" version="1"><Package version="7"/><Package version="8"/></Application></Device>)"),
            true,
            {"Non-PCI Device Details: ComponentID: 5, ComponentType: T, Version: 1 | 7"}},
        DeviceCase{"EmptyIdentifiersReadAsZero",
                   Doc(R"(<Device vendorID="" deviceID="" subVendorID="28" subDeviceID="">)" + kApp +
                       R"(</Device><Device componentID="">)" + kApp + R"(</Device><Device componentID="6">)" + kApp +
                       "</Device>"),
                   true,
                   {"PCI Device Details: VendorID: 0, SubVendorID: 28, DeviceID: 0, SubDeviceID: 0; , "
                    "ComponentType: FRMW, Version: 1.0 | 2.0",
                    "Non-PCI Device Details: ComponentID: 0, ComponentType: FRMW, Version: 1.0 | 2.0",
                    "Non-PCI Device Details: ComponentID: 6, ComponentType: FRMW, Version: 1.0 | 2.0"}},
        DeviceCase{"MissingPciAttributeStopsReading",
                   Doc(R"(<Device vendorID="14E4" deviceID="1657" subVendorID="1028" subDeviceID="1F5B">)" + kApp +
                       R"(</Device><Device vendorID="14E4" deviceID="1657" subVendorID="1028">)" + kApp +
                       R"(</Device><Device componentID="6">)" + kApp + "</Device>"),
                   true,
                   {kPci1}},
        DeviceCase{"DeviceWithoutIdentifier", Doc("<Device>" + kApp + "</Device>"), false, {}},
        DeviceCase{"NestedDevicesAreNotRead",
                   Doc(R"(<Group><Device componentID="1">)" + kApp + "</Device></Group>"),
                   false,
                   {}},
        DeviceCase{"InventoryRoot",
                   R"(<TQXInventory><Device componentID="1">)" + kApp + "</Device></TQXInventory>",
                   false,
                   {}},
        DeviceCase{"WriterOutput",
                   rule_test::kValidationXml,
                   true,
                   {"PCI Device Details: VendorID: 14E4, SubVendorID: 1028, DeviceID: 1657, SubDeviceID: 1F5B; , "
                    "ComponentType: FRMW, Version: 1.9.0 | 1.10.0",
                    "Non-PCI Device Details: ComponentID: 159, ComponentType: BIOS, Version: 2.3.4 | 2.3.4"}}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

// The validation device's empty vendorID reads as 0, and a rule vendorID of "0000" must still
// match it. The reboot action of the holding rule then shows in the result.
TEST(ValidationDeviceMatchTest, EmptyVendorIdStillMatchesAZeroRuleIdentifier) {
    const std::string validation =
        Doc(R"(<Device vendorID="" deviceID="1657" subVendorID="1028" subDeviceID="1F5B">)" + kApp + "</Device>");
    const std::string rules = rule_test::Rules(rule_test::Rule(
        "1",
        R"(<AND><ComponentRule><Device vendorID="0000" deviceID="1657" subVendorID="1028" subDeviceID="1F5B"/></ComponentRule><RebootRequiredRule/></AND>)"));
    std::unique_ptr<IQRNActivationRuleEngine> engine;
    ASSERT_EQ(CreateActivationRuleEngine(rules, validation, engine), 0);
    std::unique_ptr<IQRNActivationRuleResult> result;
    ASSERT_TRUE(engine->Evaluate(result));
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->IsRebootRequired());
}

}  // namespace
