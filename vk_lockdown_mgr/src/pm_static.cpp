// PM_STATIC_STRUCT: the process-wide lock that owns the one SEBrandInfo record of the run.
#include <fmt/format.h>

#include "vk_lockdown_mgr/pm_module.h"

namespace vk {
namespace {

// The record, its lock and the failed-holder flag live together, so each guard gets all three from
// one place.
struct PmStaticStruct {
    std::mutex mutex;
    SEBrandInfo info;
    bool failed_holder = false;  // guarded by mutex; stays set once a holder failed
};

// The function-local static is built on the first call, and that initialisation is thread-safe, so
// every caller shares one instance.
PmStaticStruct& PM_STATIC_STRUCT() {
    static PmStaticStruct instance;
    return instance;
}

const char* status_name(SEBrandInfoStatus status) {
    switch (status) {
        case SEBrandInfoStatus::SEBISAvailable: return "SEBISAvailable";
        case SEBrandInfoStatus::SEBISUnavailable: return "SEBISUnavailable";
        case SEBrandInfoStatus::SEBISIPMISubSystemFailure: return "SEBISIPMISubSystemFailure";
    }
    // Reached only for a value outside the enumerators; the unavailable name is used then.
    return "SEBISUnavailable";
}

const char* type_name(SEBrandingType type) {
    switch (type) {
        case SEBrandingType::SEBTDefault: return "SEBTDefault";
        case SEBrandingType::SEBTDebrand: return "SEBTDebrand";
        case SEBrandingType::SEBTStringRebrand: return "SEBTStringRebrand";
        case SEBrandingType::SEBTCompleteRebrand: return "SEBTCompleteRebrand";
        case SEBrandingType::SEBTOrvanebrand: return "SEBTOrvanebrand";
        case SEBrandingType::SEBTUnAvailable: return "SEBTUnAvailable";
    }
    return "SEBTUnAvailable";
}

// A text in double quotes with the usual escapes.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Reading bytes as unsigned char keeps bytes of 0x80 and above out of the control range. They
    // are copied as they are.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace

// Forces the instance to be built now rather than on the first lock.
void init_pm_static_struct() { (void)PM_STATIC_STRUCT(); }

PmStaticGuard lock_pm_static_struct() {
    PmStaticStruct& pm = PM_STATIC_STRUCT();
    // Blocks until the mutex is free. The guard takes over the lock, together with references to
    // the record and its failed-holder flag.
    return PmStaticGuard(std::unique_lock<std::mutex>(pm.mutex), pm.info, pm.failed_holder);
}

std::string brand_info_debug_text(const SEBrandInfo& info) {
    // The doubled braces print as single braces. fmt writes the bool fields as true or false.
    return fmt::format(
        "SEBrandInfo {{ is_initialized: {}, brand_info_status: {}, branding_type: {}, manufacturer_name: {}, "
        "system_id: {}, product_name: {}, default_product_name: {}, branding_information_path: {}, url: {}, "
        "legal_name: {}, is_locked: {}, ipmi_driver_error: {}, branding_information_populated: {}, product_code: {} }}",
        info.is_initialized, status_name(info.brand_info_status), type_name(info.branding_type),
        quoted(info.manufacturer_name), quoted(info.system_id), quoted(info.product_name),
        quoted(info.default_product_name), quoted(info.branding_information_path), quoted(info.url),
        quoted(info.legal_name), info.is_locked, info.ipmi_driver_error, info.branding_information_populated,
        info.product_code);
}

}  // namespace vk
