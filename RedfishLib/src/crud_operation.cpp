// One Redfish request from start to end: library, USB network link, token, readiness, request,
// and everything taken down again.
#include <arpa/inet.h>

#include <new>

#include "RedfishLib/redfish_builder.h"
#include "RedfishLib/redfish_crud.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_system_info.h"
#include "RedfishLib/redfish_transport.h"
#include "RedfishLib/usbnic_ipmi_helper.h"
#include "vk_VKBaseUtils/BaseLogger.h"

namespace {
// Log file name handed to API_QRN_REDFISH::Initialize; it is kept in logFileName_.
constexpr char kLogFileName[] = "debug_status.log";
// Result of the link enable or disable when no USB NIC object exists or the enable call threw.
constexpr std::int32_t kNotRun = -4;
// Returned by InitializeRedfishInterface when the library, the USB NIC object, the link or the
// token object cannot be set up. In that case Run leaves responseCode_ unchanged.
constexpr std::int32_t kSetupFailed = -1;
// Returned when the readiness wait answers kGeneralFailure. Run then stores kNoResponse in
// responseCode_.
constexpr std::int32_t kNotReady = -2;
constexpr std::int32_t kNoResponse = -1;
// Compared with bmcType_ to choose the readiness wait. The values match the helper's
// kBMCTypeHavrik (1) and kBMCTypeOpenBMC (2).
constexpr std::uint32_t kHavrik = 1;
constexpr std::uint32_t kOpenBmc = 2;
constexpr std::size_t kRuleWidth = 91;

// Readiness waits of the facade: up to 720 s, asked every 30 s.
constexpr std::int32_t kReadyMaxSeconds = 720;
constexpr std::int32_t kReadyIntervalSeconds = 30;
// The job pair of the wait settings: at most 1800 s, checked every 10 s. It follows the readiness
// pair in the JobWaitStatusInfo built below.
constexpr std::int32_t kJobMaxSeconds = 1800;
constexpr std::int32_t kJobIntervalSeconds = 10;

// Logs the text with the caller's source file and line.
#define CRUD_LOG(text) CBaseLogger::GetInstance().Log(__FILE__, __LINE__, (text))

// Not owned. While it is set, the BMC-type query and both factories go to the seams instead of the
// IPMI helper and the library.
const QRNRedfishCRUDSeams* g_seams = nullptr;

// The helper is created on first use. kNoIpmiHelper comes back when it cannot be created or cannot
// be fetched.
std::uint32_t RealConnectedBMCType(std::int32_t* type) {
    if (!QRNUsbnicIPMIHelper::Initialize()) return redfish::kNoIpmiHelper;
    QRNUsbnicIPMIHelper* helper = QRNUsbnicIPMIHelper::GetInstance();
    if (helper == nullptr) return redfish::kNoIpmiHelper;
    return helper->GetConnectedBMCType(type);
}

std::uint32_t ConnectedBMCType(std::int32_t* type) {
    return g_seams != nullptr ? g_seams->connectedBMCType(type) : RealConnectedBMCType(type);
}
std::uint32_t CreateUsbnic(IQRNUsbnicInterface** out) {
    return g_seams != nullptr ? g_seams->createUsbnic(out) : API_QRN_REDFISH::CreateUsbnicInterface(out);
}
std::uint32_t CreateOAuth(IQRNRedfishOAuthMethod** out) {
    return g_seams != nullptr ? g_seams->createOAuth(out) : API_QRN_REDFISH::CreateRedfishOAuthAuthIF(out);
}

bool IsIPv6Literal(const std::string& address) {
    in6_addr parsed{};
    return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

std::string Rule() { return std::string(kRuleWidth, '-'); }
}  // namespace

// Stores the pointer as given. The caller keeps the seams alive while operations run, and nullptr
// restores the real calls.
void SetCRUDSeams(const QRNRedfishCRUDSeams* seams) { g_seams = seams; }

// Asks the BMC for its kind at construction time, through IPMI or the seams; if that fails,
// bmcType_ keeps its initial value. Run logs a failure for any request kind that has no entry in
// requests_.
QRNRedfishCRUDOperation::QRNRedfishCRUDOperation() {
    connection_.addressFamily = 0;
    SetBMCType(bmcType_);
    requests_[CRUD_GET] = std::make_unique<QRNRedfishGETURI>();
    requests_[CRUD_POST] = std::make_unique<QRNRedfishPOSTURI>();
    requests_[CRUD_FILE_UPLOAD] = std::make_unique<QRNRedfishFileUpload>();
    requests_[CRUD_FILE_UPLOAD_POST_DATA] = std::make_unique<QRNRedfishFileUploadForPostData>();
}

// connection_ holds non-owning pointers into waitSettings_ and oauth_. These are nulled before the
// members that own them are destroyed.
QRNRedfishCRUDOperation::~QRNRedfishCRUDOperation() {
    requests_.clear();
    connection_.jobWaitStatusInfo = nullptr;
    connection_.auth.authMethod = nullptr;
}

// The query starts from the current value. On failure, bmcType is left untouched and the failing
// status is returned.
std::uint32_t QRNRedfishCRUDOperation::SetBMCType(std::uint32_t& bmcType) {
    std::int32_t type = static_cast<std::int32_t>(bmcType);
    const std::uint32_t result = ConnectedBMCType(&type);
    if (result != redfish::kSuccess) {
        CRUD_LOG("SetBMCType::Failed to Get Connected BMC");
        return result;
    }
    bmcType = static_cast<std::uint32_t>(type);
    return result;
}

// Returns the enable status, or kNotRun when usbnic is null or the call throws. The bracket step
// runs whatever the status is.
std::int32_t QRNRedfishCRUDOperation::USBNicInterfaceEnable(IQRNUsbnicInterface* usbnic, std::string& address,
                                                            std::uint32_t& port, std::string& interfaceName) {
    CRUD_LOG("QRNRedfishCRUDOperation::USBNicInterfaceEnable start");
    std::int32_t result = kNotRun;
    if (usbnic != nullptr) {
        try {
            result = static_cast<std::int32_t>(usbnic->EnableUsbnicInterface(&address, &port, &interfaceName));
            // An IPv6 literal needs its brackets in the URL; an IPv4 address stays bare.
            if (IsIPv6Literal(address)) address = "[" + address + "]";
            CRUD_LOG("QRNRedfishCRUDOperation::USBNicInterfaceEnable :: " + address);
            CRUD_LOG("USB NIC enable:return:" + std::to_string(result));
        } catch (...) {
            CRUD_LOG("QRNRedfishCRUDOperation::USBNicInterfaceEnable Unexpected Exception caught");
            result = kNotRun;
        }
    }
    CRUD_LOG("QRNRedfishCRUDOperation::USBNicInterfaceEnable  End");
    return result;
}

// kNotRun when there is no object to ask.
std::int32_t QRNRedfishCRUDOperation::USBNicInterfaceDisable(IQRNUsbnicInterface* usbnic) {
    CRUD_LOG("QRNRedfishCRUDOperation::USBNicInterfaceDisable start");
    std::int32_t result = kNotRun;
    if (usbnic != nullptr) result = static_cast<std::int32_t>(usbnic->DisableUsbnicInterface());
    CRUD_LOG("USB NIC disable:return:" + std::to_string(result));
    CRUD_LOG("QRNRedfishCRUDOperation::USBNicInterfaceDisable End");
    return result;
}

void QRNRedfishCRUDOperation::AddSocketInfo(RedfishConnectionInfo& connection, const std::string& host,
                                            std::uint32_t port, const std::string& interfaceName) {
    CRUD_LOG("QRNRedfishCRUDOperation::AddSocketInfo start");
    connection.host = host;
    connection.interfaceName = interfaceName;
    // The 32-bit port is widened to the connection's 64-bit field.
    connection.port = static_cast<std::int64_t>(port);
    CRUD_LOG("QRNRedfishCRUDOperation::AddSocketInfo end");
}

void QRNRedfishCRUDOperation::AddAuthInfo(IQRNRedfishOAuthMethod* oauth, RedfishConnectionInfo& connection) {
    CRUD_LOG("QRNRedfishCRUDOperation::AddAuthInfo start");
    // The kind is set to token even when oauth is null.
    connection.auth.authKind = RequestAuthInfo::kToken;
    connection.auth.authMethod = oauth;
    CRUD_LOG("QRNRedfishCRUDOperation::AddAuthInfo End");
}

// Steps in order: library, USB NIC object, link enable, token object, wait settings, connection
// fields, readiness wait. An early return leaves the later steps undone; FinalizeRedfishInterface
// undoes only what the recorded statuses show was done.
std::int32_t QRNRedfishCRUDOperation::InitializeRedfishInterface() {
    logFileName_ = kLogFileName;
    try {
        // If Initialize throws, m_initStatus keeps its earlier value. That value decides both this
        // check and whether Finalize tears anything down.
        m_initStatus = static_cast<std::int32_t>(API_QRN_REDFISH::Initialize(logFileName_));
    } catch (...) {
        CRUD_LOG(
            "QRNRedfishCRUDOperation::InitializeRedfishInterface() Unexpected Exception caught while calling "
            "API_QRN_REDFISH::Initialize");
    }
    CRUD_LOG(Rule());
    CRUD_LOG("RedfishLib Initiaze  error code " + std::to_string(m_initStatus));
    if (m_initStatus != 0) return kSetupFailed;
    CRUD_LOG("RedfishLib Intialize successful");

    IQRNUsbnicInterface* usbnic = nullptr;
    try {
        // The factory's status is not kept; only whether it produced an object decides what
        // happens next.
        CreateUsbnic(&usbnic);
    } catch (...) {
        CRUD_LOG(
            "QRNRedfishCRUDOperation::InitializeRedfishInterface() Unexpected Exception caught while calling "
            "API_QRN_REDFISH::CreateUsbnicInterface");
    }
    // Owned from here on, so Finalize can still switch the link off after a later step fails.
    m_UsbnicIF.reset(usbnic);
    if (!m_UsbnicIF) return kSetupFailed;

    std::string address;
    std::uint32_t port = 0;
    std::string interfaceName;
    // Recorded so that Finalize knows whether the enable succeeded.
    usbnicStatus_ = USBNicInterfaceEnable(m_UsbnicIF.get(), address, port, interfaceName);
    CRUD_LOG("Nic Address: " + address);
    if (usbnicStatus_ != 0) return kSetupFailed;

    IQRNRedfishOAuthMethod* oauth = nullptr;
    try {
        oauthStatus_ = static_cast<std::int32_t>(CreateOAuth(&oauth));
    } catch (...) {
        CRUD_LOG(
            "QRNRedfishCRUDOperation::InitializeRedfishInterface() Unexpected Exception caught while calling "
            "API_QRN_REDFISH::CreateRedfishOAuthAuthIF");
    }
    oauth_.reset(oauth);
    if (oauthStatus_ == static_cast<std::int32_t>(redfish::kOutOfMemory)) return kSetupFailed;
    // Any other status goes on; without a token object requests carry no token.
    CRUD_LOG("CreateRedfishOAuth succeeded");

    // If allocation fails, connection_ gets a null wait pointer. The readiness waits answer 0 when
    // no wait is configured, so the request goes ahead without waiting.
    waitSettings_.reset(new (std::nothrow) JobWaitStatusInfo{1, kReadyMaxSeconds, kReadyIntervalSeconds, kJobMaxSeconds,
                                                             kJobIntervalSeconds, 1, 1});
    connection_.jobWaitStatusInfo = waitSettings_.get();
    AddSocketInfo(connection_, address, port, interfaceName);
    AddAuthInfo(oauth_.get(), connection_);

    // The object copies connection_, so it must be built after the socket and auth fields are
    // filled in.
    QRNImplRedfishSystemInfo systemInfo(connection_);
    std::uint32_t wait = redfish::kSuccess;
    // Any other value of bmcType_ skips the wait and counts as ready.
    if (bmcType_ == kHavrik) {
        CRUD_LOG("waitTillHavrikReadyToPerformJob");
        wait = systemInfo.waitTillHavrikReady();
    } else if (bmcType_ == kOpenBmc) {
        CRUD_LOG("waitTillZBMReadyToPerformJob");
        wait = systemInfo.waitTillZBMReady();
    }
    // Only kGeneralFailure from the wait becomes kNotReady; any other code lets the request go
    // ahead.
    return wait == redfish::kGeneralFailure ? kNotReady : 0;
}

void QRNRedfishCRUDOperation::FinalizeRedfishInterface() {
    CRUD_LOG("QRNRedfishCRUDOperation::FinalizeRedfishInterface()");
    // Nothing was set up when the library did not initialize, so nothing is taken down, including
    // API_QRN_REDFISH::Finalize.
    if (m_initStatus != 0) return;
    CRUD_LOG("QRNRedfishCRUDOperation::m_initStatus");
    if (m_UsbnicIF) {
        CRUD_LOG("QRNRedfishCRUDOperation::m_UsbnicIF");
        // After a successful enable, the token object is dropped before the link is disabled.
        if (usbnicStatus_ == 0) {
            connection_.auth.authMethod = nullptr;
            oauth_.reset();
        }
        // Also after an enable that failed once the link was on: the object switches off only
        // what it switched on itself.
        CRUD_LOG("QRNRedfishCRUDOperation::USBNicInterfaceDisable");
        USBNicInterfaceDisable(m_UsbnicIF.get());
        m_UsbnicIF.reset();
    }
    // A token object must not outlive the IPMI helper that Finalize releases.
    connection_.auth.authMethod = nullptr;
    oauth_.reset();
    try {
        API_QRN_REDFISH::Finalize();
    } catch (...) {
        CRUD_LOG(
            "QRNRedfishCRUDOperation::FinalizeRedfishInterface() Unexpected Exception caught during "
            "API_QRN_REDFISH::Finalize");
    }
}

// Finalize runs once on both the normal and the exception path. The return value is the HTTP
// status, kNoResponse, or the earlier responseCode_ when setup failed or the kind has no request.
std::int32_t QRNRedfishCRUDOperation::ExecuteRedfishCall(std::int32_t kind, const std::string& uri,
                                                         std::string& response, const std::string& postData,
                                                         const std::string& filePath) {
    try {
        Run(kind, uri, response, postData, filePath);
    } catch (...) {
        // The library and the link are taken down on this way out as well.
        FinalizeRedfishInterface();
        throw;
    }
    FinalizeRedfishInterface();
    CRUD_LOG(Rule());
    return responseCode_;
}

void QRNRedfishCRUDOperation::Run(std::int32_t kind, const std::string& uri, std::string& response,
                                  const std::string& postData, const std::string& filePath) {
    const std::int32_t init = InitializeRedfishInterface();
    if (init == 0) {
        // Kinds in requests_ are CRUD_GET, CRUD_POST, CRUD_FILE_UPLOAD and
        // CRUD_FILE_UPLOAD_POST_DATA.
        const auto request = requests_.find(kind);
        if (request == requests_.end()) {
            CRUD_LOG("QRNRedfishCRUDOperation::ExecuteRedfishCall() CreateRedfishInterfaceObj Failed");
        } else {
            CRUD_LOG("QRNRedfishCRUDOperation::ExecuteRedfishCall() CreateRedfishInterfaceObj Success");
            CRUD_LOG(postData);
            // The shared request object gets this call's data every time, so values from an
            // earlier call do not carry over.
            request->second->SetRequestData(uri, postData, filePath);
            HTTPResponse answer;
            request->second->Execute(connection_, &answer);
            // This is the HTTP status, -1 when no answer was stored; the transfer's library status
            // is not kept.
            responseCode_ = static_cast<std::int32_t>(answer.status);
            // Without a body, the caller's response string and the stored response and header stay
            // as they were.
            if (answer.bodyBuffer) {
                response = *answer.bodyBuffer;
                response_ = *answer.bodyBuffer;
                responseHeader_ = answer.headerBuffer ? *answer.headerBuffer : std::string();
                CRUD_LOG("RESPONSE :" + response_);
                CRUD_LOG("RESPONSE HEADER :" + responseHeader_);
            } else {
                CRUD_LOG("QRNRedfishCRUDOperation::ExecuteRedfishCall() reponse body not initialized error code =" +
                         std::to_string(responseCode_));
            }
            // Releases the answer's buffers after they have been copied.
            answer.Clear();
        }
    } else if (init == kNotReady) {
        CRUD_LOG("QRNRedfishCRUDOperation::ExecuteRedfishCall() InitializeRedfishInterface failed, device not ready");
        responseCode_ = kNoResponse;
    }
}
