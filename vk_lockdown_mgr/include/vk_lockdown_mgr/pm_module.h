// BMC identity, lockdown and permission services used by the front end. The one SEBrandInfo
// record of the run is guarded by PM_STATIC_STRUCT and filled once from the BMC.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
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
    bool is_initialized = false;  // filled from the BMC
    SEBrandInfoStatus brand_info_status = SEBrandInfoStatus::SEBISUnavailable;
    SEBrandingType branding_type = SEBrandingType::SEBTDefault;
    std::string manufacturer_name;
    std::string system_id;
    std::string product_name;
    std::string default_product_name;
    std::string branding_information_path;
    std::string url;
    std::string legal_name;
    bool is_locked = false;
    std::int32_t ipmi_driver_error = 0;
    bool branding_information_populated = false;
    std::int32_t product_code = 7;
};

// "SEBrandInfo { is_initialized: false, brand_info_status: SEBISUnavailable, ... }"
std::string brand_info_debug_text(const SEBrandInfo& info);

// The lock of PM_STATIC_STRUCT with access to the record; released when the guard goes. A
// holder that leaves through an exception marks the lock as failed for every later holder.
class PmStaticGuard {
public:
    PmStaticGuard(std::unique_lock<std::mutex> lock, SEBrandInfo& info, bool& failed_holder);
    PmStaticGuard(PmStaticGuard&& other) noexcept;
    PmStaticGuard& operator=(PmStaticGuard&&) = delete;
    PmStaticGuard(const PmStaticGuard&) = delete;
    PmStaticGuard& operator=(const PmStaticGuard&) = delete;
    ~PmStaticGuard();

    const SEBrandInfo& info() const { return *info_; }
    // The lockdown manager's write access.
    SEBrandInfo& record() { return *info_; }
    // True when an earlier holder failed while holding the lock; the record is then not used.
    bool poisoned() const { return poisoned_; }
    // Short description of the failed-holder state.
    static const char* failure_description();

private:
    std::unique_lock<std::mutex> lock_;
    SEBrandInfo* info_;
    bool* failed_holder_;
    bool poisoned_;
    int exceptions_at_entry_;
};

void init_pm_static_struct();
PmStaticGuard lock_pm_static_struct();

// Fills the shared record from the BMC on the first call of the run, then applies the BMC's
// brand to a package text in place. Never fails towards the caller.
void get_brand_details(std::string& text);
// get_brand_details without its last step: fills the shared record when needed and returns
// a copy of it to apply_brand; nothing (logged) when the record cannot be locked.
std::optional<SEBrandInfo> brand_record_for_package_text();
bool get_is_system_tierf_or_higher();
bool send_bmc_reset_cmd();
void get_activation_rule_msg(std::string& message);
std::uint32_t get_pm_allow_flags();
bool generate_smbios_inventory();
// Replaces `field` with the BMC's default product name when the BMC answers.
void fetch_default_product_name(std::string& field);

// The brand substitution of one text under a given record (get_brand_details' last step).
void apply_brand(const SEBrandInfo& info, std::string& text);
// Whether apply_brand under `info` can change a text at all.
bool brand_changes_text(const SEBrandInfo& info);
// Whether apply_brand gives the same text under both records.
bool same_brand_substitution(const SEBrandInfo& a, const SEBrandInfo& b);

}  // namespace vk
