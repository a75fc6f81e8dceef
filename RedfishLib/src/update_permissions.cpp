// The BMC's update permissions over Redfish (TierF and newer servers).
#include <cjson/cJSON.h>

#include "RedfishLib/redfish_crud.h"
#include "RedfishLib/redfish_flat.h"
#include "RedfishLib/redfish_log.h"

// $select limits the answer to the four attributes read below.
const char UPDATE_PERMISSIONS_URI[] =
    "/redfish/v1/Managers/Havrik.Embedded.1/Oem/Orvane/OrvaneAttributes/Havrik.Embedded.1"
    "?$select=Attributes/IDModule.1.AllowUpdate,Attributes/IDModule.1.BrandStatus,"
    "Attributes/IDModule.1.AllowBIOSUpdate,Attributes/IDModule.1.AllowHAVRIKUpdate";

namespace {
constexpr char kEnabled[] = "Enabled";
constexpr std::uint32_t kHavrik = 1;
// Inclusive bounds of the 2xx answers that count as read.
constexpr std::int32_t kFirstAnswered = 200;
constexpr std::int32_t kLastAnswered = 299;
}  // namespace

// Packs the low bit of each flag: bit 0 is allowUpdates, 1 allowBIOSUpdate, 2 allowBMCUpdate, 3
// allowTSUpdate, 4 havrik and 5 answered. All set except answered gives 31.
std::int32_t RedfishUpdatePermissions::Bits() const {
    return static_cast<std::int32_t>((allowUpdates & 1U) | (allowBIOSUpdate & 1U) << 1 | (allowBMCUpdate & 1U) << 2 |
                                     (allowTSUpdate & 1U) << 3 | (havrik & 1U) << 4 | (answered & 1U) << 5);
}

// One shared instance, created on the first call and kept for the life of the process.
RedfishUpdatePermissions& UpdatePermissions() {
    static RedfishUpdatePermissions permissions;
    return permissions;
}

// Only clears flags and never sets them. A non-JSON answer or an unbranded BMC leaves every flag
// as it was, and havrik and answered are not touched here.
void ParseUpdatePermissions(const std::string& answer) {
    cJSON* root = cJSON_Parse(answer.c_str());
    if (root == nullptr) return;
    const cJSON* attributes = cJSON_GetObjectItem(root, "Attributes");
    const cJSON* brand = attributes != nullptr ? cJSON_GetObjectItem(attributes, "IDModule.1.BrandStatus") : nullptr;
    // Only a branded BMC (a positive number, or true) restricts updates.
    const bool branded = brand != nullptr && (cJSON_IsTrue(brand) || (cJSON_IsNumber(brand) && brand->valueint > 0));
    if (branded) {
        RedfishUpdatePermissions& permissions = UpdatePermissions();
        // Any value other than exactly "Enabled", including a missing one, clears the flag.
        if (GetJsonStringValue(attributes, "IDModule.1.AllowBIOSUpdate") != kEnabled) permissions.allowBIOSUpdate = 0;
        if (GetJsonStringValue(attributes, "IDModule.1.AllowUpdate") != kEnabled) permissions.allowUpdates = 0;
        // One attribute governs both the BMC and the TS flag.
        if (GetJsonStringValue(attributes, "IDModule.1.AllowHAVRIKUpdate") != kEnabled) {
            permissions.allowBMCUpdate = 0;
            permissions.allowTSUpdate = 0;
        }
    }
    cJSON_Delete(root);
}

// Returns Bits() in every case; an exception is logged, and the flags as set so far are returned.
extern "C" uint32_t GetBMCUpdatePermissions(void) {
    RedfishUpdatePermissions& permissions = UpdatePermissions();
    try {
        QRNRedfishCRUDOperation operation;
        if (operation.GetBMCType() != kHavrik) {
            permissions.havrik = 0;
            permissions.answered = 0;
        } else {
            std::string answer;
            const std::int32_t status = operation.ExecuteRedfishCall(CRUD_GET, UPDATE_PERMISSIONS_URI, answer, "", "");
            // Any status outside 200..299 marks the BMC type as known but the permissions as not
            // answered.
            if (status < kFirstAnswered || status > kLastAnswered) {
                permissions.havrik = 1;
                permissions.answered = 0;
            } else {
                ParseUpdatePermissions(answer);
            }
        }
    } catch (...) {
        RF_LOG("GetBMCUpdatePermissions Unexpected Exception caught");
    }
    return static_cast<uint32_t>(permissions.Bits());
}
