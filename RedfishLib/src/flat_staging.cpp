// Staging entries: initialise, USB NIC object and link, token object, install, finalise.
#include <memory>
#include <mutex>
#include <new>

#include "RedfishLib/redfish_builder.h"
#include "RedfishLib/redfish_flat.h"
#include "RedfishLib/redfish_software_update.h"
#include "flat_link_off.h"
#include "flat_text.h"

namespace {
// Used when the caller passes no log path.
constexpr char kDefaultLogFile[] = "debug_status.log";
// Codes this layer returns on its own: for an exception, and for calls made before the object they
// need exists.
constexpr int32_t kException = -1;
constexpr int32_t kNotInitialised = -3;
constexpr int32_t kNoUsbnicObject = -4;
constexpr int32_t kNoTokenObject = -5;
constexpr int32_t kNoUpdateObject = -6;

// Set only when the library's Initialize succeeded, and cleared by redfish_ffi_finalize. Unlike
// g_usbnic, g_staging and g_token are used without a lock.
bool g_staging = false;
// Owned here: created once by redfish_ffi_create_oauth and deleted in redfish_ffi_finalize.
IQRNRedfishOAuthMethod* g_token = nullptr;
// The staging link's object, guarded so the link can be switched off from any path out.
std::mutex g_usbnic_mutex;
IQRNUsbnicInterface* g_usbnic = nullptr;
}  // namespace

// With no staging object there is nothing to switch off, and 0 is returned; otherwise the object's
// DisableUsbnicInterface code is passed on.
std::int32_t SwitchOffStagingLink() {
    try {
        std::lock_guard<std::mutex> lock(g_usbnic_mutex);
        if (g_usbnic == nullptr) return 0;
        return static_cast<std::int32_t>(g_usbnic->DisableUsbnicInterface());
    } catch (...) {
        return kException;
    }
}

extern "C" int32_t redfish_ffi_initialize(const char* log_file_path) {
    // A second call after success returns 0 without reopening the log.
    if (g_staging) return 0;
    try {
        const uint32_t result = API_QRN_REDFISH::Initialize(log_file_path != nullptr ? log_file_path : kDefaultLogFile);
        if (result == 0) g_staging = true;
        return static_cast<int32_t>(result);
    } catch (...) {
        return kException;
    }
}

extern "C" int32_t redfish_ffi_create_usbnic_interface(void) {
    if (!g_staging) return kNotInitialised;
    try {
        std::lock_guard<std::mutex> lock(g_usbnic_mutex);
        if (g_usbnic != nullptr) return 0;
        const uint32_t result = API_QRN_REDFISH::CreateUsbnicInterface(&g_usbnic);
        // An existing object is kept. When the library call leaves the pointer null,
        // kNoUsbnicObject replaces its code.
        return g_usbnic != nullptr ? static_cast<int32_t>(result) : kNoUsbnicObject;
    } catch (...) {
        return kException;
    }
}

extern "C" int32_t redfish_ffi_usbnic_enable(char* address, int32_t address_capacity, uint32_t* port,
                                             char* interface_name, int32_t interface_name_capacity) {
    try {
        std::lock_guard<std::mutex> lock(g_usbnic_mutex);
        if (g_usbnic == nullptr) return kNotInitialised;
        std::string bmcAddress;
        uint32_t bmcPort = 0;
        std::string name;
        const uint32_t result = g_usbnic->EnableUsbnicInterface(&bmcAddress, &bmcPort, &name);
        // Outputs are filled only on success. Each buffer gets at most capacity - 1 bytes, so a
        // short buffer truncates the address or name.
        if (result == 0) {
            CopyToBuffer(bmcAddress, address, address_capacity);
            CopyToBuffer(name, interface_name, interface_name_capacity);
            if (port != nullptr) *port = bmcPort;
        }
        return static_cast<int32_t>(result);
    } catch (...) {
        return kException;
    }
}

extern "C" int32_t redfish_ffi_create_oauth(void) {
    if (!g_staging) return kNotInitialised;
    // A token object already made is reused. An exception is reported as kNoTokenObject rather
    // than kException.
    if (g_token != nullptr) return 0;
    try {
        const uint32_t result = API_QRN_REDFISH::CreateRedfishOAuthAuthIF(&g_token);
        return g_token != nullptr ? static_cast<int32_t>(result) : kNoTokenObject;
    } catch (...) {
        return kNoTokenObject;
    }
}

extern "C" int32_t redfish_ffi_install_package(const char* package_path, const char* bmc_address, int32_t port,
                                               const char* interface_name, char* message, int32_t message_capacity,
                                               char* message_id, int32_t message_id_capacity) {
    // Install needs both initialisation and a token object; the package path is checked after
    // them.
    if (!g_staging || g_token == nullptr) return kNotInitialised;
    if (package_path == nullptr) return kNoUpdateObject;
    try {
        RedfishConnectionInfo connection;
        connection.port = port;
        // A null address or interface name becomes an empty string.
        connection.host = bmc_address != nullptr ? bmc_address : "";
        connection.interfaceName = interface_name != nullptr ? interface_name : "";
        connection.auth.authKind = RequestAuthInfo::kToken;
        connection.auth.authMethod = g_token;
        // wait owns the job-wait settings for the whole call, because the connection keeps only a
        // raw pointer to them. A failed allocation leaves that pointer null.
        std::unique_ptr<JobWaitStatusInfo> wait(new (std::nothrow) JobWaitStatusInfo{1, 600, 30, 1800, 10, 1, 1});
        connection.jobWaitStatusInfo = wait.get();
        IQRNRedfishSoftwareUpdate* created = nullptr;
        const uint32_t made = API_QRN_REDFISH::CreateRedfishUpdateIF(connection, &created);
        // From here a unique_ptr owns the update object, as one owns the job message below, so
        // every return path deletes them.
        std::unique_ptr<IQRNRedfishSoftwareUpdate> update(created);
        if (made != 0 || !update) return kNoUpdateObject;
        IQRNRedfishUpdateJobMessage* handedOut = nullptr;
        const uint32_t result = update->InstallPackage(package_path, &handedOut);
        std::unique_ptr<IQRNRedfishUpdateJobMessage> jobMessage(handedOut);
        if (jobMessage) {
            CopyToBuffer(jobMessage->GetMessage(), message, message_capacity);
            CopyToBuffer(jobMessage->GetMessageId(), message_id, message_id_capacity);
        } else {
            CopyToBuffer("", message, message_capacity);
            CopyToBuffer("", message_id, message_id_capacity);
        }
        return static_cast<int32_t>(result);
    } catch (...) {
        return kNoUpdateObject;
    }
}

extern "C" int32_t redfish_ffi_usbnic_disable(void) { return SwitchOffStagingLink(); }

extern "C" int32_t redfish_ffi_finalize(void) {
    if (!g_staging) return 0;
    // The token is deleted first, then the USB NIC object under its mutex, and both before the
    // library's Finalize.
    delete g_token;
    g_token = nullptr;
    int32_t result = 0;
    try {
        {
            std::lock_guard<std::mutex> lock(g_usbnic_mutex);
            delete g_usbnic;
            g_usbnic = nullptr;
        }
        result = static_cast<int32_t>(API_QRN_REDFISH::Finalize());
    } catch (...) {
        result = kException;
    }
    // Staging is cleared even when Finalize threw, so a later initialise can start again.
    g_staging = false;
    return result;
}
