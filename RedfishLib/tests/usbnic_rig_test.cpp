// The BMC simulator's USB NIC model through the IPMI helper: its answers and state changes,
// and the veth pair that stands for the link, over which an HTTPS request reaches the
// emulator in the BMC's namespace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"

namespace vk::test {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The sandbox mounts the rig CA here (see the fixture call below), so the driver's TLS check
// accepts the emulator's certificate, which that CA signed for 169.254.0.1.
constexpr char kTrustStore[] = "/etc/ssl/certs/ca-certificates.crt";
// The same name is used three times: the pre step creates the namespace, the scenario's "usbnic
// netns" line points at it, and the expected journal line "usbnic link up usb0 bmcside bmcnic0"
// contains it.
constexpr char kBmcNamespace[] = "bmcside";

// Splits the helper output at newlines so that each probe answer becomes its own element; a final
// newline adds no empty element, because getline stops at end of input.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A CA and the BMC's certificate for its link address, per test process.
fs::path Pki() { return test_output_root() / ("usbnic_rig_pki_" + std::to_string(::getpid())); }

// Three openssl steps run in order: a self-signed CA, then a key and request for the BMC, then the
// CA signs that request with the SAN from san.cnf. Each step needs files made by the one before
// it, so an ASSERT failure returns from the loop early.
void MakePki() {
    const std::string dir = Pki().string();
    fs::create_directories(dir);
    write_text(dir + "/san.cnf", "subjectAltName=IP:169.254.0.1\n");
    for (const std::string& command :
         {"req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=rig-ca -keyout " + dir +
              "/ca.key -out " + dir + "/ca.pem",
          "req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=bmc -keyout " + dir +
              "/server.key -out " + dir + "/server.csr",
          "x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " + dir +
              "/ca.key -CAcreateserial -days 2 " + "-extfile " + dir + "/san.cnf -out " + dir + "/server.pem"}) {
        // The command's output is discarded, so a failure reports only the command line.
        const std::string line = "openssl " + command + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }
}

class UsbnicRig : public ::testing::Test {
protected:
    // Runs once per suite, so all the tests share one PKI folder; the pid in its name keeps
    // parallel test processes apart.
    static void SetUpTestSuite() { MakePki(); }
};

TEST_F(UsbnicRig, ModelAnswersAndFollowsTheHelper) {
    Sandbox sandbox("usbnic-rig-model");
    // Only the first status query matches the "on ... reply c9" rule, and the probe prints c9 as
    // 201 (0xc9); the second status query gets 0.
    sandbox.bmc_scenario(
        "usbnic generation 0x61\n"
        "usbnic address 169.254.0.9\n"
        "usbnic address6 fde1:53ba:e9a0:de11::1\n"
        "usbnic port 8443\n"
        "usbnic token tok-ABC-123\n"
        "usbnic lockdown 1\n"
        "on 30 cf 01 00 ... reply c9, model\n");  // the first status query is refused
    // The order of these calls matters. ptmode:1 switches the NIC on, so the next status shows
    // enabled=1. havrik-ip sets the address that the later ip call reads back. ptmode:0 switches
    // it off again.
    SandboxResult r = sandbox.run({USBNIC_HELPER_PROBE, "init", "type", "generation", "status", "status",
                                   "status-tierf", "ip", "port", "lockdown", "token", "ptmode:1", "status",
                                   "havrik-ip:169.254.1.1", "ip", "ptmode:0", "status"});
    ASSERT_EQ(r.exit_code, 0) << r.file("stderr");
    // The token answer 11 is the length of "tok-ABC-123". status-tierf prints the scenario's IPv6
    // address with every group padded to four digits.
    EXPECT_THAT(
        lines_of(r.stdout_text),
        ElementsAre("init true", "type 0 type=1 stored=1", "generation 6 stored=6", "status 201 enabled=0",
                    "status 0 enabled=0",
                    "status-tierf 0 enabled=0 address=fde1:53ba:e9a0:de11:0000:0000:0000:0001 subnet=255.255.255.255",
                    "ip 0 address=[169.254.0.9]", "port 0 port=8443", "lockdown 0 locked=1", "token 11 [tok-ABC-123]",
                    "ptmode 0", "status 0 enabled=1", "havrik-ip 0", "ip 0 address=[169.254.1.1]", "ptmode 0",
                    "status 0 enabled=0"));
    const std::vector<std::string> journal = r.bmc_journal();
    // Only the three state changes appear under the "usbnic " prefix, in the order they were
    // called; none of the queries leaves such a line.
    EXPECT_EQ(lines_starting(journal, "usbnic "),
              (std::vector<std::string>{"usbnic switch on", "usbnic bmc-address 169.254.1.1", "usbnic switch off"}));
}

TEST_F(UsbnicRig, SwitchOnBringsUpTheVethAndAnHttpsGetReachesTheEmulator) {
    Sandbox sandbox("usbnic-rig-veth");
    const fs::path scenario = sandbox.work().parent_path() / "usbnic-rig-veth.scenario.json";
    write_text(
        scenario,
        R"({"routes":[{"method":"GET","path":"/redfish/v1","responses":[{"status":200,"body":"{\"Name\":\"bmc\"}"}]}]})");
    sandbox.tmpfs("/run/netns");
    sandbox.fixture((Pki() / "ca.pem").string(), kTrustStore);
    sandbox.pre(std::string("ip netns add ") + kBmcNamespace);
    // Starts the emulator in the background inside the BMC namespace and waits at most 100 × 0.05
    // s = 5 s for its ready file. The pid is saved so the post step can stop the emulator.
    sandbox.pre(
        std::string("ip netns exec ") + kBmcNamespace + " /usr/bin/python3 " + REDFISH_EMULATOR + " --cert " +
        (Pki() / "server.pem").string() + " --key " + (Pki() / "server.key").string() +
        " --listen 0.0.0.0 --port 443 --scenario " + scenario.string() +
        " --journal \"$VK_SANDBOX_WORK/journal.jsonl\" --ready /tmp/emulator.ready & echo $! > /tmp/emulator.pid;"
        " for i in $(seq 100); do [ -e /tmp/emulator.ready ] && break; sleep 0.05; done");
    // The host side by hand: address, up, then one GET bound to the link.
    sandbox.post(std::string("ip -o link show > \"$VK_SANDBOX_WORK/links.txt\"; ") +
                 "ip addr add 169.254.0.2/24 dev usb0 && ip link set usb0 up && cd /tmp && " + REDFISH_DRIVER +
                 " op=get host=169.254.0.1 port=443 iface=usb0 path=/redfish/v1 token=rig-token"
                 " > \"$VK_SANDBOX_WORK/get.out\" 2>&1; kill $(cat /tmp/emulator.pid) || true");
    // The scenario sets no port, and the probe then reads 443, which is also the port the emulator
    // listens on.
    sandbox.bmc_scenario(std::string("usbnic netns ") + kBmcNamespace + "\nusbnic address 169.254.0.1\n");
    SandboxResult r = sandbox.run({USBNIC_HELPER_PROBE, "init", "status", "ptmode:1", "status", "ip", "port"});
    ASSERT_EQ(r.exit_code, 0) << r.file("stderr");
    EXPECT_THAT(lines_of(r.stdout_text),
                ElementsAre("init true", "status 0 enabled=0", "ptmode 0", "status 0 enabled=1",
                            "ip 0 address=[169.254.0.1]", "port 0 port=443"));
    // The switch-on created the pair: the host end usb0 and the BMC end bmcnic0 inside bmcside.
    EXPECT_THAT(r.bmc_journal(), Contains("usbnic link up usb0 bmcside bmcnic0"));
    // The host end exists, down, until the host configures it.
    EXPECT_THAT(r.file("links.txt"), HasSubstr("usb0@"));
    const std::string get = r.file("get.out");
    // If this check fails, the driver's output and the simulator's stderr are printed with it.
    EXPECT_THAT(get, HasSubstr("rc=0x0")) << get << r.file("ipmi/bmc_sim.stderr");
    EXPECT_THAT(get, HasSubstr("status=200"));
    // The emulator's journal shows that the request arrived, and the next check shows that it
    // carried the bearer token.
    EXPECT_THAT(r.file("journal.jsonl"), HasSubstr("/redfish/v1"));
    EXPECT_THAT(r.file("journal.jsonl"), HasSubstr("rig-token"));
}

TEST_F(UsbnicRig, LinkOnFromTheStartExistsAndSwitchOffRemovesIt) {
    Sandbox sandbox("usbnic-rig-off");
    sandbox.tmpfs("/run/netns");
    sandbox.pre(std::string("ip netns add ") + kBmcNamespace);
    sandbox.post("ip -o link show > \"$VK_SANDBOX_WORK/links.txt\"");
    // "state on" brings the link up before any call is made, with the host end named havrik; "type
    // openbmc" is read back as type 2.
    sandbox.bmc_scenario(std::string("usbnic netns ") + kBmcNamespace +
                         "\nusbnic state on\nusbnic host-if havrik\nusbnic type openbmc\n");
    SandboxResult r = sandbox.run({USBNIC_HELPER_PROBE, "init", "type", "status", "ptmode:0", "status"});
    ASSERT_EQ(r.exit_code, 0) << r.file("stderr");
    EXPECT_THAT(lines_of(r.stdout_text), ElementsAre("init true", "type 0 type=2 stored=2", "status 0 enabled=1",
                                                     "ptmode 0", "status 0 enabled=0"));
    EXPECT_EQ(lines_starting(r.bmc_journal(), "usbnic "),
              (std::vector<std::string>{"usbnic link up havrik bmcside bmcnic0", "usbnic switch off",
                                        "usbnic link down havrik"}));
    // This listing is taken after switch-off, so it shows that the host end has gone.
    EXPECT_THAT(r.file("links.txt"), Not(HasSubstr("havrik")));
}

}  // namespace
}  // namespace vk::test
