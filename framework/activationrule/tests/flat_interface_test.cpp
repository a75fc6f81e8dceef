// The C entries over package.xml and validation.xml in the working folder, and activationre.log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "activationrule/activation_rule_flat.h"
#include "rule_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace rule_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Utf16LEWithoutMark writes little-endian units with no byte-order mark, so the reader must detect
// UTF-16 without one.
enum class Encoding { Utf8, Utf16LE, Utf16BE, Utf16LEWithoutMark };

// UTF-16 with a byte-order mark unless told otherwise (characters above U+FFFF as surrogate pairs).
std::string ToUtf16(const std::string& utf8, bool bigEndian, bool mark = true) {
    // The mark is the first unit written, in the chosen byte order.
    std::string out = !mark ? "" : bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // Splits one 16-bit unit into two bytes and emits them low byte first for little-endian, high
    // byte first for big-endian.
    auto put = [&](unsigned unit) {
        char high = static_cast<char>(unit >> 8);
        char low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    };
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone fixes the sequence length, so the input must be valid UTF-8.
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // Keeps the payload bits of the lead byte: for a 2-byte lead 0x7F >> 2 = 0x1F (5 bits),
        // for 3 bytes 0x0F, for 4 bytes 0x07.
        unsigned code = length == 1 ? c : c & (0x7Fu >> length);
        // Each continuation byte adds its low 6 bits.
        for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (utf8[i + k] & 0x3Fu);
        // Code points above U+FFFF become a surrogate pair. For example, 0x10000 gives 0xD800 then
        // 0xDC00, and 0x10FFFF gives 0xDBFF then 0xDFFF.
        if (code > 0xFFFF) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
        i += length;
    }
    return out;
}

// The declaration always says utf-16, even when the text is written as UTF-8. The Utf8 case in the
// reboot test shows that the entry does not rely on it.
std::string PackageXml(const std::string& rules) {
    return "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<TQXPackage schemaVersion=\"1.0\">\n"
           "  <Name><Display lang=\"en\">Orvane\xC2\xAE NIC firmware, caf\xC3\xA9</Display></Name>\n  " +
           rules + "\n</TQXPackage>\n";
}

// The C entries read package.xml and validation.xml from the working folder, so each test runs
// inside its own temporary folder.
class FlatInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests rely on a null argument clearing any stored message, so no test sees a message
        // left by an earlier one.
        free_activation_rule_message(nullptr);
        m_previous = fs::current_path();
        fs::current_path(m_folder.Path());
    }
    void TearDown() override {
        free_activation_rule_message(nullptr);
        // Restores the previous working folder before the members, including m_folder, are
        // destroyed.
        fs::current_path(m_previous);
    }

    static void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    // Defaults to UTF-16LE with a mark. Only Utf16LEWithoutMark drops the mark.
    static void WritePackage(const std::string& rules, Encoding encoding = Encoding::Utf16LE) {
        std::string text = PackageXml(rules);
        Write("package.xml", encoding == Encoding::Utf8 ? text
                                                        : ToUtf16(text, encoding == Encoding::Utf16BE,
                                                                  encoding != Encoding::Utf16LEWithoutMark));
    }
    // A null message becomes "<null>", so expectations can compare plain strings.
    static std::string Message() {
        const char* message = get_activation_rule_message();
        return message ? message : "<null>";
    }
    // The messages of activationre.log, each checked for the line format.
    static std::vector<std::string> LogMessages() {
        std::ifstream in("activationre.log");
        std::vector<std::string> messages;
        // Matches a bracketed timestamp, the padded source file name, a five-character numeric
        // field and the message. Only the file name and the message are captured.
        const std::regex line(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] : +(QRN\w+\.cpp):[ \d]{5}: (.*))");
        std::string text;
        while (std::getline(in, text)) {
            std::smatch match;
            if (std::regex_match(text, match, line)) {
                // Joined as "file message", which is the form the expectations use.
                messages.push_back(match[1].str() + " " + match[2].str());
            } else {
                messages.push_back(text);  // continuation of a message over several lines
            }
        }
        return messages;
    }

    TempFolder m_folder;
    fs::path m_previous;
};

// A single rule, index 1, whose AND holds a reboot requirement and whose message is "Reboot now".
const std::string kRebootRules = Rules(Rule("1", "<AND><RebootRequiredRule/></AND>", "Reboot now"));

// The same rule is checked in three encodings. The reboot bit is 4, and the message gets two line
// breaks appended: 10 characters plus 2 gives the length of 12.
TEST_F(FlatInterfaceTest, RebootRuleInUtf16LittleAndBigEndian) {
    for (Encoding encoding : {Encoding::Utf16LE, Encoding::Utf16BE, Encoding::Utf8}) {
        WritePackage(kRebootRules, encoding);
        Write("validation.xml", kValidationXml);
        EXPECT_EQ(get_activation_rule_details(), 4u);
        EXPECT_EQ(Message(), "Reboot now\n\n");
        EXPECT_EQ(std::strlen(get_activation_rule_message()), 12u);
    }
}

// Each requirement maps to its own bit: BMC reset 1, container power cycle 2, reboot 4.
TEST_F(FlatInterfaceTest, EachActionGivesItsBit) {
    Write("validation.xml", kValidationXml);
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"BMCResetRequiredRule", 1}, {"ContainerPowerCycleRequiredRule", 2}, {"RebootRequiredRule", 4}};
    for (const auto& [element, bits] : cases) {
        WritePackage(Rules(Rule("1", std::string("<") + element + "/>", "m")));
        EXPECT_EQ(get_activation_rule_details(), bits) << element;
    }
}

// Non-ASCII text is checked both in the returned message and in the log entry written by the flat
// interface.
TEST_F(FlatInterfaceTest, NonAsciiTextKeepsTheRequirement) {
    WritePackage(Rules(Rule("1", "<ContainerPowerCycleRequiredRule/>", "Orvane\xC2\xAE: red\xC3\xA9marrage")),
                 Encoding::Utf16BE);
    Write("validation.xml", kValidationXml);
    EXPECT_EQ(get_activation_rule_details(), 2u);
    EXPECT_EQ(Message(), "Orvane\xC2\xAE: red\xC3\xA9marrage\n\n");
    EXPECT_THAT(LogMessages(),
                ElementsAre("QRNImplActivationRuleEngine.cpp Leaving QRNImplActivationRuleEngine::Initialize().",
                            "QRNFlatInterface.cpp Orvane\xC2\xAE: red\xC3\xA9marrage"));
}

// The message includes a character above U+FFFF, which ToUtf16 writes as a surrogate pair in both
// byte orders.
TEST_F(FlatInterfaceTest, CharactersBeyondTheBasicPlaneKeepTheRequirement) {
    for (Encoding encoding : {Encoding::Utf16LE, Encoding::Utf16BE}) {
        WritePackage(Rules(Rule("1", "<BMCResetRequiredRule/>", "\xF0\x9F\x94\xA7 \xE2\x84\xA2 BMC")), encoding);
        Write("validation.xml", kValidationXml);
        EXPECT_EQ(get_activation_rule_details(), 1u);
        EXPECT_EQ(Message(), "\xF0\x9F\x94\xA7 \xE2\x84\xA2 BMC\n\n");
    }
}

// The first call stores a message. The second package has no ActivationRules element, so the
// result is 0, no log file is created and the earlier message stays.
TEST_F(FlatInterfaceTest, WithoutActivationRulesNothingIsTouched) {
    WritePackage(kRebootRules);
    Write("validation.xml", kValidationXml);
    ASSERT_EQ(get_activation_rule_details(), 4u);
    fs::remove("activationre.log");
    WritePackage("<ActivationRulesX/>");
    EXPECT_EQ(get_activation_rule_details(), 0u);
    EXPECT_FALSE(fs::exists("activationre.log"));
    EXPECT_EQ(Message(), "Reboot now\n\n");
}

// A missing package, a missing validation document and a folder in place of validation.xml all
// give 0, with no log file and no message.
TEST_F(FlatInterfaceTest, MissingDocumentsGiveZeroWithoutALog) {
    EXPECT_EQ(get_activation_rule_details(), 0u);  // no package.xml
    WritePackage(kRebootRules);
    EXPECT_EQ(get_activation_rule_details(), 0u);  // no validation.xml
    fs::create_directory("validation.xml");
    EXPECT_EQ(get_activation_rule_details(), 0u);
    EXPECT_FALSE(fs::exists("activationre.log"));
    EXPECT_EQ(Message(), "<null>");
}

// A package.xml over the document limit is not read whole: the rules are not evaluated and
// the activation-rule log says why.
TEST_F(FlatInterfaceTest, PackageOverTheDocumentLimitIsRefusedAndLogged) {
    // Writing valid documents first shows that only the size causes the refusal.
    WritePackage(kRebootRules);
    Write("validation.xml", kValidationXml);
    // The limit is 128 MiB, so one byte more is the smallest size that should be refused.
    // resize_file pads the written text with zero bytes.
    constexpr std::uintmax_t kOverTheLimit = (std::uintmax_t{128} << 20) + 1;
    fs::resize_file("package.xml", kOverTheLimit);
    EXPECT_EQ(get_activation_rule_details(), 0u);
    EXPECT_EQ(Message(), "<null>");
    EXPECT_THAT(LogMessages(), ElementsAre("QRNFlatInterface.cpp package.xml is larger than 128 MiB"));
}

TEST_F(FlatInterfaceTest, MessageLifecycle) {
    WritePackage(kRebootRules);
    Write("validation.xml", kValidationXml);
    ASSERT_EQ(get_activation_rule_details(), 4u);
    // Freeing the returned message also clears the stored one, so the next get returns null.
    char* message = get_activation_rule_message();
    ASSERT_NE(message, nullptr);
    free_activation_rule_message(message);
    EXPECT_EQ(get_activation_rule_message(), nullptr);
    free_activation_rule_message(nullptr);
    EXPECT_EQ(get_activation_rule_message(), nullptr);

    // A rule that holds without a message, or no rule that holds, leaves the stored one.
    ASSERT_EQ(get_activation_rule_details(), 4u);
    // A holding rule without a message keeps the reboot bit but leaves the stored message
    // unchanged.
    WritePackage(Rules(Rule("1", "<RebootRequiredRule/>")));
    EXPECT_EQ(get_activation_rule_details(), 4u);
    // A rule that does not hold gives 0 and also leaves the stored message.
    WritePackage(Rules(Rule("1", "<OSRule/>", "other")));
    EXPECT_EQ(get_activation_rule_details(), 0u);
    EXPECT_EQ(Message(), "Reboot now\n\n");

    // A holding rule without an action still stores its message.
    WritePackage(Rules(Rule("1", "<AND/>", "no action")));
    EXPECT_EQ(get_activation_rule_details(), 0u);
    EXPECT_EQ(Message(), "no action\n\n");
}

// The front end finds the rules in any well-formed spelling and in UTF-16 without a mark; so
// must the entry.
TEST_F(FlatInterfaceTest, RulesAreFoundWhereverTheFrontEndFindsThem) {
    Write("validation.xml", kValidationXml);
    const std::string reboot = Rule("1", "<RebootRequiredRule/>", "Reboot now");
    const std::string bmcReset = Rule("1", "<BMCResetRequiredRule/>", "Reset the BMC");
    struct Case {
        const char* name;
        std::string rules;
        Encoding encoding;
    };
    const Case cases[] = {
        {"UTF-16 without byte-order mark", Rules(reboot), Encoding::Utf16LEWithoutMark},
        {"line break before the end of the start tag", "<ActivationRules\n>" + reboot + "</ActivationRules>",
         Encoding::Utf16LE},
        {"blank in the end tag", "<ActivationRules  >" + reboot + "</ActivationRules >", Encoding::Utf16BE},
        {"commented-out copy first", "<!-- " + Rules(bmcReset) + " -->\n  " + Rules(reboot), Encoding::Utf16LE},
        {"copy in a CDATA section first", "<Note><![CDATA[" + Rules(bmcReset) + "]]></Note>\n  " + Rules(reboot),
         Encoding::Utf16LEWithoutMark},
    };
    for (const Case& c : cases) {
        // Clearing first stops a "Reboot now" left by the previous case from satisfying this one.
        free_activation_rule_message(nullptr);
        WritePackage(c.rules, c.encoding);
        EXPECT_EQ(get_activation_rule_details(), 4u) << c.name;
        EXPECT_EQ(Message(), "Reboot now\n\n") << c.name;
    }
}

// The two inputs close the wrong tag. The result is 0 and, unlike unusable but well-formed rules,
// nothing is logged.
TEST_F(FlatInterfaceTest, PackageThatIsNotWellFormedHasNoRules) {
    Write("validation.xml", kValidationXml);
    for (const std::string& rules :
         {std::string("<ActivationRules><Rule index=\"1\"><RebootRequiredRule/></ActivationRules>"),
          std::string("<ActivationRules><Rule index=\"1\"><RebootRequiredRule/></Rule>")}) {
        WritePackage(rules);
        EXPECT_EQ(get_activation_rule_details(), 0u) << rules;
        EXPECT_FALSE(fs::exists("activationre.log"));
    }
}

// Well-formed ActivationRules with no Rule inside are logged with the parse errors from engine
// initialization.
TEST_F(FlatInterfaceTest, ActivationRulesWithoutAUsableRuleAreLogged) {
    Write("validation.xml", kValidationXml);
    for (const std::string& rules :
         {std::string("<ActivationRules/>"), std::string("<ActivationRules><Note/></ActivationRules>")}) {
        WritePackage(rules);
        EXPECT_EQ(get_activation_rule_details(), 0u);
        EXPECT_THAT(
            LogMessages(),
            ElementsAre("QRNImplActivationRuleEngine.cpp Leaving QRNImplActivationRuleEngine::Initialize().",
                        "QRNImplActivationRuleEngine.cpp Error occured during parsing the Activation rule data.",
                        "QRNImplActivationRuleEngine.cpp Error occured during parsing the activtion rule node "
                        "from package.xml file.",
                        "QRNActivationRuleEngineBuilder.cpp Error occurred during initialize activation rule "
                        "engine."));
    }
}

// The device lacks a component type, so the validation data is rejected and the result is 0, with
// the reasons logged.
TEST_F(FlatInterfaceTest, UnusableValidationDocumentIsLogged) {
    WritePackage(kRebootRules);
    Write("validation.xml",
          "<TQXValidation><Device componentID=\"1\"><Application version=\"1\"/></Device></TQXValidation>");
    EXPECT_EQ(get_activation_rule_details(), 0u);
    EXPECT_THAT(
        LogMessages(),
        ElementsAre("QRNImplActivationRuleEngine.cpp Error: either inventory version or component type is NULL.",
                    "QRNImplActivationRuleEngine.cpp Did not find any device information from validation xml file.",
                    "QRNImplActivationRuleEngine.cpp Leaving QRNImplActivationRuleEngine::Initialize().",
                    "QRNImplActivationRuleEngine.cpp Error occured during parsing the validation XML data.",
                    "QRNActivationRuleEngineBuilder.cpp Error occurred during initialize activation rule "
                    "engine."));
}

// Two calls leave a single entry, so the log is rewritten on each call instead of being appended
// to.
TEST_F(FlatInterfaceTest, EachCallStartsTheLogAnewAndClosesIt) {
    WritePackage(Rules(Rule("1", "<OSRule/>")));
    Write("validation.xml", kValidationXml);
    EXPECT_EQ(get_activation_rule_details(), 0u);
    EXPECT_EQ(get_activation_rule_details(), 0u);
    EXPECT_THAT(LogMessages(),
                ElementsAre("QRNImplActivationRuleEngine.cpp Leaving QRNImplActivationRuleEngine::Initialize()."));
    // Closed after the call: a symbolic link in place of the log is not followed on the next call.
    fs::remove("activationre.log");
    // The link points at a file that does not exist. If the next call followed the link, it would
    // create elsewhere.log.
    fs::create_symlink("elsewhere.log", "activationre.log");
    EXPECT_EQ(get_activation_rule_details(), 0u);
    EXPECT_FALSE(fs::exists("elsewhere.log"));
}

}  // namespace
