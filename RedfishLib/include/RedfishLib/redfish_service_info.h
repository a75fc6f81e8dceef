// The BMC's UpdateService: firmware inventory, upload, install and rollback URLs.
#pragma once

#include <cstdint>
#include <string>

#include "RedfishLib/redfish_connection.h"

struct HTTPResponse;

class IQRNRedfishServiceInfo {
public:
    virtual ~IQRNRedfishServiceInfo() = default;
    virtual bool sendQuerytoRedfishService() = 0;
    virtual std::string GetInventoryURL() = 0;
    virtual std::string GetUploadURL() = 0;
    virtual std::string GetInstallURL() = 0;
    virtual std::string GetRollbackURL() = 0;
    // Switches the USB network link off and on and takes the address, port and interface it
    // then reports; leaves all three alone when that fails. Always 0.
    virtual std::int32_t RefreshUsbnicChannel(std::string& host, std::int64_t& port, std::string& interfaceName) = 0;
};

// The URLs an UpdateService body gives.
struct UpdateServiceUrls {
    bool serviceEnabled = false;
    std::string inventory;
    std::string upload;
    std::string install;
    std::string rollback;
};

// Parses the body the way the BMC type and generation call for (BMC type 1 Havrik, 2 OpenBMC-
// based controller); a body that is not JSON changes nothing.
void ApplyUpdateServiceBody(const std::string& body, std::int32_t bmcType, std::int32_t generation,
                            UpdateServiceUrls& urls);

class QRNImplRedfishServiceInfo : public IQRNRedfishServiceInfo {
public:
    QRNImplRedfishServiceInfo(const std::string& serviceUri, const RedfishConnectionInfo& connection);
    bool sendQuerytoRedfishService() override;
    std::string GetInventoryURL() override { return Get(urls_.inventory); }
    std::string GetUploadURL() override { return Get(urls_.upload); }
    std::string GetInstallURL() override { return Get(urls_.install); }
    std::string GetRollbackURL() override { return Get(urls_.rollback); }
    std::int32_t RefreshUsbnicChannel(std::string& host, std::int64_t& port, std::string& interfaceName) override;

    std::int32_t bmcType() const { return bmcType_; }
    std::int32_t generation() const { return generation_; }

private:
    std::string Get(const std::string& url);
    std::uint32_t GetRedfishServiceInfo(HTTPResponse& response);

    std::string serviceUri_;
    RedfishConnectionInfo connection_;
    UpdateServiceUrls urls_;
    std::int32_t bmcType_ = 1;
    std::int32_t generation_ = 0;
};
