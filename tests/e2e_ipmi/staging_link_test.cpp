// The real package staging on the BMC (a package that requires post-quantum validation and
// names no USB NIC) brings the BMC's USB network link up and down through the Redfish
// library: the scripted BMC simulator answers the USB NIC commands, and the link's interface
// appears in the sandbox's network namespace once the BMC was told to switch it on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ipmi_machine.h"
#include "sandbox/sandbox.h"
#include "silent_package.h"
#include "smbios_fixture.h"

namespace vk::test {
namespace {

using ::testing::HasSubstr;

constexpr char kSwitchOn[] = "30 cf 00 00 04 00 00 00 2a 00 00 15";
constexpr char kSwitchOff[] = "30 cf 00 00 04 00 00 00 2a 00 00 00";

// A TierE Havrik allowing updates whose USB NIC is off until switched on; the BMC sits at
// 169.254.0.1 with HTTPS on port 8443.
const char kBmc[] =
    "on 30 a9 12 ... reply 00 00 00 00\n"
    "on 30 a9 13 ... reply 00 00 00 44 65 66 00\n"
    "on 30 a9 14 ... reply 00 00 00 42 72 61 6e 64\n"
    "on 30 d0 01 29 08 ... reply 00 00 00 00 00 00 00 00 00\n"
    "on 06 59 00 c9 ... reply 00 11 6b 0a\n"
    "on 30 bd reply 00 00 00 00 00 00 52\n"
    "on 30 a2 ... reply 00\n"
    "on 30 cf 01 00 04 00 00 00 00 reply 00 00 00 00 00 00 00 00 00, 00 00 00 00 00 00 00 00 00, "
    "00 00 00 00 00 00 00 00 01\n"
    "on 30 cf 00 ... reply 00\n"
    "on 2e 02 ... reply 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 fb 20\n"
    "on 30 d6 01 00 01 00 00 00 reply 00 00 00 00 00 00 0b\n"
    "on 30 d6 01 00 0b 00 00 00 reply 00 00 00 00 00 00 00 00 31 36 39 2e 32 35 34 2e 30 2e 31 00\n";

// Off until it follows the staging step: that step now stages only a package with its payload
// folder and signature on a TierF server, which this scenario does not describe.
TEST(StagingLink, DISABLED_PqcPackageWithoutUsbNicBringsTheLinkUpAndDown) {
    Sandbox sandbox = silent_sandbox("staging_link_pqc");
    const std::filesystem::path tables = sandbox.work() / "smbios-tables";
    smbios::write_firmware_tables(tables, smbios::build_table(ipmi_machine("Orvane Inc.")), false);
    sandbox.tmpfs("/sys/firmware").fixture(tables.string(), "/sys/firmware/dmi/tables");
    sandbox.bmc_scenario(kBmc).time_scale(0.05).lsmod_modules({"ipmi_msghandler", "ipmi_devintf", "ipmi_si", "usbnet"});
    sandbox.pre(
        std::string("ip link set lo up; ( for i in $(seq 3000); do if grep -q \"") + kSwitchOn +
        "\" \"$VK_SANDBOX_WORK/ipmi/bmc_sim.journal\" 2>/dev/null; then ip link add usb0 type bridge; break; fi; "
        "sleep 0.02; done ) & echo $! > /tmp/watcher.pid");
    sandbox.post(
        "kill $(cat /tmp/watcher.pid) 2>/dev/null || true; ip -o addr show usb0 > \"$VK_SANDBOX_WORK/usb0.txt\" 2>&1");

    SilentPackage package;
    package.stub = VK_REAL_PACKAGE;
    package.dependencies =
        "<PayloadConfiguration><Image type=\"FRMW\" id=\"1\" version=\"1\" filename=\"fw.bin\" "
        "PQCValidationRequired=\"true\"><SignatureInfo signFile=\"fw.bin.sign\" PubKeyStoreFile=\"keys.pks\"/>"
        "</Image></PayloadConfiguration>";
    package.extra_files = {{"fw.bin.sign", "signature\n"}, {"keys.pks", "keys\n"}};
    const SandboxResult result = sandbox.run({build_silent_package(sandbox.work(), package).string(), "-q"});
    const std::string support_log = result.log(kIpmiSupportLog);

    EXPECT_EQ(result.exit_code, 1) << result.stdout_text << "\n" << support_log;
    // The link came up with the BMC's address and port, and the host got its address.
    EXPECT_THAT(support_log, HasSubstr("nic_address='169.254.0.1', port=8443, inf='usb0'"));
    EXPECT_THAT(result.file("usb0.txt"), HasSubstr("inet 169.254.0.2/16"));
    // The Redfish library's own log is part of the support log.
    EXPECT_THAT(support_log, HasSubstr("Interface Enabled successfully!!"));
    EXPECT_THAT(support_log, HasSubstr("CreateUsbnicInterface Ret Code = 0"));
    // Switched on, then off again at the end.
    std::vector<std::string> switches;
    for (const std::string& line : lines_starting(result.bmc_journal(), "request ")) {
        if (line.find(kSwitchOn) != std::string::npos) switches.push_back("on");
        if (line.find(kSwitchOff) != std::string::npos) switches.push_back("off");
    }
    EXPECT_EQ(switches, (std::vector<std::string>{"on", "off"}));
}

}  // namespace
}  // namespace vk::test
