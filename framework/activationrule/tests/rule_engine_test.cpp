// Rule documents evaluated against validation documents: bits, message and status.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "activationrule/QRNActivationRuleEngine.h"
#include "rule_test_support.h"

namespace {

using namespace rule_test;

struct Outcome {
    std::int32_t status = -1;
    bool held = false;
    int bits = 0;
    std::string message;
};

// Builds an engine from the two documents and evaluates it. A non-zero status must come with no
// engine, and the Outcome then keeps held false, bits 0 and an empty message. When Evaluate leaves
// the result null, bits and message also stay 0 and empty, whatever held says.
Outcome Evaluate(const std::string& rules, const std::string& validation = kValidationXml) {
    Outcome outcome;
    std::unique_ptr<IQRNActivationRuleEngine> engine;
    outcome.status = CreateActivationRuleEngine(rules, validation, engine);
    if (outcome.status != 0) {
        EXPECT_EQ(engine, nullptr);
        return outcome;
    }
    std::unique_ptr<IQRNActivationRuleResult> result;
    outcome.held = engine->Evaluate(result);
    if (result) {
        // Packs the three actions into one number: BMC reset 1, power cycle 2, reboot 4. A result
        // asking for a reboot and a BMC reset would give 4 + 1 = 5. The single-bit values the
        // cases expect show which action the rule ended on.
        outcome.bits = (result->IsBMCResetRequired() ? 1 : 0) + (result->IsPowerCycleRequired() ? 2 : 0) +
                       (result->IsRebootRequired() ? 4 : 0);
        outcome.message = result->GetMessage();
    }
    return outcome;
}

// Names the first device of kValidationXml in lower-case hex, while that document writes "14E4"
// and "1F5B". The RebootAction case expects it to hold, so the engine must match these identifiers
// without regard to case.
const std::string kNicMatch =
    R"(<ComponentRule><ComponentType value="FRMW"/><Device vendorID="14e4" deviceID="1657" subVendorID="1028" subDeviceID="1f5b"/></ComponentRule>)";
// Matches the non-PCI BIOS device of kValidationXml by componentID 159 and its installed version
// 2.3.4.
const std::string kBiosMatch =
    R"(<ComponentRule version="2.3.4"><ComponentType value="BIOS"/><Device componentID="159"/></ComponentRule>)";

// One rule-tree case: the body goes inside a single rule with index 1. held and bits are the
// expected Evaluate return and action bits.
struct TreeCase {
    const char* name;
    std::string body;  // the content of one rule with index 1 and message "m"
    bool held;
    int bits;
};

std::ostream& operator<<(std::ostream& out, const TreeCase& c) { return out << c.name; }

class RuleTreeTest : public ::testing::TestWithParam<TreeCase> {};

// The rule's message must come back only when the rule held; a failing rule yields an empty
// message.
TEST_P(RuleTreeTest, GivesTheExpectedBits) {
    const TreeCase& c = GetParam();
    Outcome outcome = Evaluate(Rules(Rule("1", c.body, "m")));
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.held, c.held);
    EXPECT_EQ(outcome.bits, c.bits);
    EXPECT_EQ(outcome.message, c.held ? "m" : "");
}

// What the cases pin down. The last action element wins: reboot then BMC reset gives 1. Only the
// rule's last condition element is evaluated, and NOT looks only at its last child. An empty AND
// holds; empty OR and NOT fail. Action elements inside leaves still count. An unknown element and
// its subtree are dropped. A nested Rule clears the action that follows it. VersionRule compares
// the whole version text, so "1.9" fails against "1.9.0". ComparisonRule holds only for
// attributeName "vendorVersion". Comments and text between elements are ignored.
INSTANTIATE_TEST_SUITE_P(
    Elements, RuleTreeTest,
    ::testing::Values(
        TreeCase{"RebootAction", "<AND>" + kNicMatch + "<RebootRequiredRule/></AND>", true, 4},
        TreeCase{"PowerCycleAction", "<AND>" + kNicMatch + "<ContainerPowerCycleRequiredRule/></AND>", true, 2},
        TreeCase{"BMCResetAction", "<AND>" + kNicMatch + "<BMCResetRequiredRule/></AND>", true, 1},
        TreeCase{"NoActionElement", "<AND>" + kNicMatch + "</AND>", true, 0},
        TreeCase{"LaterActionOverwrites", "<AND><RebootRequiredRule/><BMCResetRequiredRule/></AND>", true, 1},
        TreeCase{
            "ConditionFails",
            R"(<AND><ComponentRule><ComponentType value="FRMW"/><Device vendorID="14E4" deviceID="1658" subVendorID="1028" subDeviceID="1F5B"/></ComponentRule><RebootRequiredRule/></AND>)",
            false, 0},
        TreeCase{"SecondDeviceMatches", "<AND>" + kBiosMatch + "<RebootRequiredRule/></AND>", true, 4},
        TreeCase{
            "NonPciVersionDiffers",
            R"(<AND><ComponentRule version="2.3.5"><ComponentType value="BIOS"/><Device componentID="159"/></ComponentRule><RebootRequiredRule/></AND>)",
            false, 0},
        TreeCase{
            "NonPciRuleNeverMatchesPci",
            R"(<AND><ComponentRule version="1.9.0"><ComponentType value="FRMW"/><Device componentID="0"/></ComponentRule><RebootRequiredRule/></AND>)",
            false, 0},
        TreeCase{
            "PciInfoSetsWinOverDeviceIds",
            R"(<AND><ComponentRule><Device vendorID="14E4" deviceID="1657" subVendorID="1028" subDeviceID="1F5B"><PCIInfo vendorID="8086" deviceID="1" subVendorID="2" subDeviceID="3"/></Device></ComponentRule><RebootRequiredRule/></AND>)",
            false, 0},
        TreeCase{
            "OneOfSeveralPciInfoSets",
            R"(<AND><ComponentRule><Device><PCIInfo vendorID="8086" deviceID="1" subVendorID="2" subDeviceID="3"/><PCIInfo vendorID="14E4" deviceID="1657" subVendorID="1028" subDeviceID="1F5B"/></Device></ComponentRule><RebootRequiredRule/></AND>)",
            true, 4},
        TreeCase{"EmptyAndHolds", "<RebootRequiredRule/><AND/>", true, 4},
        TreeCase{"EmptyOrFails", "<RebootRequiredRule/><OR/>", false, 0},
        TreeCase{"EmptyNotFails", "<RebootRequiredRule/><NOT/>", false, 0},
        TreeCase{"RuleWithoutConditionFails", "", false, 0},
        TreeCase{"OrOfFailingLeavesAndAction", "<OR><ContextLabel/><SystemRule/><OSRule/><RebootRequiredRule/></OR>",
                 true, 4},
        TreeCase{"AndStopsAtFailingLeaf", "<AND><OSRule/><RebootRequiredRule/></AND>", false, 0},
        TreeCase{"NotOverContextLabel", "<RebootRequiredRule/><NOT><ContextLabel/></NOT>", true, 4},
        TreeCase{"NotTakesItsLastChild", "<NOT><RebootRequiredRule/><ContextLabel/></NOT>", true, 4},
        TreeCase{"NotOfHoldingLastChild", "<NOT><ContextLabel/><RebootRequiredRule/></NOT>", false, 0},
        TreeCase{"LastConditionIsTheTree", "<AND><RebootRequiredRule/></AND><OSRule/>", false, 0},
        TreeCase{"ActionBelowALeafCounts",
                 R"(<AND><VersionRule version="1.9.0"><RebootRequiredRule/></VersionRule></AND>)", true, 4},
        TreeCase{"UnknownElementDropsItsSubtree", "<AND><Unknown><RebootRequiredRule/></Unknown></AND>", true, 0},
        TreeCase{"VersionRuleComparesWholeText", R"(<AND><VersionRule version="1.9"/><RebootRequiredRule/></AND>)",
                 false, 0},
        TreeCase{"VersionRuleWithoutVersionIsDropped", R"(<AND><VersionRule version=""/><RebootRequiredRule/></AND>)",
                 true, 4},
        TreeCase{
            "ComparisonOnlyForVendorVersion",
            R"(<AND><ComparisonRule attributeName="version" format="major.minor.build" operator="NotEqualTo" formatPartForComparison="minor"/><RebootRequiredRule/></AND>)",
            false, 0},
        TreeCase{
            "ComparisonOfMinorPart",
            R"(<AND><ComparisonRule attributeName="vendorVersion" format="major.minor.build" operator="NotEqualTo" formatPartForComparison="minor"/><RebootRequiredRule/></AND>)",
            true, 4},
        TreeCase{"NestedRuleTakesTheFollowingAction",
                 R"(<AND><Rule index="9"><AND/></Rule><RebootRequiredRule/></AND>)", true, 0},
        TreeCase{
            "RuleBelowALeafTakesTheFollowingAction",
            R"(<AND><VersionRule version="1.9.0"><Rule index="3"><AND/></Rule></VersionRule><RebootRequiredRule/></AND>)",
            true, 0},
        TreeCase{"ReplacedChildWithNestedRule", R"(<AND><Rule index="3"/></AND><AND><RebootRequiredRule/></AND>)", true,
                 0},
        TreeCase{"CommentsAndTextAreSkipped", "<AND> text <!-- c --><RebootRequiredRule/></AND>", true, 4}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

// Rule 1 fails through OSRule. Rule 2 is the lowest index that holds, so its BMC reset (bits 1)
// and message "two" win over rule 5, even though rule 5 comes first in the document.
TEST(RuleOrderTest, LowestHoldingIndexDecidesWhateverTheDocumentOrder) {
    Outcome outcome = Evaluate(Rules(Rule("5", "<RebootRequiredRule/>", "five") +
                                     Rule("2", "<BMCResetRequiredRule/>", "two") + Rule("1", "<OSRule/>", "one")));
    EXPECT_EQ(outcome.bits, 1);
    EXPECT_EQ(outcome.message, "two");
}

// Both rules have index 3 and both hold. The one written first decides: power cycle (2) and
// "first".
TEST(RuleOrderTest, EqualIndicesKeepDocumentOrder) {
    Outcome outcome = Evaluate(
        Rules(Rule("3", "<ContainerPowerCycleRequiredRule/>", "first") + Rule("3", "<RebootRequiredRule/>", "second")));
    EXPECT_EQ(outcome.bits, 2);
    EXPECT_EQ(outcome.message, "first");
}

// The index is read like a leading decimal number. "  7abc" reads as 7 and sorts before 8. "abc"
// reads as 0 and sorts before 1. "-4" sorts before 0.
TEST(RuleOrderTest, IndexReadsLikeADecimalNumber) {
    Outcome outcome = Evaluate(
        Rules(Rule("8", "<BMCResetRequiredRule/>", "eight") + Rule("  7abc", "<RebootRequiredRule/>", "seven")));
    EXPECT_EQ(outcome.message, "seven");
    outcome =
        Evaluate(Rules(Rule("1", "<BMCResetRequiredRule/>", "one") + Rule("abc", "<RebootRequiredRule/>", "zero")));
    EXPECT_EQ(outcome.message, "zero");
    outcome =
        Evaluate(Rules(Rule("0", "<BMCResetRequiredRule/>", "zero") + Rule("-4", "<RebootRequiredRule/>", "minus")));
    EXPECT_EQ(outcome.message, "minus");
}

// Only the first Message child gives the text. A Message without a text attribute leaves the
// message empty, while the rule still holds.
TEST(RuleOrderTest, FirstMessageChildAndNoneForAMissingAttribute) {
    Outcome outcome =
        Evaluate(Rules(R"(<Rule index="1"><Message text="a"/><Message text="b"/><RebootRequiredRule/></Rule>)"));
    EXPECT_EQ(outcome.message, "a");
    outcome = Evaluate(Rules(R"(<Rule index="1"><Message/><RebootRequiredRule/></Rule>)"));
    EXPECT_TRUE(outcome.held);
    EXPECT_EQ(outcome.message, "");
}

// Forty rules are written from index 40 down to 1, and only 17 and 30 hold. The smallest holding
// index, 17, must decide, however many rules there are.
TEST(RuleOrderTest, ManyRulesStayInIndexOrder) {
    std::string body;
    for (int i = 40; i > 0; --i) {
        body += Rule(std::to_string(i), i == 17 || i == 30 ? "<RebootRequiredRule/>" : "<OSRule/>",
                     "r" + std::to_string(i));
    }
    EXPECT_EQ(Evaluate(Rules(body)).message, "r17");
}

// UTF-8 bytes in the message attribute must come back byte for byte after parsing.
TEST(RuleTextTest, NonAsciiMessagesSurviveParsing) {
    Outcome outcome = Evaluate(Rules(Rule("1", "<RebootRequiredRule/>", "Orvane\xC2\xAE caf\xC3\xA9")));
    EXPECT_EQ(outcome.bits, 4);
    EXPECT_EQ(outcome.message, "Orvane\xC2\xAE caf\xC3\xA9");
}

// One failure case: the rules and validation texts and the status that creation must report.
struct StatusCase {
    const char* name;
    std::string rules;
    std::string validation;
    std::int32_t status;
};

std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << c.name; }

class EngineStatusTest : public ::testing::TestWithParam<StatusCase> {};

// No status case may end with a holding result. This also covers RuleWithOnlyAMessage, which
// creates with status 0 but has no condition to hold.
TEST_P(EngineStatusTest, ReportsTheStatus) {
    Outcome outcome = Evaluate(GetParam().rules, GetParam().validation);
    EXPECT_EQ(outcome.status, GetParam().status);
    EXPECT_FALSE(outcome.held);
}

// A valid rule document, so that the validation cases fail only because of their validation text.
const std::string kRebootRule = Rules(Rule("1", "<RebootRequiredRule/>", "m"));

// Creation reports 0xE002 in each of these cases. The rule document must be well-formed, have the
// root ActivationRules and at least one Rule child. A DOCTYPE declaring an external entity also
// gives 0xE002 instead of an engine. The validation document must have the root TQXValidation and
// a readable Device.
INSTANTIATE_TEST_SUITE_P(
    Failures, EngineStatusTest,
    ::testing::Values(
        StatusCase{"NoRuleChild", "<ActivationRules><Other/></ActivationRules>", kValidationXml, 0xE002},
        StatusCase{"EmptyElement", "<ActivationRules/>", kValidationXml, 0xE002},
        StatusCase{"WrongRoot", "<Rules><Rule index=\"1\"/></Rules>", kValidationXml, 0xE002},
        StatusCase{"Malformed", "<ActivationRules><Rule index=\"1\"></ActivationRules>", kValidationXml, 0xE002},
        StatusCase{"EmptyText", "", kValidationXml, 0xE002},
        StatusCase{"ExternalEntityIsNotLoaded",
                   "<!DOCTYPE ActivationRules [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                   "<ActivationRules><Rule index=\"1\"><Message text=\"&x;\"/></Rule></ActivationRules>",
                   kValidationXml, 0xE002},
        StatusCase{"RuleWithOnlyAMessage", Rules(Rule("1", "", "m")), kValidationXml, 0},
        StatusCase{"ValidationRootIsInventory", kRebootRule,
                   "<TQXInventory><Device componentID=\"1\"><Application componentType=\"A\" "
                   "version=\"1\"/></Device></TQXInventory>",
                   0xE002},
        StatusCase{"ValidationWithoutDevice", kRebootRule, "<TQXValidation><System/></TQXValidation>", 0xE002},
        StatusCase{"ValidationMalformed", kRebootRule, "<TQXValidation>", 0xE002}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// One ComparisonRule case. installed becomes the Application version and packaged the Package
// version. format and part choose the dot-separated piece, and operation is the operator
// attribute.
struct ComparisonCase {
    const char* name;
    std::string installed;
    std::string packaged;
    std::string format;
    std::string part;
    std::string operation;
    bool held;
};

std::ostream& operator<<(std::ostream& out, const ComparisonCase& c) { return out << c.name; }

class ComparisonRuleTest : public ::testing::TestWithParam<ComparisonCase> {};

// Wraps a vendorVersion ComparisonRule and a reboot action in an AND inside rule 1. It then
// evaluates against a one-device validation document built from the two versions.
TEST_P(ComparisonRuleTest, ComparesThePartAsText) {
    const ComparisonCase& c = GetParam();
    std::string rule = "<AND><ComparisonRule attributeName=\"vendorVersion\" format=\"" + c.format + "\" operator=\"" +
                       c.operation + "\" formatPartForComparison=\"" + c.part + "\"/><RebootRequiredRule/></AND>";
    Outcome outcome = Evaluate(Rules(Rule("1", rule)), ValidationWithVersions(c.installed, c.packaged));
    ASSERT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.held, c.held);
}

// The chosen piece of the packaged version is compared, as text, against the same piece of the
// installed one. Installed 1.9.0 against packaged 1.10.0 with GreaterThan fails, because "10"
// sorts before "9". Operator names are case-sensitive: "equal" never holds. A part not named in
// the format fails. Empty format pieces are skipped, so "a..b" makes "b" the second piece. Too few
// pieces on either side, or a missing package version, makes the rule fail.
INSTANTIATE_TEST_SUITE_P(
    VendorVersion, ComparisonRuleTest,
    ::testing::Values(
        ComparisonCase{"TenSortsBeforeNine", "1.9.0", "1.10.0", "major.minor.build", "minor", "GreaterThan", false},
        ComparisonCase{"NineSortsAfterTen", "1.10.0", "1.9.0", "major.minor.build", "minor", "GreaterThan", true},
        ComparisonCase{"LessThan", "1.10.0", "1.9.0", "major.minor.build", "minor", "LessThan", false},
        ComparisonCase{"Equal", "2.4.1", "3.4.0", "major.minor.build", "minor", "Equal", true},
        ComparisonCase{"NotEqualTo", "2.4.1", "3.4.0", "major.minor.build", "build", "NotEqualTo", true},
        ComparisonCase{"GreaterOrEqualOnEqual", "2.4.1", "3.4.0", "major.minor.build", "minor", "GreaterThanOrEqualTo",
                       true},
        ComparisonCase{"LessOrEqualOnGreater", "2.4.1", "3.5.0", "major.minor.build", "minor", "LessThanOrEqualTo",
                       false},
        ComparisonCase{"UnknownOperatorNeverHolds", "1.0", "1.0", "major.minor", "minor", "equal", false},
        ComparisonCase{"UnknownPart", "1.0", "1.0", "major.minor", "build", "Equal", false},
        ComparisonCase{"EmptyPiecesAreSkippedInTheFormat", "1.2", "1.2", "a..b", "b", "Equal", true},
        ComparisonCase{"PackagedHasTooFewPieces", "1.2.3", "1.2", "major.minor.build", "build", "NotEqualTo", false},
        ComparisonCase{"InstalledHasTooFewPieces", "1.2", "1.2.3", "major.minor.build", "build", "NotEqualTo", false},
        ComparisonCase{"NoPackageVersion", "1.2", "", "major.minor", "major", "NotEqualTo", false}),
    [](const ::testing::TestParamInfo<ComparisonCase>& info) { return std::string(info.param.name); });

}  // namespace
