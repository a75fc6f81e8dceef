/*
 * Tests device-name building, the exact udev rule texts, and how pmdc::USBDevice behaves on ESXi
 * and Linux. ScriptedDevice replaces the kernel-name lookup, both command runners and the sleep.
 * It records every command and counts sleeps, so retry loops finish at once and the exact command
 * order can be compared. Each device test calls Start() before the calls it checks.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "PMDataCollector/usb_device.h"

namespace {

TEST(MakeDeviceName, LettersAndNumbers) {
    struct Row {
        unsigned number;
        bool numeric;
        const char* expected;
    };
    // Letters count like a base-26 number without a zero digit: 0 to 25 give one letter, 26 to 701
    // give two (26 plus 676 names), and 702 to 18277 give three. Past 18277 the name becomes xxxx.
    // With numeric set, the number is written in decimal.
    for (const Row& row :
         {Row{0, false, "/dev/sda"}, Row{25, false, "/dev/sdz"}, Row{26, false, "/dev/sdaa"},
          Row{701, false, "/dev/sdzz"}, Row{702, false, "/dev/sdaaa"}, Row{18277, false, "/dev/sdzzz"},
          Row{18278, false, "/dev/sdxxxx"}, Row{0, true, "/dev/sd0"}, Row{4095, true, "/dev/sd4095"}}) {
        EXPECT_EQ(pmdc::MakeDeviceName("/dev/sd", row.number, row.numeric), row.expected) << row.number;
    }
    // A null prefix falls back to /dev/sg.
    EXPECT_EQ(pmdc::MakeDeviceName(nullptr, 3, true), "/dev/sg3");
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(UdevRuleFiles, ExactTexts) {
    const auto dir = std::filesystem::temp_directory_path() / ("udev-rules-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    pmdc::WriteUdevRuleFiles(dir.string());
    // The texts are compared byte for byte, so any change in spacing, line order or the final
    // newline fails.
    EXPECT_EQ(slurp(dir / "00-secupd-orvane.rules"),
              "KERNEL==\"sd*\", ATTRS{model}==\"SECUPD\", OPTIONS+=\"last_rule\"\n"
              "KERNEL==\"sd*\", ATTRS{model}==\"QLN001\", OPTIONS+=\"last_rule\"\n"
              "KERNEL==\"sd*\", ATTRS{model}==\"QLN002\", OPTIONS+=\"last_rule\"\n"
              "KERNEL==\"sd*\", ATTRS{model}==\"QLN021\", OPTIONS+=\"last_rule\"\n"
              "KERNEL==\"sd*\", ATTRS{model}==\"QLN022\", OPTIONS+=\"last_rule\"\n"
              "KERNEL==\"sd*\", ATTRS{model}==\"QLN101\", OPTIONS+=\"last_rule\"\n"
              "KERNEL==\"sd*\", ATTRS{model}==\"QLN102\", OPTIONS+=\"last_rule\"\n");
    // The 98 file ends with an empty line.
    EXPECT_EQ(slurp(dir / "98-secupdusb.rules"),
              "KERNEL==\"sd*\", ENV{UDISKS_PRESENTATION_NOPOLICY}=\"1\"\n"
              "SUBSYSTEMS==\"usb\", ENV{UDISKS_AUTO}=\"0\", ENV{UDISKS_IGNORE}=\"1\"\n"
              "KERNEL==\"sd*\", ENV{UDISKS_IGNORE}=\"1\"\n"
              "\n");
    std::filesystem::remove_all(dir);
}

// An ESX or ESXi host as the kernel-name seam and a scripted command runner show it.
class ScriptedDevice : public pmdc::USBDevice {
public:
    explicit ScriptedDevice(std::string kernel) : kernel_(std::move(kernel)) {}
    // Exit status by command prefix; unlisted commands exit 1.
    std::vector<std::pair<std::string, std::deque<int>>> answers;
    // Every command passed to either runner, in the order issued.
    std::vector<std::string> commands;
    // Sleeps are counted instead of waited out, so retry limits show up as plain numbers.
    int sleeps = 0;

protected:
    std::string KernelSystemName() override { return kernel_; }
    // The first listed prefix that starts the command wins, so a broad prefix such as esxcli
    // shadows longer ones listed after it. Statuses are used in turn and the last one repeats: {1,
    // 0} answers 1 once, then 0 from then on.
    int RunCommand(const std::string& command) override {
        commands.push_back(command);
        for (auto& [prefix, statuses] : answers) {
            if (command.rfind(prefix, 0) != 0) continue;
            const int status = statuses.front();
            if (statuses.size() > 1) statuses.pop_front();
            return status;
        }
        return 1;
    }
    std::string ExecuteCommand(const std::string& command) override {
        commands.push_back(command);
        // Every query gets "0\n" as its output.
        return "0\n";
    }
    void SleepSeconds(unsigned) override { ++sleeps; }

private:
    std::string kernel_;
};

TEST(UsbDeviceEsxi, ArbitratorRunningMakesTheDeviceUnusable) {
    ScriptedDevice device("vmkernel");
    // Lower-case vmkernel is still taken as ESXi. The ps probe exits 0, so the arbitrator counts
    // as running and no further command is issued.
    device.answers = {{"ps | grep -i -q vmware-usbarbitrator", {0}}};
    device.Start();
    EXPECT_EQ(device.OsType(), pmdc::kOsEsxi);
    EXPECT_FALSE(device.IsUsable());
    ASSERT_EQ(device.commands.size(), 1u);
    EXPECT_EQ(device.commands[0], "ps | grep -i -q vmware-usbarbitrator  > /dev/null");
}

TEST(UsbDeviceEsxi, ArbitratorStoppedAndNoSgDriverOrMount) {
    ScriptedDevice device("VMkernel");
    // With no answers listed, the ps probe exits 1, so the arbitrator counts as stopped and the
    // device stays usable.
    device.Start();
    EXPECT_TRUE(device.IsUsable());
    EXPECT_FALSE(device.isSGDriverLoaded());
    EXPECT_EQ(device.GetMountPath(), "/vmfs/volumes/SECUPD/");
    EXPECT_FALSE(device.UnmountDisk());
}

TEST(UsbDeviceEsxi, FindsTheVolumeAfterTheUsbDeviceAppears) {
    ScriptedDevice device("VMkernel");
    device.SetLabel("SECUPD");
    // Trace: lsusb fails once and the loop sleeps. On the next pass lsusb succeeds but the volume
    // listing fails once, so it sleeps again. The third pass finds the SECUPD volume, which gives
    // two sleeps.
    device.answers = {{"esxcli", {0}}, {"lsusb | grep -i 0624:0250", {1, 0}}, {"ls /vmfs/volumes/", {1, 0}}};
    device.Start();
    ASSERT_TRUE(device.getDevicePath(""));
    const std::vector<std::string> expected = {
        "ps | grep -i -q vmware-usbarbitrator  > /dev/null",
        "esxcli storage filesystem rescan",
        "lsusb | grep -i 0624:0250 > /dev/null",
        "esxcli storage filesystem rescan",
        "lsusb | grep -i 0624:0250 > /dev/null",
        "esxcli storage filesystem automount",
        "esxcli storage filesystem rescan",
        "ls /vmfs/volumes/ | grep \"SECUPD\" > /dev/null",
        "esxcli storage filesystem rescan",
        "lsusb | grep -i 0624:0250 > /dev/null",
        "esxcli storage filesystem automount",
        "esxcli storage filesystem rescan",
        "ls /vmfs/volumes/ | grep \"SECUPD\" > /dev/null",
    };
    EXPECT_EQ(device.commands, expected);
    EXPECT_EQ(device.sleeps, 2);
}

TEST(UsbDeviceEsxi, GivesUpAfterSixtyAttempts) {
    ScriptedDevice device("VMkernel");
    device.SetLabel("SECUPD");
    // The volume never appears, so every attempt ends in a sleep, 60 in all, before it gives up.
    device.answers = {{"esxcli", {0}}, {"lsusb", {0}}, {"ls /vmfs/volumes/", {1}}};
    device.Start();
    EXPECT_FALSE(device.getDevicePath(""));
    EXPECT_EQ(device.sleeps, 60);
}

TEST(UsbDeviceEsxi, CleanMountedPartitionWaitsForTheVolumeToGo) {
    ScriptedDevice device("VMkernel");
    device.SetLabel("SECUPD");
    device.answers = {{"esxcli storage filesystem rescan", {1, 0}}, {"ls /vmfs/volumes/", {0, 1}}};
    device.Start();
    EXPECT_TRUE(device.CleanMountedPartition());
    EXPECT_EQ(device.sleeps, 2);  // rescan failed, volume still there, then gone
}

TEST(UsbDeviceEsxi, CleanMountedPartitionGivesUpAfterFiveAttempts) {
    ScriptedDevice device("VMkernel");
    device.SetLabel("SECUPD");
    // The listing always finds the volume, so the clean-up sleeps five times and reports failure.
    device.answers = {{"esxcli", {0}}, {"ls /vmfs/volumes/", {0}}};
    device.Start();
    EXPECT_FALSE(device.CleanMountedPartition());
    EXPECT_EQ(device.sleeps, 5);
}

TEST(UsbDeviceLinux, NoArbitratorCheckOutsideEsx) {
    // ESX itself is told by /etc/vmware-release, which the sandbox tests provide.
    ScriptedDevice device("Linux");
    device.Start();
    EXPECT_TRUE(device.IsUsable());
    // Outside ESX, no issued command may mention usbarbitrator.
    for (const auto& command : device.commands) EXPECT_EQ(command.find("usbarbitrator"), std::string::npos);
}

}  // namespace
