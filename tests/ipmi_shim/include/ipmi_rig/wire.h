// The packets between the IPMI shim and the BMC simulator: one text line per packet over a
// Unix SOCK_SEQPACKET connection, one connection per opened device.
//
//   shim -> sim  "open PATH PID TID"      the device's eventfd travels along (SCM_RIGHTS)
//   sim -> shim  "ok DEVICE" | "absent"
//   shim -> sim  "send MSGID NETFN CMD [BYTE...]"
//   sim -> shim  "ok" | "fail ERRNO"      what the send ioctl returns
//   sim -> shim  "answer MSGID NETFN CMD [BYTE...]"   sent later; the sim then adds 1 to the
//                                          eventfd, so the device becomes readable
// Closing the connection closes the device. Bytes are two lower-case hexadecimal digits; the
// first answer byte is the completion code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vk::ipmi_rig {

// Longest packet either side sends (an over-long answer of 1,000 bytes fits).
inline constexpr std::size_t kMaxPacket = 8192;
// The three device paths the shim takes over.
inline constexpr const char* kDevicePaths[] = {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"};

// Environment of a process that preloads the shim.
inline constexpr const char* kEnvSocket = "VK_IPMI_SHIM_SOCKET";         // simulator socket; unset: no device
inline constexpr const char* kEnvRecord = "VK_IPMI_SHIM_RECORD";         // the shim's record file
inline constexpr const char* kEnvTimeScale = "VK_IPMI_SHIM_TIME_SCALE";  // factor for sleeps and waits
inline constexpr const char* kEnvPreload = "VK_IPMI_SHIM_LD_PRELOAD";    // LD_PRELOAD for children
// Set to 1: every other open of a device file is recorded too ("device-open").
inline constexpr const char* kEnvDeviceOpens = "VK_IPMI_SHIM_DEVICE_OPENS";
// Byte count: the first write that takes a regular file past it waits for a signal (hold.cpp).
inline constexpr const char* kEnvHoldWritePast = "VK_IPMI_SHIM_HOLD_WRITE_PAST";
// A path: the hold also ends once something stands there (the program then goes on).
inline constexpr const char* kEnvHoldRelease = "VK_IPMI_SHIM_HOLD_RELEASE";
// A folder name: the program waits the same way just after it made a folder of that name.
inline constexpr const char* kEnvHoldAfterFolder = "VK_IPMI_SHIM_HOLD_AFTER_FOLDER";
// A folder name: the program waits the same way just before it makes a folder of that name.
inline constexpr const char* kEnvHoldBeforeFolder = "VK_IPMI_SHIM_HOLD_BEFORE_FOLDER";
// A file name: the program waits the same way just before its first open of a file of that name.
inline constexpr const char* kEnvHoldBeforeOpen = "VK_IPMI_SHIM_HOLD_BEFORE_OPEN";
// A folder name: the program waits the same way just before it removes a folder of that name.
inline constexpr const char* kEnvHoldBeforeRemovingFolder = "VK_IPMI_SHIM_HOLD_BEFORE_REMOVING_FOLDER";
// A name: the program waits the same way just before it renames something of that name.
inline constexpr const char* kEnvHoldBeforeRename = "VK_IPMI_SHIM_HOLD_BEFORE_RENAME";

inline std::string hex_bytes(const std::uint8_t* data, std::size_t size) {
    std::string out;
    char byte[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, " %02x", data[i]);
        out += byte;
    }
    return out;
}

// Blank-separated words of a packet or scenario line.
inline std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// One byte written as one or two hexadecimal digits; false for anything else.
inline bool parse_hex_byte(const std::string& word, std::uint8_t& out) {
    if (word.empty() || word.size() > 2) return false;
    unsigned value = 0;
    for (char c : word) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
    }
    out = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace vk::ipmi_rig
