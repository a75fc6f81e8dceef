/*
 * Decides once per process whether uname's system name is "VMkernel", in any case, and derives the
 * network interface name from that answer.
 */
#include "esxi_kernel.h"

#include <strings.h>
#include <sys/utsname.h>

#include <mutex>

#include "RedfishLib/redfish_log.h"

namespace {
std::once_flag g_once;
bool g_esxi = false;
std::string g_kernel_name_for_tests;

std::string KernelSystemName() {
    if (!g_kernel_name_for_tests.empty()) return g_kernel_name_for_tests;
    utsname names{};
    if (::uname(&names) != 0) return "";
    return names.sysname;
}
}  // namespace

void SetKernelNameForTests(const std::string& name) { g_kernel_name_for_tests = name; }

bool IsESXiKernel() {
    // A name set for tests after the first call is ignored; a failed uname gives "", which counts
    // as not ESXi.
    std::call_once(g_once, [] { g_esxi = ::strcasecmp(KernelSystemName().c_str(), "VMkernel") == 0; });
    return g_esxi;
}

std::string GetInterfaceName() {
    std::string name = "havrik";
    if (IsESXiKernel()) {
        RF_LOG("Found ESXi Kernel");
        name = "vmk1";
    }
    RF_LOG("Interface name assigned as %s", name.c_str());
    return name;
}
