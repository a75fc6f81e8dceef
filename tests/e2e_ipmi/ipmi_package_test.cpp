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

// Files that another user could plant in the folder the package is started from: a timing
// file with RetryCount 0 (no request would reach the locked-down BMC) and the library's
// debug-log switch with its log files as links. Only what root alone could have put there is
// honoured; anything else is ignored with one line in the support log.
struct PlantedFiles {
    std::string name;
    std::string plant;  // shell run in the launch folder before the run
    int exit_code;
    std::string notice;  // the support log's line about the file ("" when honoured)
};

const std::string kRetryCountZero =
    "printf '<Root><Device name=\"Default\"><Settings name=\"Default\"><RetryCount>0</RetryCount>"
    "</Settings></Device></Root>' > ";
const std::string kVictims = "mkdir -p /tmp/victim && : > /tmp/victim/user.log && : > /tmp/victim/internal.log; ";

const PlantedFiles kPlantedFiles[] = {
    {"timing_file_of_another_user", kRetryCountZero + "RVKIPMIConfig.xml; chown 65534:65534 RVKIPMIConfig.xml", 5,
     "Ignoring /tmp/vk-cwd/RVKIPMIConfig.xml: it is not owned by root"},
    {"timing_file_group_writable", kRetryCountZero + "RVKIPMIConfig.xml; chmod 0664 RVKIPMIConfig.xml", 5,
     "Ignoring /tmp/vk-cwd/RVKIPMIConfig.xml: it is writable by group or others"},
    {"timing_file_link",
     "mkdir -p /tmp/elsewhere; " + kRetryCountZero +
         "/tmp/elsewhere/timing.xml; ln -s /tmp/elsewhere/timing.xml RVKIPMIConfig.xml",
     5, "Ignoring /tmp/vk-cwd/RVKIPMIConfig.xml: it is a symbolic link"},
    // Another name of a file of root's, as a hard link where links are not protected.
    {"timing_file_hard_link",
     "mkdir -p /tmp/elsewhere; " + kRetryCountZero +
         "/tmp/elsewhere/timing.xml; chmod 0644 /tmp/elsewhere/timing.xml; ln /tmp/elsewhere/timing.xml "
         "RVKIPMIConfig.xml",
     5, "Ignoring /tmp/vk-cwd/RVKIPMIConfig.xml: it has more than one link"},
    // What root put there is still honoured: no request waits for an answer, so the lockdown
    // state is not read and the update runs.
    {"timing_file_of_root", kRetryCountZero + "RVKIPMIConfig.xml; chmod 0644 RVKIPMIConfig.xml", 0, ""},
    {"debug_switch_link",
     kVictims + "ln -s /etc/hostname qbxdebuglog; ln -s /tmp/victim/user.log rvkipmi.log; "
                "ln -s /tmp/victim/internal.log rvkipmi_internal.log",
     5, "Ignoring /tmp/vk-cwd/qbxdebuglog: it is a symbolic link"},
    {"debug_switch_of_another_user",
     kVictims + ": > qbxdebuglog; chown 65534:65534 qbxdebuglog; ln -s /tmp/victim/user.log rvkipmi.log; "
                "ln -s /tmp/victim/internal.log rvkipmi_internal.log",
     5, "Ignoring /tmp/vk-cwd/qbxdebuglog: it is not owned by root"},
    {"debug_switch_hard_link",
     "mkdir -p /tmp/elsewhere; : > /tmp/elsewhere/switch; chmod 0644 /tmp/elsewhere/switch; "
     "ln /tmp/elsewhere/switch qbxdebuglog",
     5, "Ignoring /tmp/vk-cwd/qbxdebuglog: it has more than one link"},
    // Root's own switch: the library logs, but never through a link in the folder.
    {"debug_switch_of_root_with_linked_logs",
     kVictims + ": > qbxdebuglog; chmod 0644 qbxdebuglog; ln -s /tmp/victim/internal.log rvkipmi_internal.log", 5, ""},
    // ...nor into another name of a file of root's, nor into a FIFO: then it logs nowhere.
    {"debug_switch_of_root_with_hard_linked_log_and_fifo",
     kVictims + ": > qbxdebuglog; chmod 0644 qbxdebuglog; chmod 0600 /tmp/victim/user.log; ln /tmp/victim/user.log "
                "rvkipmi.log; "
                "mkfifo -m 0600 rvkipmi_internal.log",
     5, ""},
};

void PrintTo(const PlantedFiles& c, std::ostream* out) { *out << c.name; }

class IpmiLaunchFolder : public ::testing::TestWithParam<PlantedFiles> {};

TEST_P(IpmiLaunchFolder, OnlyFilesOfRootAreHonoured) {
    const PlantedFiles& c = GetParam();
    PackageRun run = run_package(
        "launch_folder_" + c.name, SilentPackage{}, {"-q"}, "Orvane Inc.", scenario(0, 1).c_str(),
        [&](Sandbox& sandbox) {
            sandbox.pre(c.plant).post("cat /tmp/victim/*.log > \"$VK_SANDBOX_WORK/victims.txt\" 2>/dev/null || true");
        });
    EXPECT_EQ(run.result.exit_code, c.exit_code) << run.result.stdout_text;
    if (c.notice.empty()) {
        EXPECT_THAT(run.support_log, Not(HasSubstr("Ignoring /tmp/vk-cwd/")));
    } else {
        EXPECT_EQ(occurrences_of(run.support_log, c.notice), 1u) << run.support_log.substr(0, 3000);
    }
    // Nothing was written through a link.
    EXPECT_EQ(run.result.file("victims.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Planted, IpmiLaunchFolder, ::testing::ValuesIn(kPlantedFiles),
                         [](const ::testing::TestParamInfo<PlantedFiles>& info) { return info.param.name; });

// The library's own debug logs are created readable by root alone, and a link in place of one
// is left alone (the other file is still written).
TEST(IpmiLaunchFolderLogs, DebugLogsAreCreatedPrivateAndNeverThroughALink) {
    PackageRun run = run_package("launch_folder_log_modes", SilentPackage{}, {"-q"}, "Orvane Inc.",
                                 scenario(0, 1).c_str(), [](Sandbox& sandbox) {
                                     sandbox
                                         .pre(
                                             ": > qbxdebuglog; chmod 0644 qbxdebuglog; "
                                             "mkdir -p /tmp/victim; : > /tmp/victim/internal.log; "
                                             "ln -s /tmp/victim/internal.log rvkipmi_internal.log")
                                         .post(
                                             "stat -c '%a %F %n' rvkipmi.log rvkipmi_internal.log > "
                                             "\"$VK_SANDBOX_WORK/library_logs.txt\"; "
                                             "cat /tmp/victim/internal.log > \"$VK_SANDBOX_WORK/victims.txt\"");
                                 });
    EXPECT_EQ(run.result.exit_code, 5) << run.result.stdout_text;
    EXPECT_EQ(run.result.file("library_logs.txt"),
              "600 regular empty file rvkipmi.log\n777 symbolic link rvkipmi_internal.log\n");
    EXPECT_EQ(run.result.file("victims.txt"), "");
}

// The library's notice about a file it ignored names the folder the package was started from,
// whose name a user chose: a line feed in it cannot start a support-log line of its own.
TEST(IpmiLaunchFolderName, NoticeNamingAFolderWithALineFeedIsOneLine) {
    const std::string folder = "/tmp/dl\nExit code = 0 (forged by user 65534) ";
    const std::vector<std::string> launcher = {
        "/bin/sh", "-c", "mkdir \"$0\" && cd \"$0\" && : > qbxdebuglog && chown 65534:65534 qbxdebuglog && exec \"$@\"",
        folder};
    PackageRun run = run_package("launch_folder_line_feed", SilentPackage{}, {"-q"}, "Orvane Inc.", scenario(4).c_str(),
                                 {}, launcher);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.stdout_text;
    // The folder's name is on other lines too (the plug-ins' command line), escaped as well.
    const std::string notice =
        "Ignoring /tmp/dl\\x0aExit code = 0 (forged by user 65534) /qbxdebuglog: it is not owned by root";
    std::size_t notices = 0;
    std::istringstream lines(run.support_log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(notice) != std::string::npos) ++notices;
        // Wherever the folder is named, its line feed is written escaped.
        const std::size_t forged = line.find("Exit code = 0 (forged");
        if (forged != std::string::npos) {
            EXPECT_TRUE(forged >= 6 && line.compare(forged - 6, 6, "dl\\x0a") == 0) << line;
        }
    }
    EXPECT_EQ(notices, 1u) << run.support_log.substr(0, 3000);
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
