// The USB NIC IPMI helper: its creation, and the OEM commands that read and switch the BMC's USB
// network link.
#include "RedfishLib/usbnic_ipmi_helper.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "RedfishLib/redfish_log.h"
#include "usbnic_ipmi_command.h"
#include "vk_rvkipmi/RVKIPMIInterfaceImpl.h"

using usbnic_ipmi::Command;

namespace {

// The BMC maker's IANA enterprise number, sent least significant byte first.
constexpr std::uint32_t kBmcEnterpriseNumber = VK_BMC_IANA_ENTERPRISE_NUMBER;

// Values of the status answers' state byte that mean the link is off.
constexpr std::uint8_t kNicStateOff = 0x00;
constexpr std::uint8_t kNicStateDisabled = 0x40;
constexpr std::uint8_t kNicStateAbsent = 0xFF;
// Unlike the three values above, the TierF status counts as on only when its state byte equals
// this value.
constexpr std::uint8_t kNicStateOnTierF = 0x01;
// The IPv4 address a TierF BMC uses when its answer names none.
constexpr std::uint8_t kDefaultPassThroughAddress[] = {0xA9, 0xFE, 0x01, 0x01};
// Room for an address or host text in the set commands.
constexpr std::size_t kAddressTextBytes = 16;

// Guards creation and release of the one helper. GetInstance reads g_helper without taking it.
std::mutex g_creation_mutex;
// Set once by a successful Initialize and reset by Release; null before, after, and whenever
// Initialize failed.
QRNUsbnicIPMIHelper* g_helper = nullptr;

// The text's first 16 bytes, zero-filled.
void AppendAddressText(Command& command, const std::string& text) {
    std::uint8_t field[kAddressTextBytes] = {};
    // A fixed, zero-filled field of the request, not a C string.
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
    // Always appends exactly 16 bytes: "abc" gives a, b, c and 13 zero bytes, while a 20-character
    // text loses its last 4.
    command.Append(field, sizeof field);
}

}  // namespace

// Takes ownership of the library interface, which is freed with the helper.
QRNUsbnicIPMIHelper::QRNUsbnicIPMIHelper(std::unique_ptr<RVKIPMIInterfaceImpl> ipmi) : ipmi_(std::move(ipmi)) {}

QRNUsbnicIPMIHelper::~QRNUsbnicIPMIHelper() = default;

// A second call returns true and leaves the existing helper as it is. On any failure nothing is
// stored, so a later call tries again.
bool QRNUsbnicIPMIHelper::Initialize() {
    std::lock_guard<std::mutex> lock(g_creation_mutex);
    if (g_helper != nullptr) return true;
    std::unique_ptr<RVKIPMIInterfaceImpl> ipmi(new (std::nothrow) RVKIPMIInterfaceImpl());
    if (ipmi == nullptr) return false;
    // An interface that fails to initialize is freed by the unique_ptr when this returns.
    if (ipmi->Initialize(static_cast<const IPMITimingSettings*>(nullptr)) != kIPMIStatusSuccess) {
        RF_LOG("RVKIpmi Initialization failed");
        return false;
    }
    g_helper = new (std::nothrow) QRNUsbnicIPMIHelper(std::move(ipmi));
    if (g_helper == nullptr) {
        // The interface, if still here, goes with `ipmi`.
        RF_LOG("USBNIC helper Initialization failed");
        return false;
    }
    return true;
}

// Takes no lock; null until Initialize succeeds and after Release.
QRNUsbnicIPMIHelper* QRNUsbnicIPMIHelper::GetInstance() { return g_helper; }

// Deleting null does nothing, so calling Release twice, or before Initialize, frees nothing.
void QRNUsbnicIPMIHelper::Release() {
    std::lock_guard<std::mutex> lock(g_creation_mutex);
    delete g_helper;
    g_helper = nullptr;
}

// Reads data byte 7 as the link state; any value other than off, disabled or absent counts as on.
// On a nonzero result *enabled keeps whatever the caller put there.
std::uint32_t QRNUsbnicIPMIHelper::GetNICStatus(bool* enabled) {
    Command command({0x30, 0xCF, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}, 12);
    const std::uint32_t result = command.Send(*ipmi_);
    if (result == 0) {
        const std::uint8_t state = command.Data(7);
        *enabled = state != kNicStateOff && state != kNicStateDisabled && state != kNicStateAbsent;
    }
    RF_LOG("GetNICStatus Ret value = %d", static_cast<int>(result));
    return result;
}

// The answer holds the state in data byte 7, the pass-through address from data byte 9 and the
// subnet from data byte 31.
std::uint32_t QRNUsbnicIPMIHelper::GetNICStatusTierF(bool* enabled) {
    Command command({0x30, 0xCF, 0x01, 0x02, 0x1E, 0x00, 0x00, 0x00, 0x01}, 38);
    const std::uint32_t result = command.Send(*ipmi_);
    if (result == 0) {
        *enabled = command.Data(7) == kNicStateOnTierF;
        // Both arrays are cleared first, so a short answer, where Data yields 0 past its end,
        // leaves zeros rather than the previous address.
        passThroughAddress_.fill(0);
        passThroughSubnet_.fill(0);
        // A zero first address byte means no address was given. The four default bytes are used,
        // and the rest of the address and all of the subnet stay zero.
        if (command.Data(9) != 0) {
            for (std::size_t i = 0; i < passThroughAddress_.size(); ++i) passThroughAddress_[i] = command.Data(9 + i);
            for (std::size_t i = 0; i < passThroughSubnet_.size(); ++i) passThroughSubnet_[i] = command.Data(31 + i);
        } else {
            std::memcpy(passThroughAddress_.data(), kDefaultPassThroughAddress, sizeof kDefaultPassThroughAddress);
        }
        const auto& a = passThroughAddress_;
        RF_LOG("USB PT IP [%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x]", a[0], a[1], a[2],
               a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
        const auto& s = passThroughSubnet_;
        RF_LOG("USB PT subnet IP [%d.%d.%d.%d]", s[0], s[1], s[2], s[3]);
    }
    RF_LOG("GetNICStatusTierF Ret value = %d", static_cast<int>(result));
    return result;
}

// Unlike the status reads, *port is always written. For example, data bytes 20 and 21 of 0x50 and
// 0x1F give 0x1F50 = 8016, and a failed or short answer gives 0.
std::uint32_t QRNUsbnicIPMIHelper::GetNICPort(std::uint32_t* port) {
    Command command(
        {0x2E, 0x02, static_cast<std::uint8_t>(kBmcEnterpriseNumber & 0xFF),
         static_cast<std::uint8_t>((kBmcEnterpriseNumber >> 8) & 0xFF),
         static_cast<std::uint8_t>((kBmcEnterpriseNumber >> 16) & 0xFF), 0x00, 0x0C, 0x00, 0x00, 0x00, 0xFF},
        32);
    const std::uint32_t result = command.Send(*ipmi_);
    *port = (result == 0 && command.HasData(21)) ? command.Data(20) + 256u * command.Data(21) : 0;
    RF_LOG("GetNICPort Ret value = %d", static_cast<int>(result));
    return result;
}

// The length is big-endian in data bytes 4 and 5, so 0x00, 0x2E gives 46. It is 0 when the answer
// failed or stops before byte 5.
std::uint32_t QRNUsbnicIPMIHelper::GetNICIpAddrLength(std::uint32_t* length) {
    Command command({0x30, 0xD6, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00}, 9);
    const std::uint32_t result = command.Send(*ipmi_);
    *length = (result == 0 && command.HasData(5)) ? 256u * command.Data(4) + command.Data(5) : 0;
    RF_LOG("GetNICIpAddrLength u32DataLength = %d", static_cast<int>(*length));
    RF_LOG("GetNICIpAddrLength Ret value = %d", static_cast<int>(result));
    return result;
}

// Takes two round trips: a failed length query is returned as it is, before any read is sent.
std::uint32_t QRNUsbnicIPMIHelper::GetNICIpAddr(std::string* address) {
    std::uint32_t length = 0;
    const std::uint32_t lengthResult = GetNICIpAddrLength(&length);
    if (lengthResult != 0) return lengthResult;
    // The length goes into the request low byte first, unlike the big-endian answer it came from.
    // The read asks for length + 9 response bytes, which Command caps at the library's buffer.
    Command command({0x30, 0xD6, 0x01, 0x00, static_cast<std::uint8_t>(length & 0xFF),
                     static_cast<std::uint8_t>((length >> 8) & 0xFF), 0x00, 0x00},
                    length + 9);
    const std::uint32_t result = command.Send(*ipmi_);
    if (result == 0) {
        // At most the announced length, and never more than the answer holds.
        const std::size_t limit = std::min<std::size_t>(length, command.DataFrom(7));
        const auto* text = reinterpret_cast<const char*>(command.DataAt(7));
        // strnlen stops at the first zero byte, so padding is dropped: an announced 46 bytes
        // holding "fe80::1" and zeros yields "fe80::1".
        address->assign(text, strnlen(text, limit));
    }
    RF_LOG("GetNICIpAddr Ret value = %d", static_cast<int>(result));
    return result;
}

// The last request byte is 0x15 to switch on and 0x00 to switch off; only the completion code is
// used.
std::uint32_t QRNUsbnicIPMIHelper::SetIPandPTMode(bool enable) {
    Command command({0x30, 0xCF, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00,
                     static_cast<std::uint8_t>(enable ? 0x15 : 0x00)},
                    8);
    const std::uint32_t result = command.Send(*ipmi_);
    RF_LOG("SetIPandPTMode Ret value = %d", static_cast<int>(result));
    return result;
}

// After the caller's mode byte it sends the stored pass-through address and subnet. Whatever
// GetNICStatusTierF or ParseIPv6Address last left there goes out.
std::uint32_t QRNUsbnicIPMIHelper::SetIPandPTModeTierF(std::uint8_t mode) {
    Command command({0x30, 0xCF, 0x00, 0x02, 0x18, 0x00, 0x00, 0x00, 0x18, 0x00, 0x01, mode}, 8);
    command.Append(passThroughAddress_.data(), passThroughAddress_.size());
    command.Append(passThroughSubnet_.data(), passThroughSubnet_.size());
    const std::uint32_t result = command.Send(*ipmi_);
    RF_LOG("SetIPandPTModeTierF Ret value = %d", static_cast<int>(result));
    return result;
}

namespace {

// 30 CF 00 <tier> 10 00, the selector, 00 and the 16 text bytes.
std::uint32_t SendAddressText(RVKIPMIInterfaceImpl& ipmi, std::uint8_t tier, std::uint8_t selector,
                              const std::string& text) {
    Command command({0x30, 0xCF, 0x00, tier, 0x10, 0x00, selector, 0x00}, 8);
    AppendAddressText(command, text);
    return command.Send(ipmi);
}

// Goes into the fourth request byte: kTierDefault for the default command set, kTierF for the
// TierF one.
constexpr std::uint8_t kTierDefault = 0x00;
constexpr std::uint8_t kTierF = 0x02;
constexpr std::uint8_t kSelectBmcAddress = 0x04;
// An empty address is sent under this selector instead of kSelectBmcAddress, with 16 zero bytes as
// its text.
constexpr std::uint8_t kSelectBmcDefault = 0x10;
constexpr std::uint8_t kSelectHostAddress = 0x14;

// Sends four fixed zero bytes under selector 0x24; the caller gives no subnet.
std::uint32_t SendSubnet(RVKIPMIInterfaceImpl& ipmi, std::uint8_t tier) {
    Command command({0x30, 0xCF, 0x00, tier, 0x04, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00}, 8);
    return command.Send(ipmi);
}

}  // namespace

std::uint32_t QRNUsbnicIPMIHelper::SetHavrikIPAddr(const std::string& address) {
    // An empty text selects kSelectBmcDefault; any other text selects kSelectBmcAddress.
    const std::uint32_t result =
        SendAddressText(*ipmi_, kTierDefault, address.empty() ? kSelectBmcDefault : kSelectBmcAddress, address);
    RF_LOG("SetHavrikIPAddr Ret value = %d", static_cast<int>(result));
    return result;
}

// Same as SetHavrikIPAddr, with kTierF in the fourth request byte.
std::uint32_t QRNUsbnicIPMIHelper::SetHavrikIPAddrTierF(const std::string& address) {
    const std::uint32_t result =
        SendAddressText(*ipmi_, kTierF, address.empty() ? kSelectBmcDefault : kSelectBmcAddress, address);
    RF_LOG("SetHavrikIPAddrTierF Ret value = %d", static_cast<int>(result));
    return result;
}

// Always uses kSelectHostAddress, so an empty text sends 16 zero bytes.
std::uint32_t QRNUsbnicIPMIHelper::SetHostIPAddr(const std::string& address) {
    const std::uint32_t result = SendAddressText(*ipmi_, kTierDefault, kSelectHostAddress, address);
    RF_LOG("SetHostIPAddr Ret value = %d", static_cast<int>(result));
    return result;
}

std::uint32_t QRNUsbnicIPMIHelper::SetHostIPAddrTierF(const std::string& address) {
    const std::uint32_t result = SendAddressText(*ipmi_, kTierF, kSelectHostAddress, address);
    RF_LOG("SetHostIPAddrTierF Ret value = %d", static_cast<int>(result));
    return result;
}

// The default-tier subnet command; SetIPSubnetAddrTierF differs only in the tier byte.
std::uint32_t QRNUsbnicIPMIHelper::SetIPSubnetAddr() {
    const std::uint32_t result = SendSubnet(*ipmi_, kTierDefault);
    RF_LOG("SetIPSubnetAddr Ret value = %d", static_cast<int>(result));
    return result;
}

std::uint32_t QRNUsbnicIPMIHelper::SetIPSubnetAddrTierF() {
    const std::uint32_t result = SendSubnet(*ipmi_, kTierF);
    RF_LOG("SetIPSubnetAddrTierF Ret value = %d", static_cast<int>(result));
    return result;
}

// Sends two fixed zero bytes under selector 0x28; the caller gives no value.
std::uint32_t QRNUsbnicIPMIHelper::SetVLANId() {
    Command command({0x30, 0xCF, 0x00, 0x00, 0x02, 0x00, 0x28, 0x00, 0x00, 0x00}, 8);
    const std::uint32_t result = command.Send(*ipmi_);
    RF_LOG("SetVLANId Ret value = %d", static_cast<int>(result));
    return result;
}
