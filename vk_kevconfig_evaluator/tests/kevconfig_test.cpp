/*
 * Tests the KEVConfig reader through its two entry points, parsing from bytes and parsing
 * KEVConfig.xml from a folder. Most cases feed text to read_kevconfig_xml_bytes and compare the
 * resulting KevConfig fields. The shipped sample checks plugin and feature routing, and the
 * smaller cases pin down switch parsing, timeout fallbacks, empty elements, split command/output
 * pairs and byte order marks. The last test covers malformed input and a real temporary folder,
 * first with the file absent and then present.
 */
#include "vk_kevconfig_evaluator/kevconfig_evaluator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace vk {
namespace {

const char kShipped[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<KEVConfig>
  <OperatingSystem>lx</OperatingSystem>
  <Runtime><Info>ignored</Info></Runtime>
  <Plugins>
    <Plugin description="Inventory" type="0" timeout="600">
      <Startfile>invcol</Startfile>
      <CliToStdout><Command>invcol -inventory</Command></CliToStdout>
      <CliToFile><Command>invcol -inventory -o</Command><Output>inv.xml</Output></CliToFile>
      <Modules><Module>libinv.so</Module><Module>libhw.so</Module></Modules>
      <Messages><Message id="7">Inventory failed</Message><Message>Second</Message></Messages>
    </Plugin>
    <Plugin description="Execution" type="1" timeout="9900">
      <Startfile>upd</Startfile>
      <CliToFile><Command>upd -u</Command><Output>update.xml</Output></CliToFile>
      <CliforceToFile><Command>upd -u -f</Command><Output>update.xml</Output></CliforceToFile>
      <CliforceToStdout><Command>upd -f</Command></CliforceToStdout>
    </Plugin>
  </Plugins>
  <FeatureSet>
    <Feature name="SelectiveUpdate"><commandLine value="-su" valueSeperator=","/></Feature>
    <Feature name="Unknown"><commandLine value="-z"/></Feature>
  </FeatureSet>
  <RebootRequired>1</RebootRequired>
</KEVConfig>)";

// Reports the error description on failure but still returns a default KevConfig, so the calling
// test keeps running and its later checks fail one by one.
KevConfig read_ok(std::string_view text) {
    auto result = read_kevconfig_xml_bytes(text);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().description);
    return result ? result.value() : KevConfig{};
}

// Wraps a fragment in the root element so each case can list only the elements it tests.
std::string with_body(std::string_view body) { return "<KEVConfig>" + std::string(body) + "</KEVConfig>"; }

TEST(KevConfig, ShippedFileFillsInventoryAndExecution) {
    KevConfig c = read_ok(kShipped);
    EXPECT_EQ(c.operating_system, "lx");
    EXPECT_EQ(c.inventory.description, "Inventory");
    EXPECT_EQ(c.inventory.plugin_type, 0u);
    EXPECT_EQ(c.inventory.timeout, 600u);
    EXPECT_EQ(c.inventory.start_file, "invcol");
    EXPECT_EQ(c.inventory.cli_to_stdout, "invcol -inventory");
    EXPECT_EQ(c.inventory.cli_to_file, (std::pair<std::string, std::string>{"invcol -inventory -o", "inv.xml"}));
    EXPECT_EQ(c.inventory.modules, (std::vector<std::string>{"libinv.so", "libhw.so"}));
    // The second Message has no id attribute and is expected to take the id of the message before
    // it.
    EXPECT_EQ(c.inventory.messages,
              (std::vector<std::pair<std::string, std::uint32_t>>{{"Inventory failed", 7}, {"Second", 7}}));
    EXPECT_EQ(c.execution.plugin_type, 1u);
    EXPECT_EQ(c.execution.timeout, 9900u);
    EXPECT_EQ(c.execution.cliforce_to_file.first, "upd -u -f");
    EXPECT_EQ(c.execution.cliforce_to_stdout, "upd -f");
    // Only Inventory and Execution plugins appear, so the other three slots must equal the default
    // plugin.
    EXPECT_EQ(c.uninstall, KevPlugin::default_value());
    EXPECT_EQ(c.preinstall, KevPlugin::default_value());
    EXPECT_EQ(c.postinstall, KevPlugin::default_value());
    EXPECT_EQ(c.plugins_at_end.execution, c.execution);
    EXPECT_EQ(c.selective_update, (KevFeature{"SelectiveUpdate", "-su", ","}));
    EXPECT_EQ(c.features_at_end.selective_update, c.selective_update);
    // No CopyRequired element is present, yet copy_required reads as true; the default_value check
    // at the end shows this true comes from reading, not from the record's default.
    EXPECT_TRUE(c.copy_required);
    EXPECT_TRUE(c.reboot_required);
    EXPECT_FALSE(c.redfish_rollback_required);
}

TEST(KevConfig, SwitchTextsMustBeExact) {
    struct Case {
        const char* body;
        bool copy, reboot, rollback;
    };
    // Only the exact text "1" or "0" counts. " 0" is not exact, so copy stays true, and "true" is
    // not "1", so reboot stays false.
    const Case cases[] = {
        {"", true, false, false},
        {"<CopyRequired>0</CopyRequired>", false, false, false},
        {"<CopyRequired> 0</CopyRequired>", true, false, false},
        {"<RebootRequired>true</RebootRequired>", true, false, false},
        {"<RebootRequired>1</RebootRequired><RedfishRollbackRequired>1</RedfishRollbackRequired>", true, true, true},
    };
    for (const Case& c : cases) {
        KevConfig config = read_ok(with_body(c.body));
        EXPECT_EQ(config.copy_required, c.copy) << c.body;
        EXPECT_EQ(config.reboot_required, c.reboot) << c.body;
        EXPECT_EQ(config.redfish_rollback_required, c.rollback) << c.body;
    }
    EXPECT_FALSE(KevConfig::default_value().copy_required);
}

TEST(KevConfig, TimeoutsThatAreNotNumbersGetTheMissingTimeoutValue) {
    struct Case {
        const char* attribute;
        std::uint64_t expected;
    };
    // Only a plain decimal text, with an optional plus sign, is taken as the timeout. A sign of
    // minus, an empty text, a leading blank, a value that overflows 64 bits or a missing attribute
    // gives kDefaultPluginTimeoutSeconds.
    for (const Case& c :
         {Case{"timeout=\"+30\"", 30}, Case{"timeout=\"0\"", 0}, Case{"timeout=\"-5\"", kDefaultPluginTimeoutSeconds},
          Case{"timeout=\"\"", kDefaultPluginTimeoutSeconds}, Case{"timeout=\" 30\"", kDefaultPluginTimeoutSeconds},
          Case{"timeout=\"99999999999999999999\"", kDefaultPluginTimeoutSeconds},
          Case{"", kDefaultPluginTimeoutSeconds}}) {
        KevConfig config = read_ok(with_body("<Plugin description=\"PreInstall\" " + std::string(c.attribute) + "/>"));
        EXPECT_EQ(config.preinstall.timeout, c.expected) << c.attribute;
        // Holds when a zero timeout appears only for an explicit "0", which requires the
        // missing-timeout value to be non-zero.
        EXPECT_NE(config.preinstall.timeout == 0, c.expected != 0) << c.attribute;
    }
    // A description that names no known slot lands in the execution slot, and a negative type
    // reads as 0.
    EXPECT_EQ(read_ok(with_body("<Plugin description=\"x\" type=\"-1\"/>")).execution.plugin_type, 0u);
}

TEST(KevConfig, EmptyElementsNeverInheritAnEarlierText) {
    KevConfig c = read_ok(with_body(
        "<OperatingSystem>lx</OperatingSystem><Plugin description=\"UnInstall\"><Startfile/>"
        "<CliToStdout><Command>  un -x  </Command></CliToStdout><Modules><Module></Module></Modules></Plugin>"));
    // An empty element gives an empty text rather than the last text read ("lx"). Command text
    // keeps its surrounding blanks, and an empty Module still adds one empty entry.
    EXPECT_EQ(c.uninstall.start_file, "");
    EXPECT_EQ(c.uninstall.cli_to_stdout, "  un -x  ");
    EXPECT_EQ(c.uninstall.modules, (std::vector<std::string>{""}));
}

TEST(KevConfig, PendingPairsAndFeatureSlots) {
    KevConfig c = read_ok(with_body(
        "<Plugin description=\"PostInstall\"><CliToFile><Output>out.xml</Output><Command>post</Command></CliToFile>"
        "<CliforceToFile><Output>f.xml</Output></CliforceToFile></Plugin>"
        "<Feature name=\"SelectiveUpdate\"><commandLine value=\"-a\"/></Feature>"
        "<Feature name=\"SelectiveUpdate\"><commandLine value=\"-b\" sep=\";\"/></Feature>"
        "<Feature name=\"Other\"><commandLine value=\"-c\"/></Feature>"));
    // Output closes a command/output pair. Here Output comes first, so cli_to_file gets an empty
    // command, and the later Command "post" waits for the next pair that has no Command of its
    // own.
    EXPECT_EQ(c.postinstall.cli_to_file, (std::pair<std::string, std::string>{"", "out.xml"}));
    EXPECT_EQ(c.postinstall.cliforce_to_file, (std::pair<std::string, std::string>{"post", "f.xml"}));
    // A second SelectiveUpdate feature replaces the first. The feature named Other fills no slot,
    // so extract_drivers stays empty.
    EXPECT_EQ(c.selective_update, (KevFeature{"SelectiveUpdate", "-b", ";"}));
    EXPECT_EQ(c.extract_drivers, KevFeature{});
}

TEST(KevConfig, ByteOrderMarksAreRemovedEverywhere) {
    std::string plain = with_body("<OperatingSystem>lx</OperatingSystem>");
    // A byte order mark is dropped both at the start of the text and in the middle of element
    // text.
    EXPECT_EQ(read_ok("\xEF\xBB\xBF" + plain), read_ok(plain));
    EXPECT_EQ(read_ok(with_body("<OperatingSystem>l\xEF\xBB\xBFx</OperatingSystem>")).operating_system, "lx");
}

TEST(KevConfig, FailuresCarryNoRecord) {
    // The three texts are empty, unclosed, and an attribute holding a byte that is not valid
    // UTF-8; each must fail as Malformed.
    for (std::string_view text : {std::string_view(""), std::string_view("<KEVConfig><Plugin>"),
                                  std::string_view("<KEVConfig lang=\"\xE9\"/>")}) {
        auto result = read_kevconfig_xml_bytes(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error().kind, ReadErrorKind::Malformed);
    }
    // A document whose root is not KEVConfig still reads successfully.
    EXPECT_TRUE(read_kevconfig_xml_bytes("<Command>x</Command>").has_value());
    EXPECT_TRUE(read_kevconfig_xml_bytes("<Output>x</Output>").has_value());

    std::string folder = (std::filesystem::temp_directory_path() / "vk_kevconfig_test.XXXXXX").string();
    // mkdtemp replaces the X's of the template in place, which is why the string's own buffer is
    // passed.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    auto missing = read_kevconfig_xml(folder);
    ASSERT_FALSE(missing.has_value());
    // With the folder present but KEVConfig.xml absent, the error carries the OS error ENOENT.
    EXPECT_EQ(missing.error().os_error, ENOENT);
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // read.
    std::ofstream(folder + "/KEVConfig.xml") << kShipped;
    auto file = read_kevconfig_xml(folder);
    // The folder is removed before the assertions, so a failed assertion still leaves no folder
    // behind.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file.value(), read_ok(kShipped));
}

}  // namespace
}  // namespace vk
