// The BMC's USB network link in the sandbox: the ESXi daemon exchange over a tmpfs at
// /scratch with a fake daemon, and the Linux bring-up in the sandbox's network namespace,
// mostly against the BMC simulator's USB NIC model, whose veth pair stands for the link.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <utility>

// Table rows leave their trailing fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "sim_answer.h"

namespace {

using redfish_test::SimAnswer;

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
                             "cp driver.log \"$VK_SANDBOX_WORK/\" 2>/dev/null || true; ls -A ") +
                 kDaemonFolder + " > \"$VK_SANDBOX_WORK/left.txt\" 2>/dev/null || true");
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
        if (c.stale != nullptr)
            pre = std::string("mkdir -p ") + kDaemonFolder + "; printf '" + c.stale + "' > " + kCompletion + "; " + pre;
        sandbox.pre(pre);
        CollectAfter(sandbox);
        // With a daemon, the driver's 300 s of waits last 30 s: room for a daemon slowed down by a
        // busy machine, while an answer still ends the wait at the next 0.5 s poll.
        const char* scale = c.answer == nullptr ? "sleepscale=0" : "sleepscale=0.1";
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
// in for interfaces, as this kernel may lack dummy devices): what the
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
        {"own_interface_skipped_v4", dummies + "ip addr add 169.254.1.2/16 dev usb0; ", "conflict4,usb0,169.254.1.1",
         "0", ""},
        {"other_subnet_free_v4", dummies, "conflict4,usb0,128.221.252.1", "0", ""},
        {"conflict_v6", dummies, "conflict6,usb0,fde1:53ba:e9a0:de11:0000:0000:0000:0001", "1", ""},
        // The kernel lists "fd12:345:6789::5"; the BMC's full form of the same /48 conflicts.
        {"conflict_v6_written_otherwise", dummies + "ip addr add fd12:345:6789::5/64 dev other0; ",
         "conflict6,usb0,fd12:0345:6789:0000:0000:0000:0000:0001", "1", ""},
        {"other_subnet_free_v6", dummies + "ip addr add fd12:345:6789::5/64 dev other0; ",
         "conflict6,usb0,fd12:0345:6788:0000:0000:0000:0000:0001", "0", ""},
        {"ipv6_text_never_conflicts_as_v4", dummies, "conflict4,usb0,fde1:53ba:e9a0:de11:0000:0000:0000:0001", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vk::test::Sandbox sandbox(std::string("redfish_link/host_") + c.name);
        sandbox.without_ipmi_rig().pre(c.pre);
        sandbox.post(
            "(ip -o addr show usb0; ip -o link show usb0) > \"$VK_SANDBOX_WORK/shown.txt\" 2>&1; "
            "cp driver.log \"$VK_SANDBOX_WORK/\" 2>/dev/null || true");
        DriverRun run{sandbox.run({USBNIC_DRIVER, "host=" + c.step})};
        EXPECT_EQ(run.value("host"), c.result) << run.log();
        EXPECT_NE(run.result.file("shown.txt").find(c.shown), std::string::npos) << run.result.file("shown.txt");
    }
}

// ---- Linux bring-up through the IPMI helper, the shim and the BMC simulator ----

std::string Hex(const std::string& text) {
    std::string hex;
    char byte[4];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof byte, " %02x", c);
        hex += byte;
    }
    return hex;
}
// The address query answering `addresses` in turn (all of one length).
std::string AddressRules(const std::vector<std::string>& addresses) {
    const std::size_t length = addresses.front().size();
    char lengthByte[4];
    std::snprintf(lengthByte, sizeof lengthByte, "%02zx", length);
    std::string rule = "on 30 d6 01 00 01 00 00 00 reply " + SimAnswer(6, {{5, static_cast<int>(length)}}) + "\n" +
                       "on 30 d6 01 00 " + lengthByte + " 00 00 00 reply ";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        rule += (i == 0 ? "" : ", ") + SimAnswer(7) + Hex(addresses[i]) + " 00";
    }
    return rule + "\n";
}

constexpr char kSwitchOn[] = "30 cf 00 00 04 00 00 00 2a 00 00 15";
constexpr char kSwitchOff[] = "30 cf 00 00 04 00 00 00 2a 00 00 00";
constexpr char kSwitchOnTierF[] = "30 cf 00 02 18 00 00 00 18 00 01 01";
const std::string kPort8443 = "on 2e 02 ... reply " + SimAnswer(22, {{20, 0xfb}, {21, 0x20}}) + "\n";
const std::string kSetters = "on 30 cf 00 ... reply 00\n";

// Scripted answers of an older Havrik (TierE) whose link is off until switched on, at `address`.
std::string OlderHavrik(const std::vector<std::string>& addresses) {
    return "on 30 a2 ... reply 00\non 30 bd reply " + SimAnswer(6, {{5, 0x52}}) + "\n" +
           "on 30 cf 01 00 04 00 00 00 00 reply " + SimAnswer(8) + ", " + SimAnswer(8) + ", " +
           SimAnswer(8, {{7, 0x01}}) + "\n" + kSetters + kPort8443 + AddressRules(addresses);
}

// The USB device of the BMC appearing once the simulator saw `request`: shell run then.
std::string WhenRequested(const std::string& request, const std::string& then) {
    return "( for i in $(seq 1500); do if grep -q \"" + request + "\" \"$VK_SANDBOX_WORK/ipmi/bmc_sim.journal\" " +
           "2>/dev/null; then " + then + "; break; fi; sleep 0.02; done ) & echo $! > /tmp/watcher.pid; ";
}
const std::string kUsbDeviceAppears = WhenRequested(kSwitchOn, "ip link add usb0 type bridge");
// The BMC simulator's USB NIC model (an older Havrik by default, at 169.254.0.1, HTTPS on
// 8443): switching the link on makes a veth pair, its host end usb0 down and without address,
// its far end in this namespace with the BMC's addresses; switching off removes it.
constexpr char kBmcNamespace[] = "linkbmc";
std::string Model(const std::string& settings = "") {
    return std::string("usbnic netns ") + kBmcNamespace + "\nusbnic port 8443\n" + settings;
}
const std::string kOtherSubnet =
    "ip link add other0 type bridge; ip link set other0 up; ip addr add 169.254.0.50/24 dev other0; ";

struct LinkCase {
    std::string name;
    std::string scenario;
    std::string pre;
    std::vector<std::string> steps;
    std::vector<std::string> expected;  // "key=value" lines of the driver
    std::vector<std::string> shown;     // in "ip -o addr show" afterwards
    std::vector<std::string> notShown;
    std::vector<std::string> requests;  // request bytes the BMC saw
    std::vector<std::string> notRequested;
    std::vector<std::string> lsmod{"usbnet", "cdc_ether"};
    std::string xarn;       // in the XARN record ("" none written)
    bool vmkernel = false;  // the kernel counts as ESXi (a tmpfs over /scratch)
    // With the USB NIC model: its "usbnic ..." journal lines, all of them in order, and a BMC
    // address that a connection from the host must reach over the link afterwards.
    std::vector<std::string> model;
    std::string reach;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class RedfishLinkLinux : public ::testing::TestWithParam<LinkCase> {};

TEST_P(RedfishLinkLinux, BringUp) {
    const LinkCase& c = GetParam();
    vk::test::Sandbox sandbox("redfish_link/linux_" + c.name);
    sandbox.bmc_scenario(c.scenario).time_scale(0.05).lsmod_modules(c.lsmod);
    // On ESXi libcurl is loaded from /lib64.
    if (c.vmkernel) sandbox.tmpfs("/scratch").overlay("/lib64");
    const bool veth = c.scenario.find("usbnic netns ") != std::string::npos;
    if (veth) sandbox.tmpfs("/run/netns");
    sandbox.pre(std::string("ip link set lo up; ") + (veth ? "ip netns add " + std::string(kBmcNamespace) + "; " : "") +
                c.pre +
                (c.vmkernel ? "cp \"$(ldconfig -p | grep -m1 -o '/[^ ]*libcurl.so.4$')\" /lib64/libcurl.so.4; " : ""));
    sandbox.post(
        "if [ -e /tmp/watcher.pid ]; then kill $(cat /tmp/watcher.pid) 2>/dev/null || true; fi; "
        "ip -o addr show > \"$VK_SANDBOX_WORK/shown.txt\" 2>&1; "
        "cp driver.log redfish_xarn_message.json \"$VK_SANDBOX_WORK/\" 2>/dev/null || true");
    if (!c.reach.empty()) {
        // A port nobody listens on: the BMC's refusal proves the way there and back.
        sandbox.post(
            "for i in $(seq 50); do [ -z \"$(ip -6 addr show tentative)\" ] && break; sleep 0.1; done; "
            "timeout 5 bash -c 'exec 3<>/dev/tcp/" +
            c.reach + "/9' > \"$VK_SANDBOX_WORK/reach.txt\" 2>&1 || true");
    }
    std::string steps;
    for (const std::string& step : c.steps) steps += (steps.empty() ? "" : ",") + step;
    DriverRun run{
        sandbox.run({USBNIC_DRIVER, "steps=" + steps, "sleepscale=1", c.vmkernel ? "vmkernel=1" : "vmkernel=0"})};
    for (const std::string& line : c.expected) {
        const std::string key = line.substr(0, line.find('='));
        EXPECT_EQ(key + "=" + run.value(key), line) << run.log();
    }
    const std::string shown = run.result.file("shown.txt");
    for (const std::string& text : c.shown) EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    for (const std::string& text : c.notShown) EXPECT_EQ(shown.find(text), std::string::npos) << text << "\n" << shown;
    std::string requests;
    for (const std::string& line : run.result.bmc_journal()) requests += line + "\n";
    for (const std::string& bytes : c.requests) EXPECT_NE(requests.find(bytes), std::string::npos) << bytes;
    for (const std::string& bytes : c.notRequested) EXPECT_EQ(requests.find(bytes), std::string::npos) << bytes;
    const std::string xarn = run.result.file("redfish_xarn_message.json");
    if (c.xarn.empty()) {
        EXPECT_EQ(xarn, "");
    } else {
        EXPECT_NE(xarn.find(c.xarn), std::string::npos) << xarn;
    }
    if (!c.model.empty()) {
        EXPECT_EQ(vk::test::lines_starting(run.result.bmc_journal(), "usbnic "), c.model)
            << run.result.file("ipmi/bmc_sim.stderr");
    }
    if (!c.reach.empty()) {
        const std::string reach = run.result.file("reach.txt");
        EXPECT_NE(reach.find("Connection refused"), std::string::npos) << reach;
    }
}

const std::vector<std::string> kStage{"init", "create", "stage_enable"};
// The link-control entries around a whole staging session of the library.
const std::vector<std::string> kLifetime{"status", "enable", "init", "create", "finalize", "disable"};
const std::string kStatusOn = "on 30 cf 01 00 04 00 00 00 00 reply " + SimAnswer(8, {{7, 0x01}}) + "\n";
const std::string kHavrikTierE =
    std::string("on 30 a2 ... reply 00\non 30 bd reply ") + SimAnswer(6, {{5, 0x52}}) + "\n";
// What the model journals when an older Havrik's link is switched on (the BMC keeps its
// address; the host's address is left to the host) and off.
const std::vector<std::string> kModelSwitchOn{"usbnic switch on", "usbnic link up usb0 linkbmc bmcnic0",
                                              "usbnic bmc-address default", "usbnic host-address "};
const std::vector<std::string> kModelSwitchOff{"usbnic switch off", "usbnic link down usb0",
                                               "usbnic bmc-address default", "usbnic host-address "};
// A link still on when the simulator stops is removed then.
const std::string kUsb0Removed = "usbnic link down usb0";
const std::string kMoveTo169_254_1_1 = "30 cf 00 00 10 00 04 00" + Hex("169.254.1.1");

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedfishLinkLinux,
    ::testing::Values(
        LinkCase{.name = "fresh_switch_on_1_to_2",
                 .scenario = Model(),
                 .steps = kStage,
                 .expected = {"stage_enable=0x0", "address=169.254.0.1", "port=8443", "iface=usb0"},
                 .shown = {"usb0    inet 169.254.0.2/16"},
                 .requests = {kSwitchOn},
                 .notRequested = {kSwitchOff},
                 .model = Joined(kModelSwitchOn, {kUsb0Removed}),
                 .reach = "169.254.0.1"},
        LinkCase{.name = "fresh_switch_on_2_to_5",
                 .scenario = Model("usbnic address 169.254.0.2\n"),
                 .steps = kStage,
                 .expected = {"stage_enable=0x0", "address=169.254.0.2"},
                 .shown = {"usb0    inet 169.254.0.5/16"},
                 .model = Joined(kModelSwitchOn, {kUsb0Removed}),
                 .reach = "169.254.0.2"},
        // Scripted: the model's address is also the veth's real address, so it cannot carry
        // the "#8" that some BMCs append to the text.
        LinkCase{"fresh_switch_on_254_to_253",
                 OlderHavrik({"169.254.0.254#8"}),
                 kUsbDeviceAppears,
                 kStage,
                 {"stage_enable=0x0", "address=169.254.0.254"},
                 {"usb0    inet 169.254.0.253/16"}},
        // A usb0 of something else is there as well; the link that is on is "havrik".
        LinkCase{.name = "already_on_havrik",
                 .scenario = Model("usbnic state on\nusbnic host-if havrik\n"),
                 .pre = "ip link add usb0 type bridge; ",
                 .steps = kStage,
                 .expected = {"stage_enable=0x0", "address=169.254.0.1", "iface=havrik"},
                 .shown = {"havrik    inet 169.254.0.2/16"},
                 .notShown = {"usb0    inet "},
                 .notRequested = {kSwitchOn, kSwitchOff},
                 .model = {"usbnic link up havrik linkbmc bmcnic0", "usbnic link down havrik"},
                 .reach = "169.254.0.1"},
        // The OpenBMC-based controller's link is switched off and on again, so its interface is new.
        LinkCase{.name = "type2_controller_already_on",
                 .scenario = Model("usbnic type openbmc\nusbnic state on\n"),
                 .steps = kStage,
                 .expected = {"stage_enable=0x0", "iface=usb0"},
                 .shown = {"usb0    inet 169.254.0.2/16"},
                 .requests = {kSwitchOff, kSwitchOn},
                 .model = Joined(Joined({"usbnic link up usb0 linkbmc bmcnic0"}, kModelSwitchOff),
                                 Joined(kModelSwitchOn, {kUsb0Removed})),
                 .reach = "169.254.0.1"},
        LinkCase{.name = "conflicting_subnet_moves_the_bmc",
                 .scenario = Model(),
                 .pre = kOtherSubnet,
                 .steps = kStage,
                 .expected = {"stage_enable=0x0", "address=169.254.1.1"},
                 .shown = {"usb0    inet 169.254.1.2/16", "other0    inet 169.254.0.50/24"},
                 .notShown = {"other0    inet 169.254.1"},
                 .requests = {kMoveTo169_254_1_1},
                 .model = Joined(kModelSwitchOn, {"usbnic switch on", "usbnic bmc-address 169.254.1.1",
                                                  "usbnic host-address ", kUsb0Removed}),
                 .reach = "169.254.1.1"},
        // A BMC that acknowledges the move but keeps its address (the rule answers before the
        // model): the second round asks for the same move once more, then gives up.
        LinkCase{.name = "move_not_taken_gives_e003",
                 .scenario = "on 30 cf 00 00 10 00 04 ... reply 00\n" + Model(),
                 .pre = kOtherSubnet,
                 .steps = kStage,
                 .expected = {"stage_enable=0xE003"},
                 .notShown = {"usb0    inet "},
                 .requests = {kMoveTo169_254_1_1},
                 .xarn = "\"messageId\"",
                 .model = Joined(kModelSwitchOn, {"usbnic switch on", "usbnic host-address ", "usbnic switch on",
                                                  "usbnic host-address ", kUsb0Removed})},
        LinkCase{.name = "all_alternatives_taken",
                 .scenario = Model(),
                 .pre = kOtherSubnet +
                        "ip addr add 169.254.1.50/24 dev other0; ip addr add 128.221.252.50/24 dev other0; "
                        "ip addr add 128.221.253.50/24 dev other0; ",
                 .steps = kStage,
                 .expected = {"stage_enable=0x0", "address=169.254.0.1"},
                 .shown = {"usb0    inet 169.254.0.2/16"},
                 .notRequested = {"30 cf 00 00 10 00 04 00"},
                 .model = Joined(kModelSwitchOn, {kUsb0Removed})},
        // Scripted: another interface's event must come before the link's own, and the model
        // makes its veth as it takes the switch-on.
        LinkCase{"existing_interface_event_during_the_wait",
                 OlderHavrik({"169.254.0.1"}),
                 "ip link add other0 type bridge; " +
                     WhenRequested(kSwitchOn, "ip link set other0 up; sleep 0.3; ip link add usb0 type bridge"),
                 kStage,
                 {"stage_enable=0x0", "iface=usb0"},
                 {"usb0    inet 169.254.0.2/16"},
                 {"other0    inet "}},
        // The model without a namespace switches on and makes no link.
        LinkCase{.name = "no_link_in_45_seconds",
                 .scenario = "usbnic port 8443\n",
                 .steps = kStage,
                 .expected = {"stage_enable=0xE003"},
                 .notShown = {"inet 169.254.0.2"},
                 .requests = {kSwitchOn},
                 .xarn = "\"messageId\"",
                 .model = {"usbnic switch on", "usbnic bmc-address default", "usbnic host-address "}},
        LinkCase{.name = "no_usbnet_older_server",
                 .scenario = Model(),
                 .steps = kStage,
                 .expected = {"stage_enable=0xE013", "address=unset"},
                 .requests = {kSwitchOn},
                 .lsmod = {"usbnet2", "cdc_ether"},
                 .xarn = "\"messageId\"",
                 .model = Joined(kModelSwitchOn, {kUsb0Removed})},
        LinkCase{.name = "tierf_over_ipv6",
                 .scenario = Model("usbnic generation 0x62\nusbnic address6 fde1:53ba:e9a0:de11::1\n"),
                 .steps = kStage,
                 .expected = {"stage_enable=0x0", "address=fde1:53ba:e9a0:de11:0000:0000:0000:0001", "port=8443",
                              "iface=usb0"},
                 .shown = {"usb0    inet6 fde1:53ba:e9a0:de11::2/64"},
                 .notShown = {"usb0    inet 169.254"},
                 .requests = {kSwitchOnTierF},
                 .lsmod = {"usbnet"},
                 .model = {"usbnic switch on", "usbnic link up usb0 linkbmc bmcnic0", kUsb0Removed},
                 .reach = "fde1:53ba:e9a0:de11::1"},
        // The link goes when the session that switched it on ends.
        LinkCase{.name = "lifetime_link_off_switched_off_again",
                 .scenario = Model(),
                 .steps = kLifetime,
                 .expected = {"status=0", "enable=0x0", "init=0x0", "create=0", "finalize=0", "disable=0x0"},
                 .notShown = {"usb0"},
                 .requests = {kSwitchOn, kSwitchOff},
                 .model = Joined(kModelSwitchOn, kModelSwitchOff)},
        // Whatever way the run ends, one call switches off what either unit switched on, once.
        LinkCase{.name = "switch_off_after_link_control_enable",
                 .scenario = Model(),
                 .steps = {"status", "enable", "switch_off", "switch_off", "disable"},
                 .expected = {"status=0", "enable=0x0", "switch_off=0x0", "disable=0x0"},
                 .notShown = {"usb0"},
                 .requests = {kSwitchOn, kSwitchOff},
                 .model = Joined(kModelSwitchOn, kModelSwitchOff)},
        LinkCase{.name = "switch_off_after_failed_staging_enable",
                 .scenario = Model(),
                 .steps = {"init", "create", "stage_enable", "switch_off", "stage_disable", "finalize"},
                 .expected = {"stage_enable=0xE013", "switch_off=0x0", "stage_disable=0x0", "finalize=0"},
                 .notShown = {"usb0"},
                 .requests = {kSwitchOn, kSwitchOff},
                 .lsmod = {"usbnet2", "cdc_ether"},
                 .xarn = "\"messageId\"",
                 .model = Joined(kModelSwitchOn, kModelSwitchOff)},
        LinkCase{.name = "switch_off_with_the_link_found_on",
                 .scenario = Model("usbnic state on\nusbnic host-if havrik\n"),
                 .steps = {"status", "enable", "init", "create", "stage_enable", "switch_off"},
                 .expected = {"status=1", "enable=0x0", "stage_enable=0x0", "switch_off=0x0"},
                 .notRequested = {kSwitchOn, kSwitchOff},
                 .model = {"usbnic link up havrik linkbmc bmcnic0", "usbnic link down havrik"}},
        LinkCase{.name = "lifetime_link_on_left_on",
                 .scenario = Model("usbnic state on\nusbnic host-if havrik\n"),
                 .steps = kLifetime,
                 .expected = {"status=1", "enable=0x0", "finalize=0", "disable=0x0"},
                 .shown = {"havrik    inet 169.254.0.2/16"},
                 .notRequested = {kSwitchOn, kSwitchOff},
                 .model = {"usbnic link up havrik linkbmc bmcnic0", "usbnic link down havrik"},
                 .reach = "169.254.0.1"},
        LinkCase{"esxi_link_off_daemon_maps",
                 OlderHavrik({"169.254.0.1"}),
                 FakeDaemon("0"),
                 kStage,
                 {"stage_enable=0x0", "address=169.254.0.1", "port=8443", "iface="},
                 {},
                 {},
                 {kSwitchOn},
                 {},
                 {"usbnet"},
                 "",
                 true},
        LinkCase{"esxi_link_on_daemon_refuses",
                 kHavrikTierE + kStatusOn + kSetters + kPort8443 + AddressRules({"169.254.0.1"}),
                 FakeDaemon("3"),
                 kStage,
                 {"stage_enable=0xE000", "address=unset"},
                 {},
                 {},
                 {},
                 {kSwitchOn},
                 {"usbnet"},
                 "\"messageId\"",
                 true}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

}  // namespace
