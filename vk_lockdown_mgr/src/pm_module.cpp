// Brand record, lockdown state and BMC services over the in-band IPMI library.
//
// The IPMI library is not part of this build yet: every service answers as it does when
// that library cannot be loaded (record left at its defaults, TierF false, no reset sent).
#include "vk_lockdown_mgr/pm_module.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "activationrule/activation_rule_flat.h"
#include "vk_VKBaseUtils/GetSMBIOSInformation.h"
#include "vk_logger/logger.h"

namespace vk {
namespace {

constexpr std::uint32_t kCollectorUnavailable = 255;

struct PmStatic {
    std::mutex mutex;
    SEBrandInfo info;
};

PmStatic& pm_static() {
    static PmStatic instance;
    return instance;
}

// Loading the IPMI access library; it is not shipped in this build.
bool init_ipmi_library() { return false; }

}  // namespace

void init_pm_static_struct() { (void)pm_static(); }

PmStaticGuard lock_pm_static_struct() {
    PmStatic& pm = pm_static();
    return PmStaticGuard(std::unique_lock<std::mutex>(pm.mutex), pm.info, false);
}

SEBrandInfo get_brand_details(std::string& text) {
    (void)text;
    if (!init_ipmi_library()) {
        VK_LOG(DebugLog, "Unable to load the RVKIPMI Library. Returning NULL");
    }
    PmStaticGuard guard = lock_pm_static_struct();
    const SEBrandInfo& info = guard.info();
    VK_LOG(DebugLog, "Default PM or no Identity Module installed, no need to process anything.");
    return info;
}

bool get_is_system_tierf_or_higher() {
    VK_LOG(DebugLog, "get_is_system_tierf_or_higher() : Begin");
    if (!init_ipmi_library()) {
        VK_LOG(DebugLog, "Unable to load the RVKIPMI Library. Returning NULL");
        VK_LOG(DebugLog, "get_is_system_tierf_or_higher() : End");
        return false;
    }
    return false;
}

bool send_bmc_reset_cmd() {
    VK_LOG(DebugLog, "send_bmc_reset_cmd : Begin");
    if (!init_ipmi_library()) {
        VK_LOG(DebugLog, "Unable to load the RVKIPMI Library. Returning NULL");
        VK_LOG(DebugLog, "send_bmc_reset_cmd : End");
        return false;
    }
    return false;
}

void get_activation_rule_msg(std::string& message) {
    VK_LOG(DebugLog, "get_activation_rule_msg : Begin");
    char* rule_message = get_activation_rule_message();
    if (rule_message == nullptr) {
        VK_LOG(DebugLog, "get_activation_rule_message returned NULL");
    } else {
        std::string text(rule_message);
        if (text.empty()) {
            VK_LOG(DebugLog, "Failed to convert C string");
        } else {
            message = text;
            VK_LOG(DebugLog, "rule_msg : {}", message);
        }
        free_activation_rule_message(rule_message);
    }
    VK_LOG(DebugLog, "get_activation_rule_msg : End");
}

std::uint32_t get_pm_allow_flags() {
    // The collector keeps standard error on /dev/null for the rest of the run.
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
        return kCollectorUnavailable;
    }
    if (::dup2(null_fd, STDERR_FILENO) < 0) {
        ::close(null_fd);
        return kCollectorUnavailable;
    }
    ::close(null_fd);
    if (!init_ipmi_library()) {
        return kCollectorUnavailable;
    }
    return kCollectorUnavailable;
}

bool generate_smbios_inventory() {
    std::string temp_dir = get_temp_dir();
    VK_LOG(DebugLog, "tempdir path {}", temp_dir);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(temp_dir) / "smbios_inv.xml", ec)) {
        VK_LOG(DebugLog, "smbios file exist");
        return true;
    }
    // Writes smbios_inv.xml into the working folder, which is the extraction folder.
    return getsmbiosinventory() == 1;
}

}  // namespace vk
