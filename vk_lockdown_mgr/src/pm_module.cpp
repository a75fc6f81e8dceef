// Brand record, lockdown state and the one-shot BMC services over the in-band IPMI library.
// Every Init -> queries -> Release sequence runs within one call on the calling thread.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "vk_lockdown_mgr/pm_module.h"
#include "PMDataCollector/pm_data_collector.h"
#include "activationrule/activation_rule_flat.h"
#include "brand_fill.h"
#include "vk_VKBaseUtils/GetSMBIOSInformation.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/logger.h"
#include "vk_rvkipmi/GetIPMIBrandDetails.h"

namespace vk {
namespace {

// Logged wherever InitIPMILibrary returns 0.
constexpr char kLibraryUnavailable[] = "Unable to load the RVKIPMI Library. Returning NULL";

// The lockdown state is fail-open; when it was not read from an answer of this run the
// reason is logged once per run.
std::atomic<bool> g_lockdown_unread_logged{false};

void log_lockdown_unread(const std::string& reason) {
    // exchange returns the previous value, so only the first caller in the process logs, even when
    // several threads call it at once.
    if (g_lockdown_unread_logged.exchange(true)) return;
    VK_LOG(DebugLog, "Lockdown state not read from the BMC in this run ({}); the update is not blocked by lockdown",
           PackageText(reason));
}

// A text handed out by the IPMI library as the bytes it holds; the C text is freed.
std::optional<std::string> take_bytes(char* text) {
    // A null pointer gives nullopt, which callers keep apart from an empty text: an empty answer
    // and no answer are treated differently.
    if (text == nullptr) return std::nullopt;
    std::string bytes(text);
    std::free(text);
    return bytes;
}

// The same as valid UTF-8.
std::optional<std::string> take_text(char* text) {
    std::optional<std::string> bytes = take_bytes(text);
    if (!bytes) return std::nullopt;
    return to_valid_utf8(*bytes);
}

// Starts the IPMI library (1 when usable) and logs the files of the working folder that it
// ignored while starting: each notice is one line, escaped whole (the path it names may hold a
// line feed or bytes that are not UTF-8).
int start_ipmi_library() {
    const int started = InitIPMILibrary();
    // Drains every pending notice until the library hands out null. This also runs when starting
    // failed.
    while (std::optional<std::string> notice = take_bytes(TakeIgnoredFileNotice())) {
        VK_LOG(SupportLog, "{}", PackageText(*notice));
    }
    return started;
}

void read_lockdown(SEBrandInfo& info) {
    // is_locked is taken from the status query first. The outcome checks after it only log why the
    // answer was unusable, in order: request failure, then a non-zero completion code, then a
    // short answer.
    info.is_locked = getlockdownstatus().locked;
    const IPMICommandOutcome outcome = getlastcommandoutcome();
    if (outcome.request_status != 0) {
        log_lockdown_unread(fmt::format("the lockdown query failed with status {}", outcome.request_status));
    } else if (outcome.completion_code != 0x00) {
        log_lockdown_unread(
            fmt::format("the BMC answered the lockdown query with completion code 0x{:02X}", outcome.completion_code));
    } else if (outcome.answer_too_short) {
        log_lockdown_unread(fmt::format("the BMC's answer to the lockdown query held {} bytes, too short to read",
                                        outcome.response_length));
    }
}

void read_product_names(SEBrandInfo& info) {
    fetch_default_product_name(info.default_product_name);
    // A null or empty answer keeps the earlier product name. The record from read_brand_record
    // starts with an empty name, so the status below is then SEBISIPMISubSystemFailure.
    if (std::optional<std::string> name = take_text(GetProductName())) {
        VK_LOG(DebugLog, "product name is {}", PackageText(*name));
        if (!name->empty()) {
            info.product_name = *name;
            VK_LOG(DebugLog, "PM String Rebrand or Complete Rebrand Mode: Product Name is {}", PackageText(info.product_name));
        }
    }
    info.brand_info_status =
        info.product_name.empty() ? SEBrandInfoStatus::SEBISIPMISubSystemFailure : SEBrandInfoStatus::SEBISAvailable;
}

void read_identity(SEBrandInfo& info) {
    // Manufacturer and system id are replaced only by non-empty answers, so the record's existing
    // values stand otherwise.
    info.branding_information_path.clear();
    if (std::optional<std::string> manufacturer = take_text(getmanufacturername())) {
        VK_LOG(DebugLog, "manufacturer name is {}", PackageText(*manufacturer));
        if (!manufacturer->empty()) {
            info.manufacturer_name = *manufacturer;
            VK_LOG(DebugLog, "PM Manufacturer Name: {}", PackageText(info.manufacturer_name));
        }
    }
    if (std::optional<std::string> system_id = take_text(GetDefaultSystemID())) {
        VK_LOG(DebugLog, "Default system id is {}", PackageText(*system_id));
        if (!system_id->empty()) {
            info.system_id = *system_id;
            VK_LOG(DebugLog, "Default system id: {}", PackageText(info.system_id));
        }
    }
}

void store_brand_record(const SEBrandInfo& fresh) {
    // The record is replaced whole under the lock, and is_initialized is set on the shared copy,
    // so needs_fill answers false from then on. If the lock is poisoned, nothing is stored.
    PmStaticGuard guard = lock_pm_static_struct();
    if (guard.poisoned()) {
        VK_LOG(DebugLog, "copy_pm_static_struct: failed to acquire lock: {}", PackageText(PmStaticGuard::failure_description()));
        return;
    }
    SEBrandInfo& shared = guard.record();
    shared = fresh;
    shared.is_initialized = true;
    VK_LOG(DebugLog, "{}", PackageLines(brand_info_debug_text(shared)));
}

// True when the shared record still has to be filled.
bool needs_fill() {
    PmStaticGuard guard = lock_pm_static_struct();
    if (guard.poisoned()) {
        VK_LOG(DebugLog, "get_brand_details: failed to acquire lock: {}", PackageText(PmStaticGuard::failure_description()));
        // A poisoned lock answers false, so no BMC query is made and the caller goes straight to
        // the final lock attempt, which fails as well.
        return false;
    }
    if (guard.info().is_initialized) {
        VK_LOG(DebugLog, "PM data available.");
        return false;
    }
    return true;
}

}  // namespace

namespace detail {

// The record as the BMC describes it; runs between InitIPMILibrary and ReleaseIPMILibrary.
SEBrandInfo read_brand_record() {
    SEBrandInfo info;
    const int pm = GetPMStatus();
    // The lockdown state is read for every PM status, including 0 and the error path.
    read_lockdown(info);
    // The PM status maps as follows: 0 is default and unavailable, 1 is debrand, 2 is string
    // rebrand, 3 is complete rebrand, and 4 is the maker's own brand. Any other value is a
    // subsystem failure with default branding.
    switch (pm) {
        case 0:
            info.brand_info_status = SEBrandInfoStatus::SEBISUnavailable;
            info.branding_type = SEBrandingType::SEBTDefault;
            break;
        case 1:
            info.branding_type = SEBrandingType::SEBTDebrand;
            fetch_default_product_name(info.default_product_name);
            info.brand_info_status = info.default_product_name.empty() ? SEBrandInfoStatus::SEBISIPMISubSystemFailure
                                                                       : SEBrandInfoStatus::SEBISAvailable;
            VK_LOG(DebugLog, "PM Debrand Mode: Default Product Name is {}", PackageText(info.default_product_name));
            break;
        case 2:
            info.branding_type = SEBrandingType::SEBTStringRebrand;
            VK_LOG(DebugLog, "PM String Rebrand Mode: ");
            read_product_names(info);
            break;
        case 3:
            info.branding_type = SEBrandingType::SEBTCompleteRebrand;
            VK_LOG(DebugLog, "PM Complete Rebrand Mode: ");
            read_product_names(info);
            break;
        case 4:
            info.brand_info_status = SEBrandInfoStatus::SEBISAvailable;
            info.branding_type = SEBrandingType::SEBTOrvanebrand;
            break;
        default:
            info.brand_info_status = SEBrandInfoStatus::SEBISIPMISubSystemFailure;
            info.branding_type = SEBrandingType::SEBTDefault;
            VK_LOG(DebugLog, "PM Default ERROR PATH");
            break;
    }
    // Manufacturer and system id are read for every non-zero status, including unknown ones.
    if (pm != 0) read_identity(info);
    return info;
}

namespace {
const RuleMessageSource kActivationRules{&get_activation_rule_message, &free_activation_rule_message};
const RuleMessageSource* g_rule_message_source = &kActivationRules;
}  // namespace

void set_rule_message_source(const RuleMessageSource* source) {
    // A null source restores the built-in activation rule functions.
    g_rule_message_source = source == nullptr ? &kActivationRules : source;
}

}  // namespace detail

std::optional<SEBrandInfo> brand_record_for_package_text() {
    // The lock is held only for the check and the store, not while the BMC is queried. When the
    // library fails to start, the record stays unfilled, so the next call tries again. The copy
    // returned meanwhile has default branding, so apply_brand leaves the text untouched.
    if (needs_fill()) {
        if (start_ipmi_library() == 0) {
            VK_LOG(DebugLog, kLibraryUnavailable);
            log_lockdown_unread("the IPMI library could not be started");
            ReleaseIPMILibrary();
        } else {
            const SEBrandInfo fresh = detail::read_brand_record();
            ReleaseIPMILibrary();
            store_brand_record(fresh);
        }
    }
    PmStaticGuard guard = lock_pm_static_struct();
    if (guard.poisoned()) {
        VK_LOG(DebugLog, "Failed to lock PM_STATIC_STRUCT: {}", PackageText(PmStaticGuard::failure_description()));
        return std::nullopt;
    }
    return guard.info();
}

void get_brand_details(std::string& text) {
    // With no record, which means the lock was poisoned, the text is left as it was.
    if (std::optional<SEBrandInfo> info = brand_record_for_package_text()) apply_brand(*info, text);
}

void fetch_default_product_name(std::string& field) {
    std::optional<std::string> name = take_text(GetDefaultProductName());
    // A null answer keeps the field as it was. Unlike the product name, an empty answer does
    // replace it.
    if (!name) return;
    field = *name;
    VK_LOG(DebugLog, "default product name is {}", PackageText(field));
}

bool get_is_system_tierf_or_higher() {
    VK_LOG(DebugLog, "get_is_system_tierf_or_higher() : Begin");
    if (start_ipmi_library() == 0) {
        VK_LOG(DebugLog, kLibraryUnavailable);
        VK_LOG(DebugLog, "get_is_system_tierf_or_higher() : End");
        return false;
    }
    const bool tierf = check_is_system_TierF_or_higher();
    VK_LOG(DebugLog, "{}", tierf ? OwnText("System is TierF or higher") : OwnText("System is Pre TierF"));
    ReleaseIPMILibrary();
    VK_LOG(DebugLog, "get_is_system_tierf_or_higher(): End");
    return tierf;
}

bool send_bmc_reset_cmd() {
    VK_LOG(DebugLog, "send_bmc_reset_cmd : Begin");
    if (start_ipmi_library() == 0) {
        VK_LOG(DebugLog, kLibraryUnavailable);
        VK_LOG(DebugLog, "send_bmc_reset_cmd : End");
        return false;
    }
    const bool sent = send_havrik_reset_cmd();
    if (!sent) {
        const IPMICommandOutcome outcome = getlastcommandoutcome();
        // A request status of 0 means the request reached the BMC, so the failure is the BMC's
        // refusal, shown by its completion code.
        if (outcome.request_status == 0) {
            VK_LOG(DebugLog, "BMC refused the reset with completion code 0x{:02X}", outcome.completion_code);
        } else {
            VK_LOG(DebugLog, "BMC reset request failed with status {}", outcome.request_status);
        }
        VK_LOG(DebugLog, "Failed to send BMC reset command");
    }
    ReleaseIPMILibrary();
    VK_LOG(DebugLog, "send_bmc_reset_cmd : End");
    return sent;
}

void get_activation_rule_msg(std::string& message) {
    VK_LOG(DebugLog, "get_activation_rule_msg : Begin");
    const detail::RuleMessageSource& source = *detail::g_rule_message_source;
    char* rule_message = source.get();
    // message is left unchanged on a null answer or an empty converted text. Every non-null answer
    // is handed back to the source's release function.
    if (rule_message == nullptr) {
        VK_LOG(DebugLog, "get_activation_rule_message returned NULL");
    } else {
        std::string text = to_valid_utf8(rule_message);
        if (text.empty()) {
            VK_LOG(DebugLog, "Failed to convert C string");
        } else {
            message = std::move(text);
            VK_LOG(DebugLog, "rule_msg : {}", PackageText(message));
        }
        source.release(rule_message);
    }
    VK_LOG(DebugLog, "get_activation_rule_msg : End");
}

std::uint32_t get_pm_allow_flags() {
    // The collector sets standard error aside while it works; every failure leaves the
    // permissions as they were (all allowed unless the BMC's file said otherwise).
    const int flags = ::get_pm_allow_flags();
    const char* outcome = PMLastCollectionOutcome();
    // A non-empty outcome text means the BMC's file was not read. The flags are returned either
    // way.
    if (outcome != nullptr && *outcome != '\0') {
        VK_LOG(DebugLog, "The BMC's QBXCtrl.xml was not read: {}", PackageText(outcome));
    }
    return static_cast<std::uint32_t>(flags);
}

bool generate_smbios_inventory() {
    std::string temp_dir = get_temp_dir();
    VK_LOG(DebugLog, "tempdir path {}", PackageText(temp_dir));
    std::error_code ec;
    // An already existing inventory file counts as success. The error_code overload makes a failed
    // check answer false instead of throwing, and collection then runs.
    if (std::filesystem::exists(std::filesystem::path(temp_dir) / "smbios_inv.xml", ec)) {
        VK_LOG(DebugLog, "smbios file exist");
        return true;
    }
    // Writes smbios_inv.xml into the working folder, which is the extraction folder.
    return getsmbiosinventory() == 1;
}

}  // namespace vk
