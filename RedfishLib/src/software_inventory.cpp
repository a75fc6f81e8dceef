// The BMC's software inventory: which firmware components are installed.
#include "RedfishLib/redfish_software_inventory.h"

#include <memory>
#include <new>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_system_info.h"
#include "RedfishLib/redfish_transport.h"
#include "RedfishLib/redfish_xarn.h"
#include "redfish_sleep.h"
#include "update_bmc_access.h"
#include "update_common.h"

// Global map from SoftwareId to component type, filled by the constructor; ids not in the map are
// reported as FRMW.
std::map<std::string, std::string> COMPONENT_TYPE_MAP;

namespace {
// For kHavrik above generation 5 the whole inventory comes from this single URI rather than from
// per-member URIs.
constexpr char kTierFInventoryUri[] = "/redfish/v1/UpdateService/Oem/Orvane/OrvaneSoftwareInventory";
// Up to 11 list requests, 10 seconds apart, while IsWaitedStatus holds for the answer.
constexpr int kListAttempts = 11;
constexpr std::uint32_t kListPauseSeconds = 10;
// Long bodies are logged in 2000-character slices, so a 4500-character body logs as three lines.
constexpr std::size_t kLogPiece = 2000;
constexpr std::int32_t kTierE = 5;
constexpr std::int32_t kHighestGeneration = 7;
constexpr std::uint32_t kHavrik = 1;
constexpr std::uint32_t kOpenBmc = 2;

// Walks nested objects by name and returns null as soon as a step is missing or the current node
// is not an object; the final node may be of any JSON type, and an empty list returns root.
const cJSON* Path(const cJSON* root, std::initializer_list<const char*> names) {
    const cJSON* node = root;
    for (const char* name : names) {
        if (!cJSON_IsObject(node)) return nullptr;
        node = cJSON_GetObjectItem(node, name);
    }
    return node;
}

// For example, "159" gives BIOS once a constructor has run, while an empty or unknown id gives
// FRMW.
std::string ComponentTypeFor(const std::string& softwareId) {
    const auto it = COMPONENT_TYPE_MAP.find(softwareId);
    return it != COMPONENT_TYPE_MAP.end() ? it->second : "FRMW";
}

// When both ComponentID and DeviceID are present, DeviceID decides the identification kind because
// it is checked last; with neither, the kind is not touched.
void SetIds(QRNImplDeviceInfo& device, const cJSON* from) {
    device.ComponentID = GetJsonStringValue(from, "ComponentID");
    if (!device.ComponentID.empty()) device.IdentificationKind = QRNImplDeviceInfo::kByComponentId;
    device.DeviceID = GetJsonStringValue(from, "DeviceID");
    if (!device.DeviceID.empty()) device.IdentificationKind = QRNImplDeviceInfo::kByDeviceId;
    device.SubDeviceID = GetJsonStringValue(from, "SubDeviceID");
    device.VendorID = GetJsonStringValue(from, "VendorID");
    device.SubVendorID = GetJsonStringValue(from, "SubVendorID");
}

// Hands the record out when it identifies something.
QRNImplDeviceInfo* Keep(std::unique_ptr<QRNImplDeviceInfo> device) {
    // On success ownership passes to the caller; otherwise the unique_ptr frees the record, so a
    // record whose IdentificationKind is 0 is discarded.
    return device->IdentificationKind != 0 ? device.release() : nullptr;
}
}  // namespace

// The result owns every device added to it and deletes them along with itself.
QRNImplRedfishInventoryResult::~QRNImplRedfishInventoryResult() {
    for (IQRNDeviceInfo* device : devices_) delete device;
}

// Builds a device from a member body in the older kHavrik layout; the identification comes only
// from the vendor Oem inventory object. A body that is not JSON gives null.
QRNImplDeviceInfo* CreateDeviceInfo(const std::string& memberText) {
    cJSON* root = cJSON_Parse(memberText.c_str());
    if (root == nullptr) return nullptr;
    auto device = std::make_unique<QRNImplDeviceInfo>();
    device->Name = GetJsonStringValue(root, "Name");
    device->Version = GetJsonStringValue(root, "Version");
    if (const cJSON* own = Path(root, {"Oem", "Orvane", "OrvaneSoftwareInventory"}); cJSON_IsObject(own)) {
        device->ElementName = GetJsonStringValue(own, "ElementName");
        device->ComponentType = GetJsonStringValue(own, "ComponentType");
        SetIds(*device, own);
    }
    cJSON_Delete(root);
    return Keep(std::move(device));
}

// The copied connection drops jobWaitStatusInfo; the wait settings are kept in jobWaitStatusInfo_
// and attached only for the readiness wait in Inventory.
QRNImplRedfishSoftwareInventory::QRNImplRedfishSoftwareInventory(const RedfishConnectionInfo& connection,
                                                                 const std::string& inventoryURL)
    : inventoryURL_(inventoryURL), connection_(connection), jobWaitStatusInfo_(connection.jobWaitStatusInfo) {
    connection_.jobWaitStatusInfo = nullptr;
    // emplace leaves an existing entry alone, so building many inventories keeps a single BIOS
    // mapping.
    COMPONENT_TYPE_MAP.emplace("159", "BIOS");
}

// Returns the general failure code for queries that have no implementation.
std::uint32_t QRNImplRedfishSoftwareInventory::UnimplementedQuery() {
    RF_LOG("Not Implemented");
    return redfish::kGeneralFailure;
}

// Fills bmcType_ and generation_. With token auth both come from the BMC access object, and a
// failure writes a BMC-type XARN record and returns the general failure. With basic auth only the
// generation is asked of the remote system; an out-of-range answer is still stored and the call
// still succeeds.
std::uint32_t QRNImplRedfishSoftwareInventory::setBMCType() {
    if (connection_.auth.authKind == RequestAuthInfo::kToken) {
        IUpdateBmcAccess& bmc = UpdateBmcAccess();
        std::int32_t type = static_cast<std::int32_t>(bmcType_);
        const char* failure = nullptr;
        std::int32_t generation = -1;
        if (!bmc.HelperAvailable() || bmc.GetConnectedBMCType(&type) != 0) {
            failure = "Failed to retreive BMC type.";
        } else {
            generation = bmc.GetSystemGeneration();
            // A generation outside the known range is a failed query.
            if (generation < 0 || generation > kHighestGeneration)
                failure = "Failed to retreive system generation type.";
        }
        if (failure != nullptr) {
            RF_LOG("%s", failure);
            RF_LOG("QRNImplRedfishSoftwareInventory::setBMCType Add XARN - BMC_TYPE_RETRIEVAL_FAILURE");
            WriteXARNMessageForError(BMC_TYPE_RETRIEVAL_FAILURE);
            return redfish::kGeneralFailure;
        }
        bmcType_ = static_cast<std::uint32_t>(type);
        // Both fields are assigned together, only after both queries have succeeded.
        generation_ = generation;
    } else if (connection_.auth.authKind == RequestAuthInfo::kBasic) {
        QRNImplRedfishSystemInfo system(connection_);
        generation_ = system.QuerytoRedfishServiceSystemGeneration();
        if (generation_ >= 1 && generation_ <= kHighestGeneration) {
            RF_LOG(" RemoteSystemGeneration: %d ", generation_);
        } else {
            RF_LOG("Failed to retreive Remote system generation type.");
        }
    }
    return redfish::kSuccess;
}

std::uint32_t QRNImplRedfishSoftwareInventory::Inventory(IQRNRedfishInventoryResult** result) {
    const std::uint32_t typed = setBMCType();
    if (typed != redfish::kSuccess) return typed;
    // The readiness wait runs only for kHavrik when havrikWait asks for it; a failed wait writes
    // HAVRIK_NOT_READY and returns before any inventory request.
    if (bmcType_ == kHavrik && jobWaitStatusInfo_ != nullptr && jobWaitStatusInfo_->havrikWait != 0) {
        RF_LOG("Setting the jobwaitstatusinfo to = %d", jobWaitStatusInfo_->readyMaxSeconds);
        RedfishConnectionInfo withWait = connection_;
        withWait.jobWaitStatusInfo = jobWaitStatusInfo_;
        QRNImplRedfishSystemInfo system(withWait);
        if (system.waitTillHavrikReady() == redfish::kGeneralFailure) {
            RF_LOG("QRNImplRedfishSoftwareInventory::Inventory Add XARN - HAVRIK_NOT_READY");
            WriteXARNMessageForError(HAVRIK_NOT_READY);
            RF_LOG("Havrik is not Ready status : %d", static_cast<int>(redfish::kGeneralFailure));
            return redfish::kGeneralFailure;
        }
    }
    // From here on, every return leaves *result null unless a collection is handed over at the
    // end.
    if (result != nullptr) *result = nullptr;
    std::vector<std::string> list;
    const std::uint32_t listed = getDeviceInventoryURLList(list);
    if (listed != redfish::kSuccess) return listed;
    // Other BMC types succeed without a result object.
    if (bmcType_ != kHavrik && bmcType_ != kOpenBmc) return redfish::kSuccess;
    auto* collected = new (std::nothrow) QRNImplRedfishInventoryResult();
    // An allocation failure is also reported as success, with *result left null.
    if (collected == nullptr) return redfish::kSuccess;
    // Newer kHavrik systems parse the single inventory document; other types fetch each member URI
    // and keep only the devices that parse.
    if (bmcType_ == kHavrik && generation_ > kTierE) {
        for (QRNImplDeviceInfo* device : ParseSoftwareInventory(list)) collected->Add(device);
    } else {
        for (const std::string& uri : list) {
            QRNImplDeviceInfo* device = nullptr;
            if (GetDeviceInfoFromMember(uri, &device) == redfish::kSuccess && device != nullptr) collected->Add(device);
        }
    }
    if (result != nullptr) {
        *result = collected;
    } else {
        // With no output pointer the collected devices are freed here.
        delete collected;
    }
    return redfish::kSuccess;
}

// Fetches inventoryURL_, retrying while IsWaitedStatus holds, and appends member URIs to list;
// returns the last GET's code. A failure writes an XARN record from the body, or an empty-response
// record.
std::uint32_t QRNImplRedfishSoftwareInventory::getDeviceInventoryURLList(std::vector<std::string>& list) {
    HTTPResponse response;
    std::uint32_t result = redfish::kGeneralFailure;
    // remaining counts from 10 down to 0, so there are at most 11 requests; a waited status on the
    // last one still sleeps once before the loop ends.
    for (int remaining = kListAttempts - 1; remaining >= 0; --remaining) {
        // Clearing first keeps an earlier attempt's body out of this one.
        response.Clear();
        result = GetURL(connection_, inventoryURL_, connection_.auth, &response, 0);
        if (!IsWaitedStatus(response.status)) break;
        RF_LOG(" getDeviceInventoryURLList HTTP Status: %d, sleepSec = %d, retCount = %d",
               static_cast<int>(response.status), static_cast<int>(kListPauseSeconds), remaining);
        RF_LOG("Response : %s", BodyOf(response).c_str());
        RedfishSleepSeconds(kListPauseSeconds);
    }
    if (result != redfish::kSuccess) {
        if (!BodyOf(response).empty()) {
            WriteXARNMessagesFromResponse(BodyOf(response));
        } else {
            RF_LOG("QRNImplRedfishSoftwareInventory::getDeviceInventoryURLList Add XARN - EMPTY_RESPONSE");
            WriteXARNMessageForError(EMPTY_RESPONSE);
        }
    } else if (bmcType_ == kHavrik && generation_ > kTierE) {
        // Newer kHavrik systems ignore the collection body and use the fixed inventory URI.
        list.emplace_back(kTierFInventoryUri);
    } else if (bmcType_ == kHavrik || bmcType_ == kOpenBmc) {
        cJSON* root = cJSON_Parse(BodyOf(response).c_str());
        const cJSON* members = root != nullptr ? cJSON_GetObjectItem(root, "Members") : nullptr;
        const cJSON* member = nullptr;
        // A body that does not parse, or a Members that is missing or not an array, adds nothing
        // while the result stays success.
        cJSON_ArrayForEach(member, (cJSON_IsArray(members) ? members : nullptr)) {
            const std::string uri = GetJsonStringValue(member, "@odata.id");
            // For kHavrik only URIs containing Installed are kept, so ".../Installed-BIOS" stays
            // and ".../Previous-BIOS" is skipped; kOpenBmc keeps every member.
            if (bmcType_ == kOpenBmc || uri.find("Installed") != std::string::npos) list.push_back(uri);
        }
        cJSON_Delete(root);
    }
    RF_LOG("getDeviceInventoryURLList retCode = %d, HTTP Status: %d", static_cast<int>(result),
           static_cast<int>(response.status));
    return result;
}

// Fetches each URI and turns each Members entry whose Status is exactly Installed into a device.
// Failed fetches are skipped, and the caller owns the returned devices.
std::vector<QRNImplDeviceInfo*> QRNImplRedfishSoftwareInventory::ParseSoftwareInventory(
    const std::vector<std::string>& uriList) {
    std::vector<QRNImplDeviceInfo*> devices;
    for (const std::string& uri : uriList) {
        HTTPResponse response;
        if (GetURL(connection_, uri, connection_.auth, &response, 0) != redfish::kSuccess) continue;
        const std::string body = BodyOf(response);
        RF_LOG("OrvaneSoftwareInventory response : ------[");
        for (std::size_t at = 0; at < body.size(); at += kLogPiece) RF_LOG("%s", body.substr(at, kLogPiece).c_str());
        RF_LOG("]------");
        cJSON* root = cJSON_Parse(body.c_str());
        const cJSON* members = root != nullptr ? cJSON_GetObjectItem(root, "Members") : nullptr;
        const cJSON* member = nullptr;
        cJSON_ArrayForEach(member, (cJSON_IsArray(members) ? members : nullptr)) {
            const std::string elementName = GetJsonStringValue(member, "ElementName");
            const std::string status = GetJsonStringValue(member, "Status");
            RF_LOG("Name : [%s]   Id : [%s]", elementName.c_str(), status.c_str());
            if (status != "Installed") continue;
            auto device = std::make_unique<QRNImplDeviceInfo>();
            device->Name = elementName;
            device->ElementName = elementName;
            device->Version = GetJsonStringValue(member, "Version");
            device->ComponentType = GetJsonStringValue(member, "ComponentType");
            RF_LOG("cmpType : [%s]", device->ComponentType.c_str());
            SetIds(*device, member);
            // Entries whose identification kind stays 0 are freed by Keep and are not returned.
            if (QRNImplDeviceInfo* kept = Keep(std::move(device))) devices.push_back(kept);
            RF_LOG("Device list : [%d]", static_cast<int>(devices.size()));
        }
        cJSON_Delete(root);
    }
    return devices;
}

// Builds a device from one member body on the per-member path. For kHavrik the Id must contain
// Installed; for other types InstanceType must equal Installed. Fields are filled only for
// installed members, and the component type is looked up from SoftwareId.
QRNImplDeviceInfo* QRNImplRedfishSoftwareInventory::DeviceFromMember(const std::string& body) {
    cJSON* root = cJSON_Parse(body.c_str());
    if (root == nullptr) return nullptr;
    auto device = std::make_unique<QRNImplDeviceInfo>();
    std::string name;
    bool installed = false;
    if (bmcType_ == kHavrik) {
        name = GetJsonStringValue(root, "Name");
        const std::string id = GetJsonStringValue(root, "Id");
        RF_LOG("Name : [%s]   Id : [%s]", name.c_str(), id.c_str());
        installed = id.find("Installed") != std::string::npos;
        if (!installed && name.empty()) RF_LOG("Error reading Instance Type for component");
    } else {
        name = GetJsonStringValue(root, "Description");
        const cJSON* openBmc = Path(root, {"Oem", "OrvaneOpenBMC"});
        // When the OpenBMC-named Oem object exists, only its inventory object is read, even if
        // InstanceType is missing there; the other Oem object is a fallback only when it is
        // absent.
        const cJSON* holder =
            openBmc != nullptr ? Path(openBmc, {"OrvaneOpenBMCSoftwareInventory"}) : Path(root, {"Oem", "Orvane"});
        const std::string instanceType = GetJsonStringValue(holder, "InstanceType");
        RF_LOG("Instance Type for component (%s) is : %s", name.c_str(), instanceType.c_str());
        installed = instanceType == "Installed";
        if (instanceType.empty()) RF_LOG("Error reading Instance Type for component");
    }
    if (installed) {
        device->Name = name;
        device->ElementName = name;
        device->Version = GetJsonStringValue(root, "Version");
        device->ComponentID = GetJsonStringValue(root, "SoftwareId");
        // Only ComponentID sets the identification here, so a member without SoftwareId keeps the
        // default kind for Keep to judge.
        if (!device->ComponentID.empty()) device->IdentificationKind = QRNImplDeviceInfo::kByComponentId;
        device->ComponentType = ComponentTypeFor(device->ComponentID);
    }
    cJSON_Delete(root);
    return Keep(std::move(device));
}

// Fetches one member URI; a transport failure returns its code with *device null. A body that
// yields no device still returns success, so callers must also check *device.
std::uint32_t QRNImplRedfishSoftwareInventory::GetDeviceInfoFromMember(const std::string& memberURI,
                                                                       QRNImplDeviceInfo** device) {
    *device = nullptr;
    HTTPResponse response;
    const std::uint32_t got = GetURL(connection_, memberURI, connection_.auth, &response, 0);
    if (got != redfish::kSuccess) return got;
    // Older kHavrik layouts go through CreateDeviceInfo; newer kHavrik and every other type go
    // through DeviceFromMember.
    if (bmcType_ == kHavrik && generation_ <= kTierE) {
        *device = CreateDeviceInfo(BodyOf(response));
    } else {
        *device = DeviceFromMember(BodyOf(response));
    }
    RF_LOG("HTTP Status: %d", static_cast<int>(response.status));
    return redfish::kSuccess;
}
