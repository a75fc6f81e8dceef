// The BMC's USB network link in the sandbox: the ESXi daemon exchange over a tmpfs at
// /scratch with a fake daemon, and the Linux bring-up in the sandbox's network namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"

namespace {

constexpr char kDaemonFolder[] = "/scratch/opt/orvane/orvane_qbx";
constexpr char kRequest[] = "/scratch/opt/orvane/orvane_qbx/.USBNIC_EnableConfigFile.txt";
constexpr char kCompletion[] = "/scratch/opt/orvane/orvane_qbx/.USBNIC_EnableConfigFileCompleted.txt";

struct DriverRun {
    vk::test::SandboxResult result;

    std::string value(const std::string& key) const {
        std::istringstream lines(result.stdout_text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        }
        return "<missing>";
    }
    std::string log() const { return result.file("driver.log"); }
};

// Collects the driver's log and what it left in the daemon folder.
void CollectAfter(vk::test::Sandbox& sandbox) {
    sandbox.post(std::string("if [ -e /tmp/daemon.pid ]; then kill $(cat /tmp/daemon.pid) 2>/dev/null || true; fi; "
                             "cp driver.log \"$VK_SANDBOX_WORK/\" 2>/dev/null || true; ls -A ") + kDaemonFolder +
                 " > \"$VK_SANDBOX_WORK/left.txt\" 2>/dev/null || true");
}

// A daemon that waits for the request, keeps a copy of it and answers with `status` (none
// when `status` is null).
std::string FakeDaemon(const char* status) {
    std::string script = std::string("mkdir -p ") + kDaemonFolder + "; ";
    if (status == nullptr) return script;
    return script + "( for i in $(seq 400); do if [ -s " + kRequest + " ]; then sleep 0.05; cp " + kRequest +
           " \"$VK_SANDBOX_WORK/request.txt\"; printf '" + status + "' > " + kCompletion +
           "; break; fi; sleep 0.05; done ) & echo $! > /tmp/daemon.pid; ";
}

TEST(RedfishLinkEsxi, DaemonExchange) {
    struct Case {
        const char* name;
        const char* bmc;
        const char* stale;   // completion file present before the request
        const char* answer;  // what the daemon writes; null: no daemon
        const char* mapped;
        bool requestWritten;
        int polls;  // 5-second waits at least (-1: exactly 60, the whole 300 s)
    } cases[] = {
        {"answer_0", "169.254.0.1", nullptr, "0\\n", "1", true, 0},
        {"stale_0_answer_3", "169.254.0.1", "0\n", "3\\n", "0", true, 0},
        {"answer_3", "169.254.0.1", nullptr, "3\\n", "0", true, 0},
        {"empty_answer", "169.254.0.1", nullptr, "", "0", true, 0},
        {"no_daemon", "169.254.0.1", nullptr, nullptr, "0", true, -1},
        {"bmc_not_dotted", "169.254.0.1;reboot", nullptr, "0\\n", "0", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vk::test::Sandbox sandbox(std::string("redfish_link/esxi_") + c.name);
        sandbox.without_ipmi_rig().tmpfs("/scratch");
        std::string pre = FakeDaemon(c.answer);
        if (c.stale != nullptr) pre = std::string("mkdir -p ") + kDaemonFolder + "; printf '" + c.stale + "' > " + kCompletion + "; " + pre;
        sandbox.pre(pre);
        CollectAfter(sandbox);
        const char* scale = c.answer == nullptr ? "sleepscale=0" : "sleepscale=0.02";
        DriverRun run{sandbox.run({USBNIC_DRIVER, std::string("esxi_map=") + c.bmc, scale})};
        EXPECT_EQ(run.value("mapped"), c.mapped);
        if (c.requestWritten && c.answer != nullptr) {
            EXPECT_EQ(run.result.file("request.txt"),
                      "OS_MAPPED_STATIC_IP=169.254.0.2\nHavrik_OS_PASSTHROUGH_IP=169.254.0.1\n");
        }
        const std::string left = run.result.file("left.txt");
        EXPECT_EQ(left.find(".USBNIC_EnableConfigFileCompleted.txt"), std::string::npos) << left;
        EXPECT_EQ(left.find(".USBNIC_EnableConfigFile.txt") != std::string::npos, c.requestWritten) << left;
        const std::string sleeps = run.value("sleeps");
        if (c.polls < 0) {
            std::string sixty;
            for (int i = 0; i < 60; ++i) sixty += (i == 0 ? "5" : ",5");
            EXPECT_EQ(sleeps, sixty);
        }
        if (c.answer != nullptr && c.requestWritten) {
            EXPECT_NE(run.log().find("Satus of action performed by daemon"), std::string::npos);
        }
    }
}

// The host-side steps against the kernel of the sandbox's network namespace (bridges stand
// in for interfaces, as this kernel may lack dummy and veth devices): what the
// requests leave on the interfaces is read back with ip.
TEST(RedfishLinkHost, KernelTakesTheRequests) {
    const std::string dummies =
        "ip link add usb0 type bridge; ip link add other0 type bridge; ip link set other0 up; "
        "ip addr add 169.254.0.50/24 dev other0; ip addr add fde1:53ba:e9a0:1::5/64 dev other0; ";
    struct Case {
        const char* name;
        std::string pre;
        std::string step;
        const char* result;
        const char* shown;  // in "ip -o addr show usb0; ip -o link show usb0"
    } cases[] = {
        {"v4_on_a_down_interface", dummies, "v4,usb0,169.254.0.2", "0", "inet 169.254.0.2/16"},
        {"v4_missing_interface", dummies, "v4,nosuch0,169.254.0.2", "57347", ""},
        {"v6_over_netlink", dummies + "ip link set usb0 up; ", "v6,usb0,fde1:53ba:e9a0:de11:0000:0000:0000:0002", "0",
         "inet6 fde1:53ba:e9a0:de11::2/64"},
        {"v6_refused_by_the_kernel", dummies, "v6,nosuch0,fde1:53ba:e9a0:de11:0000:0000:0000:0002", "57347", ""},
        {"v6_not_an_address", dummies, "v6,usb0,169.254.0.2", "57347", ""},
        {"up_over_netlink", dummies, "up,usb0", "0", "MULTICAST,UP"},
        {"is_up_when_down", dummies, "isup,usb0", "0", ""},
        {"is_up_missing", dummies, "isup,nosuch0", "-1", ""},
        {"conflict_v4", dummies + "ip addr add 169.254.1.2/16 dev usb0; ", "conflict4,usb0,169.254.0.1", "1", ""},
        {"own_interface_skipped_v4", dummies + "ip addr add 169.254.1.2/16 dev usb0; ", "conflict4,usb0,169.254.1.1", "0",
         ""},
        {"other_subnet_free_v4", dummies, "conflict4,usb0,128.221.252.1", "0", ""},
        {"conflict_v6", dummies, "conflict6,usb0,fde1:53ba:e9a0:de11:0000:0000:0000:0001", "1", ""},
        {"ipv6_text_never_conflicts_as_v4", dummies, "conflict4,usb0,fde1:53ba:e9a0:de11:0000:0000:0000:0001", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vk::test::Sandbox sandbox(std::string("redfish_link/host_") + c.name);
        sandbox.without_ipmi_rig().pre(c.pre);
        sandbox.post("(ip -o addr show usb0; ip -o link show usb0) > \"$VK_SANDBOX_WORK/shown.txt\" 2>&1; "
                     "cp driver.log \"$VK_SANDBOX_WORK/\" 2>/dev/null || true");
        DriverRun run{sandbox.run({USBNIC_DRIVER, "host=" + c.step})};
        EXPECT_EQ(run.value("host"), c.result) << run.log();
        EXPECT_NE(run.result.file("shown.txt").find(c.shown), std::string::npos) << run.result.file("shown.txt");
    }
}

}  // namespace
