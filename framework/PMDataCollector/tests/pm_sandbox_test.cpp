// The PM data collector in the sandbox: the simulator answers its IPMI commands, the shim shows
// SCSI disks backed by FAT images, fakes stand in for mount, umount, udevadm and the hal daemon
// on overlays of /etc and /usr/sbin (nothing is created on the host).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "secupd_fixture.h"

namespace vk::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A GET_PM_STATUS answer of 32 bytes in all (network function, command, completion code and
// 29 data bytes) whose PM status byte is `status`.
std::string pm_status_reply(int status) {
    std::string reply = "00 00 00 " + std::to_string(status);
    for (int i = 0; i < 26; ++i) reply += " 00";
    return reply;
}

// Brand-name answers: the name starts at byte 5 of the answer.
std::string name_reply(const std::string& name) {
    std::string reply = "00 00 00";
    char hex[4];
    for (unsigned char c : name) {
        std::snprintf(hex, sizeof hex, " %02x", c);
        reply += hex;
    }
    return reply + " 00";
}

struct Bmc {
    std::string pm_status = pm_status_reply(2);
    std::string pm_data = "00 00 00 34 12 00 00";  // handle 34 12
    std::string lockdown = "00 00 00 00 00 00 00 00 00";
    std::string extra;
    std::string text() const {
        return "device /dev/ipmi0\n"
               "on 30 a9 12 00 00 00 reply " +
               pm_status + "\n" + "on 30 a9 14 00 00 00 reply " + name_reply("Brand A&B") + "\n" +
               "on 30 a9 13 00 00 00 reply " + name_reply("Orvane") + "\n" + "on 30 d0 01 29 08 00 00 00 reply " +
               lockdown + "\n" + extra + "on 30 a2 21 fa 00 07 ff ff 00 00 00 00 reply " + pm_data + "\n" +
               "on 30 a2 0a ... reply 00 00 34 12\n"
               "on 30 a2 23 ... reply 00 00\n"
               "on 30 a2 01 ... reply 00\n";
    }
};

const char* const kAllowNo = "<QBX>\n<ALLOW_UPDATES>NO</ALLOW_UPDATES>\n</QBX>\n";

// Writes the fixture disk (image and tree) and the fakes, and returns the sandbox to run.
class PmCollector : public ::testing::Test {
protected:
    Sandbox make(const std::string& name, const Bmc& bmc, const std::string& control_file,
                 const std::string& scsi = "sd /dev/sdb IMAGE 1 0 0 0\n") {
        Sandbox sandbox("pm-collector-" + name);
        sandbox.bmc_scenario(bmc.text());
        pmdc_test::AddSecupdDisk(sandbox, control_file, scsi);
        return sandbox;
    }
    static SandboxResult run(Sandbox& sandbox, int calls = 1) {
        return sandbox.run({VK_PM_COLLECTOR_PROBE, "flags", std::to_string(calls)});
    }
    static std::vector<std::string> requests(const SandboxResult& r, const std::string& prefix) {
        return lines_starting(r.bmc_journal(), "request 1 " + prefix);
    }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n')
            out.push_back(line), line.clear();
        else
            line += c;
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

std::size_t count_with(const std::vector<std::string>& journal, const std::string& needle) {
    return static_cast<std::size_t>(std::count_if(
        journal.begin(), journal.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

TEST_F(PmCollector, DiskSaysNoAndTheRulesComeAndGo) {
    Sandbox sandbox = make("no", Bmc{}, kAllowNo);
    SandboxResult r = run(sandbox);
    EXPECT_EQ(r.stdout_text, "flags 0x0e ()\n") << r.file("stderr");
    EXPECT_EQ(r.file("stderr"), "stderr is back\n");
    // The disk was mounted read-only on a private folder, not on /tmp/SECUPD.
    const auto mounts = r.fake_calls("mount");
    ASSERT_EQ(mounts.size(), 1u);
    EXPECT_THAT(mounts[0], ::testing::StartsWith("-t vfat -oshortname=mixed,ro /dev/sdb /tmp/orvaneSECUPD_"));
    EXPECT_EQ(r.fake_calls("umount").size(), 1u);
    // The rules were in place while udev reloaded, with their exact texts, and are gone after.
    EXPECT_EQ(r.file("fakes/udevadm.calls"), "control --reload-rules\ncontrol --reload-rules\n");
    EXPECT_THAT(r.file("fakes/00.rules"),
                HasSubstr("KERNEL==\"sd*\", ATTRS{model}==\"QLN102\", OPTIONS+=\"last_rule\"\n"));
    EXPECT_EQ(r.file("fakes/98.rules"),
              "KERNEL==\"sd*\", ENV{UDISKS_PRESENTATION_NOPOLICY}=\"1\"\n"
              "SUBSYSTEMS==\"usb\", ENV{UDISKS_AUTO}=\"0\", ENV{UDISKS_IGNORE}=\"1\"\n"
              "KERNEL==\"sd*\", ENV{UDISKS_IGNORE}=\"1\"\n\n");
    EXPECT_EQ(count_with(lines(r.file("fakes/udevadm.seen")), "secupd"), 6u);
    EXPECT_EQ(r.file("rules.after").find("secupd"), std::string::npos) << r.file("rules.after");
    // The session was opened with folder code 7 and closed with the handle the BMC gave.
    const auto journal = r.bmc_journal();
    EXPECT_EQ(count_with(journal, "30 a2 21 fa 00 07 ff ff 00 00 00 00"), 1u);
    EXPECT_EQ(count_with(journal, "30 a2 23 34 12 00 00 00 00"), 1u);
    EXPECT_EQ(count_with(journal, "30 a2 01 34 12 00 00"), 1u);
    // Nothing of the collection is left in /tmp.
    for (const auto& entry : r.tmp_entries()) EXPECT_EQ(entry.find("orvane"), std::string::npos) << entry;
}

TEST_F(PmCollector, NoPmDataMeansNoDiskSession) {
    struct Row {
        const char* name;
        std::string reply;
    };
    std::string short_answer = pm_status_reply(2);
    short_answer.resize(short_answer.size() - 3);  // 31 bytes
    for (const Row& row :
         {Row{"cc-c1", "c1"}, Row{"short-answer", short_answer}, Row{"status-0", pm_status_reply(0)}}) {
        Bmc bmc;
        bmc.pm_status = row.reply;
        Sandbox sandbox = make(std::string("no-pm-") + row.name, bmc, kAllowNo);
        SandboxResult r = run(sandbox);
        EXPECT_EQ(r.stdout_text, "flags 0x0f (the BMC reported no PM data)\n") << row.name;
        EXPECT_EQ(count_with(r.bmc_journal(), "30 a2 21"), 0u) << row.name;
        EXPECT_THAT(r.fake_calls("udevadm"), IsEmpty()) << row.name;
        EXPECT_EQ(r.file("fakes/udevadm.calls"), "") << row.name;
    }
}

TEST_F(PmCollector, BusySessionIsPolledAtMostNineTimes) {
    Bmc bmc;
    bmc.pm_data = "00 00 02 34 12";  // answer byte 4 = 2: still opening
    bmc.extra = "on 30 a2 0a ... reply 02 34 12, 02 34 12, 00 56 78\n";
    Sandbox sandbox = make("busy", bmc, kAllowNo);
    SandboxResult r = run(sandbox);
    EXPECT_EQ(r.stdout_text, "flags 0x0e ()\n");
    const auto journal = r.bmc_journal();
    EXPECT_EQ(count_with(journal, "30 a2 0a"), 3u);
    // The session is ended with the handle the last poll gave.
    EXPECT_EQ(count_with(journal, "30 a2 01 56 78 00 00"), 1u);
}

// The polls of a session the BMC is still opening: a poll answered with its completion code
// alone names no session, so later polls and the end of the session keep the handle the BMC
// gave before; a session still busy after the ninth poll is ended like any other, and its
// disk is not looked for.
TEST_F(PmCollector, PolledSessionKeepsItsHandleAndIsAlwaysEnded) {
    struct Row {
        const char* name;
        const char* polls;  // the answers to GET_QUILLON_STATUS
        std::string flags;
        std::size_t poll_count;
        std::size_t mounts;
    };
    const Row rows[] = {
        {"poll-cc-only", "02, 00", "flags 0x0e ()\n", 2, 1},
        {"poll-busy-to-the-end", "02 34 12",
         "flags 0x0f (the BMC refused to open the secure-update session (GET_PM_DATA))\n", 9, 0},
    };
    for (const Row& row : rows) {
        Bmc bmc;
        bmc.pm_data = "00 00 02 34 12";
        bmc.extra = std::string("on 30 a2 0a ... reply ") + row.polls + "\n";
        Sandbox sandbox = make(row.name, bmc, kAllowNo);
        SandboxResult r = run(sandbox);
        EXPECT_EQ(r.stdout_text, row.flags) << row.name;
        const auto journal = r.bmc_journal();
        EXPECT_EQ(count_with(journal, "30 a2 0a 34 12 21 00 00"), row.poll_count) << row.name;
        EXPECT_EQ(count_with(journal, "30 a2 0a"), row.poll_count) << row.name;
        EXPECT_EQ(count_with(journal, "30 a2 23 34 12 00 00 00 00"), 1u) << row.name;
        EXPECT_EQ(count_with(journal, "30 a2 01 34 12 00 00"), 1u) << row.name;
        EXPECT_EQ(r.fake_calls("mount").size(), row.mounts) << row.name;
        EXPECT_EQ(r.file("rules.after").find("secupd"), std::string::npos) << row.name;
    }
}

TEST_F(PmCollector, LabelOnTheFirstPartition) {
    Sandbox sandbox = make("partition", Bmc{}, kAllowNo, "sd /dev/sdc /dev/null 1 0 0 0\nsd /dev/sdc1 IMAGE 1 0 0 0\n");
    SandboxResult r = run(sandbox);
    EXPECT_EQ(r.stdout_text, "flags 0x0e ()\n");
    ASSERT_EQ(r.fake_calls("mount").size(), 1u);
    EXPECT_THAT(r.fake_calls("mount")[0], HasSubstr(" /dev/sdc1 "));
}

TEST_F(PmCollector, SgDiskMatchedToItsBlockDevice) {
    Sandbox sandbox = make("sg", Bmc{}, kAllowNo,
                           "sg /dev/sg0 2 0 0 0 0\n"  // not emulated: a plain SCSI disk
                           "sg /dev/sg1 1 0 3 0 1\n"  // USB storage, matched below
                           "sg /dev/sg2 4 0 0 0 1\n"  // USB storage without a block device
                           "sd /dev/sda /dev/null 2 0 0 0\n"
                           "sd /dev/sdb IMAGE 1 0 3 0\n");
    sandbox.lsmod_modules({"ipmi_msghandler", "ipmi_devintf", "ipmi_si", "sg"});
    // An image named "1" in the working folder is never probed (no relative path "1").
    sandbox.pre("cp $VK_SANDBOX_WORK/secupd.img /tmp/vk-cwd/1");
    SandboxResult r = run(sandbox);
    EXPECT_EQ(r.stdout_text, "flags 0x0e ()\n");
    ASSERT_EQ(r.fake_calls("mount").size(), 1u);
    EXPECT_THAT(r.fake_calls("mount")[0], HasSubstr(" /dev/sdb "));
}

TEST_F(PmCollector, SgDiskWithoutBlockDeviceIsNeverProbed) {
    Sandbox sandbox = make("sg-alone", Bmc{}, kAllowNo, "sg /dev/sg0 1 0 0 0 1\n");
    sandbox.lsmod_modules({"ipmi_msghandler", "ipmi_devintf", "ipmi_si", "sg"});
    sandbox.pre("cp $VK_SANDBOX_WORK/secupd.img /tmp/vk-cwd/1");
    SandboxResult r = run(sandbox);
    EXPECT_EQ(r.stdout_text, "flags 0x0f (the SECUPD disk was not found or could not be mounted)\n");
    EXPECT_THAT(r.fake_calls("mount"), IsEmpty());
}

TEST_F(PmCollector, MountFailingSixtyTimes) {
    Sandbox sandbox = make("mount-fails", Bmc{}, kAllowNo);
    sandbox.pre("touch $VK_SANDBOX_WORK/fakes/mount.fail");
    SandboxResult r = run(sandbox);
    EXPECT_EQ(r.stdout_text, "flags 0x0f (the SECUPD disk was not found or could not be mounted)\n");
    EXPECT_EQ(r.fake_calls("mount").size(), 60u);
    EXPECT_THAT(r.fake_calls("umount"), IsEmpty());
    // The session is still ended and the rules removed.
    EXPECT_EQ(count_with(r.bmc_journal(), "30 a2 01 34 12"), 1u);
    EXPECT_EQ(r.file("rules.after").find("secupd"), std::string::npos);
}

TEST_F(PmCollector, CopyFailingLeavesTheFlags) {
    Sandbox sandbox = make("copy-fails", Bmc{}, "");  // the disk has no qbx folder
    SandboxResult r = run(sandbox);
    EXPECT_EQ(r.stdout_text, "flags 0x0f (the files of the SECUPD disk could not be copied)\n");
    EXPECT_EQ(r.fake_calls("umount").size(), 1u);
}

TEST_F(PmCollector, SessionRefusedRemovesTheRules) {
    Bmc bmc;
    bmc.pm_data = "c1";
    Sandbox sandbox = make("refused", bmc, kAllowNo);
    SandboxResult r = run(sandbox);
    EXPECT_EQ(r.stdout_text, "flags 0x0f (the BMC refused to open the secure-update session (GET_PM_DATA))\n");
    EXPECT_THAT(r.fake_calls("mount"), IsEmpty());
    EXPECT_EQ(r.file("fakes/udevadm.calls"), "control --reload-rules\ncontrol --reload-rules\n");
    EXPECT_EQ(r.file("rules.after").find("secupd"), std::string::npos);
}

TEST_F(PmCollector, SecondCallWithoutFileKeepsTheNo) {
    Sandbox sandbox = make("twice", Bmc{}, kAllowNo);
    // The disk loses its file when it is unmounted after the first copy.
    sandbox.pre("touch $VK_SANDBOX_WORK/fakes/drop-file");
    SandboxResult r = run(sandbox, 2);
    const auto out = lines(r.stdout_text);
    ASSERT_EQ(out.size(), 2u) << r.file("stderr");
    EXPECT_EQ(out[0], "flags 0x0e ()");
    EXPECT_EQ(out[1], "flags 0x0e (QBXCtrl.xml was not found in the copy of the SECUPD disk)");
}

TEST_F(PmCollector, PlantedTmpPathsAreNeverUsed) {
    Sandbox sandbox = make("planted", Bmc{}, kAllowNo);
    sandbox.pre(
        "mkdir -p /tmp/orvane/qbx/qbx /tmp/elsewhere && ln -s /tmp/elsewhere /tmp/SECUPD && "
        "printf '<ALLOW_UPDATES>YES</ALLOW_UPDATES>' > /tmp/orvane/qbx/qbx/QBXCtrl.xml");
    SandboxResult r = run(sandbox);
    EXPECT_EQ(r.stdout_text, "flags 0x0e ()\n");
    EXPECT_THAT(r.fake_calls("mount")[0], Not(HasSubstr("/tmp/SECUPD")));
}

TEST_F(PmCollector, SlesHalDaemonStoppedAndStartedAgain) {
    Sandbox sandbox = make("sles", Bmc{}, kAllowNo);
    sandbox.pre(
        "rm -f /etc/redhat-release; touch /etc/SuSE-release; mkdir -p /etc/init.d\n"
        "cat > /etc/init.d/haldaemon <<EOF\n#!/bin/sh\n"
        "printf '%s\\n' \"\\$*\" >> $VK_SANDBOX_WORK/fakes/haldaemon.calls\n"
        "[ \"\\$1\" = status ] && echo 'haldaemon is running'\nexit 0\nEOF\n"
        "chmod 755 /etc/init.d/haldaemon");
    SandboxResult r = run(sandbox);
    EXPECT_EQ(r.stdout_text, "flags 0x0e ()\n");
    EXPECT_THAT(r.fake_calls("haldaemon"), ElementsAre("status", "stop", "start"));
}

TEST_F(PmCollector, OperatingSystemFromReleaseFiles) {
    struct Row {
        const char* name;
        const char* setup;
        const char* expected;
    };
    const Row rows[] = {
        {"redhat", "echo 'Red Hat Enterprise Linux release 9.2' > /etc/redhat-release", "os 0 usable 1"},
        {"xen", "echo 'XenServer release 8' > /etc/redhat-release", "os 4 usable 1"},
        {"centos", "echo 'CentOS Linux release 7' > /etc/redhat-release", "os 12 usable 1"},
        {"sles", "rm -f /etc/redhat-release; touch /etc/SuSE-release", "os 1 usable 1"},
        {"esx", "echo 'VMware ESX 4.1' > /etc/vmware-release", "os 6 usable 1"},
        {"esx-arbitrator",
         "echo 'VMware ESX 4.1' > /etc/vmware-release; "
         "printf '#!/bin/sh\\necho \"root 1 vmware-usbarbitrator\"\\n' > $VK_SANDBOX_WORK/fakes/ps; "
         "chmod 755 $VK_SANDBOX_WORK/fakes/ps",
         "os 6 usable 0"},
        {"plain", "rm -f /etc/redhat-release", "os 0 usable 1"},
    };
    for (const Row& row : rows) {
        Sandbox sandbox(std::string("pm-os-") + row.name);
        // Release files at the root of the file system ("/VERSION", "/wpz-version") would have
        // to be created on the host, so only those below /etc are tried.
        sandbox.pre(std::string("mkdir -p /mnt/ov/u /mnt/ov/w; "
                                "mount -t overlay ov -o lowerdir=/etc,upperdir=/mnt/ov/u,workdir=/mnt/ov/w /etc; ") +
                    row.setup);
        SandboxResult r = sandbox.run({VK_PM_COLLECTOR_PROBE, "os"});
        EXPECT_EQ(r.stdout_text, std::string(row.expected) + "\n") << row.name << r.file("stderr");
    }
}

}  // namespace
}  // namespace vk::test
