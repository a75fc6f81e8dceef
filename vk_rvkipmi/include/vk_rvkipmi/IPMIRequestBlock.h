// The caller-owned record in which one IPMI command travels to the BMC and its answer comes
// back, the timing record it may point to, and the status codes of the IPMI library.
#pragma once

#include <cstddef>
#include <cstdint>

// Timing of the transport. RetryCount bounds both the receive attempts of one send and the
// sends of one command; RetryInterval is in milliseconds.
struct IPMITimingSettings {
    std::int32_t PollingInterval;
    std::int32_t PollingCount;
    std::int32_t RetryCount;
    std::int32_t RetryInterval;
    std::int32_t PollingStatus;  // -1: no polling required
    bool PollingFlag;
};

inline constexpr IPMITimingSettings kIPMIDefaultTiming{60, 5, 5, 50, 0, false};

inline constexpr std::size_t kIPMIRequestBytes = 255;
inline constexpr std::size_t kIPMIResponseBytes = 257;

// Request: byte 0 network function, byte 1 command, bytes 2.. data.
// Response: byte 0 network function, byte 1 command, byte 2 completion code, bytes 3.. data.
// ResponseLength is, on the way in, the length the caller expects (shown in the request log)
// and, on the way out, 2 + the number of bytes the driver returned.
struct IPMIRequestBlock {
    IPMITimingSettings* TimingSettings;  // null: the session's timing applies
    std::uint32_t RequestLength;         // 2 + number of data bytes
    std::uint32_t ResponseLength;
    std::uint8_t Request[kIPMIRequestBytes];
    std::uint8_t Response[kIPMIResponseBytes];
};

// Offsets into the response area.
inline constexpr std::size_t kIPMICompletionCodeIndex = 2;
inline constexpr std::size_t kIPMIResponseDataIndex = 3;

// Status codes of the library.
inline constexpr std::int32_t kIPMIStatusSuccess = 0;
inline constexpr std::int32_t kIPMIStatusDriverLoadFailed = 1;      // Initialize only
inline constexpr std::int32_t kIPMIStatusInvalidParameter = 0x101;  // 257
inline constexpr std::int32_t kIPMIStatusTransportFailure = 0x140;  // 320

// Completion codes that the transport writes itself.
inline constexpr std::uint8_t kIPMICompletionSendFailed = 0x01;
inline constexpr std::uint8_t kIPMICompletionTruncated = 0x10;
