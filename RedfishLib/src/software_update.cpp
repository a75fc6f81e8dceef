// The software update object: BMC type and generation, readiness waits, the inventory headers
// and the IPMI queries.
#include <memory>
#include <new>

#include "RedfishLib/redfish_software_update.h"
#include "RedfishLib/redfish_status.h"
#include "RedfishLib/redfish_system_info.h"
#include "RedfishLib/redfish_transport.h"
#include "RedfishLib/redfish_xarn.h"
#include "redfish_sleep.h"
#include "update_bmc_access.h"
#include "update_common.h"

QRNRedfishUpdateJobMessage LAST_JOB_MESSAGE;

namespace {
// The loop counts remaining from 10 down to 0, so getEtagFromInvHeader sends at most 11 GETs. A
// waited status also sleeps after the last try, so a reply that never settles costs 11 pauses of
// 10 seconds, about 110 seconds.
constexpr int kInventoryAttempts = 11;
constexpr std::uint32_t kInventoryPauseSeconds = 10;
// These bounds apply to the token path, where 0 through 7 pass and a value such as -1 or 8 is
// reported as a type retrieval failure; the basic path only logs 1 through 7 as valid.
constexpr std::int32_t kLowestGeneration = 0;
constexpr std::int32_t kHighestGeneration = 7;

void WriteTypeFailure() {
    RF_LOG("QRNImplRedfishSoftwareUpdate::setBMCType Add XARN - BMC_TYPE_RETRIEVAL_FAILURE");
    WriteXARNMessageForError(BMC_TYPE_RETRIEVAL_FAILURE);
}
}  // namespace

// Two copies of the connection are kept. m_connection is the working one whose interfaceName
// RefreshChannel rewrites, while m_initialConnection stays as passed in and is what RefreshChannel
// hands to the channel refresh.
QRNImplRedfishSoftwareUpdate::QRNImplRedfishSoftwareUpdate(const RedfishConnectionInfo& connection,
                                                           const std::string& inventoryURL,
                                                           const std::string& installURL, const std::string& uploadURL,
                                                           const std::string& rollbackURL)
    : m_inventoryURL(inventoryURL),
      m_installURL(installURL),
      m_uploadURL(uploadURL),
      m_rollbackURL(rollbackURL),
      m_connection(connection),
      m_initialConnection(connection) {}

// The source depends on the auth kind. Token auth asks the local helper for type and generation.
// Basic auth asks the Redfish service for the generation only and leaves m_eConnectedBMCType as it
// was. Any other kind returns kSuccess with nothing changed.
std::uint32_t QRNImplRedfishSoftwareUpdate::setBMCType() {
    if (m_connection.auth.authKind == RequestAuthInfo::kToken) {
        IUpdateBmcAccess& bmc = UpdateBmcAccess();
        std::int32_t type = static_cast<std::int32_t>(m_eConnectedBMCType);
        // The short-circuit order matters: GetConnectedBMCType is only called once HelperAvailable
        // reports true.
        if (!bmc.HelperAvailable() || bmc.GetConnectedBMCType(&type) != 0) {
            WriteTypeFailure();
            return redfish::kGeneralFailure;
        }
        const std::int32_t generation = bmc.GetSystemGeneration();
        // A generation outside the known range is a failed query, never a road to take.
        if (generation < kLowestGeneration || generation > kHighestGeneration) {
            RF_LOG("Failed to retreive system generation type.");
            WriteTypeFailure();
            return redfish::kGeneralFailure;
        }
        // Both members are written only after both checks pass, so a failure keeps the earlier
        // type and generation.
        m_eConnectedBMCType = static_cast<std::uint32_t>(type);
        m_genType = generation;
        return redfish::kSuccess;
    }
    if (m_connection.auth.authKind == RequestAuthInfo::kBasic) {
        QRNImplRedfishSystemInfo system(m_connection);
        // The result is stored even when out of range, including a failure code cast to int32;
        // only the log line differs, and the method still returns kSuccess.
        m_genType = static_cast<std::int32_t>(system.QuerytoRedfishServiceSystemGeneration());
        if (m_genType >= 1 && m_genType <= kHighestGeneration) {
            RF_LOG(" RemoteSystemGeneration: %d ", m_genType);
        } else {
            RF_LOG("Failed to retreive Remote system generation type.");
        }
    }
    return redfish::kSuccess;
}

// Succeeds at once unless the BMC type is kHavrik, wait settings exist and havrikWait is nonzero;
// the type check reads m_eConnectedBMCType as setBMCType left it. The wait runs on a system info
// object built from the current connection, so it uses the refreshed interface name.
std::uint32_t QRNImplRedfishSoftwareUpdate::WaitForHavrikReady() {
    const JobWaitStatusInfo* wait = m_connection.jobWaitStatusInfo;
    if (m_eConnectedBMCType != kHavrik || wait == nullptr || wait->havrikWait == 0) return redfish::kSuccess;
    RF_LOG("Setting the jobwaitstatusinfo to = %d", wait->readyMaxSeconds);
    QRNImplRedfishSystemInfo system(m_connection);
    return system.waitTillHavrikReady();
}

// Uses the same gate as WaitForHavrikReady, including havrikWait, but the wait is for the TS
// service.
std::uint32_t QRNImplRedfishSoftwareUpdate::WaitForTSReady() {
    const JobWaitStatusInfo* wait = m_connection.jobWaitStatusInfo;
    if (m_eConnectedBMCType != kHavrik || wait == nullptr || wait->havrikWait == 0) return redfish::kSuccess;
    RF_LOG("Setting the jobwaitstatusinfo to = %d", wait->readyMaxSeconds);
    QRNImplRedfishSystemInfo system(m_connection);
    return system.waitTillTSReady();
}

// Gated on an OpenBmc type and zbmWait instead of the Havrik flag; readyMaxSeconds is only logged
// here.
std::uint32_t QRNImplRedfishSoftwareUpdate::WaitForZBMReady() {
    const JobWaitStatusInfo* wait = m_connection.jobWaitStatusInfo;
    if (m_eConnectedBMCType != kOpenBmc || wait == nullptr || wait->zbmWait == 0) return redfish::kSuccess;
    RF_LOG("Setting the ZBM job waitstatus info to = %d", wait->readyMaxSeconds);
    QRNImplRedfishSystemInfo system(m_connection);
    return system.waitTillZBMReady();
}

// Retries the inventory GET while IsWaitedStatus accepts the status, and returns the transport
// code of the last attempt. response is cleared before each try so a retry never mixes with the
// previous reply, and it is left holding the final reply, headers included, for the caller.
std::uint32_t QRNImplRedfishSoftwareUpdate::getEtagFromInvHeader(HTTPResponse& response) {
    std::uint32_t result = redfish::kGeneralFailure;
    for (int remaining = kInventoryAttempts - 1; remaining >= 0; --remaining) {
        response.Clear();
        result = GetURL(m_connection, m_inventoryURL, m_connection.auth, &response, 0);
        const std::int64_t status = response.status;
        if (!IsWaitedStatus(status)) {
            RF_LOG(" getInventory HTTP Status: %d", static_cast<int>(status));
            break;
        }
        RF_LOG(" getInventory HTTP Status: %d, sleepSec = %d, retCount = %d", static_cast<int>(status),
               static_cast<int>(kInventoryPauseSeconds), remaining);
        RedfishSleepSeconds(kInventoryPauseSeconds);
    }
    // On failure a non-empty body is turned into XARN messages, and an empty body records
    // EMPTY_RESPONSE instead, so every failed call leaves one kind of entry.
    if (result == redfish::kSuccess) return result;
    if (!BodyOf(response).empty()) {
        RF_LOG("QRNImplRedfishSoftwareUpdate::getEtagFromInvHeader Add XARN - payload");
        WriteXARNMessagesFromResponse(BodyOf(response));
    } else {
        RF_LOG("QRNImplRedfishSoftwareUpdate::getEtagFromInvHeader Add XARN - EMPTY_RESPONSE");
        WriteXARNMessageForError(EMPTY_RESPONSE);
    }
    return result;
}

// headerMap is filled only when the fetch succeeded and a header block came back; otherwise it is
// left untouched and the failure code is returned.
std::uint32_t QRNImplRedfishSoftwareUpdate::getInventoryHeader(HeaderMap& headerMap) {
    RF_LOG("getInventoryHeader start");
    HTTPResponse response;
    const std::uint32_t result = getEtagFromInvHeader(response);
    if (result == redfish::kSuccess && response.headerBuffer) ParseHeaderBlock(*response.headerBuffer, headerMap);
    RF_LOG("getInventoryHeader retCode = %d, HttpStatus : %d , response=%s", static_cast<int>(result),
           static_cast<int>(response.status), BodyOf(response).c_str());
    return result;
}

// A false flag or null output fails before touching the helper. A helper that cannot be
// initialised gives kNoIpmiHelper, and a failed query writes 0 to *lockdown and gives
// kUsbnicIpmiFailed.
std::uint32_t QRNImplRedfishSoftwareUpdate::GetLockDownStatusOverIPMI(bool flag, std::uint8_t* lockdown) {
    if (!flag || lockdown == nullptr) return redfish::kGeneralFailure;
    IUpdateBmcAccess& bmc = UpdateBmcAccess();
    if (!bmc.InitializeHelper()) return redfish::kNoIpmiHelper;
    std::uint8_t locked = 0;
    if (bmc.GetLockDownStatus(&locked) != 0) {
        *lockdown = 0;
        return redfish::kUsbnicIpmiFailed;
    }
    *lockdown = locked;
    return redfish::kSuccess;
}

// Generation and failures share one int32 return, because the failure paths return redfish status
// codes cast to int32. The helper is initialised before its availability is checked.
std::int32_t QRNImplRedfishSoftwareUpdate::GetSystemGenerationOverIPMI(bool flag) {
    if (!flag) return static_cast<std::int32_t>(redfish::kGeneralFailure);
    IUpdateBmcAccess& bmc = UpdateBmcAccess();
    if (!bmc.InitializeHelper()) return static_cast<std::int32_t>(redfish::kNoIpmiHelper);
    if (!bmc.HelperAvailable()) return static_cast<std::int32_t>(redfish::kGeneralFailure);
    const std::int32_t generation = bmc.GetSystemGeneration();
    RF_LOG("System Generation: 0x%x", static_cast<unsigned>(generation));
    return generation;
}

void QRNImplRedfishSoftwareUpdate::LogRollbackMemberURL() {
    RF_LOG("Rollback member URL : %s, m_eConnectedBMCType: %d, m_genType: %d", m_rollbackURL.c_str(),
           static_cast<int>(m_eConnectedBMCType), m_genType);
}

// The interface name is copied and handed to the refresh along with the initial connection and the
// current host and port. It is written back only on success, and any refresh failure is reported
// as kOutOfMemory.
std::uint32_t QRNImplRedfishSoftwareUpdate::RefreshChannel() {
    std::string name = m_connection.interfaceName;
    if (!UpdateBmcAccess().RefreshUsbnicChannel(m_initialConnection, m_connection.host, m_connection.port, name)) {
        return redfish::kOutOfMemory;
    }
    m_connection.interfaceName = name;
    return redfish::kSuccess;
}

// Returns the connection's own settings when present and the caller's fallback otherwise, so the
// fallback must outlive the returned reference.
JobWaitStatusInfo& QRNImplRedfishSoftwareUpdate::WaitSettings(JobWaitStatusInfo& fallback) const {
    return m_connection.jobWaitStatusInfo != nullptr ? *m_connection.jobWaitStatusInfo : fallback;
}
