// The process-wide helper through which the Redfish library talks to the BMC over in-band IPMI:
// the USB NIC's state, addresses and HTTPS port, the commands that switch it, the bearer token,
// the lockdown state, the kind of BMC and the server generation.
//
// Every command operation answers the BMC's completion code (0 = success), or 1 when the IPMI
// request itself failed; a failed request leaves out-parameters unchanged unless noted.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class RVKIPMIInterfaceImpl;

class QRNUsbnicIPMIHelper {
public:
    static constexpr std::int32_t kBMCTypeHavrik = 1;
    static constexpr std::int32_t kBMCTypeOpenBMC = 2;
    static constexpr std::int32_t kGenerationUnknown = -1;

    // Creates the helper once (under a mutex); false when the IPMI library cannot be used.
    static bool Initialize();
    // The helper, or null when none exists.
    static QRNUsbnicIPMIHelper* GetInstance();
    // Destroys the helper and its IPMI interface (every IPMI session of the process goes too).
    static void Release();

    ~QRNUsbnicIPMIHelper();
    QRNUsbnicIPMIHelper(const QRNUsbnicIPMIHelper&) = delete;
    QRNUsbnicIPMIHelper& operator=(const QRNUsbnicIPMIHelper&) = delete;

    // USB NIC state and addresses.
    std::uint32_t GetNICStatus(bool* enabled);
    // Also stores the pass-through address and subnet (169.254.1.1 when the BMC names none).
    std::uint32_t GetNICStatusTierF(bool* enabled);
    // port 0 when the answer is not usable.
    std::uint32_t GetNICPort(std::uint32_t* port);
    // length 0 when the answer is not usable.
    std::uint32_t GetNICIpAddrLength(std::uint32_t* length);
    // Asks the length first; a failure there is returned as it is.
    std::uint32_t GetNICIpAddr(std::string* address);

    // Switching the link and configuring its addresses.
    std::uint32_t SetIPandPTMode(bool enable);
    // Sends the mode byte with the stored pass-through address and subnet.
    std::uint32_t SetIPandPTModeTierF(std::uint8_t mode);
    std::uint32_t SetHavrikIPAddr(const std::string& address);
    std::uint32_t SetHavrikIPAddrTierF(const std::string& address);
    std::uint32_t SetHostIPAddr(const std::string& address);
    std::uint32_t SetHostIPAddrTierF(const std::string& address);
    std::uint32_t SetIPSubnetAddr();
    std::uint32_t SetIPSubnetAddrTierF();
    std::uint32_t SetVLANId();

    // The bearer token: prepared, measured and read in pieces of at most 64 bytes.
    std::uint32_t SetDataForOAuth();
    // length = payload length - 2; a payload of 2 bytes or less gives length 0 and 1.
    std::uint32_t GetOAuthTokenLength(std::uint32_t* length);
    // count bytes at offset, cut at a zero byte; empty when the answer is not usable.
    std::string ReadOAuthTokenData(std::uint32_t offset, std::uint32_t count);
    // The whole token (up to 5 attempts), empty when none could be read. Never logged.
    std::string GetOAuthToken();

    // Lockdown, BMC kind and generation.
    std::uint32_t GetLockDownStatus(bool* locked);
    // Stores and hands out kBMCTypeHavrik or kBMCTypeOpenBMC (completion code C1).
    std::uint32_t GetConnectedBMCType(std::int32_t* type);
    // The generation 0 to 7 (also stored), or the IPMI library's status when the request failed.
    std::int32_t GetSystemGeneration();
    // False only when the BMC's status answer says it is busy or not there (C0, CE, D5, FF).
    bool IsIPMIResponsive();

    // The stored pass-through address as eight groups of four lower-case hexadecimal digits; 0.
    std::uint32_t FormatIPv6Address(std::string* text);
    // Stores a full-form IPv6 text as the pass-through address and clears the subnet.
    void ParseIPv6Address(const std::string& text);

    // What the helper holds.
    std::int32_t Generation() const { return generation_; }
    std::int32_t BMCType() const { return bmcType_; }
    const std::array<std::uint8_t, 16>& PassThroughAddress() const { return passThroughAddress_; }
    const std::array<std::uint8_t, 4>& PassThroughSubnet() const { return passThroughSubnet_; }

private:
    explicit QRNUsbnicIPMIHelper(std::unique_ptr<RVKIPMIInterfaceImpl> ipmi);

    std::int32_t generation_ = kGenerationUnknown;
    std::array<std::uint8_t, 16> passThroughAddress_{};
    std::array<std::uint8_t, 4> passThroughSubnet_{};
    std::int32_t bmcType_ = kBMCTypeOpenBMC;
    std::unique_ptr<RVKIPMIInterfaceImpl> ipmi_;
};

class IQRNUsbnicInterface;
// A USB NIC object on the helper (nullptr when it cannot be made).
IQRNUsbnicInterface* NewUsbnicInterface(QRNUsbnicIPMIHelper& helper);
