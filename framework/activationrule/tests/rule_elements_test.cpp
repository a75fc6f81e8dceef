// Helpers of the rule leaves and the log descriptions of elements and devices.
#include <gtest/gtest.h>

#include <memory>

#include "activationrule/QRNActivationRuleEngine.h"
#include "activationrule/QRNRuleElements.h"
#include "rule_test_support.h"

namespace {

using Tokens = std::vector<std::string>;

// Pieces between consecutive separators are empty and are dropped, so an empty string or one made
// only of separators gives no tokens.
TEST(SplitTokensTest, DropsEmptyPieces) {
    EXPECT_EQ(QRNRuleElementComparisonRule::SplitTokens("1.10.0", "."), (Tokens{"1", "10", "0"}));
    EXPECT_EQ(QRNRuleElementComparisonRule::SplitTokens("..a..b.", "."), (Tokens{"a", "b"}));
    EXPECT_EQ(QRNRuleElementComparisonRule::SplitTokens("", "."), Tokens{});
    EXPECT_EQ(QRNRuleElementComparisonRule::SplitTokens("...", "."), Tokens{});
}

// The index counts only non-empty pieces ("a..b" puts b at 1). The match is exact and
// case-sensitive, and the first match wins. An empty string gives -1.
TEST(FindTokenIndexTest, FirstExactPiece) {
    EXPECT_EQ(QRNRuleElementComparisonRule::FindTokenIndex("major.minor.build", "build", "."), 2);
    EXPECT_EQ(QRNRuleElementComparisonRule::FindTokenIndex("a..b", "b", "."), 1);
    EXPECT_EQ(QRNRuleElementComparisonRule::FindTokenIndex("x.y.x", "x", "."), 0);
    EXPECT_EQ(QRNRuleElementComparisonRule::FindTokenIndex("major.minor", "Minor", "."), -1);
    EXPECT_EQ(QRNRuleElementComparisonRule::FindTokenIndex("", "", "."), -1);
}

TEST(CompareVersionPartTest, ComparesBytesUnsigned) {
    // 0xC3 sorts after every ASCII byte.
    EXPECT_TRUE(QRNRuleElementComparisonRule::CompareVersionPart("1.\xC3\xA9", "1.z", 1, ".", "GreaterThan"));
    // 'A' (0x41) sorts before 'a' (0x61), so byte order and not case folding decides.
    EXPECT_TRUE(QRNRuleElementComparisonRule::CompareVersionPart("1.A", "1.a", 1, ".", "LessThan"));
    // A part index of -1 makes even identical versions fail the Equal test.
    EXPECT_FALSE(QRNRuleElementComparisonRule::CompareVersionPart("1.2", "1.2", -1, ".", "Equal"));
}

struct IdentifierCase {
    const char* a;
    const char* b;
    bool match;
};

// Both sides are left-padded with zeros to four characters and compared without regard to case.
// Longer values are not trimmed, so "00001" against "0001" and "01a2b" against "1a2b" do not
// match. An empty value pads to "0000".
TEST(MatchIdentifierTest, LeftZerosToFourDigitsAndCase) {
    const IdentifierCase cases[] = {
        {"abcd", "ABCD", true},   {"a", "000A", true},     {"1f", "001F", true},
        {"0", "0000", true},      {"", "0000", true},      {"01a2b", "01A2B", true},
        {"01a2b", "1a2b", false}, {"1a2b", "1a2c", false}, {"00001", "0001", false},
    };
    for (const IdentifierCase& c : cases) {
        EXPECT_EQ(QRNRuleElementComponentRule::MatchIdentifier(c.a, c.b), c.match) << c.a << " / " << c.b;
    }
}

// A PCI record lists each pciInfo entry as four IDs followed by "; ". The fifth field and
// packageVersion are not printed. A non-PCI record names its component ID instead.
TEST(DeviceDetailsTextTest, PciAndNonPciRecords) {
    DeviceComponentDetails pci;
    pci.isPci = true;
    pci.componentType = "FRMW";
    pci.version = "1.0";
    pci.packageVersion = "2.0";
    pci.pciInfo.push_back({"14E4", "1028", "1657", "1F5B", "3"});
    EXPECT_EQ(GetDeviceDetailsText(pci),
              "PCI Device Details: VendorID: 14E4, SubVendorID: 1028, DeviceID: 1657, SubDeviceID: 1F5B; "
              ", ComponentType: FRMW, Version: 1.0");
    DeviceComponentDetails other;
    other.componentId = "159";
    other.componentType = "BIOS";
    other.version = "2.3.4";
    EXPECT_EQ(GetDeviceDetailsText(other),
              "Non-PCI Device Details: ComponentID: 159, ComponentType: BIOS, Version: 2.3.4");
    // The list text ends every record with a line break, and an empty list gives an empty string.
    EXPECT_EQ(GetDeviceListDetails({pci, other}),
              GetDeviceDetailsText(pci) + "\n" + GetDeviceDetailsText(other) + "\n");
    EXPECT_EQ(GetDeviceListDetails({}), "");
}

// The rules are written with index 2 first, but the expected text lists index 1 first, so the
// roots are ordered by index.
TEST(RuleDetailsTest, DescribesTheWholeTree) {
    std::unique_ptr<IQRNActivationRuleEngine> engine;
    const std::string rules = rule_test::Rules(
        R"(<Rule index="2" name="second"><Message text="m"/><AND><VersionRule version="1.9.0"/><NOT/><NOT><ContextLabel/></NOT><OR><SystemRule/><OSRule/></OR><ComparisonRule attributeName="vendorVersion" format="a.b" operator="Equal" formatPartForComparison="b"/><RebootRequiredRule/><ContainerPowerCycleRequiredRule/><BMCResetRequiredRule/></AND></Rule>)"
        R"(<Rule index="1" name="first"><ComponentRule version="2"><ComponentType value="BIOS"/><Device componentID="159"/></ComponentRule></Rule>)");
    ASSERT_EQ(CreateActivationRuleEngine(rules, rule_test::kValidationXml, engine), 0);
    // GetRuleRootList is reached through the implementation type, so the interface pointer is
    // downcast.
    auto* impl = dynamic_cast<QRNImplActivationRuleEngine*>(engine.get());
    ASSERT_NE(impl, nullptr);
    const std::string nic =
        "PCI Device Details: VendorID: 14E4, SubVendorID: 1028, DeviceID: 1657, SubDeviceID: 1F5B; "
        ", ComponentType: FRMW, Version: 1.9.0";
    const std::string bios = "Non-PCI Device Details: ComponentID: 159, ComponentType: BIOS, Version: 2.3.4";
    // The expected text shows that an empty NOT prints nothing between its neighbours. Each
    // unimplemented leaf prints a line saying it returns false. The comparison rule prints an
    // installed and packaged pair for each device.
    const std::string expected =
        "QRNRuleRootElement with details Index: 1, Name: first, Message: \n----------Root Rule Start--------"
        "\nQRNRuleElementComponentRule with details: " +
        nic + ", " + bios + ", " +
        " Activation Rule details: Non-PCI Device Details: ComponentID: 159, ComponentType: BIOS, Version: 2"
        "\n----------Root Rule End--------\n"
        "QRNRuleRootElement with details Index: 2, Name: second, Message: m\n----------Root Rule Start--------"
        "\n----------AND Operator Start--------"
        "\nQRNRuleElementVersionRule with details Installed version: 1.9.0, 2.3.4,  Activation Rule Version: 1.9.0"
        " - "
        "\n----------NOT Operator Start--------"
        "\nQRNRuleElementContextLabel -- To be implemented -- returning as false."
        "\n----------NOT Operator End--------"
        "\n----------OR Operator Start--------"
        "\nQRNRuleElementSystemRule -- To be implemented -- returning as false."
        "\nQRNRuleElementOSRule -- To be implemented -- returning as false."
        "\n----------OR Operator End--------"
        "\nQRNRuleElementComparisonRule with details AttributeName: vendorVersion, Format: a.b, Operator: Equal, "
        "FormatPartForComparison: b, Installed version : 1.9.0, Packaged version : 1.10.0, Installed version : "
        "2.3.4, Packaged version : 2.3.4"
        "\nQRNRuleElementRebootRequiredRule with reboot flag as True."
        "\nQRNContainerPowerCycleRequiredRuleElement with container power cycle flag as True."
        "\nQRNBMCResetRequiredRule with BMCReset flag as True."
        "\n----------AND Operator End--------"
        "\n----------Root Rule End--------\n\n";
    EXPECT_EQ(GetRuleRootDetails(*impl->GetRuleRootList()), expected);
    // An empty root list still gives a single line break.
    EXPECT_EQ(GetRuleRootDetails(RuleRootList{}), "\n");
}

// Action codes 1, 2 and 3 select power cycle, reboot and BMC reset in turn. Codes 0, 4 and -1
// select none. These codes differ from the bit values that get_activation_rule_details returns.
TEST(RuleRootTest, ActionTypeNamesOneFlag) {
    const struct {
        std::int32_t action;
        bool power, reboot, bmc;
    } cases[] = {{0, false, false, false}, {1, true, false, false},  {2, false, true, false},
                 {3, false, false, true},  {4, false, false, false}, {-1, false, false, false}};
    for (const auto& c : cases) {
        QRNImplActivationRuleResult result("m", c.action);
        EXPECT_EQ(result.IsPowerCycleRequired(), c.power) << c.action;
        EXPECT_EQ(result.IsRebootRequired(), c.reboot) << c.action;
        EXPECT_EQ(result.IsBMCResetRequired(), c.bmc) << c.action;
    }
}

}  // namespace
