// Staging hand-over tests. This executable defines the Redfish library's flat entries itself
// (a link-time seam: the library's own definitions are then not linked in), so each entry
// answers as the test scripts it and records that it was called.
#include "bmc_staging_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RedfishLib/redfish_flat.h"

namespace {

// The codes each scripted entry returns, plus the order in which entries were called and the log
// path passed to initialize.
struct ScriptedRedfish {
    int32_t initialize = 0;
    int32_t create_usbnic = 0;
    int32_t enable = 0;
    int32_t oauth = 0;
    std::vector<std::string> calls;
    std::string log_path;
};
ScriptedRedfish g_redfish;

}  // namespace

extern "C" {
// These four answer with fixed values and record nothing, so they never show up in calls.
uint32_t GetBMCUpdatePermissions(void) { return 0; }
uint8_t usbnic_status(void) { return 2; }
int32_t usbnic_enable(void) { return 0xE000; }
int32_t usbnic_disable(void) { return 0xE000; }
int32_t redfish_ffi_initialize(const char* log_file_path) {
    g_redfish.calls.push_back("initialize");
    g_redfish.log_path = log_file_path != nullptr ? log_file_path : "";
    return g_redfish.initialize;
}
int32_t redfish_ffi_create_usbnic_interface(void) {
    g_redfish.calls.push_back("create_usbnic_interface");
    return g_redfish.create_usbnic;
}
// Address, interface name and port are filled in only when enable is scripted to succeed.
int32_t redfish_ffi_usbnic_enable(char* address, int32_t address_len, uint32_t* port, char* interface_name,
                                  int32_t interface_name_len) {
    g_redfish.calls.push_back("usbnic_enable");
    if (g_redfish.enable == 0) {
        std::strncpy(address, "169.254.0.1", static_cast<size_t>(address_len) - 1);
        std::strncpy(interface_name, "usb0", static_cast<size_t>(interface_name_len) - 1);
        *port = 443;
    }
    return g_redfish.enable;
}
int32_t redfish_ffi_create_oauth(void) {
    g_redfish.calls.push_back("create_oauth");
    return g_redfish.oauth;
}
// No case expects this entry, so a single install call would fail that case's call comparison.
int32_t redfish_ffi_install_package(const char*, const char*, int32_t, const char*, char*, int32_t, char*, int32_t) {
    g_redfish.calls.push_back("install_package");
    return 0;
}
int32_t redfish_ffi_usbnic_disable(void) {
    g_redfish.calls.push_back("usbnic_disable");
    return 0;
}
int32_t redfish_ffi_finalize(void) {
    g_redfish.calls.push_back("finalize");
    return 0;
}
}

namespace vk {
namespace {

// Each failing step stops the bring-up, and only what already came up is taken down: a failed
// initialize needs no finalize, and the USB NIC is disabled only once enable succeeded.
TEST(BmcStagingProbe, BringsUpOnlyWhatAnswersAndTakesDownExactlyThatNeverStaging) {
    struct Case {
        const char* name;
        int32_t initialize, create_usbnic, enable, oauth;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"initialize fails", -1, 0, 0, 0, {"initialize"}},
        {"no USB NIC object", 0, -4, 0, 0, {"initialize", "create_usbnic_interface", "finalize"}},
        {"link not enabled", 0, 0, -3, 0, {"initialize", "create_usbnic_interface", "usbnic_enable", "finalize"}},
        {"no OAuth object",
         0,
         0,
         0,
         -5,
         {"initialize", "create_usbnic_interface", "usbnic_enable", "create_oauth", "usbnic_disable", "finalize"}},
        {"every entry answers",
         0,
         0,
         0,
         0,
         {"initialize", "create_usbnic_interface", "usbnic_enable", "create_oauth", "usbnic_disable", "finalize"}},
    };
    for (const Case& c : cases) {
        // Reset per case so recorded calls from one case never leak into the next.
        g_redfish = ScriptedRedfish{c.initialize, c.create_usbnic, c.enable, c.oauth, {}, {}};
        ExecutionGroup group;
        group.execution_ret_code = 77;
        const ExecutionResult result = execute_redfish_staging(group, "/tmp/extract", "update.xml");
        EXPECT_EQ(g_redfish.calls, c.calls) << c.name;
        // The log path is the extraction folder joined with "debug_status.log".
        EXPECT_EQ(g_redfish.log_path, "/tmp/extract/debug_status.log") << c.name;
        EXPECT_EQ(result.message, "Redfish Staging Return code: 1") << c.name;
        EXPECT_EQ(result.result_file, "update.xml") << c.name;
        // Every case, success included, gives code 1 and the same message, and the group's
        // execution_ret_code stays at the 77 set above.
        EXPECT_EQ(result.code, 1) << c.name;
        EXPECT_EQ(group.execution_ret_code, 77u) << c.name;
    }
}

}  // namespace
}  // namespace vk
