// A scripted BMC for end-to-end scenarios: the brand, lockdown, permission, BMC-reset and
// Redfish entry points of the front end, answered from a script file at a fixed path of the
// sandbox and recorded in a calls file next to it. Linked into test variants of the package in
// place of the real BMC libraries (fake_activation.cpp scripts the activation rules too).
//
// Script "/opt/orvane/fake-bmc/script", one "key=value" per line:
//   locked=1                 the BMC is in lockdown mode
//   branding=1               the brand record is not the default one (permission checks run)
//   failed_holder=1          an earlier holder of the brand record's lock failed inside
//   tierf=1                  the server is TierF or newer
//   pm_allow_flags=N         permission bits read over IPMI (default 255)
//   bmc_permissions=N        permission bits read over Redfish (default 0)
//   reboot_type=N            activation-rule bits (default 0; fake_activation.cpp)
//   rule_message=TEXT        activation-rule message (fake_activation.cpp)
//   bmc_reset=0              the BMC reset is not delivered
//   usbnic_status=N          link state (default 2, unknown); usbnic_enable=N, usbnic_disable=N
//                            their answers (default 0xE000)
//   rf_initialize, rf_create_usbnic, rf_enable, rf_oauth, rf_install, rf_disable, rf_finalize
//                            answers of the staging entries (defaults 0, -4, -3, -5, -3, 0, 0)
//   rf_address, rf_port, rf_interface, rf_message, rf_message_id   what they hand out
//   throw=CALL               the named call throws std::bad_alloc (generate_smbios_inventory,
//                            get_brand_details, get_pm_allow_flags, send_bmc_reset_cmd)
//   hang=CALL                the named call (usbnic_disable) records "CALL hangs" and then
//                            does not answer for 60 s, whatever signal comes
// usbnic_switch_off_if_switched_on switches off what an enable switched on (rc=0) and no
// disable switched off (rc=0), answering as the disable does ("usbnic_switch_off_if_switched_on
// rc=N"); with nothing left on it records nothing.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <mutex>
#include <new>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "RedfishLib/redfish_flat.h"
#include "activationrule/activation_rule_flat.h"
#include "vk_VKBaseUtils/GetSMBIOSInformation.h"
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

// The text into a library-style buffer: at most capacity - 1 bytes and a NUL.
void copy_out(const std::string& text, char* buffer, int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return;
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// A BMC that does not answer for this long.
constexpr time_t kHangSeconds = 60;

// The scripted misbehaviour of a call: an exception that escapes into the front end, or no
// answer for a long time (signals do not shorten it).
void scripted_failure(const std::string& call) {
    if (value("throw", "") == call) {
        record(call + " throws std::bad_alloc");
        throw std::bad_alloc();
    }
    if (value("hang", "") == call) {
        record(call + " hangs");
        timespec left{kHangSeconds, 0};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {}
    }
}

// What the link-control and the staging entries switched on and did not switch off again.
bool g_link_on = false;
bool g_staging_link_on = false;

// The scripted answer of an entry, recorded with the call.
int32_t answered(const std::string& call, const std::string& key, uint32_t fallback) {
    const auto rc = static_cast<int32_t>(number(key, fallback));
    record(call + " rc=" + std::to_string(rc));
    return rc;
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
        pm.failed_holder = number("failed_holder", 0) != 0;
    }
    return PmStaticGuard(std::move(lock), pm.info, pm.failed_holder);
}

void get_brand_details(std::string&) {
    record("get_brand_details");
    scripted_failure("get_brand_details");
    (void)lock_pm_static_struct();
}

// The scripted BMC brands no text.
std::optional<SEBrandInfo> brand_record_for_package_text() {
    record("get_brand_details");
    (void)lock_pm_static_struct();
    return std::nullopt;
}

bool get_is_system_tierf_or_higher() { return number("tierf", 0) != 0; }

bool send_bmc_reset_cmd() {
    record("send_bmc_reset_cmd");
    scripted_failure("send_bmc_reset_cmd");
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
    scripted_failure("get_pm_allow_flags");
    return number("pm_allow_flags", 255);
}

bool generate_smbios_inventory() {
    scripted_failure("generate_smbios_inventory");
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
// The USB network link entries: each call and its answer are recorded ("usbnic_enable rc=0").
extern "C" uint8_t usbnic_status(void) {
    const auto status = static_cast<uint8_t>(number("usbnic_status", 2));
    record("usbnic_status " + std::to_string(status));
    return status;
}
extern "C" int32_t usbnic_enable(void) {
    const int32_t rc = answered("usbnic_enable", "usbnic_enable", 0xE000);
    if (rc == 0) g_link_on = true;
    return rc;
}
extern "C" int32_t usbnic_disable(void) {
    scripted_failure("usbnic_disable");
    const int32_t rc = answered("usbnic_disable", "usbnic_disable", 0xE000);
    if (rc == 0) g_link_on = false;
    return rc;
}
extern "C" int32_t usbnic_switch_off_if_switched_on(void) {
    int32_t rc = 0;
    if (g_staging_link_on) {
        rc = answered("usbnic_switch_off_if_switched_on", "rf_disable", 0);
        g_staging_link_on = rc != 0;
    }
    if (g_link_on) {
        const int32_t link_rc = answered("usbnic_switch_off_if_switched_on", "usbnic_disable", 0xE000);
        g_link_on = link_rc != 0;
        if (rc == 0) rc = link_rc;
    }
    return rc;
}

// The staging entries: answers from rf_* keys, the link endpoint from rf_address, rf_port and
// rf_interface, the job message from rf_message and rf_message_id. The install copies the
// archive it is given to "staged.zip" beside the script and records its arguments.
extern "C" int32_t redfish_ffi_initialize(const char* log_path) {
    record(std::string("redfish_ffi_initialize log=") + (log_path != nullptr ? log_path : ""));
    return static_cast<int32_t>(number("rf_initialize", 0));
}
extern "C" int32_t redfish_ffi_create_usbnic_interface(void) {
    return answered("redfish_ffi_create_usbnic_interface", "rf_create_usbnic", static_cast<uint32_t>(-4));
}
extern "C" int32_t redfish_ffi_usbnic_enable(char* address, int32_t address_len, uint32_t* port, char* interface_name,
                                             int32_t interface_name_len) {
    const int32_t rc = answered("redfish_ffi_usbnic_enable", "rf_enable", static_cast<uint32_t>(-3));
    if (rc == 0) {
        g_staging_link_on = true;
        copy_out(value("rf_address", "169.254.0.17"), address, address_len);
        copy_out(value("rf_interface", "usb0"), interface_name, interface_name_len);
        *port = number("rf_port", 443);
    }
    return rc;
}
extern "C" int32_t redfish_ffi_create_oauth(void) {
    return answered("redfish_ffi_create_oauth", "rf_oauth", static_cast<uint32_t>(-5));
}
extern "C" int32_t redfish_ffi_install_package(const char* package_path, const char* address, int32_t port,
                                               const char* interface_name, char* message, int32_t message_len,
                                               char* message_id, int32_t message_id_len) {
    record(std::string("redfish_ffi_install_package zip=") + package_path + " address=" + address +
           " port=" + std::to_string(port) + " interface=" + interface_name);
    std::error_code ec;
    std::filesystem::copy_file(package_path, kStagedZipPath, std::filesystem::copy_options::overwrite_existing, ec);
    copy_out(value("rf_message", ""), message, message_len);
    copy_out(value("rf_message_id", ""), message_id, message_id_len);
    return static_cast<int32_t>(number("rf_install", static_cast<uint32_t>(-3)));
}
extern "C" int32_t redfish_ffi_usbnic_disable(void) {
    const int32_t rc = answered("redfish_ffi_usbnic_disable", "rf_disable", 0);
    if (rc == 0) g_staging_link_on = false;
    return rc;
}
extern "C" int32_t redfish_ffi_finalize(void) { return answered("redfish_ffi_finalize", "rf_finalize", 0); }
