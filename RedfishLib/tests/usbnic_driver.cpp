// Runs USB NIC link operations named on the command line and prints what came back, for the
// link tests in the sandbox. Arguments are key=value:
//   steps=a,b,...   in order, each printing "a=RESULT": status, enable, disable (link-control
//                   entries), init, create, stage_enable, stage_disable, finalize (staging
//                   entries; stage_enable also prints "address=", "port=" and "iface="),
//                   switch_off (the link off wherever this process switched it on)
//   esxi_map=ADDR   the ESXi daemon exchange for this BMC address: "mapped=0|1"
//   host=OP,NAME,ADDRESS  one host-side step: v4 (IPv4 address and flags), v6 (IPv6 address
//                   over route netlink), up (set up over route netlink), isup, conflict4,
//                   conflict6 (ADDRESS against the host's addresses, NAME's own skipped)
//   vmkernel=1      the kernel counts as ESXi
//   sleepscale=F    fixed waits really last F times what was asked (default 0)
// The last line lists the fixed waits asked for, in seconds: "sleeps=a,b,...".
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RedfishLib/redfish_builder.h"
#include "RedfishLib/redfish_flat.h"
#include "esxi_kernel.h"
#include "esxi_vswitch_manager.h"
#include "usbnic_host_net.h"
#include "vk_common_utility/signals/sleep.h"

namespace {
std::vector<double> g_sleeps;
double g_scale = 0;

void ScaledSleep(std::uint64_t milliseconds) {
    g_sleeps.push_back(static_cast<double>(milliseconds) / 1000);
    const double real = static_cast<double>(milliseconds) * g_scale;
    if (real <= 0) return;
    timespec pause{static_cast<time_t>(real / 1000),
                   static_cast<long>((static_cast<long long>(real) % 1000) * 1000000)};
    ::nanosleep(&pause, nullptr);
}

std::string Value(const std::map<std::string, std::string>& args, const std::string& key) {
    auto it = args.find(key);
    return it == args.end() ? "" : it->second;
}

void HostStep(const std::string& spec) {
    std::istringstream parts(spec);
    std::string op, name, address;
    std::getline(parts, op, ',');
    std::getline(parts, name, ',');
    std::getline(parts, address);
    long result = -99;
    if (op == "v4") result = usbnic::SetUsbnicHostAddress(name, address);
    if (op == "v6") result = usbnic::setIPtoUsbnicTierF(name, address);
    if (op == "up") result = usbnic::set_interface_up(name);
    if (op == "isup") result = usbnic::is_interface_up(name);
    if (op == "conflict4" || op == "conflict6") {
        std::int32_t own = 0;
        usbnic::InterfaceIndexOf(name, own);
        result = usbnic::checkIPConflict(address, op == "conflict6", own) ? 1 : 0;
    }
    std::printf("host=%ld\n", result);
}

void Step(const std::string& step) {
    if (step == "status") {
        std::printf("status=%u\n", usbnic_status());
    } else if (step == "enable") {
        std::printf("enable=0x%X\n", static_cast<unsigned>(usbnic_enable()));
    } else if (step == "disable") {
        std::printf("disable=0x%X\n", static_cast<unsigned>(usbnic_disable()));
    } else if (step == "init") {
        std::printf("init=0x%X\n", static_cast<unsigned>(redfish_ffi_initialize("driver.log")));
    } else if (step == "create") {
        std::printf("create=%d\n", redfish_ffi_create_usbnic_interface());
    } else if (step == "stage_enable") {
        char address[256] = "unset";
        char name[256] = "unset";
        std::uint32_t port = 0;
        std::printf("stage_enable=0x%X\n", static_cast<unsigned>(redfish_ffi_usbnic_enable(address, sizeof address,
                                                                                           &port, name, sizeof name)));
        std::printf("address=%s\nport=%u\niface=%s\n", address, port, name);
    } else if (step == "stage_disable") {
        std::printf("stage_disable=0x%X\n", static_cast<unsigned>(redfish_ffi_usbnic_disable()));
    } else if (step == "switch_off") {
        std::printf("switch_off=0x%X\n", static_cast<unsigned>(usbnic_switch_off_if_switched_on()));
    } else if (step == "finalize") {
        std::printf("finalize=%d\n", redfish_ffi_finalize());
    } else {
        std::printf("%s=unknown step\n", step.c_str());
    }
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        args[arg.substr(0, eq)] = eq == std::string::npos ? "" : arg.substr(eq + 1);
    }
    if (!Value(args, "sleepscale").empty()) g_scale = std::stod(Value(args, "sleepscale"));
    vk::set_sleep_hook(&ScaledSleep);
    if (Value(args, "vmkernel") == "1") SetKernelNameForTests("vmkernel");

    if (args.count("esxi_map") != 0) {
        API_QRN_REDFISH::Initialize("driver.log");
        QRNESXiVirtualSwitchManager manager(Value(args, "esxi_map"));
        std::printf("mapped=%d\n", manager.RequestHostNetworkMapping() ? 1 : 0);
        API_QRN_REDFISH::Finalize();
    }
    if (args.count("host") != 0) {
        API_QRN_REDFISH::Initialize("driver.log");
        HostStep(Value(args, "host"));
    }
    std::istringstream steps(Value(args, "steps"));
    for (std::string step; std::getline(steps, step, ',');) {
        if (!step.empty()) Step(step);
    }
    std::string sleeps;
    for (double s : g_sleeps) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", s);
        sleeps += (sleeps.empty() ? "" : ",") + std::string(text);
    }
    std::printf("sleeps=%s\n", sleeps.c_str());
    return 0;
}
