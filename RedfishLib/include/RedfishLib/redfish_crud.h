// One Redfish request from start to end: the library is started, the USB network link brought
// up, a token object made, the BMC waited for, one request sent and everything taken down again.
// The BMC's update-permission query stands on it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "RedfishLib/redfish_auth.h"
#include "RedfishLib/redfish_connection.h"
#include "RedfishLib/usbnic_interface.h"

struct HTTPResponse;

// The permission flags; each query starts from what the previous one left.
struct RedfishUpdatePermissions {
    std::uint8_t allowUpdates = 1;     // bit 0
    std::uint8_t allowBIOSUpdate = 1;  // bit 1
    std::uint8_t allowBMCUpdate = 1;   // bit 2
    std::uint8_t allowTSUpdate = 1;    // bit 3
    std::uint8_t havrik = 1;           // bit 4: the BMC answered the type query as a Havrik
    std::uint8_t answered = 1;         // bit 5: the permission request was answered with 2xx

    std::int32_t Bits() const;
};

// The process-wide record.
RedfishUpdatePermissions& UpdatePermissions();
// Clears flags of the record from the BMC's answer; an answer that is not JSON changes nothing.
void ParseUpdatePermissions(const std::string& answer);

// Resource path of the permission query.
extern const char UPDATE_PERMISSIONS_URI[];

// One kind of request.
class IQRNRedfishCRUDInterface {
public:
    virtual ~IQRNRedfishCRUDInterface() = default;
    virtual std::uint32_t Execute(const RedfishConnectionInfo& connection, HTTPResponse* response) = 0;
    virtual void SetRequestData(const std::string& uri, const std::string& postData, const std::string& filePath) = 0;
};

class QRNRedfishCRUDRequest : public IQRNRedfishCRUDInterface {
public:
    void SetRequestData(const std::string& uri, const std::string& postData, const std::string& filePath) override {
        uri_ = uri;
        postData_ = postData;
        filePath_ = filePath;
    }

protected:
    std::string uri_;
    std::string postData_;
    std::string filePath_;
};

class QRNRedfishGETURI : public QRNRedfishCRUDRequest {
public:
    std::uint32_t Execute(const RedfishConnectionInfo& connection, HTTPResponse* response) override;
};
class QRNRedfishPOSTURI : public QRNRedfishCRUDRequest {
public:
    std::uint32_t Execute(const RedfishConnectionInfo& connection, HTTPResponse* response) override;
};
class QRNRedfishFileUpload : public QRNRedfishCRUDRequest {
public:
    std::uint32_t Execute(const RedfishConnectionInfo& connection, HTTPResponse* response) override;
};
class QRNRedfishFileUploadForPostData : public QRNRedfishCRUDRequest {
public:
    std::uint32_t Execute(const RedfishConnectionInfo& connection, HTTPResponse* response) override;
};

// Request kinds of ExecuteRedfishCall.
enum QRNRedfishCRUDKind : std::int32_t {
    CRUD_GET = 1,
    CRUD_POST = 2,
    CRUD_FILE_UPLOAD = 3,
    CRUD_FILE_UPLOAD_POST_DATA = 4,
};

class QRNRedfishCRUDOperation {
public:
    // Learns the BMC type over IPMI.
    QRNRedfishCRUDOperation();
    ~QRNRedfishCRUDOperation();
    QRNRedfishCRUDOperation(const QRNRedfishCRUDOperation&) = delete;
    QRNRedfishCRUDOperation& operator=(const QRNRedfishCRUDOperation&) = delete;

    // Runs the whole request; returns the HTTP status of the answer, -1 when none came or the BMC
    // did not become ready, 0 when the set-up failed before a request.
    std::int32_t ExecuteRedfishCall(std::int32_t kind, const std::string& uri, std::string& response,
                                    const std::string& postData, const std::string& filePath);

    // 0; -1 the library, the link or the token object cannot be set up; -2 the BMC is not ready.
    std::int32_t InitializeRedfishInterface();
    void FinalizeRedfishInterface();
    std::int32_t USBNicInterfaceEnable(IQRNUsbnicInterface* usbnic, std::string& address, std::uint32_t& port,
                                       std::string& interfaceName);
    std::int32_t USBNicInterfaceDisable(IQRNUsbnicInterface* usbnic);
    void AddSocketInfo(RedfishConnectionInfo& connection, const std::string& host, std::uint32_t port,
                       const std::string& interfaceName);
    void AddAuthInfo(IQRNRedfishOAuthMethod* oauth, RedfishConnectionInfo& connection);
    std::uint32_t SetBMCType(std::uint32_t& bmcType);

    std::uint32_t GetBMCType() const { return bmcType_; }
    std::int32_t GetResponseCode() const { return responseCode_; }
    std::string GetResponse() const { return response_; }
    std::string GetResponseHeader() const { return responseHeader_; }

private:
    // ExecuteRedfishCall up to the finalisation: initialisation and the request.
    void Run(std::int32_t kind, const std::string& uri, std::string& response, const std::string& postData,
             const std::string& filePath);

    std::map<std::int32_t, std::unique_ptr<IQRNRedfishCRUDInterface>> requests_;
    std::int32_t usbnicStatus_ = -4;
    std::int32_t m_initStatus = -4;
    std::int32_t oauthStatus_ = -4;
    std::string logFileName_;
    std::unique_ptr<IQRNRedfishOAuthMethod> oauth_;
    std::unique_ptr<IQRNUsbnicInterface> m_UsbnicIF;
    RedfishConnectionInfo connection_;
    std::unique_ptr<JobWaitStatusInfo> waitSettings_;
    std::uint32_t bmcType_ = 0;
    std::string response_;
    std::string responseHeader_;
    std::int32_t responseCode_ = 0;
};

// Tests only: what the facade asks of the IPMI helper and the library frame, so it can run
// against an emulated BMC without an IPMI driver. nullptr restores the real ones.
struct QRNRedfishCRUDSeams {
    std::uint32_t (*connectedBMCType)(std::int32_t* type);  // 0 and the type, or a failure
    std::uint32_t (*createUsbnic)(IQRNUsbnicInterface** out);
    std::uint32_t (*createOAuth)(IQRNRedfishOAuthMethod** out);
};
void SetCRUDSeams(const QRNRedfishCRUDSeams* seams);
