// The real package on a server older than TierF with a branded BMC: the update permissions
// come from QBXCtrl.xml on the BMC's SECUPD disk, read over IPMI by the PM data collector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ipmi_machine.h"
#include "sandbox/sandbox.h"
#include "secupd_fixture.h"
#include "silent_package.h"

namespace vk::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string& kSupportLog = kIpmiSupportLog;
const std::string& kXarnFile = kIpmiXarnFile;

// PM status 2 (string rebrand) in a whole 32-byte answer, generation 0x63 (before TierF), and
// the secure-update session of the collector.
std::string scenario() {
    std::string pm_status = "00 00 00 02";
    for (int i = 0; i < 26; ++i) pm_status += " 00";
    return "on 30 a9 12 ... reply " + pm_status + "\n" +
           "on 30 a9 13 ... reply 00 00 00 44 65 66 00\n"
           "on 30 a9 14 ... reply 00 00 00 42 72 61 6e 64 00\n"
           "on 30 d0 01 29 08 ... reply 00 00 00 00 00 00 00 00 00\n"
           "on 06 59 00 c9 ... reply 00 11 6b 0a\n"
           "on 30 bd reply 00 00 00 00 00 00 63\n"
           "on 30 a2 21 fa 00 07 ... reply 00 00 00 34 12 00 00\n"
           "on 30 a2 0a ... reply 00 00 34 12\n"
           "on 30 a2 23 ... reply 00 00\n"
           "on 30 a2 01 ... reply 00\n";
}

SandboxResult run_package(const std::string& name, const SilentPackage& spec, const std::string& control_file,
                          const std::string& extra_pre = "") {
    Sandbox sandbox = silent_sandbox("pm_permission_" + name);
    const std::filesystem::path tables = sandbox.work() / "smbios-tables";
    smbios::write_firmware_tables(tables, smbios::build_table(ipmi_machine("A&B")), false);
    sandbox.tmpfs("/sys/firmware").fixture(tables.string(), "/sys/firmware/dmi/tables");
    sandbox.bmc_scenario(scenario());
    pmdc_test::AddSecupdDisk(sandbox, control_file);
    if (!extra_pre.empty()) sandbox.pre(extra_pre);
    SilentPackage package = spec;
    package.stub = package_stub_executable();
    return sandbox.run({build_silent_package(sandbox.work(), package).string(), "-q"});
}

TEST(PmPermissionPackage, UpdatesForbiddenByTheBmcEndWith173) {
    // Paths an attacker could plant in /tmp are never used: the collector's folders are private.
    const std::string planted =
        "mkdir -p /tmp/orvane/qbx/qbx /tmp/elsewhere && ln -s /tmp/elsewhere /tmp/SECUPD && "
        "printf '<ALLOW_UPDATES>YES</ALLOW_UPDATES>' > /tmp/orvane/qbx/qbx/QBXCtrl.xml";
    SandboxResult r =
        run_package("updates_no", SilentPackage{}, "<QBX>\n<ALLOW_UPDATES>NO</ALLOW_UPDATES>\n</QBX>\n", planted);
    EXPECT_EQ(r.exit_code, 5) << r.stdout_text << r.file("stderr");
    EXPECT_THAT(r.stdout_text, HasSubstr("Update is terminated, PM module disabled updates from HOST"));
    EXPECT_THAT(r.log(kXarnFile), HasSubstr("173"));
    ASSERT_EQ(r.fake_calls("mount").size(), 1u);
    EXPECT_THAT(r.fake_calls("mount")[0], Not(HasSubstr("/tmp/SECUPD ")));
}

TEST(PmPermissionPackage, BiosTagConcernsOnlyBiosPackages) {
    const std::string bios_no = "<allow_bios_update>no</allow_bios_update>\n";
    SilentPackage bios;
    bios.component_type = "BIOS";
    SandboxResult refused = run_package("bios_no_bios_package", bios, bios_no);
    EXPECT_EQ(refused.exit_code, 5) << refused.stdout_text;
    EXPECT_THAT(refused.log(kSupportLog), HasSubstr("Found BIOS update package.. Update not allowed!!!"));

    SandboxResult allowed = run_package("bios_no_other_package", SilentPackage{}, bios_no);
    EXPECT_EQ(allowed.exit_code, 0) << allowed.stdout_text;
    EXPECT_THAT(allowed.log(kSupportLog), HasSubstr("pm_data = 13"));
}

// A sandbox for a PM disk session whose fake mount runs `after_mount` (shell) once it has mounted
// the SECUPD disk; the BMC answers `bmc_prefix` before the common scenario.
Sandbox disk_session_sandbox(const std::string& name, const std::string& bmc_prefix, const std::string& after_mount) {
    const std::string wrap_mount =
        "f=$VK_SANDBOX_WORK/fakes; mv $f/mount $f/mount.first\n"
        "printf '#!/bin/sh\\n%s \"$@\"; rc=$?\\n%s\\nexit $rc\\n' \"$f/mount.first\" '" +
        after_mount + "' > $f/mount; chmod 755 $f/mount";
    Sandbox sandbox = silent_sandbox(name);
    const std::filesystem::path tables = sandbox.work() / "smbios-tables";
    smbios::write_firmware_tables(tables, smbios::build_table(ipmi_machine("A&B")), false);
    sandbox.tmpfs("/sys/firmware").fixture(tables.string(), "/sys/firmware/dmi/tables");
    sandbox.bmc_scenario(bmc_prefix + scenario());
    pmdc_test::AddSecupdDisk(sandbox, "<QBX>\n<ALLOW_UPDATES>YES</ALLOW_UPDATES>\n</QBX>\n");
    sandbox.pre(wrap_mount);
    return sandbox;
}

// A signal during the PM disk session (the SECUPD disk is mounted, the udev rules that hide USB
// disks are in place, the BMC's secure-update session is open): the session is closed on the way
// out through the run's end, and the front end then ends by the signal.
TEST(PmPermissionPackage, SignalDuringTheDiskSessionClosesItThroughTheEndOfTheRun) {
    // The fake mount signals the front end once it has mounted the disk.
    Sandbox sandbox = disk_session_sandbox("pm_permission_signal_in_disk_session", "", kill_front_end("-TERM"));
    SilentPackage package;
    package.stub = package_stub_executable();
    SandboxResult r = sandbox.run({build_silent_package(sandbox.work(), package).string(), "-q"});
    expect_ended_through_its_end(r, SIGTERM, kIpmiPackageName);
    // The disk was mounted once and unmounted again.
    EXPECT_EQ(r.fake_calls("mount").size(), 1u);
    EXPECT_EQ(r.fake_calls("umount").size(), 1u);
    // The udev rules were in place during the session and are gone from /etc and /run.
    EXPECT_TRUE(r.has("fakes/00.rules"));
    EXPECT_THAT(r.file("rules.after"), Not(HasSubstr("secupd")));
    // The BMC's secure-update session was opened and ended.
    const std::vector<std::string> journal = r.bmc_journal();
    const auto opened = std::find_if(journal.begin(), journal.end(),
                                     [](const std::string& l) { return l.find("30 a2 21 fa") != std::string::npos; });
    ASSERT_NE(opened, journal.end());
    EXPECT_NE(std::find_if(opened, journal.end(),
                           [](const std::string& l) {
                               return l.find("request") == 0 && l.find("30 a2 23") != std::string::npos;
                           }),
              journal.end());
    // The inventory plug-in never ran.
    EXPECT_THAT(r.stdout_text, Not(HasSubstr("Update Package is valid")));
}

// The BMC takes 5 s to close the secure-update session: END_SECURE_UPDATE answers that the
// session is closing, and the status polls (one every 2 s) say so until the third.
constexpr char kSlowClosingBmc[] =
    "on 30 a2 23 ... reply 00 00 02\n"
    "on 30 a2 0a * * 23 ... reply 02, 02, 00 00 34 12\n";
constexpr int kClosingPolls = 3;
// Most seconds from the signal to the end of the process.
constexpr double kSignalToEndLimitSeconds = 60;

std::vector<std::string> requests_of(const std::vector<std::string>& journal, const std::string& bytes) {
    std::vector<std::string> found;
    for (const std::string& line : journal) {
        if (line.rfind("request", 0) == 0 && line.find(bytes) != std::string::npos) found.push_back(line);
    }
    return found;
}

// SIGTERM while the disk session is open, with a BMC that is slow to close it: the session is
// still ended at the BMC's pace (every status poll waits its 2 s), then the run ends through
// its end and by the signal, well within a minute.
TEST(PmPermissionPackage, SignalDuringTheDiskSessionEndsItAtTheBmcsPace) {
    Sandbox sandbox = disk_session_sandbox("pm_permission_signal_slow_session_end", kSlowClosingBmc,
                                           "date +%s.%N > \"$VK_SANDBOX_WORK/signalled\"; " + kill_front_end("-TERM"));
    sandbox.post("date +%s.%N > \"$VK_SANDBOX_WORK/ended\"");
    SilentPackage package;
    package.stub = package_stub_executable();
    SandboxResult r = sandbox.run({build_silent_package(sandbox.work(), package).string(), "-q"});
    expect_ended_through_its_end(r, SIGTERM, kIpmiPackageName);
    EXPECT_THAT(r.log(kXarnFile), HasSubstr("\"Critical\""));
    EXPECT_LT(std::stod(r.file("ended")) - std::stod(r.file("signalled")), kSignalToEndLimitSeconds);
    // The session's end: END_SECURE_UPDATE, the polls until the BMC had closed it, then the
    // end of the session, in this order.
    const std::vector<std::string> journal = r.bmc_journal();
    EXPECT_EQ(requests_of(journal, "30 a2 23").size(), 1u) << ::testing::PrintToString(journal);
    EXPECT_EQ(requests_of(journal, "30 a2 0a").size(), static_cast<std::size_t>(kClosingPolls));
    ASSERT_EQ(requests_of(journal, "30 a2 01").size(), 1u);
    const auto position = [&](const std::string& bytes) {
        return std::find_if(journal.begin(), journal.end(), [&](const std::string& l) {
            return l.rfind("request", 0) == 0 && l.find(bytes) != std::string::npos;
        });
    };
    EXPECT_LT(position("30 a2 23"), position("30 a2 0a"));
    EXPECT_LT(position("30 a2 0a"), position("30 a2 01"));
    // Each poll waited its full pause first, signal or not: 6 s of the BMC's time.
    const std::vector<std::string> record = r.shim_record();
    EXPECT_EQ(std::count(record.begin(), record.end(), "sleep 2000"), kClosingPolls)
        << ::testing::PrintToString(record);
}

}  // namespace
}  // namespace vk::test
