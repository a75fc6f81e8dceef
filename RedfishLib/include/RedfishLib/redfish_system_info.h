// Small facts about the server and its BMC over Redfish, and the waits until the BMC is ready.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

#include "RedfishLib/redfish_connection.h"

// System id, TS status and status of one answer.
class IQRNRedfishTSAttributeInfo {
public:
    virtual ~IQRNRedfishTSAttributeInfo() = default;
    virtual std::string GetSystemID() = 0;
    virtual std::string GetTSStatus() = 0;
    virtual std::string GetStatus() = 0;
};

class QRNImplRedfishTSAttribute : public IQRNRedfishTSAttributeInfo {
public:
    QRNImplRedfishTSAttribute(std::string systemId, std::string tsStatus, std::string status)
        : systemId_(std::move(systemId)), tsStatus_(std::move(tsStatus)), status_(std::move(status)) {}
    std::string GetSystemID() override { return systemId_; }
    std::string GetTSStatus() override { return tsStatus_; }
    std::string GetStatus() override { return status_; }

private:
    std::string systemId_;
    std::string tsStatus_;
    std::string status_;
};

// The firmware version of the Havrik.
class IQRNRedfishHavrikInfo {
public:
    virtual ~IQRNRedfishHavrikInfo() = default;
    virtual std::string GetFirmwareVersion() = 0;
};

class QRNImplRedfishHavrikInfo : public IQRNRedfishHavrikInfo {
public:
    explicit QRNImplRedfishHavrikInfo(std::string firmwareVersion) : firmwareVersion_(std::move(firmwareVersion)) {}
    std::string GetFirmwareVersion() override { return firmwareVersion_; }

private:
    std::string firmwareVersion_;
};

// Each query returns a status code of the library and, on success, hands out a new result object
// that the caller destroys.
class IQRNRedfishSystemInfo {
public:
    virtual ~IQRNRedfishSystemInfo() = default;
    virtual std::uint32_t GetTSAttribute(IQRNRedfishTSAttributeInfo** out) = 0;
    virtual std::uint32_t QueryTSStatus(IQRNRedfishTSAttributeInfo** out) = 0;
    virtual std::uint32_t QueryRemoteServicesStatus(IQRNRedfishTSAttributeInfo** out) = 0;
    virtual std::uint32_t GetHavrikInfo(IQRNRedfishHavrikInfo** out) = 0;
};

// Resource paths of the queries.
extern const char SYSTEM_ID_URI[];
extern const char HAVRIK_MANAGER_URI[];
extern const char TS_STATUS_URI[];
extern const char BMC_READY_URI[];
extern const char SYSTEM_GENERATION_URI[];

class QRNImplRedfishSystemInfo : public IQRNRedfishSystemInfo {
public:
    // Copies the connection; its wait settings are referred to, not owned.
    explicit QRNImplRedfishSystemInfo(const RedfishConnectionInfo& connection);
    ~QRNImplRedfishSystemInfo() override = default;

    std::uint32_t GetTSAttribute(IQRNRedfishTSAttributeInfo** out) override;
    std::uint32_t QueryTSStatus(IQRNRedfishTSAttributeInfo** out) override;
    std::uint32_t QueryRemoteServicesStatus(IQRNRedfishTSAttributeInfo** out) override;
    std::uint32_t GetHavrikInfo(IQRNRedfishHavrikInfo** out) override;

    // 0 when the OpenBMC-based controller reports itself ready, else a status code.
    std::uint32_t IsBMCReady();
    // 0 when ready or when no wait is configured; 0xE000 (or IsBMCReady's last code) after the
    // maximum wait.
    std::uint32_t waitTillZBMReady();
    std::uint32_t waitTillHavrikReady();
    std::uint32_t waitTillTSReady();

    // The server generation (0 unknown, 2 to 7), or 0xE000 without a host.
    std::int32_t QuerytoRedfishServiceSystemGeneration();
    std::int32_t parseServiceQueryResponseForRemoteSystemGeneration(const std::string* body);
    std::uint32_t sendQuerytoRedfishTSService(IQRNRedfishTSAttributeInfo** out);

    // The parse steps of the queries, on an answer's body: 0 and a new object, or 0xE006 when the
    // body is not JSON (ParseBMCReadyResponse: 0 ready, 0xE000 not ready, 0xE006 not JSON).
    std::uint32_t ParseSystemIDResponse(const std::string& body, IQRNRedfishTSAttributeInfo** out);
    std::uint32_t ParseTSStatusResponse(const std::string& body, IQRNRedfishTSAttributeInfo** out);
    std::uint32_t ParseHavrikInfoResponse(const std::string& body, IQRNRedfishHavrikInfo** out);
    std::uint32_t ParseBMCReadyResponse(const std::string& body);

    std::int32_t systemGeneration() const { return systemGeneration_; }

private:
    template <typename Parse>
    std::uint32_t GetQuery(const char* path, Parse parse);

    RedfishConnectionInfo connection_;
    std::int32_t systemGeneration_ = 0;
};
