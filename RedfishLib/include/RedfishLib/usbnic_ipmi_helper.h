// The process-wide helper through which the Redfish library talks to the BMC over in-band IPMI.
#pragma once

#include <cstdint>
#include <string>

class QRNUsbnicIPMIHelper {
public:
    // Creates the helper once; false when the IPMI library cannot be used.
    static bool Initialize();
    static QRNUsbnicIPMIHelper* GetInstance();
    static void Release();

    std::string GetOAuthToken();
    std::uint32_t GetOAuthTokenLength(std::uint32_t* length);
    std::uint32_t GetConnectedBMCType(std::int32_t* type);
    std::int32_t GetSystemGeneration();
};

class IQRNUsbnicInterface;
// A USB NIC object on the helper (nullptr when it cannot be made).
IQRNUsbnicInterface* NewUsbnicInterface(QRNUsbnicIPMIHelper& helper);
