// Execution module tests: a real execution plug-in script in a temporary extraction folder
// that is also the working folder, as during a run.
#include "vk_action_invoker/vk_execution_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "action_plugin_folder.h"
#include "vk_action_invoker/vk_cmd_execute.h"

namespace vk {
namespace {

using test::PluginXml;
using ::testing::HasSubstr;

// Drives execute_update against real shell plug-ins written into the extraction folder. It checks
// four things for each route: the command line the script received, the result file named, the
// message returned and the outcome left in group_.execution_ret_code. A test first calls plugin()
// to write upd.sh and a KEVConfig.xml that holds both a normal and a forced command. It then calls
// run(), which hands the fixture's group_, the force flag and the folder to execute_update.
// kDefaultOk is the document expected when a pass-through plug-in exits 0 and prints nothing.
constexpr char kDefaultOk[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><TQXExecution lang=\"en\"><SPStatus result = \"true\"><Message "
    "id=\"0\">\"Update Execution: Return code: 30\t,IE Exit code: exit status: 0\"</Message></SPStatus></TQXExecution>";

// SetUp writes an FRMW package description, so every test starts from a firmware package unless it
// calls package() again.
class ExecutionModuleTest : public test::ActionPluginFolderTest {
protected:
    void SetUp() override {
        // The base SetUp runs first so folder_ exists before package() writes into it.
        ActionPluginFolderTest::SetUp();
        package("FRMW");
    }
    // upd.sh records its arguments and runs `body`; the configuration runs `command`.
    void plugin(const std::string& body, const std::string& command = "upd.sh -q &gt; update.xml", int timeout = 20) {
        // Both files are rewritten on each call, so a loop case can swap the body, command or
        // time-out with no leftovers from the previous case. The forced command is always 'upd.sh
        // -f &gt; forced.xml', whatever `command` is.
        recording_script("upd.sh", body);
        kevconfig({PluginXml{.description = "Execution",
                             .timeout = timeout,
                             .start_file = "upd.sh",
                             .cli_to_file = command,
                             .cli_to_file_output = "update.xml",
                             .cliforce_to_file = "upd.sh -f &gt; forced.xml",
                             .cliforce_to_file_output = "forced.xml"}});
    }
    // group_ is changed by the call, so tests read execution_ret_code from it afterwards.
    ExecutionResult run(bool force = false) { return execute_update(group_, force, folder_.string(), {}, "FRMW"); }

    // Loop tests reset this to ExecutionGroup{} so options set for one case do not reach the next.
    ExecutionGroup group_;
};

// 'upd.sh -q > update.xml' reaches the script as just -q. The module captures standard output,
// writes it to update.xml and quotes it after 'Resultant String: '. Output.xml belongs only to the
// pass-through routes, so it must not appear.
TEST_F(ExecutionModuleTest, ConfiguredCommandIsCutAtTheRedirectAndItsOutputWrittenToTheOutputFile) {
    plugin("echo '<TQXExecution/>'");
    const ExecutionResult result = run();
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.result_file, "update.xml");
    EXPECT_EQ(group_.execution_ret_code, kCmdOutcomeRan);
    EXPECT_EQ(args_of("upd.sh"), "-q\n");
    EXPECT_EQ(read("update.xml"), "<TQXExecution/>\n");
    // 'Return code: 30' means the plug-in ran; the exit status is reported separately, and it
    // stays 30 even when the exit status is non-zero.
    EXPECT_EQ(result.message, "Return code: 30\t,IE Exit code: exit status: 0\tResultant String: <TQXExecution/>\n");
    EXPECT_FALSE(exists("Output.xml"));
}

// With no redirect token the whole command runs. Its output appears only in the message, and
// update.xml is still named but left for the plug-in to write.
TEST_F(ExecutionModuleTest, ConfiguredCommandWithoutTokenLeavesTheOutputFileToThePlugin) {
    plugin("echo printed", "upd.sh -q");
    const ExecutionResult result = run();
    EXPECT_EQ(result.result_file, "update.xml");
    EXPECT_FALSE(exists("update.xml"));
    EXPECT_EQ(result.message, "Return code: 30\t,IE Exit code: exit status: 0\tResultant String: printed\n");
}

TEST_F(ExecutionModuleTest, CommandLinesFromConfigurationOptionsAndSelectiveUpdate) {
    struct Case {
        const char* name;
        std::string command;
        bool force;
        std::string passthrough;
        std::string install_path;
        std::string selective;
        std::string expected_args;
        std::string expected_result_file;
    };
    // In the first case '>' is searched before '|', so the cut falls after 'b' and '|' and 'b'
    // arrive as arguments. Force switches to the forced command and names forced.xml. Selective
    // text '-su=a b' is appended and split on the space. A pass-through runs the start file with
    // its text and names Output.xml, winning over an install path command. On its own, the install
    // path command runs as given, with 'upd.sh' as the program.
    const Case cases[] = {
        {"token list order decides the cut", "upd.sh a | b &gt; c", false, "", "", "", "a\n|\nb\n", "update.xml"},
        {"append before the plain redirect", "upd.sh a &gt;&gt; c", false, "", "", "", "a\n", "update.xml"},
        {"force selects the forced command", "upd.sh -q", true, "", "", "", "-f\n", "forced.xml"},
        {"selective update arguments appended", "upd.sh -q &gt; update.xml", false, "", "", "-su=a b", "-q\n-su=a\nb\n",
         "update.xml"},
        {"pass-through: start file and the text", "upd.sh -q", false, "--x=1 y", "", "", "--x=1\ny\n", "Output.xml"},
        {"pass-through wins over install path", "upd.sh -q", false, "p", "upd.sh /opt/app", "", "p\n", "Output.xml"},
        {"install path command as given", "upd.sh -q", false, "", "upd.sh /opt/app -i", "", "/opt/app\n-i\n",
         "Output.xml"},
    };
    for (const Case& c : cases) {
        // Drops the previous case's record so args_of shows only this run's arguments.
        std::filesystem::remove(folder_ / "upd.sh.args");
        plugin("", c.command);
        group_ = ExecutionGroup{};
        group_.update_passthrough = c.passthrough;
        group_.install_path_command = c.install_path;
        group_.selective_update_args = c.selective;
        const ExecutionResult result = run(c.force);
        EXPECT_EQ(args_of("upd.sh"), c.expected_args) << c.name;
        EXPECT_EQ(result.result_file, c.expected_result_file) << c.name;
        EXPECT_EQ(result.code, 0) << c.name;
    }
}

// With a pass-through and no output, kDefaultOk is written to Output.xml and to the configured
// update.xml, and is also returned as the message.
TEST_F(ExecutionModuleTest, PassThroughThatPrintsNothingWritesTheDefaultDocumentTwice) {
    plugin("");
    group_.update_passthrough = "-x";
    const ExecutionResult result = run();
    EXPECT_EQ(result.result_file, "Output.xml");
    EXPECT_EQ(result.message, kDefaultOk);
    EXPECT_EQ(read("Output.xml"), kDefaultOk);
    EXPECT_EQ(read("update.xml"), kDefaultOk);
}

// On the pass-through route a non-zero exit still counts as ran, but the written document switches
// to a false status.
TEST_F(ExecutionModuleTest, FailedPassThroughPluginNeverLeavesASuccessDocument) {
    plugin("exit 3");
    group_.update_passthrough = "-x";
    const ExecutionResult result = run();
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(group_.execution_ret_code, kCmdOutcomeRan);
    // Same shape as kDefaultOk, with result "false" and exit status 3.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><TQXExecution lang=\"en\"><SPStatus result = \"false\"><Message "
        "id=\"0\">\"Update Execution: Return code: 30\t,IE Exit code: exit status: "
        "3\"</Message></SPStatus></TQXExecution>";
    EXPECT_EQ(read("Output.xml"), expected);
    EXPECT_EQ(read("update.xml"), expected);
    EXPECT_EQ(result.message, expected);
}

// On the install path route the plug-in's output is copied verbatim to both files and returned as
// the message, with no status prefix.
TEST_F(ExecutionModuleTest, PassThroughOutputBecomesTheDocument) {
    plugin("printf '<TQXExecution lang=\"en\"/>'");
    group_.install_path_command = "upd.sh /opt";
    const ExecutionResult result = run();
    EXPECT_EQ(read("Output.xml"), "<TQXExecution lang=\"en\"/>");
    EXPECT_EQ(read("update.xml"), "<TQXExecution lang=\"en\"/>");
    EXPECT_EQ(result.message, "<TQXExecution lang=\"en\"/>");
}

// The exit code 18 becomes result.code, and the captured output is still written to update.xml.
TEST_F(ExecutionModuleTest, NonZeroExitOnTheConfiguredRouteKeepsTheExitCodeAndTheStatusText) {
    plugin("echo bad; exit 18");
    const ExecutionResult result = run();
    EXPECT_EQ(result.code, 18);
    EXPECT_EQ(group_.execution_ret_code, kCmdOutcomeRan);
    EXPECT_EQ(read("update.xml"), "bad\n");
    EXPECT_EQ(result.message, "Return code: 30\t,IE Exit code: exit status: 18\tResultant String: bad\n");
}

TEST_F(ExecutionModuleTest, TimeOutAndItsCommandLineOverride) {
    struct Case {
        const char* name;
        bool cli_set;
        std::uint64_t cli;
        std::uint32_t expected_outcome;
    };
    // The plug-in needs about 2 s; the configuration allows 1 s.
    const Case cases[] = {
        {"configured time-out", false, 0, kCmdOutcomeTimedOut},
        {"larger command-line value wins", true, 6, kCmdOutcomeRan},
        {"equal command-line value is ignored", true, 1, kCmdOutcomeTimedOut},
        {"smaller command-line value is ignored", true, 0, kCmdOutcomeTimedOut},
    };
    // Every case configures 1 s for a script that needs about 2 s. A command-line value of 6 is
    // strictly larger than 1, so the script finishes. The values 1 and 0 leave the 1 s limit in
    // place.
    for (const Case& c : cases) {
        plugin("sleep 2; echo done", "upd.sh &gt; update.xml", 1);
        // Removed so a timed-out case can show that no output file was written.
        std::filesystem::remove(folder_ / "update.xml");
        group_ = ExecutionGroup{};
        group_.cli_update_timeout_set = c.cli_set;
        group_.cli_update_timeout = c.cli;
        const ExecutionResult result = run();
        EXPECT_EQ(group_.execution_ret_code, c.expected_outcome) << c.name;
        // A timed-out run gives code 1 and an empty message, and it discards the output rather
        // than writing a partial update.xml.
        if (c.expected_outcome == kCmdOutcomeTimedOut) {
            EXPECT_EQ(result.code, 1) << c.name;
            EXPECT_EQ(result.message, "") << c.name;
            EXPECT_FALSE(exists("update.xml")) << c.name;
        } else {
            EXPECT_EQ(result.code, 0) << c.name;
            EXPECT_EQ(read("update.xml"), "done\n") << c.name;
        }
    }
}

// A pass-through killed at its time-out gets neither the default document nor a failure document.
TEST_F(ExecutionModuleTest, TimedOutPassThroughWritesNoDocument) {
    plugin("sleep 5", "upd.sh", 1);
    group_.update_passthrough = "-x";
    const ExecutionResult result = run();
    EXPECT_EQ(group_.execution_ret_code, kCmdOutcomeTimedOut);
    EXPECT_EQ(result.code, 1);
    EXPECT_FALSE(exists("Output.xml"));
    EXPECT_FALSE(exists("update.xml"));
}

// The command names a script that does not exist: code 1, an empty message and the failed-to-start
// outcome, yet update.xml is still reported as the result file.
TEST_F(ExecutionModuleTest, PluginThatCannotStart) {
    plugin("", "missing.sh &gt; update.xml");
    const ExecutionResult result = run();
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(result.result_file, "update.xml");
    EXPECT_EQ(group_.execution_ret_code, kCmdOutcomeFailedToStart);
}

TEST_F(ExecutionModuleTest, NothingRunsWithoutConfigurationOrCommandLine) {
    recording_script("upd.sh");
    // 77 is a sentinel showing that execution_ret_code is left untouched whenever nothing is run.
    group_.execution_ret_code = 77;
    ExecutionResult result = run();  // no KEVConfig.xml
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.result_file, "");
    EXPECT_EQ(group_.execution_ret_code, 77u);

    // An entry with an output name but no command lines names update.xml and still runs nothing,
    // so no args record appears.
    kevconfig({PluginXml{.description = "Execution", .start_file = "upd.sh", .cli_to_file_output = "update.xml"}});
    result = run();
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.result_file, "update.xml");
    EXPECT_EQ(group_.execution_ret_code, 77u);
    EXPECT_FALSE(exists("upd.sh.args"));
}

// Device entries for a package description; only kPqcDevice asks for PQC validation on its image.
constexpr char kPqcDevice[] =
    "<Device><PayloadConfiguration><Image PQCValidationRequired=\"true\"/></PayloadConfiguration></Device>";
constexpr char kPlainDevice[] = "<Device><PayloadConfiguration><Image/></PayloadConfiguration></Device>";

// The package lists one plain and one PQC device, and config.xml has no usb_nic link. The plug-in
// is not run, and the Redfish staging code 1 becomes both the message and the result.
TEST_F(ExecutionModuleTest, PqcPackageWithoutUsbNicConfigurationGoesToTheBmcAndIsNotStagedToday) {
    plugin("echo ran");
    package("FRMW", "", std::string(kPlainDevice) + kPqcDevice);
    group_.execution_ret_code = 77;
    const ExecutionResult result = run();
    EXPECT_FALSE(exists("upd.sh.args"));
    EXPECT_EQ(result.message, "Redfish Staging Return code: 1");
    EXPECT_EQ(result.result_file, "update.xml");
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(group_.execution_ret_code, 77u);
    // Both devices were read, so a single PQC device among several is enough to take this route.
    ASSERT_EQ(group_.package_xml.supported_devices.size(), 2u);
}

TEST_F(ExecutionModuleTest, PqcPackageWithUsbNicConfigurationRunsThePlugin) {
    plugin("echo ran");
    package("FRMW", "", kPqcDevice);
    // UTF-16 little-endian text: the FF FE byte-order mark, then each ASCII character followed by
    // a zero byte. This shows that is_usbnic_in_config reads that encoding.
    std::string bytes = "\xFF\xFE";
    for (char c : std::string("<Config><Link>usb_nic</Link></Config>")) {
        bytes += c;
        bytes += '\0';
    }
    write("config.xml", bytes);
    EXPECT_TRUE(is_usbnic_in_config(folder_.string()));
    const ExecutionResult result = run();
    EXPECT_TRUE(exists("upd.sh.args"));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(group_.execution_ret_code, kCmdOutcomeRan);
}

TEST_F(ExecutionModuleTest, PqcCheckKeepsThePreviousDescriptionWhenPackageXmlIsUnreadable) {
    package("FRMW", "", kPqcDevice);
    EXPECT_TRUE(is_pqc_validation_required(group_, folder_.string()));
    // An unparsable package.xml leaves group_.package_xml as last read, so the earlier FRMW answer
    // of true stands.
    write("package.xml", "not a package");
    EXPECT_TRUE(is_pqc_validation_required(group_, folder_.string()));
    EXPECT_EQ(group_.package_xml.component_type, "FRMW");
    package("BIOS", "", kPlainDevice);
    // A readable BIOS description with a plain device replaces the stored one, and the answer
    // becomes false.
    EXPECT_FALSE(is_pqc_validation_required(group_, folder_.string()));
    EXPECT_EQ(group_.package_xml.component_type, "BIOS");
    EXPECT_FALSE(is_usbnic_in_config(folder_.string()));  // no config.xml
}

// write_output_xml skips a path in a missing folder and an empty name, and creates no folder. A
// valid name receives the text exactly as given.
TEST_F(ExecutionModuleTest, OutputDocumentThatCannotBeCreatedIsSkipped) {
    write_output_xml("text", "no_such_folder/file.xml");
    write_output_xml("text", "");
    EXPECT_FALSE(exists("no_such_folder"));
    write_output_xml("<a/>", "Output.xml");
    EXPECT_EQ(read("Output.xml"), "<a/>");
}

}  // namespace
}  // namespace vk
