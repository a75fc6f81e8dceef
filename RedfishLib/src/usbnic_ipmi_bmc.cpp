// What the USB NIC helper learns about the BMC itself: lockdown, kind of BMC, server generation,
// whether it answers, and the pass-through address as text.
#include <cstdio>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/usbnic_ipmi_helper.h"
#include "usbnic_ipmi_command.h"

using usbnic_ipmi::Command;
using usbnic_ipmi::kRequestFailed;

namespace {

// The OpenBMC-based controller does not know the Havrik type query.
constexpr std::uint8_t kInvalidCommand = 0xC1;
// Status answers of a BMC that is busy or not there.
constexpr std::uint8_t kNotResponding[] = {0xC0, 0xCE, 0xD5, 0xFF};
// Generations from which a Havrik has the TierF link commands.
constexpr std::int32_t kLastPreTierFGeneration = 5;

struct GenerationRange {
    std::uint8_t first;
    std::uint8_t last;
    std::int32_t generation;
    const char* log;  // null: nothing is logged
};

// Tried in this order; a code of 0x16 or more that none names is a TierB.
constexpr GenerationRange kGenerations[] = {
    {0x00, 0x0E, 0, "It is a pre TierA system"},   {0x70, 0x72, 7, "It is a TierG system"},
    {0x60, 0x62, 6, "It is a TierF system"},       {0x50, 0x52, 5, "It is a TierE system"},
    {0x40, 0x42, 4, "It is a TierD system"},       {0x30, 0x32, 3, "It is a TierC system"},
    {0x16, 0xFF, 2, "TierB or TierB Plus System"}, {0x0F, 0x15, 1, nullptr},
};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::uint32_t QRNUsbnicIPMIHelper::GetLockDownStatus(bool* locked) {
    Command command({0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00}, 32);
    const std::uint32_t result = command.Send(*ipmi_);
    if (command.Status() != kIPMIStatusSuccess) return kRequestFailed;
    if (result != 0) {
        *locked = false;
    } else if (command.HasData(0)) {
        *locked = command.Data(7) != 0;
    }
    RF_LOG("GetLockDownStatus Ret Value = %d", static_cast<int>(result));
    return result;
}

std::uint32_t QRNUsbnicIPMIHelper::GetConnectedBMCType(std::int32_t* type) {
    Command command({0x30, 0xA2, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}, 32);
    const std::uint32_t result = command.Send(*ipmi_);
    if (command.Status() != kIPMIStatusSuccess) return kRequestFailed;
    if (result == kInvalidCommand) {
        bmcType_ = kBMCTypeOpenBMC;
        RF_LOG("Connected to OpenBMC.");
    } else {
        bmcType_ = kBMCTypeHavrik;
        RF_LOG("Connected to Havrik.");
    }
    *type = bmcType_;
    return 0;
}

std::int32_t QRNUsbnicIPMIHelper::GetSystemGeneration() {
    RF_LOG("Entering GetSystemGeneration");
    Command command({0x30, 0xBD}, 32);
    const std::uint32_t code = command.Send(*ipmi_);
    if (command.Status() != kIPMIStatusSuccess) return command.Status();
    RF_LOG("IPMI sys gen response value = 0x%x", static_cast<unsigned>(code));
    std::int32_t generation = 0;
    if (code != 0) {
        RF_LOG("Get System Generation Failed");
    } else {
        const std::uint8_t value = command.Data(5);
        for (const GenerationRange& range : kGenerations) {
            if (value < range.first || value > range.last) continue;
            generation = range.generation;
            if (range.log != nullptr) RF_LOG("%s", range.log);
            break;
        }
    }
    generation_ = generation;
    return generation;
}

bool QRNUsbnicIPMIHelper::IsIPMIResponsive() {
    const std::int32_t generation = GetSystemGeneration();
    bool enabled = false;
    const std::uint32_t result = (bmcType_ == kBMCTypeHavrik && generation > kLastPreTierFGeneration)
                                     ? GetNICStatusTierF(&enabled)
                                     : GetNICStatus(&enabled);
    for (std::uint8_t code : kNotResponding) {
        if (result == code) return false;
    }
    return true;
}

std::uint32_t QRNUsbnicIPMIHelper::FormatIPv6Address(std::string* text) {
    const auto& a = passThroughAddress_;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                  a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
    text->assign(buffer);
    return 0;
}

// Digits missing at the end (a short text) leave their bytes 0, as a pair that is not
// hexadecimal does.
void QRNUsbnicIPMIHelper::ParseIPv6Address(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c != ':') digits += c;
    }
    for (std::size_t i = 0; i < passThroughAddress_.size(); ++i) {
        const int high = 2 * i + 1 < digits.size() ? HexValue(digits[2 * i]) : -1;
        const int low = 2 * i + 1 < digits.size() ? HexValue(digits[2 * i + 1]) : -1;
        passThroughAddress_[i] = (high < 0 || low < 0) ? 0 : static_cast<std::uint8_t>(high * 16 + low);
    }
    passThroughSubnet_.fill(0);
}
