// Action invoker tests: every action context with real plug-in scripts in a temporary
// extraction folder that is also the working folder. The BMC's answers (lockdown, branding,
// permission policy) come from fake checks handed in.
#include "vk_action_invoker/vk_installation_phases_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "action_bmc_checks.h"
#include "action_plugin_folder.h"
#include "vk_action_invoker/pm_policy.h"
#include "vk_common_utility/process/result_codes.h"

namespace vk {
namespace {

using test::PluginXml;
using ::testing::HasSubstr;

// Runs execute_action_with through each action context, using real shell plug-ins in the
// extraction folder and a fake BMC. g_bmc holds the BMC's answers, and fake_checks wraps them in
// lambdas that read the global at call time, so a test sets g_bmc before calling act(). plugins()
// writes an inventory script, an execution script and three phase scripts, plus a KEVConfig.xml.
// Each script notes whether the qbxdebuglog marker existed while it ran. Tests check the mapped
// result code, the message, the recorded arguments, that marker, the BMC calls made and that the
// caller's invoker is left as it was.
struct FakeBmc {
    BrandAnswer locked = BrandAnswer::No;
    BrandAnswer default_branding = BrandAnswer::Yes;
    std::uint8_t permission = kPmAllowed;
    int permission_checks = 0;
};
FakeBmc g_bmc;

// The lambdas capture nothing, so changing g_bmc between calls changes their answers. Only the
// permission lambda counts its calls, which lets tests show when the policy was asked at all.
ActionBmcChecks fake_checks() {
    return ActionBmcChecks{[] { return g_bmc.locked; }, [] { return g_bmc.default_branding; },
                           [] {
                               ++g_bmc.permission_checks;
                               return g_bmc.permission;
                           }};
}

// Gives the inventory flow a readable smbios_inv.xml.
constexpr char kSmbios[] =
    "<?xml version=\"1.0\"?><SMBIOSInventory BiosVersion=\"2.19.1\" SystemId=\"0x0A6B\" ServiceTag=\"ABC\" "
    "ProductName=\"R760\" OEMName=\"Orvane\" VendorName=\"Orvane Inc.\"/>";
// A complete inventory with an operating system and one device and a true status. inv.sh prints it
// through cat inv_doc.txt, so an inventory run succeeds unless a test empties that file.
constexpr char kInventory[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TQXInventory lang=\"en\"><OperatingSystem osVendor=\"Ironwing\" "
    "osArch=\"x64\" majorVersion=\"9\"/><Device componentID=\"101\" display=\"NIC\"><Application "
    "componentType=\"BIOS\" version=\"1.0\" display=\"NIC fw\"/></Device><SPStatus result=\"true\"><Message "
    "id=\"3\">status text</Message></SPStatus></TQXInventory>";

// Each plug-in notes whether the debug marker file existed while it ran.
constexpr char kNoteMarker[] = "if [ -e qbxdebuglog ]; then echo yes; else echo no; fi > marker.seen\n";

class ActionInvokerTest : public test::ActionPluginFolderTest {
protected:
    void SetUp() override {
        ActionPluginFolderTest::SetUp();
        // Reset so one test's answers and permission count do not carry into the next.
        g_bmc = FakeBmc{};
        package("FRMW");
        write("smbios_inv.xml", kSmbios);
        write("inv_doc.txt", kInventory);
    }

    // Plug-ins: inv.sh prints the inventory document; upd.sh, pre.sh, post.sh and un.sh
    // record their arguments and run the given bodies.
    void plugins(const std::string& update_body = "", const std::string& phase_body = "", int phase_timeout = 20) {
        // inv.sh is a plain script, so its arguments are not recorded; only the other four scripts
        // leave an args file.
        script("inv.sh", std::string(kNoteMarker) + "cat inv_doc.txt");
        recording_script("upd.sh", std::string(kNoteMarker) + update_body);
        for (const char* name : {"pre.sh", "post.sh", "un.sh"}) {
            recording_script(name, std::string(kNoteMarker) + phase_body);
        }
        // The phase entries have only stdout commands, with fixed arguments 1, 2 and 3 that tell
        // their records apart. phase_timeout applies only to these three entries.
        kevconfig({PluginXml{.description = "Inventory",
                             .start_file = "inv.sh",
                             .cli_to_file = "inv.sh &gt; inv.xml",
                             .cli_to_file_output = "inv.xml"},
                   PluginXml{.description = "Execution",
                             .start_file = "upd.sh",
                             .cli_to_file = "upd.sh -q &gt; update.xml",
                             .cli_to_file_output = "update.xml",
                             .cliforce_to_file = "upd.sh -f &gt; update.xml",
                             .cliforce_to_file_output = "update.xml"},
                   PluginXml{.description = "PreInstall", .timeout = phase_timeout, .cli_to_stdout = "pre.sh 1"},
                   PluginXml{.description = "PostInstall", .timeout = phase_timeout, .cli_to_stdout = "post.sh 2"},
                   PluginXml{.description = "UnInstall", .timeout = phase_timeout, .cli_to_stdout = "un.sh 3"}});
    }

    ActionResult act(std::string_view context, bool force = false) {
        // New checks are built on each call, but they all read the same g_bmc.
        return execute_action_with(folder_.string(), invoker_, context, force, fake_checks());
    }

    // A test can change invoker_ through its setters, and act() hands it to every action.
    ActionInvoker invoker_{"en"};
};

// A new invoker gives both groups the redirect tokens in the order '>', '>>', '|' and no
// command-line time-out. set_passthrough's flag picks the group: true for inventory, false for
// execution. A later call replaces the earlier text.
TEST_F(ActionInvokerTest, NewInvokerDefaultsAndSetters) {
    const ActionInvoker invoker("en");
    EXPECT_EQ(invoker.language, "en");
    const std::vector<std::string> tokens{">", ">>", "|"};
    EXPECT_EQ(invoker.inventory.inventory_redirect_tokens, tokens);
    EXPECT_EQ(invoker.execution.update_redirect_tokens, tokens);
    EXPECT_FALSE(invoker.inventory.cli_inventory_timeout_set);
    EXPECT_FALSE(invoker.execution.cli_update_timeout_set);

    invoker_.set_passthrough("inv text", true);
    invoker_.set_passthrough("upd text", false);
    invoker_.set_passthrough("upd again", false);
    invoker_.set_install_path("app /opt");
    EXPECT_EQ(invoker_.inventory.inventory_passthrough, "inv text");
    EXPECT_EQ(invoker_.execution.update_passthrough, "upd again");
    EXPECT_EQ(invoker_.execution.install_path_command, "app /opt");
}

// The marker reads yes, so qbxdebuglog existed during the run, and it is gone afterwards. The
// successful inventory also leaves sp_inv.xml behind.
TEST_F(ActionInvokerTest, InventoryRunsWithTheMarkerFileAndReturnsItsMessage) {
    plugins();
    const ActionResult result = act("Inventory");
    EXPECT_EQ(result.code, 0);
    EXPECT_THAT(result.message, HasSubstr("Return code: 30"));
    EXPECT_EQ(read("marker.seen"), "yes\n");
    EXPECT_FALSE(exists("qbxdebuglog"));
    EXPECT_TRUE(exists("sp_inv.xml"));
    // Default branding: no permission check.
    EXPECT_EQ(g_bmc.permission_checks, 0);
}

TEST_F(ActionInvokerTest, InventoryBmcChecks) {
    struct Case {
        const char* name;
        FakeBmc bmc;
        std::uint8_t expected_code;
        std::string expected_message;
        int expected_permission_checks;
        bool plugin_runs;
    };
    // A lockdown answer of Yes stops the run before the permission policy is asked, even when the
    // policy would refuse. With branding not default, the policy is asked once. A refusal maps to
    // kRunUpdatesNotPermitted. The values 16 and 31 both end with code 1 and
    // kHavrikNotReadyMessage. An unreadable brand answer fails as map_return_code(1) before any
    // permission call.
    const Case cases[] = {
        {"lockdown wins over a refusal", {BrandAnswer::Yes, BrandAnswer::No, kPmRefused}, kRunLockdown, "", 0, false},
        {"refused by the BMC", {BrandAnswer::No, BrandAnswer::No, kPmRefused}, kRunUpdatesNotPermitted, "", 1, false},
        {"Havrik not ready", {BrandAnswer::No, BrandAnswer::No, 16}, 1, std::string(kHavrikNotReadyMessage), 1, false},
        {"Havrik not ready, other bits",
         {BrandAnswer::No, BrandAnswer::No, 31},
         1,
         std::string(kHavrikNotReadyMessage),
         1,
         false},
        {"package description unreadable for the policy",
         {BrandAnswer::No, BrandAnswer::No, kPmPackageUnreadable},
         map_return_code(1),
         "",
         1,
         false},
        {"brand record unreadable (lockdown)",
         {BrandAnswer::Unreadable, BrandAnswer::No, kPmAllowed},
         map_return_code(1),
         "",
         0,
         false},
        {"brand record unreadable (branding)",
         {BrandAnswer::No, BrandAnswer::Unreadable, kPmAllowed},
         map_return_code(1),
         "",
         0,
         false},
        {"allowed", {BrandAnswer::No, BrandAnswer::No, kPmAllowed}, 0, "", 1, true},
    };
    // The scripts are written once; the loop changes only g_bmc.
    plugins();
    for (const Case& c : cases) {
        // Removed so exists("marker.seen") shows whether the plug-in ran in this case.
        std::filesystem::remove(folder_ / "marker.seen");
        // Assigning the whole case struct also sets permission_checks back to 0.
        g_bmc = c.bmc;
        const ActionResult result = act("Inventory");
        EXPECT_EQ(result.code, c.expected_code) << c.name;
        // A successful inventory's message carries the plug-in's status text, so the message is
        // compared only when nothing ran.
        if (!c.plugin_runs) {
            EXPECT_EQ(result.message, c.expected_message) << c.name;
        }
        EXPECT_EQ(g_bmc.permission_checks, c.expected_permission_checks) << c.name;
        EXPECT_EQ(exists("marker.seen"), c.plugin_runs) << c.name;
        EXPECT_FALSE(exists("qbxdebuglog")) << c.name;
    }
}

TEST_F(ActionInvokerTest, FailedInventoryIsMapped) {
    plugins();
    // Emptying the document makes the inventory fail, and the debug marker must still be cleaned
    // up.
    write("inv_doc.txt", "");  // no document: the inventory fails
    const ActionResult result = act("Inventory");
    EXPECT_EQ(result.code, map_return_code(1));
    EXPECT_FALSE(exists("qbxdebuglog"));
}

TEST_F(ActionInvokerTest, InstallationPhases) {
    struct Case {
        const char* name;
        const char* context;
        std::string body;
        std::uint8_t expected;
        const char* script;
        std::string args;
    };
    // Phase exit codes go through map_return_code. A kill at the 1 s time-out and a death by
    // SIGTERM both become map_return_code(1).
    const Case cases[] = {
        {"pre-install success", "PreInstall", "exit 0", 0, "pre.sh", "1\n"},
        {"post-install exit 3", "PostInstall", "exit 3", map_return_code(3), "post.sh", "2\n"},
        {"uninstall exit 2", "UnInstall", "exit 2", map_return_code(2), "un.sh", "3\n"},
        {"killed at its time-out", "PostInstall", "sleep 5", map_return_code(1), "post.sh", "2\n"},
        {"ended by a signal", "PreInstall", "kill -TERM $$", map_return_code(1), "pre.sh", "1\n"},
    };
    for (const Case& c : cases) {
        plugins("", c.body, 1);
        // Phases make no BMC checks: a locked-down BMC does not stop them.
        g_bmc = FakeBmc{BrandAnswer::Yes, BrandAnswer::No, kPmRefused};
        const ActionResult result = act(c.context);
        EXPECT_EQ(result.code, c.expected) << c.name;
        EXPECT_EQ(result.message, "") << c.name;
        EXPECT_EQ(args_of(c.script), c.args) << c.name;
        // The marker reads no, so the phases run without the qbxdebuglog file.
        EXPECT_EQ(read("marker.seen"), "no\n") << c.name;
        EXPECT_EQ(g_bmc.permission_checks, 0) << c.name;
    }
}

TEST_F(ActionInvokerTest, PhaseWithoutCommandOrConfiguration) {
    recording_script("pre.sh");
    // PreInstall and PostInstall have a start file but no command, and UnInstall has no entry at
    // all. All three give map_return_code(1), and pre.sh is never started.
    kevconfig({PluginXml{.description = "PreInstall", .start_file = "pre.sh"},
               PluginXml{.description = "PostInstall", .start_file = "post.sh"}});
    EXPECT_EQ(act("PreInstall").code, map_return_code(1));
    EXPECT_EQ(act("PostInstall").code, map_return_code(1));
    EXPECT_FALSE(exists("pre.sh.args"));
    // An empty uninstall command line is handed to the runner, which starts nothing.
    EXPECT_EQ(act("UnInstall").code, map_return_code(1));

    // With no configuration file at all, the phases still fail as map_return_code(1).
    std::filesystem::remove(folder_ / "KEVConfig.xml");
    EXPECT_EQ(act("PreInstall").code, map_return_code(1));
    EXPECT_EQ(act("UnInstall").code, map_return_code(1));
}

// Unlike inventory, a successful execution returns an empty message, though the marker is present
// during the run and update.xml holds the output.
TEST_F(ActionInvokerTest, ExecutionRunsWithTheMarkerFileAndReturnsNoMessage) {
    plugins("echo '<TQXExecution lang=\"en\"/>'");
    const ActionResult result = act("Execution");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(args_of("upd.sh"), "-q\n");
    EXPECT_EQ(read("marker.seen"), "yes\n");
    EXPECT_FALSE(exists("qbxdebuglog"));
    EXPECT_EQ(read("update.xml"), "<TQXExecution lang=\"en\"/>\n");
}

// Force selects the '-f' command, and exit 19 is mapped.
TEST_F(ActionInvokerTest, ExecutionPassesForceAndMapsTheExitCode) {
    plugins("exit 19");
    const ActionResult result = act("Execution", true);
    EXPECT_EQ(result.code, map_return_code(19));
    EXPECT_EQ(args_of("upd.sh"), "-f\n");
}

TEST_F(ActionInvokerTest, AnyOtherContextRunsTheExecution) {
    plugins("exit 0");
    g_bmc = FakeBmc{BrandAnswer::Yes, BrandAnswer::No, kPmRefused};
    // Context names match exactly, so lower-case 'inventory', 'preinstall' and the empty name all
    // fall through to execution. Each returns 0 even with lockdown and refusal set, so this route
    // applies no BMC gate here.
    for (const char* context : {"inventory", "preinstall", "", "Execution"}) {
        std::filesystem::remove(folder_ / "upd.sh.args");
        EXPECT_EQ(act(context).code, 0) << context;
        EXPECT_EQ(args_of("upd.sh"), "-q\n") << context;
    }
    // No inv.xml shows that the inventory plug-in never ran.
    EXPECT_FALSE(exists("inv.xml"));
}

TEST_F(ActionInvokerTest, FailedPassThroughExecutionIsNotASuccessfulUpdate) {
    plugins("exit 4");
    // The flag false routes the text to the execution group, so upd.sh receives '--all' instead of
    // '-q'.
    invoker_.set_passthrough("--all", false);
    const ActionResult result = act("Execution");
    EXPECT_EQ(result.code, map_return_code(4));
    EXPECT_EQ(args_of("upd.sh"), "--all\n");
    EXPECT_THAT(read("Output.xml"), HasSubstr("<SPStatus result = \"false\">"));
    EXPECT_THAT(read("update.xml"), HasSubstr("<SPStatus result = \"false\">"));
}

// The flows read the execution result from the file the module named, and take a plug-in
// killed at its time-out as failed whatever that file says.
TEST_F(ActionInvokerTest, ExecutionReportsItsResultFileAndTimeOut) {
    plugins("exit 0");
    ActionResult result = act("Execution", true);
    EXPECT_EQ(result.result_file, "update.xml");
    EXPECT_FALSE(result.timed_out);

    invoker_.set_passthrough("--all", false);
    result = act("Execution", true);
    EXPECT_EQ(result.result_file, "Output.xml");
    EXPECT_FALSE(result.timed_out);

    // The new configuration has a 1 s time-out and no redirect, so the script writes update.xml
    // itself before sleeping.
    kevconfig({PluginXml{.description = "Execution",
                         .timeout = 1,
                         .start_file = "upd.sh",
                         .cli_to_file = "upd.sh -q",
                         .cli_to_file_output = "update.xml"}});
    invoker_.set_passthrough("", false);
    script("upd.sh", "echo '<TQXExecution><SPStatus result=\"true\"/></TQXExecution>' > update.xml\nsleep 30");
    result = act("Execution");
    // The file already holds a true status, yet the time-out flag and map_return_code(1) mark the
    // run as failed.
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.code, map_return_code(1));
    EXPECT_EQ(result.result_file, "update.xml");
}

// After an inventory and an execution, invoker_'s return codes and inventory_message still hold
// their initial values.
TEST_F(ActionInvokerTest, TheCallersInvokerIsNotChangedByAnAction) {
    plugins();
    act("Inventory");
    act("Execution");
    EXPECT_EQ(invoker_.inventory.inventory_ret_code, 0u);
    EXPECT_EQ(invoker_.execution.execution_ret_code, 0u);
    EXPECT_EQ(invoker_.inventory_message, "");
}

}  // namespace
}  // namespace vk
