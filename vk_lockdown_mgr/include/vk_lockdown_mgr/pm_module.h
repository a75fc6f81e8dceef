// BMC identity, lockdown and permission services used by the front end. The one SEBrandInfo
// record of the run is guarded by PM_STATIC_STRUCT and filled once from the BMC.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vk {

enum class SEBrandInfoStatus : std::uint8_t { SEBISAvailable, SEBISUnavailable, SEBISIPMISubSystemFailure };
enum class SEBrandingType : std::uint8_t {
    SEBTDefault,
    SEBTDebrand,
    SEBTStringRebrand,
    SEBTCompleteRebrand,
    SEBTOrvanebrand,
    SEBTUnAvailable,
};

struct SEBrandInfo {
    SEBrandInfoStatus status = SEBrandInfoStatus::SEBISUnavailable;
    SEBrandingType branding_type = SEBrandingType::SEBTDefault;
    std::string manufacturer_name;
    std::string system_id;
    std::string product_name;
    std::string default_product_name;
    std::string branding_information_path;
    std::string url;
    std::string legal_name;
    bool is_locked = false;
    bool branding_information_populated = false;
    std::uint32_t ipmi_driver_error = 0;
    std::uint32_t product_code = 7;
};

// Read access to the shared record; the lock is released when the guard is dropped.
class PmStaticGuard {
public:
    PmStaticGuard(std::unique_lock<std::mutex> lock, const SEBrandInfo& info, bool poisoned)
        : lock_(std::move(lock)), info_(info), poisoned_(poisoned) {}
    const SEBrandInfo& info() const { return info_; }
    // True when an earlier holder failed while holding the lock.
    bool poisoned() const { return poisoned_; }

private:
    std::unique_lock<std::mutex> lock_;
    const SEBrandInfo& info_;
    bool poisoned_;
};

void init_pm_static_struct();
PmStaticGuard lock_pm_static_struct();

// Brand substitution of a package text, in place. Never fails towards the caller.
SEBrandInfo get_brand_details(std::string& text);
bool get_is_system_tierf_or_higher();
bool send_bmc_reset_cmd();
void get_activation_rule_msg(std::string& message);
std::uint32_t get_pm_allow_flags();
bool generate_smbios_inventory();

}  // namespace vk
