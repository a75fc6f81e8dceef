// The bearer token for Redfish requests, read from the BMC over IPMI in pieces. The token is
// handed to the caller only; nothing here logs it.
#include <algorithm>
#include <cstring>

#include "RedfishLib/redfish_log.h"
#include "RedfishLib/usbnic_ipmi_helper.h"
#include "usbnic_ipmi_command.h"

using usbnic_ipmi::Command;
using usbnic_ipmi::kRequestFailed;

namespace {

// Each attempt reruns the whole sequence from SetDataForOAuth, so a failure at any step starts the
// next attempt from the beginning.
constexpr int kTokenAttempts = 5;
// The largest piece one read asks for.
constexpr std::uint32_t kTokenPieceBytes = 64;
// The token buffer starts with its two-byte length; the token follows.
constexpr std::uint32_t kTokenOffset = 2;
// The length query asks for this many bytes at offset 0, the same count-then-offset layout that
// ReadOAuthTokenData fills in from its arguments.
constexpr std::uint32_t kTokenLengthBytes = 2;

// The requester identification that the BMC's token service expects: four letters and a
// 16-bit number (least significant byte first).
constexpr char kRequesterLetters[] = VK_OAUTH_REQUESTER_LETTERS;
constexpr std::uint16_t kRequesterNumber = VK_OAUTH_REQUESTER_NUMBER;
// sizeof counts the terminating NUL, so 5 means four letters, and SetDataForOAuth appends exactly
// those four bytes.
static_assert(sizeof kRequesterLetters == 5, "the requester identification has four letters");

}  // namespace

// Sends the requester identification as its four letters followed by the number low byte first;
// for example 0x1234 goes out as 0x34 then 0x12. GetOAuthToken treats any nonzero result as a
// failed attempt.
std::uint32_t QRNUsbnicIPMIHelper::SetDataForOAuth() {
    Command command({0x30, 0xD6, 0x00, 0x06, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00}, 8);
    command.Append(reinterpret_cast<const std::uint8_t*>(kRequesterLetters), 4);
    command.Append(static_cast<std::uint8_t>(kRequesterNumber & 0xFF));
    command.Append(static_cast<std::uint8_t>(kRequesterNumber >> 8));
    const std::uint32_t result = command.Send(*ipmi_);
    RF_LOG("SetDataForOAuth Ret Value = %d", static_cast<int>(result));
    return result;
}

// Reads the stored length from response bytes 5 (low) and 6 (high) and removes the two bytes the
// code counts as the length field. For example, bytes 0x2A and 0x01 give 298, so 296 token bytes.
// *length is zeroed first, so every failure leaves it at 0. A payload of 2 or less, or a response
// without byte 6, becomes kRequestFailed, so the caller never starts reading with nothing to read.
std::uint32_t QRNUsbnicIPMIHelper::GetOAuthTokenLength(std::uint32_t* length) {
    Command command({0x30, 0xD6, 0x01, 0x06, kTokenLengthBytes, 0x00, 0x00, 0x00}, 10);
    std::uint32_t result = command.Send(*ipmi_);
    *length = 0;
    if (result == 0) {
        const std::uint32_t payload = command.HasData(6) ? command.Data(5) + 256u * command.Data(6) : 0;
        if (payload > kTokenOffset) {
            *length = payload - kTokenOffset;
        } else {
            result = kRequestFailed;
        }
        // Logs the token length, or the raw payload when that payload is too short to hold a
        // token.
        RF_LOG("Payload Len = %d", static_cast<int>(payload > kTokenOffset ? payload - kTokenOffset : payload));
    }
    RF_LOG("GetOAuthTokenLength Ret Value = %d", static_cast<int>(result));
    return result;
}

// Count and offset each go out as 16 bits, low byte first; offset 66 with count 64 gives 0x40,
// 0x00, 0x42, 0x00. The result is capped at count, at the bytes the response holds from byte 5 on,
// and at the first NUL. An empty string is the only failure signal, so a piece that starts with a
// NUL also counts as failed.
std::string QRNUsbnicIPMIHelper::ReadOAuthTokenData(std::uint32_t offset, std::uint32_t count) {
    Command command({0x30, 0xD6, 0x01, 0x06, static_cast<std::uint8_t>(count & 0xFF),
                     static_cast<std::uint8_t>((count >> 8) & 0xFF), static_cast<std::uint8_t>(offset & 0xFF),
                     static_cast<std::uint8_t>((offset >> 8) & 0xFF)},
                    count + 8);
    if (command.Send(*ipmi_) != 0) return "";
    const std::size_t limit = std::min<std::size_t>(count, command.DataFrom(5));
    const auto* text = reinterpret_cast<const char*>(command.DataAt(5));
    return std::string(text, strnlen(text, limit));
}

// Reads the token in pieces of up to 64 bytes, starting past the length field at kTokenOffset and
// advancing by what each piece actually returned. A 150-byte token is read as 64 at offset 2, 64
// at offset 66, then 22 at offset 130; a short piece just makes the next read start earlier.
std::string QRNUsbnicIPMIHelper::GetOAuthToken() {
    std::uint32_t result = 0;
    for (int attempt = 0; attempt < kTokenAttempts; ++attempt) {
        result = SetDataForOAuth();
        if (result != 0) continue;
        std::uint32_t remaining = 0;
        result = GetOAuthTokenLength(&remaining);
        if (result != 0) continue;
        std::string token;
        std::uint32_t offset = kTokenOffset;
        while (remaining > 0) {
            std::string piece = ReadOAuthTokenData(offset, std::min(remaining, kTokenPieceBytes));
            // The partial token is dropped: each attempt builds a fresh string, and the outer loop
            // goes on to the next attempt.
            if (piece.empty()) {
                result = kRequestFailed;
                break;
            }
            token += piece;
            offset += static_cast<std::uint32_t>(piece.size());
            remaining -= static_cast<std::uint32_t>(piece.size());
        }
        if (result == 0) {
            RF_LOG("GetOAuthToken Ret Value = %d", 0);
            return token;
        }
    }
    // After five failed attempts only the last step's status is logged; the caller gets an empty
    // string.
    RF_LOG("GetOAuthToken Ret Value = %d", static_cast<int>(result));
    return "";
}
