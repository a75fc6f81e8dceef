// The real package with its IPMI library, run in the sandbox against the BMC simulator: brand
// substitution, lockdown, generation, BMC reset and a machine without IPMI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ipmi_machine.h"
#include "sandbox/sandbox.h"
#include "silent_package.h"
#include "smbios_fixture.h"

namespace vk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string& kSupportLog = kIpmiSupportLog;
const std::string& kXarnFile = kIpmiXarnFile;

// BMC answers: PM mode, lockdown data byte 7 and generation; `extra` adds or overrides rules
// (the first matching line answers, so extra lines come first).
std::string scenario(int pm, int locked = 0, const std::string& generation = "63", const std::string& extra = "") {
    char pm_text[8];
    std::snprintf(pm_text, sizeof pm_text, "%02x", pm);
    return extra + "on 30 a9 12 ... reply 00 00 00 " + pm_text + "\n" +
           "on 30 a9 13 ... reply 00 00 00 44 65 66 00\n"
           "on 30 a9 14 ... reply 00 00 00 42 72 61 6e 64\n"
           "on 30 d0 01 29 08 ... reply 00 00 00 00 00 00 00 00 " +
           (locked ? "01" : "00") + "\n" +
           "on 06 59 00 c9 ... reply 00 11 6b 0a\n"
           "on 30 bd reply 00 00 00 00 00 00 " +
           generation +
           "\n"
           "on 06 02 reply 00\n";
}

struct PackageRun {
    SandboxResult result;
    std::vector<std::string> requests;
    std::string support_log;
};

PackageRun run_package(const std::string& name, const SilentPackage& spec, const std::vector<std::string>& args,
                       const std::string& manufacturer, const char* bmc,
                       const std::function<void(Sandbox&)>& prepare = {},
                       const std::vector<std::string>& launcher = {}) {
    Sandbox sandbox = silent_sandbox("ipmi_" + name);
    if (prepare) prepare(sandbox);
    const std::filesystem::path tables = sandbox.work() / "smbios-tables";
    smbios::write_firmware_tables(tables, smbios::build_table(ipmi_machine(manufacturer)), false);
    sandbox.tmpfs("/sys/firmware").fixture(tables.string(), "/sys/firmware/dmi/tables");
    if (bmc != nullptr) sandbox.bmc_scenario(bmc);
    SilentPackage package = spec;
    package.stub = package_stub_executable();
    std::vector<std::string> command = launcher;
    command.push_back(build_silent_package(sandbox.work(), package).string());
    command.insert(command.end(), args.begin(), args.end());
    PackageRun run{sandbox.run(command), {}, {}};
    run.requests = lines_starting(run.result.bmc_journal(), "request ");
    run.support_log = run.result.log(kSupportLog);
    return run;
}

// Journal requests ("request DEVICE MSGID BYTES...") whose bytes start with `bytes`.
std::size_t requests_of(const PackageRun& run, const std::string& bytes) {
    return static_cast<std::size_t>(std::count_if(run.requests.begin(), run.requests.end(), [&](const std::string& r) {
        const std::size_t device_end = r.find(' ', std::string("request ").size());
        const std::size_t id_end = r.find(' ', device_end + 1);
        return id_end != std::string::npos && r.compare(id_end + 1, bytes.size(), bytes) == 0;
    }));
}

std::size_t occurrences_of(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

SilentPackage branded_version() {
    SilentPackage p;
    p.version_text = "Orvane Network Firmware for the Ironwing Adapter 22.5.7\n";
    return p;
}

TEST(IpmiPackageBrand, StringRebrandReplacesTheMaker) {
    PackageRun run = run_package("brand_rebrand", branded_version(), {"-v", "-q"}, "A&B", scenario(2).c_str());
    EXPECT_EQ(run.result.exit_code, 0) << run.result.stdout_text;
    EXPECT_THAT(run.result.stdout_text, HasSubstr("A&amp;B Network Firmware for the  Adapter 22.5.7"));
    EXPECT_THAT(run.result.stdout_text, HasSubstr("Copyright (C) 2026  All rights reserved."));
    EXPECT_THAT(run.result.stdout_text, Not(HasSubstr("Orvane")));
}

TEST(IpmiPackageBrand, DefaultPmAndTheMakersOwnSystemChangeNothing) {
    struct Case {
        const char* name;
        int pm;
        const char* manufacturer;
    };
    const Case cases[] = {{"brand_default_pm", 0, "A&B"}, {"brand_maker", 4, "Orvane Inc."}};
    for (const Case& c : cases) {
        PackageRun run = run_package(c.name, branded_version(), {"-v", "-q"}, c.manufacturer, scenario(c.pm).c_str());
        EXPECT_EQ(run.result.exit_code, 0) << c.name;
        EXPECT_THAT(run.result.stdout_text, HasSubstr("Orvane Network Firmware for the Ironwing Adapter 22.5.7"))
            << c.name;
        EXPECT_THAT(run.result.stdout_text, HasSubstr("Orvane, Inc.")) << c.name;
    }
}

TEST(IpmiPackageSilent, BrandIsReadOnceInAWholeRun) {
    PackageRun run = run_package("silent_once", SilentPackage{}, {"-q"}, "Orvane Inc.", scenario(4).c_str());
    EXPECT_EQ(run.result.exit_code, 0) << run.result.stdout_text << run.support_log;
    // The brand record is filled once, however often documents are parsed; the permission
    // collection of this older server asks PM status and lockdown once more in its own session.
    EXPECT_EQ(requests_of(run, "30 a9 12"), 2u) << ::testing::PrintToString(run.requests);
    EXPECT_EQ(requests_of(run, "30 d0 01 29 08"), 2u);
    EXPECT_THAT(run.support_log, HasSubstr("The BMC's QBXCtrl.xml was not read: the BMC reported no PM data"));
    EXPECT_THAT(run.support_log, HasSubstr("PM data available."));
    EXPECT_THAT(run.support_log, Not(HasSubstr("Lockdown state not read")));
}

// The description is parsed once and read again from the one record by every later step;
// the support log still holds the text as loaded (unbranded) once per load, and the update
// runs on the branded record.
TEST(IpmiPackageSilent, DescriptionParsedOnceIsLoggedPerLoadAndBranded) {
    SilentPackage p;
    p.extra_elements =
        "<Description><Display lang=\"en\"><![CDATA[Orvane recommends this update]]></Display></Description>\n";
    PackageRun run = run_package("xml_once_rebrand", p, {"-q"}, "A&B", scenario(2).c_str());
    EXPECT_EQ(run.result.exit_code, 0) << run.result.stdout_text << run.support_log;
    // One marked line at the end of the run: the text of each load, one after the other.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
    EXPECT_EQ(occurrences_of(run.support_log, "<< PACKAGE LOG >>" + declaration), 1u) << run.support_log;
    EXPECT_EQ(occurrences_of(run.support_log, "</SoftwareComponent>\n" + declaration), 1u);
    EXPECT_EQ(occurrences_of(run.support_log, "</SoftwareComponent>\n\n\n"), 1u);
    EXPECT_EQ(occurrences_of(run.support_log, "Orvane recommends this update"), 2u);
}

TEST(IpmiPackageSilent, LockdownStopsTheRun) {
    PackageRun run = run_package("silent_locked", SilentPackage{}, {"-q"}, "Orvane Inc.", scenario(0, 1).c_str());
    EXPECT_EQ(run.result.exit_code, 5);
    EXPECT_THAT(run.result.stdout_text, HasSubstr("Update is terminated, lockdown mode enabled"));
    EXPECT_THAT(run.result.log(kXarnFile), HasSubstr("System is in lockdown mode. Operation not permitted."));
}

// The folder the administrator starts the package in belongs to a user (65534), who has put
// there every name that the libraries take from their working folder: root's files with one link
// each (as an earlier "--extract" into the user's folder leaves them, renamed by the user: the
// debug-log switch, the library's log, a timing file with RetryCount 0 that would let the update
// run on a locked-down BMC), files of the user's, a hard link and a symbolic link to a file of
// root's elsewhere, the Redfish message file and a name with a line feed. Every command runs with
// a working folder of the run's own: nothing there is opened, written or believed (the listing
// before and after, with sizes, times and contents, is the same, and no file is new), and at its
// last steps the run works in "/", not in that folder. Only the administrator's relative paths
// on the command line still mean the folder they started in.
const std::string kRetryCountZero =
    "printf '<Root><Device name=\"Default\"><Settings name=\"Default\"><RetryCount>0</RetryCount>"
    "</Settings></Device></Root>' > ";

struct StartFolderCommand {
    std::string name;
    std::vector<std::string> args;
    int exit_code;
    std::string made;  // the relative name that the command line gives the run to make ("" for none)
};

const StartFolderCommand kStartFolderCommands[] = {
    // Locked down (exit 5): a timing file believed would let it update (exit 0).
    {"update", {"-q"}, 5, ""},
    {"update_with_relative_log_copy", {"-q", "-log=rel.log"}, 5, "rel.log"},
    {"version", {"-v"}, 0, ""},
    {"help", {"-h"}, 0, ""},
    {"framework_version", {"-fv"}, 0, ""},
    {"installer_version", {"-iv"}, 0, ""},
    {"list", {"--list"}, 0, ""},
    {"rollback", {"--urb"}, 0, ""},
    {"extract_into_relative_folder", {"--extract", "rel"}, 0, "rel"},
    {"uninstall", {"-x"}, 0, ""},
    {"applicability_check", {"-c"}, 5, ""},
};

void PrintTo(const StartFolderCommand& c, std::ostream* out) { *out << c.name; }

const std::string kPlantInUsersFolder =
    "chown 65534:65534 . && chmod 0755 . && "
    "mkdir -p /tmp/victim && printf 'root secret\\n' > /tmp/victim/root.log && chmod 0600 /tmp/victim/root.log && "
    ": > qbxdebuglog && chmod 0644 qbxdebuglog && "
    "printf 'earlier lines\\n' > rvkipmi_internal.log && chmod 0600 rvkipmi_internal.log && "
    "printf 'the user\\n' > rvkipmi.log && chown 65534:65534 rvkipmi.log && "
    "ln /tmp/victim/root.log baseutils.log && "
    "ln -s /tmp/victim/root.log activationre.log && " +
    kRetryCountZero + "RVKIPMIConfig.xml && chmod 0644 RVKIPMIConfig.xml && " +
    "printf '{\"xarnMessage\":[]}' > redfish_xarn_message.json && chown 65534:65534 redfish_xarn_message.json && "
    "printf 'x' > \"$(printf 'line\\nfeed.log')\" && chown 65534:65534 line*feed.log && "
    "true";
// Times in the past, access no later than change: a read moves the access time on.
const std::string kTimesInThePast = "touch -h -d @981173106 * /tmp/victim/root.log";

// The names of the user's folder (but the one the command line gives) and of the victim's: with
// kind, owner, mode, size, links, change and access times (`list`), or the contents' sums, which
// read every file.
std::string found_shell(const std::string& made, const std::string& what, const std::string& file) {
    return "find . /tmp/victim -mindepth 1 " + (made.empty() ? std::string() : "-path ./" + made + " -prune -o ") +
           (what == "list" ? "-printf '%p|%y|%U|%m|%s|%n|%T@|%A@\\n'" : "-type f -exec md5sum {} +") +
           " | LC_ALL=C sort > \"$VK_SANDBOX_WORK/" + file + "\"";
}

class IpmiStartFolder : public ::testing::TestWithParam<StartFolderCommand> {};

TEST_P(IpmiStartFolder, NothingOfTheUsersFolderIsReachedAndRelativePathsStillLandThere) {
    const StartFolderCommand& c = GetParam();
    // A driver package that uninstalls, so that "-x" runs its plug-in.
    SilentPackage package;
    package.component_type = "DRVR";
    package.uninstall = "exit 0";
    package.features = "<Feature name=\"UnInstallSupported\"><commandLine value=\"\"/></Feature>";
    PackageRun run = run_package(
        "start_folder_" + c.name, package, c.args, "Orvane Inc.", scenario(0, 1).c_str(), [&](Sandbox& sandbox) {
            const std::string release = (sandbox.work() / "hold.release").string();
            // At the run's last file (its XARN record), where it works then.
            sandbox.hold_before_open("XARN_messages.json")
                .release_hold_at(release)
                .pre(kPlantInUsersFolder + " && " + found_shell(c.made, "sums", "before.sums") + " && " +
                     kTimesInThePast + " && " + found_shell(c.made, "list", "before.list"))
                .meanwhile(hold_reached_shell() +
                           "; for d in /proc/[0-9]*; do case \"$(readlink $d/exe)\" in \"$VK_SANDBOX_WORK\"/*.BIN) "
                           "readlink $d/cwd >> \"$VK_SANDBOX_WORK/run_cwd.txt\";; esac; done; " +
                           release_hold_shell(release))
                .post(
                    found_shell(c.made, "list", "after.list") + "; " + found_shell(c.made, "sums", "after.sums") +
                    "; { stat -c '%U %F' rel.log rel 2>/dev/null || true; ls rel 2>/dev/null || true; "
                    "grep -c 'Update Package finished' rel.log 2>/dev/null || true; } > \"$VK_SANDBOX_WORK/made.txt\"; "
                    "ls -a / > \"$VK_SANDBOX_WORK/root.txt\"; true");
        });
    EXPECT_EQ(run.result.exit_code, c.exit_code) << run.result.stdout_text;
    const std::string before = run.result.file("before.list");
    ASSERT_THAT(before, HasSubstr("./qbxdebuglog|f|0|644|0|1|981173106.0000000000|981173106.0000000000\n"));
    EXPECT_EQ(run.result.file("after.list"), before);
    EXPECT_EQ(run.result.file("after.sums"), run.result.file("before.sums"));
    EXPECT_EQ(run.result.file("run_cwd.txt"), "/\n");
    // Nothing the libraries make went to "/" either.
    for (const char* name : {"qbxdebuglog", "rvkipmi.log", "rvkipmi_internal.log", "baseutils.log"}) {
        EXPECT_THAT(run.result.file("root.txt"), Not(HasSubstr(std::string("\n") + name + "\n"))) << name;
    }
    EXPECT_THAT(run.support_log, Not(HasSubstr("Ignoring ")));
    const std::string made = run.result.file("made.txt");
    if (c.made == "rel.log") {
        EXPECT_THAT(made, HasSubstr("nobody regular file\n")) << made;
        EXPECT_THAT(made, HasSubstr("\n1\n")) << made;
    } else if (c.made == "rel") {
        EXPECT_THAT(made, HasSubstr("nobody directory\n")) << made;
        EXPECT_THAT(made, HasSubstr("package.xml\n")) << made;
    } else {
        EXPECT_EQ(made, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, IpmiStartFolder, ::testing::ValuesIn(kStartFolderCommands),
                         [](const ::testing::TestParamInfo<StartFolderCommand>& info) { return info.param.name; });

// A folder whose name a user chose, with a line feed in it, as the folder the package is started
// from: the run never works there, so its "qbxdebuglog" is not looked at, and wherever the name is
// written it stays on its line: no support-log line of its own begins inside it.
TEST(IpmiLaunchFolderName, AFolderNameWithALineFeedStartsNoSupportLogLine) {
    const std::string folder = "/tmp/dl\nExit code = 0 (forged by user 65534) ";
    const std::vector<std::string> launcher = {
        "/bin/sh", "-c", "mkdir \"$0\" && cd \"$0\" && : > qbxdebuglog && chown 65534:65534 qbxdebuglog && exec \"$@\"",
        folder};
    PackageRun run = run_package("launch_folder_line_feed", SilentPackage{}, {"-q"}, "Orvane Inc.", scenario(4).c_str(),
                                 {}, launcher);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.stdout_text;
    EXPECT_THAT(run.support_log, Not(HasSubstr("Ignoring ")));
    std::istringstream lines(run.support_log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t forged = line.find("Exit code = 0 (forged");
        if (forged != std::string::npos) {
            EXPECT_TRUE(forged >= 6 && line.compare(forged - 6, 6, "dl\\x0a") == 0) << line;
        }
    }
}

TEST(IpmiPackageSilent, FailingLockdownQueryLetsTheUpdateRunAndIsLogged) {
    PackageRun run = run_package("silent_lockdown_unread", SilentPackage{}, {"-q"}, "Orvane Inc.",
                                 scenario(0, 1, "63", "on 30 d0 ... reply d5\n").c_str());
    EXPECT_EQ(run.result.exit_code, 0) << run.result.stdout_text;
    EXPECT_EQ(occurrences_of(run.support_log, "Lockdown state not read from the BMC in this run"), 1u);
    EXPECT_THAT(run.support_log, HasSubstr("completion code 0xD5"));
}

// A lockdown answer too short to hold the lockdown byte is not read: the update runs and the
// reason is logged. A late PM-status answer (its request already given up) that arrives
// before it leaves none of its bytes behind to be read as the lockdown byte.
TEST(IpmiPackageSilent, ShortLockdownAnswerIsNotRead) {
    std::string late_pm_status = "00 00 00 03";
    for (int i = 0; i < 28; ++i) late_pm_status += " 01";
    struct Row {
        const char* name;
        std::string rules;
        const char* reason;
    };
    const Row rows[] = {
        {"silent_late_pm_then_cc_only_lockdown",
         "on 30 a9 12 ... reply late " + late_pm_status + "\non 30 d0 01 29 08 ... reply 00\n",
         "the BMC's answer to the lockdown query held 3 bytes, too short to read"},
        {"silent_short_lockdown", "on 30 d0 01 29 08 ... reply 00 00 00 00\n",
         "the BMC's answer to the lockdown query held 6 bytes, too short to read"},
    };
    for (const Row& row : rows) {
        // Behind the row's rules the BMC would say "locked".
        PackageRun run =
            run_package(row.name, SilentPackage{}, {"-q"}, "Orvane Inc.", scenario(0, 1, "63", row.rules).c_str());
        EXPECT_EQ(run.result.exit_code, 0) << row.name << "\n" << run.result.stdout_text;
        EXPECT_THAT(run.result.stdout_text, Not(HasSubstr("lockdown mode enabled"))) << row.name;
        EXPECT_EQ(occurrences_of(run.support_log, "Lockdown state not read from the BMC in this run"), 1u) << row.name;
        EXPECT_THAT(run.support_log, HasSubstr(row.reason)) << row.name;
    }
}

TEST(IpmiPackageSilent, BmcResetRuleSendsColdReset) {
    SilentPackage p;
    p.rules =
        "<ActivationRules><Rule index=\"1\" name=\"rule1\"><Message text=\"Activation: reset\"/>"
        "<BMCResetRequiredRule/></Rule></ActivationRules>\n";
    PackageRun sent = run_package("silent_bmc_reset", p, {"-q"}, "Orvane Inc.", scenario(0).c_str());
    EXPECT_EQ(sent.result.exit_code, 0);
    EXPECT_EQ(requests_of(sent, "06 02"), 1u);
    EXPECT_THAT(sent.support_log, Not(HasSubstr("Failed to send BMC reset command")));

    PackageRun refused = run_package("silent_bmc_reset_refused", p, {"-q"}, "Orvane Inc.",
                                     scenario(0, 0, "63", "on 06 02 reply c1\n").c_str());
    EXPECT_EQ(refused.result.exit_code, 0);
    EXPECT_EQ(requests_of(refused, "06 02"), 1u);
    EXPECT_THAT(refused.support_log, HasSubstr("BMC refused the reset with completion code 0xC1"));
    EXPECT_THAT(refused.support_log, HasSubstr("Failed to send BMC reset command"));
}

TEST(IpmiPackageSilent, GenerationFromTheBmcDecidesTheTierFBranches) {
    PackageRun run = run_package("silent_tierf", SilentPackage{}, {"-q"}, "Orvane Inc.", scenario(0, 0, "71").c_str());
    EXPECT_EQ(run.result.exit_code, 0) << run.result.stdout_text;
    // Every TierF question of the run is one request to the BMC.
    EXPECT_GE(requests_of(run, "30 bd"), 1u);
    EXPECT_EQ(occurrences_of(run.support_log, "System is TierF or higher"), requests_of(run, "30 bd"));
    EXPECT_THAT(run.support_log, Not(HasSubstr("System is Pre TierF")));
    // On TierF the payload is copied into place, not moved.
    EXPECT_THAT(run.support_log, HasSubstr("System is TierF Copying the contents of the payload directory."));
}

TEST(IpmiPackageSilent, NoDeviceCostsOneFailedStart) {
    PackageRun run = run_package("silent_no_device", SilentPackage{}, {"-q"}, "Orvane Inc.", nullptr);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.stdout_text;
    const std::vector<std::string> record = run.result.shim_record();
    EXPECT_EQ(lines_starting(record, "open /dev/").size(), 15u);
    EXPECT_EQ(std::count(record.begin(), record.end(), "sleep 1000"), 5);
    EXPECT_THAT(run.support_log, HasSubstr("Unable to load the RVKIPMI Library. Returning NULL"));
    EXPECT_EQ(occurrences_of(run.support_log, "Lockdown state not read from the BMC in this run"), 1u);
}

}  // namespace
}  // namespace vk::test
