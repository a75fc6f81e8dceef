// The real package staging on the BMC (a package that requires post-quantum validation and
// names no USB NIC) brings the BMC's USB network link up and down through the Redfish
// library: the BMC simulator's USB NIC model makes the link's veth pair when it is switched
// on, and the library gives the host's end its address. The BMC issues no token here, so the
// staging ends before any Redfish request, with the link taken down again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ipmi_machine.h"
#include "sandbox/sandbox.h"
#include "silent_package.h"

namespace vk::test {
namespace {

using ::testing::HasSubstr;

// A TierF Havrik allowing updates whose USB NIC is off until switched on; it refuses the
// token's length. Without IPv6 on the host the TierF switch-on gives the BMC the
// pass-through address 169.254.1.1.
const char kBmc[] =
    "on 30 d6 01 06 ... reply c1\n"
    "on 30 a9 12 ... reply 00 00 00 00\n"
    "on 30 a9 13 ... reply 00 00 00 44 65 66 00\n"
    "on 30 a9 14 ... reply 00 00 00 42 72 61 6e 64\n"
    "on 06 59 00 c9 ... reply 00 11 6b 0a\n"
    "usbnic netns linkbmc\n"
    "usbnic generation 0x61\n"
    "usbnic port 8443\n";

// The sandbox and package of a staging run over the link; `prepare` adds to the sandbox.
SandboxResult run_staging(const std::string& name, const std::function<void(Sandbox&)>& prepare) {
    Sandbox sandbox = silent_sandbox(name);
    mount_ipmi_machine(sandbox, "Orvane Inc.");
    sandbox.tmpfs("/run/netns");
    sandbox.bmc_scenario(kBmc).time_scale(0.05).lsmod_modules({"ipmi_msghandler", "ipmi_devintf", "ipmi_si", "usbnet"});
    if (prepare) prepare(sandbox);
    // The host's end of the link as it is while the link is up: the kernel's address events,
    // which no busy machine can make the watcher miss.
    sandbox.pre(
        "ip link set lo up; sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1; "
        "ip netns add linkbmc; ip -o monitor address > /tmp/address-events.txt & echo $! > /tmp/watcher.pid");
    sandbox.post(
        "kill $(cat /tmp/watcher.pid) 2>/dev/null || true; grep -w usb0 /tmp/address-events.txt | grep 'inet ' "
        "> \"$VK_SANDBOX_WORK/usb0.txt\"; ip -o link show > \"$VK_SANDBOX_WORK/links.txt\"");

    SilentPackage package;
    package.stub = package_stub_executable();
    package.dependencies =
        "<PayloadConfiguration><Image type=\"FRMW\" id=\"1\" version=\"1\" filename=\"fw.bin\" "
        "PQCValidationRequired=\"true\"><SignatureInfo signFile=\"fw.bin.sign\" PubKeyStoreFile=\"keys.pks\"/>"
        "</Image></PayloadConfiguration>";
    package.extra_files = {{"fw.bin.sign", "signature\n"},
                           {"keys.pks", "keys\n"},
                           {"package.xml.sign", "signature of the description\n"},
                           {"payload/fw/fw.bin", "image\n"}};
    return sandbox.run({build_silent_package(sandbox.work(), package).string(), "-q"});
}

// The link came up with the BMC's address and port, the host got its address, and the link
// was switched off again at the end.
void expect_link_up_and_down(const SandboxResult& result) {
    const std::string support_log = result.log(kIpmiSupportLog);
    EXPECT_EQ(result.exit_code, 1) << result.stdout_text << "\n" << support_log;
    EXPECT_THAT(support_log, HasSubstr("nic_address='169.254.1.1', port=8443, inf='usb0'"));
    EXPECT_THAT(result.file("usb0.txt"), HasSubstr("inet 169.254.1.2/16"));
    // The Redfish library's own log is part of the support log.
    EXPECT_THAT(support_log, HasSubstr("Interface Enabled successfully!!"));
    EXPECT_THAT(support_log, HasSubstr("CreateUsbnicInterface Ret Code = 0"));
    EXPECT_THAT(support_log, HasSubstr("RedfishBackendFailed(\"redfish_ffi_create_oauth failed rc=-5\")"));
    EXPECT_EQ(lines_starting(result.bmc_journal(), "usbnic "),
              (std::vector<std::string>{"usbnic bmc-address 169.254.1.1", "usbnic switch on",
                                        "usbnic link up usb0 linkbmc bmcnic0", "usbnic switch off",
                                        "usbnic link down usb0"}));
    EXPECT_THAT(result.file("links.txt"), ::testing::Not(HasSubstr("usb0")));
}

TEST(StagingLink, PqcPackageWithoutUsbNicBringsTheLinkUpAndDown) {
    expect_link_up_and_down(run_staging("staging_link_pqc", {}));
}

// Started from cron: the search path is "/usr/bin:/bin" and the module tools and ldconfig
// live only in /usr/sbin. The programs are found there, libcurl is loaded by its soname
// without asking ldconfig (whose fake here fails), and the staging road is the same.
TEST(StagingLink, FromCronWithTheToolsOnlyInSbin) {
    const SandboxResult result = run_staging("staging_link_cron", [](Sandbox& sandbox) {
        sandbox.search_path("/usr/bin:/bin").overlay("/usr/sbin").fake("ldconfig", 1);
        // Every fake goes in place of the program in /usr/sbin (a link there is replaced, not
        // written through); an lsmod of the host in /usr/bin is covered by the fake.
        sandbox.pre(
            "for p in lsmod ldconfig systemctl reboot shutdown poweroff halt init telinit modprobe rmmod insmod; "
            "do if [ -e \"$VK_SANDBOX_WORK/fakes/$p\" ]; then rm -f /usr/sbin/$p; "
            "cp \"$VK_SANDBOX_WORK/fakes/$p\" /usr/sbin/$p; fi; done; "
            "if [ -e /usr/bin/lsmod ]; then mount --bind /usr/sbin/lsmod /usr/bin/lsmod; fi");
    });
    expect_link_up_and_down(result);
    const std::string support_log = result.log(kIpmiSupportLog);
    EXPECT_THAT(support_log, HasSubstr("CURL_LIB_NAME = libcurl.so.4"));
    EXPECT_THAT(support_log, ::testing::Not(HasSubstr("Unable to load library")));
    EXPECT_TRUE(result.fake_calls("ldconfig").empty());
    // The IPMI and USB network modules were looked for with the lsmod of /usr/sbin.
    EXPECT_FALSE(result.fake_calls("lsmod").empty());
}

}  // namespace
}  // namespace vk::test
