// A scripted BMC for end-to-end scenarios: the brand, lockdown, permission, BMC-reset and
// Redfish entry points of the front end, answered from a script file at a fixed path of the
// sandbox and recorded in a calls file next to it. Linked into test variants of the package in
// place of the real BMC libraries (fake_activation.cpp scripts the activation rules too).
//
// Script "/opt/orvane/fake-bmc/script", one "key=value" per line:
//   locked=1                 the BMC is in lockdown mode
//   branding=1               the brand record is not the default one (permission checks run)
//   tierf=1                  the server is TierF or newer
//   pm_allow_flags=N         permission bits read over IPMI (default 255)
//   bmc_permissions=N        permission bits read over Redfish (default 0)
//   reboot_type=N            activation-rule bits (default 0; fake_activation.cpp)
//   rule_message=TEXT        activation-rule message (fake_activation.cpp)
//   bmc_reset=0              the BMC reset is not delivered
#include <sys/stat.h>

#include <mutex>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "vk_VKBaseUtils/GetSMBIOSInformation.h"
#include "RedfishLib/redfish_flat.h"
#include "activationrule/activation_rule_flat.h"
#include "vk_lockdown_mgr/pm_module.h"
#include "vk_logger/logger.h"

#include "fake_bmc_script.h"

namespace {

using namespace vk::test::fake_bmc;

struct PmStatic {
    std::mutex mutex;
    vk::SEBrandInfo info;
    bool filled = false;
    bool failed_holder = false;
};

PmStatic& pm_static() {
    static PmStatic instance;
    return instance;
}

}  // namespace

namespace vk {

void init_pm_static_struct() { (void)pm_static(); }

PmStaticGuard lock_pm_static_struct() {
    PmStatic& pm = pm_static();
    std::unique_lock<std::mutex> lock(pm.mutex);
    if (!pm.filled) {
        pm.filled = true;
        pm.info.is_locked = number("locked", 0) != 0;
        if (number("branding", 0) != 0) pm.info.branding_type = SEBrandingType::SEBTDebrand;
    }
    return PmStaticGuard(std::move(lock), pm.info, pm.failed_holder);
}

void get_brand_details(std::string&) {
    record("get_brand_details");
    (void)lock_pm_static_struct();
}

bool get_is_system_tierf_or_higher() { return number("tierf", 0) != 0; }

bool send_bmc_reset_cmd() {
    record("send_bmc_reset_cmd");
    return number("bmc_reset", 1) != 0;
}

void get_activation_rule_msg(std::string& message) {
    char* text = get_activation_rule_message();
    if (text != nullptr) {
        if (*text != '\0') message = text;
        free_activation_rule_message(text);
    }
}

std::uint32_t get_pm_allow_flags() {
    record("get_pm_allow_flags");
    return number("pm_allow_flags", 255);
}

bool generate_smbios_inventory() {
    std::error_code ec;
    std::filesystem::path fixture = "/opt/orvane/fake-bmc/smbios_inv.xml";
    if (std::filesystem::exists(fixture, ec)) {
        std::filesystem::copy_file(fixture, "smbios_inv.xml", std::filesystem::copy_options::overwrite_existing, ec);
        return true;
    }
    return getsmbiosinventory() == 1;
}

}  // namespace vk

extern "C" uint32_t GetBMCUpdatePermissions(void) {
    record("GetBMCUpdatePermissions");
    return number("bmc_permissions", 0);
}
extern "C" uint32_t usbnic_status(void) { return 2; }
extern "C" uint32_t usbnic_enable(void) { return 0xE000; }
extern "C" uint32_t usbnic_disable(void) { return 0xE000; }
extern "C" int32_t redfish_ffi_initialize(const char*) { return 0; }
extern "C" int32_t redfish_ffi_create_usbnic_interface(void) { return -4; }
extern "C" int32_t redfish_ffi_usbnic_enable(char*, size_t, uint16_t*, char*, size_t) { return -3; }
extern "C" int32_t redfish_ffi_create_oauth(void) { return -5; }
extern "C" int32_t redfish_ffi_install_package(const char*, const char*, uint16_t, const char*, char*, size_t, char*,
                                               size_t) {
    record("redfish_ffi_install_package");
    return -3;
}
extern "C" int32_t redfish_ffi_usbnic_disable(void) { return 0; }
extern "C" int32_t redfish_ffi_finalize(void) { return 0; }
