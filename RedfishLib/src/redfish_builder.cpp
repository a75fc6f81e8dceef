// Start and stop of the Redfish library and its object factories.
#include "RedfishLib/redfish_builder.h"

#include <mutex>
#include <new>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/redfish_software_inventory.h"
#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_system_action.h"
#include "RedfishLib/redfish_system_info.h"
#include "RedfishLib/redfish_transport.h"
#include "RedfishLib/usbnic_ipmi_helper.h"
#include "esxi_kernel.h"
#include "vk_VKBaseUtils/BaseLogger.h"

namespace {
// The resource whose service info supplies the inventory, install, upload and rollback URLs.
constexpr char kUpdateServiceUri[] = "/redfish/v1/UpdateService";
// The token-length reply that makes CreateRedfishOAuthAuthIF fail with kNoOAuthToken, except on
// ESXi, where that check is skipped.
constexpr std::uint32_t kNoTokenCompletionCode = 0xC1;

// Serialises initialise, finalise and the factories; g_initialised is read and written only under
// this mutex.
std::mutex g_library_mutex;
bool g_initialised = false;

// Common checks of the factories that take a connection record; fills `copy`.
std::uint32_t CheckConnection(bool outGiven, const RedfishConnectionInfo& connection, RedfishConnectionInfo& copy) {
    // Checks run in order: initialisation, then the out pointer, then the address in the copied
    // record. The caller's record is never modified.
    if (!g_initialised) return redfish::kNotInitialised;
    if (!outGiven) return redfish::kInvalidArgument;
    copy = connection;
    if (!IsValidIPAddress(copy)) return redfish::kInvalidArgument;
    return redfish::kSuccess;
}

struct ServiceUrls {
    std::string inventory, install, upload, rollback;
};

// Reads the UpdateService URLs; 0xE004 when the service object cannot be made.
std::uint32_t ReadServiceUrls(const RedfishConnectionInfo& copy, bool inventoryOnly, ServiceUrls& urls) {
    // The service object is made, read and deleted here; only the URL strings outlive it.
    IQRNRedfishServiceInfo* service = API_QRN_REDFISH::createRedfishServiceInfoIF(copy);
    if (service == nullptr) return redfish::kOutOfMemory;
    urls.inventory = service->GetInventoryURL();
    // The inventory factory needs only the inventory URL and skips the other three reads.
    if (!inventoryOnly) {
        urls.install = service->GetInstallURL();
        urls.upload = service->GetUploadURL();
        urls.rollback = service->GetRollbackURL();
    }
    delete service;
    return redfish::kSuccess;
}
// Factories of the objects that only keep a copy of the connection: the common checks, then the
// object; `nullOnNoMemory` also clears the out pointer when the allocation fails.
template <typename Impl, typename Interface>
std::uint32_t CreateOnConnection(const RedfishConnectionInfo& connection, Interface** out, bool nullOnNoMemory,
                                 const char* name) {
    std::lock_guard<std::mutex> lock(g_library_mutex);
    RedfishConnectionInfo copy;
    // Runs under the library mutex, so no object is made while Initialize or Finalize runs.
    std::uint32_t result = CheckConnection(out != nullptr, connection, copy);
    if (result == redfish::kSuccess) {
        if (auto* object = new (std::nothrow) Impl(copy)) {
            *out = object;
        } else {
            // With nullOnNoMemory false, the out pointer keeps whatever the caller had in it.
            if (nullOnNoMemory) *out = nullptr;
            result = redfish::kOutOfMemory;
        }
    }
    RF_LOG("%s Ret Code = %d", name, static_cast<int>(result));
    return result;
}
}  // namespace

namespace API_QRN_REDFISH {

std::uint32_t Initialize(const std::string& logFilePath) {
    std::lock_guard<std::mutex> lock(g_library_mutex);
    // A second Initialize without a Finalize in between fails rather than reopening the log.
    if (g_initialised) return redfish::kGeneralFailure;
    // The log opens even when loading the curl library then fails. The library then stays
    // uninitialised, and a later Initialize can try again.
    CBaseLogger::GetInstance().Open(logFilePath);
    const std::uint32_t result = LoadCurlLibrary();
    if (result == redfish::kSuccess) g_initialised = true;
    return result;
}

std::uint32_t Finalize() {
    std::lock_guard<std::mutex> lock(g_library_mutex);
    // Reports success whether or not the library was initialised, and releases the IPMI helper on
    // every call.
    QRNUsbnicIPMIHelper::Release();
    g_initialised = false;
    return redfish::kSuccess;
}

std::uint32_t CreateRedfishOAuthAuthIF(IQRNRedfishOAuthMethod** out) {
    std::lock_guard<std::mutex> lock(g_library_mutex);
    std::uint32_t result = redfish::kSuccess;
    if (!g_initialised) {
        result = redfish::kNotInitialised;
    } else if (out == nullptr) {
        result = redfish::kInvalidArgument;
    } else if (!QRNUsbnicIPMIHelper::Initialize() || QRNUsbnicIPMIHelper::GetInstance() == nullptr) {
        result = redfish::kNoIpmiHelper;
    } else {
        QRNUsbnicIPMIHelper& helper = *QRNUsbnicIPMIHelper::GetInstance();
        std::uint32_t length = 0;
        // On ESXi the token-length check is skipped. Elsewhere only that exact completion code
        // stops creation; any other reply, success or not, lets it go on.
        if (!IsESXiKernel() && helper.GetOAuthTokenLength(&length) == kNoTokenCompletionCode) {
            result = redfish::kNoOAuthToken;
        } else if (auto* object = new (std::nothrow) QRNImplRedfishOAuthMethod(helper)) {
            *out = object;
        } else {
            result = redfish::kOutOfMemory;
        }
    }
    RF_LOG("CreateRedfishOAuthAuthIF Ret Code = %d", static_cast<int>(result));
    return result;
}

std::uint32_t CreateRedfishBasicAuthIF(const std::string& userName, const std::string& password,
                                       IQRNRedfishBasicAuthMethod** out) {
    std::lock_guard<std::mutex> lock(g_library_mutex);
    std::uint32_t result = redfish::kSuccess;
    if (!g_initialised) {
        result = redfish::kNotInitialised;
    } else if (out == nullptr) {
        result = redfish::kInvalidArgument;
    } else if (auto* object = new (std::nothrow) QRNImplRedfishBasicAuthMethod(userName, password)) {
        *out = object;
    } else {
        result = redfish::kOutOfMemory;
    }
    RF_LOG("CreateRedfishBasicAuthIF Ret Code = %d", static_cast<int>(result));
    return result;
}

std::uint32_t CreateUsbnicInterface(IQRNUsbnicInterface** out) {
    std::lock_guard<std::mutex> lock(g_library_mutex);
    std::uint32_t result = redfish::kSuccess;
    if (!g_initialised) {
        result = redfish::kNotInitialised;
    } else if (out == nullptr) {
        result = redfish::kInvalidArgument;
    } else if (!QRNUsbnicIPMIHelper::Initialize() || QRNUsbnicIPMIHelper::GetInstance() == nullptr) {
        result = redfish::kNoIpmiHelper;
    } else if (IQRNUsbnicInterface* object = NewUsbnicInterface(*QRNUsbnicIPMIHelper::GetInstance())) {
        *out = object;
    } else {
        result = redfish::kOutOfMemory;
    }
    RF_LOG("CreateUsbnicInterface Ret Code = %d", static_cast<int>(result));
    return result;
}

std::uint32_t CreateRedfishUpdateIF(const RedfishConnectionInfo& connection, IQRNRedfishSoftwareUpdate** out) {
    // Logged before the mutex is taken, so it appears even while another call holds it.
    RF_LOG("localCreateRedfishUpdateIF start");
    std::lock_guard<std::mutex> lock(g_library_mutex);
    RedfishConnectionInfo copy;
    std::uint32_t result = CheckConnection(out != nullptr, connection, copy);
    ServiceUrls urls;
    // The service URLs are read while the library mutex is held, so every other factory waits for
    // this read.
    if (result == redfish::kSuccess) result = ReadServiceUrls(copy, false, urls);
    if (result == redfish::kSuccess) {
        // Inventory, install and upload URLs are required. Rollback may be empty and is passed on
        // as it is.
        if (urls.inventory.empty() || urls.install.empty() || urls.upload.empty()) {
            result = redfish::kNoServiceUrl;
        } else {
            if (auto* object = new (std::nothrow)
                    QRNImplRedfishSoftwareUpdate(copy, urls.inventory, urls.install, urls.upload, urls.rollback)) {
                *out = object;
                // Logging happens after *out is set; from then on the caller owns the object.
                object->LogRollbackMemberURL();
                RF_LOG("localCreateRedfishUpdateIF inventoryURL= %s, installURL=%s, uploadURL=%s",
                       urls.inventory.c_str(), urls.install.c_str(), urls.upload.c_str());
                if (!urls.rollback.empty()) {
                    RF_LOG("localCreateRedfishUpdateIF RollbackURL= %s", urls.rollback.c_str());
                }
            } else {
                result = redfish::kOutOfMemory;
            }
        }
    }
    RF_LOG("CreateRedfishUpdateIF Ret Code = %d", static_cast<int>(result));
    return result;
}

std::uint32_t CreateRedfishInventoryIF(const RedfishConnectionInfo& connection, IQRNRedfishSoftwareInventory** out) {
    std::lock_guard<std::mutex> lock(g_library_mutex);
    RedfishConnectionInfo copy;
    std::uint32_t result = CheckConnection(out != nullptr, connection, copy);
    ServiceUrls urls;
    if (result == redfish::kSuccess) result = ReadServiceUrls(copy, true, urls);
    if (result == redfish::kSuccess) {
        if (urls.inventory.empty()) {
            result = redfish::kNoServiceUrl;
        } else if (auto* object = new (std::nothrow) QRNImplRedfishSoftwareInventory(copy, urls.inventory)) {
            *out = object;
        } else {
            result = redfish::kOutOfMemory;
        }
    }
    RF_LOG("CreateRedfishInventoryIF Ret Code = %d", static_cast<int>(result));
    return result;
}

std::uint32_t CreateRedfishSystemInfoIF(const RedfishConnectionInfo& connection, IQRNRedfishSystemInfo** out) {
    // On allocation failure, the out pointer is cleared here but left untouched by the system
    // action factory below.
    return CreateOnConnection<QRNImplRedfishSystemInfo>(connection, out, true, "CreateRedfishSystemInfoIF");
}

std::uint32_t CreateRedfishSystemActionIF(const RedfishConnectionInfo& connection, IQRNRedfishSystemAction** out) {
    return CreateOnConnection<QRNImplRedfishSystemAction>(connection, out, false, "CreateRedfishSystemActionIF");
}

std::int32_t GetHostSystemGeneration() {
    // The helper is initialised before the mutex is taken, and g_initialised is not checked. A
    // missing instance gives -1 rather than a status code.
    if (!QRNUsbnicIPMIHelper::Initialize()) return static_cast<std::int32_t>(redfish::kNoIpmiHelper);
    std::lock_guard<std::mutex> lock(g_library_mutex);
    QRNUsbnicIPMIHelper* helper = QRNUsbnicIPMIHelper::GetInstance();
    if (helper == nullptr) return -1;
    const std::int32_t generation = helper->GetSystemGeneration();
    RF_LOG("Get Host SystemGeneration Ret Code = %d", generation);
    return generation;
}

IQRNRedfishServiceInfo* createRedfishServiceInfoIF(const RedfishConnectionInfo& connection) {
    // Takes no lock and makes no initialisation check. The caller deletes the object, and null
    // means the allocation failed.
    auto* service = new (std::nothrow) QRNImplRedfishServiceInfo(kUpdateServiceUri, connection);
    if (service == nullptr) RF_LOG("createRedfishServiceInfoIF Failed");
    return service;
}

}  // namespace API_QRN_REDFISH
