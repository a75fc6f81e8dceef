/*
 * Exchanges IPMI requests with the local BMC through the Linux OpenIPMI device. Initialize opens
 * the first device path that works, and Process sends one request under a fresh message id.
 * Process then waits with select for the answer carrying that id, and discards answers to other
 * ids. ExecuteCommand repeats Process while the completion code is not final. The response block
 * holds netfn and cmd in its first two bytes, followed by what the driver returns, starting with
 * the completion code. Create builds and opens a processor, and remembers process-wide when no
 * device can be opened.
 */
#include "LRVKIPMIProcessor.h"

#include <fcntl.h>
#include <linux/ipmi.h>
#include <sys/ioctl.h>
#include <sys/select.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ipmi_log.h"
#include "vk_common_utility/signals/sleep.h"

namespace {

// Tried in this order on every pass.
constexpr const char* kDevicePaths[] = {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"};
constexpr int kOpenPasses = 5;
constexpr std::uint64_t kOpenPassPauseMs = 1000;
// Each wait for an answer in Process lasts up to this time plus kReceiveWaitMicroseconds.
constexpr time_t kReceiveWaitSeconds = 20;
constexpr suseconds_t kReceiveWaitMicroseconds = 60;
// Completion code and data that fit after network function and command.
constexpr unsigned short kReceiveDataBytes = 253;
// Logged in place of errno in the truncation message.
constexpr int kTruncatedErrorShown = 90;

// Identifiers of sends; shared by the sessions of all threads.
std::atomic<std::uint32_t> g_message_id{0};
// Set once no device could be opened: the machine has none for the rest of the run.
std::atomic<bool> g_no_device{false};

void log_return() { RVKIPMI_LOG(kRVKLogInfo, "Leaving IPMIProcessor::ExecuteCommand()"); }

}  // namespace

namespace rvkipmi::detail {

// Codes that end ExecuteCommand's repeats. Any other code, for example 0xC3, is sent again after
// the retry interval.
bool is_final_completion_code(std::uint8_t code) {
    switch (code) {
        case 0x00:
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x08:
        case 0x10:
        case 0xC1:
        case 0xC2:
        case 0xC7:
        case 0xC8:
        case 0xC9:
        case 0xCC:
        case 0xCE: return true;
        default: return false;
    }
}

}  // namespace rvkipmi::detail

IPMIProcessor::IPMIProcessor() {
    RVKIPMI_LOG(kRVKLogInfo, "Entering IPMIProcessor::IPMIProcessor");
    RVKIPMI_LOG(kRVKLogInfo, "Leaving IPMIProcessor::IPMIProcessor");
}

IPMIProcessor::~IPMIProcessor() {
    RVKIPMI_LOG(kRVKLogInfo, "Entering IPMIProcessor::~IPMIProcessor");
    Release();
    RVKIPMI_LOG(kRVKLogInfo, "Leaving IPMIProcessor::~IPMIProcessor");
}

void IPMIProcessor::Release() {
    RVKIPMI_LOG(kRVKLogInfo, "Entering IPMIProcessor::Release()\n");
    m_device.reset();
    RVKIPMI_LOG(kRVKLogInfo, "Leaving IPMIProcessor::Release()\n");
}

// Five passes over the three paths, with a 1 s pause after every failed pass including the last,
// so a machine without a device waits about 5 s. The "retries left" log counts 5 down to 1.
std::int32_t IPMIProcessor::Initialize() {
    RVKIPMI_LOG(kRVKLogInfo, "Entering IPMIProcessor::Init()\n");
    for (int pass = 0; pass < kOpenPasses; ++pass) {
        for (const char* path : kDevicePaths) {
            RVKIPMI_LOG(kRVKLogInfo, "Open IPMI device : %s", path);
            // reset replaces any descriptor held before. O_CLOEXEC keeps the descriptor out of
            // programs started with exec.
            m_device.reset(::open(path, O_RDWR | O_CLOEXEC));
            if (m_device.valid()) {
                RVKIPMI_LOG(kRVKLogInfo, "File Descriptor Value %d", m_device.get());
                RVKIPMI_LOG(kRVKLogInfo, "Leaving IPMIProcessor::Init()\n");
                return kIPMIStatusSuccess;
            }
            const int error = errno;
            RVKIPMI_LOG(kRVKLogInfo, "Errno: %d, %s, open failed for device: %s", error, std::strerror(error), path);
        }
        RVKIPMI_LOG(kRVKLogInfo, "Can't Open any IPMI Device, retries left : %d\n", kOpenPasses - pass);
        vk::sleep_ms(kOpenPassPauseMs);
    }
    std::fputs("Can't open IPMI device\n", stderr);
    return kIPMIStatusTransportFailure;
}

namespace {

// 30 D6 01 06: a read from the BMC's token buffer (its length or the token itself).
bool is_token_read(const CRVKIPMICommandData& data) {
    constexpr std::uint8_t kTokenRead[] = {0x30, 0xD6, 0x01, 0x06};
    // Requests shorter than the four-byte prefix never match.
    if (data.GetRequestLength() < sizeof kTokenRead) return false;
    return std::memcmp(data.GetRequestData(), kTokenRead, sizeof kTokenRead) == 0;
}

void clear_response(CRVKIPMICommandData& data) { std::memset(data.GetResponseByte(0), 0, kIPMIResponseBytes); }

bool answers_request(const ipmi_recv& receive, const ipmi_req& send) {
    return static_cast<std::uint32_t>(receive.msgid) == static_cast<std::uint32_t>(send.msgid);
}

// An answer to an earlier request: dropped, and its bytes with it.
void skip_stale_answer(CRVKIPMICommandData& data, const ipmi_req& send) {
    RVKIPMI_LOG(kRVKLogInfo, "Mismatch in message id for id number %d", static_cast<int>(send.msgid));
    clear_response(data);
}

}  // namespace

// Also called before the send, when the response part shows whatever the block held at that point.
void IPMIProcessor::LogIPMIResponse(const CRVKIPMICommandData& data) {
    std::string text = "\nIPMI Request : ";
    char hex[8];
    const std::uint32_t request_length = std::min<std::uint32_t>(data.GetRequestLength(), kIPMIRequestBytes);
    for (std::uint32_t i = 0; i < request_length; ++i) {
        std::snprintf(hex, sizeof hex, " 0x%02x", data.GetRequestData()[i]);
        text += hex;
    }
    text += "      IPMI Response :  ";
    std::uint32_t response_length = std::min<std::uint32_t>(data.GetResponseLength(), kIPMIResponseBytes);
    // A read of the BMC's bearer token shows its network function, command and completion
    // code only: the token is written nowhere.
    const bool token_read = is_token_read(data);
    // For a token read, only the bytes before kIPMIResponseDataIndex are shown. For example, a
    // 40-byte answer withholds 40 minus that index.
    const std::uint32_t withheld = token_read && response_length > kIPMIResponseDataIndex
                                       ? response_length - static_cast<std::uint32_t>(kIPMIResponseDataIndex)
                                       : 0;
    response_length -= withheld;
    for (std::uint32_t i = 0; i < response_length; ++i) {
        std::snprintf(hex, sizeof hex, " 0x%02x", *data.GetResponseByte(i));
        text += hex;
    }
    if (withheld != 0) text += " (" + std::to_string(withheld) + " token bytes not shown)";
    text += "\n";
    RVKLogger::Log(RVKString("LogIPMIResponse", RVKString::kModeUtf8),
                   RVKString(RVKIPMI_SOURCE_FILE, RVKString::kModeUtf8), __LINE__, kRVKLogInfo, "%s", text.c_str());
}

std::int32_t IPMIProcessor::Process(CRVKIPMICommandData& data) {
    RVKIPMI_LOG(kRVKLogInfo, "Entering IPMIProcessor::Process\n");
    LogIPMIResponse(data);

    ipmi_system_interface_addr bmc{};
    bmc.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    bmc.channel = IPMI_BMC_CHANNEL;
    bmc.lun = 0;
    std::uint8_t* request = data.GetRequestData();
    ipmi_req send{};
    send.addr = reinterpret_cast<unsigned char*>(&bmc);
    send.addr_len = sizeof bmc;
    // fetch_add gives each send a distinct id across threads, and that id is how the answer is
    // matched.
    send.msgid = g_message_id.fetch_add(1);
    send.msg.netfn = request[0];
    send.msg.cmd = request[1];
    send.msg.data = request + 2;
    // RequestLength must be at least 2, because netfn and cmd are sent separately from the data.
    send.msg.data_len = static_cast<unsigned short>(data.GetRequestLength() - 2);
    if (::ioctl(m_device.get(), IPMICTL_SEND_COMMAND, &send) < 0) {
        const int error = errno;
        RVKIPMI_LOG(kRVKLogError, "Error in ioctl IPMICTL_SEND_COMMAND and last error is %d: %s", error,
                    std::strerror(error));
        *data.GetResponseByte(kIPMICompletionCodeIndex) = kIPMICompletionSendFailed;
        log_return();
        return kIPMIStatusTransportFailure;
    }

    // RetryCount, from the required timing record, is the number of wait attempts. A count of zero
    // or less skips waiting and returns a transport failure.
    const std::int32_t attempts = data.GetRetryCount();
    const std::int32_t interval = data.GetRetryInterval();
    const int fd = m_device.get();
    for (std::int32_t attempt = 1; attempt <= attempts; ++attempt) {
        int ready = -1;
        // A descriptor at or above FD_SETSIZE cannot use select, so every attempt counts as a
        // timeout.
        if (fd < FD_SETSIZE) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            timeval wait{kReceiveWaitSeconds, kReceiveWaitMicroseconds};
            ready = ::select(fd + 1, &readable, nullptr, nullptr, &wait);
        }
        // A timeout or a select error uses up one attempt. A negative interval is treated as 0.
        if (ready <= 0) {
            RVKIPMI_LOG(kRVKLogInfo, "IPMI Driver Not available for Receiving IPMI Command response for  %d time\n",
                        attempt);
            vk::sleep_ms(static_cast<std::uint64_t>(interval > 0 ? interval : 0));
            continue;
        }
        // Nothing of an earlier answer (a stale one skipped below) may stay behind for the
        // caller to read as part of this one.
        clear_response(data);
        ipmi_system_interface_addr from{};
        ipmi_recv receive{};
        receive.addr = reinterpret_cast<unsigned char*>(&from);
        receive.addr_len = sizeof from;
        receive.msg.data = data.GetResponseByte(kIPMICompletionCodeIndex);
        // The driver writes at most this many bytes, starting at the completion-code byte.
        receive.msg.data_len = kReceiveDataBytes;
        if (::ioctl(fd, IPMICTL_RECEIVE_MSG_TRUNC, &receive) < 0) {
            const int error = errno;
            // The driver fills in the message id of a truncated answer too: one that belongs
            // to an earlier request is skipped like any stale answer.
            if (error == EMSGSIZE && !answers_request(receive, send)) {
                skip_stale_answer(data, send);
                continue;
            }
            // Our own answer was cut short: netfn and cmd are filled in, the completion code is
            // marked truncated, and no further attempt is made.
            if (error == EMSGSIZE) {
                *data.GetResponseByte(0) = receive.msg.netfn;
                *data.GetResponseByte(1) = receive.msg.cmd;
                *data.GetResponseByte(kIPMICompletionCodeIndex) = kIPMICompletionTruncated;
                RVKIPMI_LOG(kRVKLogError,
                            "Overurn of data and Error in ioctl IPMICTL_RECEIVE_MSG_TRUNC and last error is %d: \n",
                            kTruncatedErrorShown);
                log_return();
                return kIPMIStatusTransportFailure;
            }
            RVKIPMI_LOG(kRVKLogError, "Error in ioctl IPMICTL_RECEIVE_MSG_TRUNC and last error is %d:", error);
            // Any other receive error uses up one attempt and is retried after the interval.
            vk::sleep_ms(static_cast<std::uint64_t>(interval > 0 ? interval : 0));
            continue;
        }
        // An answer to another id uses up an attempt.
        if (!answers_request(receive, send)) {
            skip_stale_answer(data, send);
            continue;
        }
        *data.GetResponseByte(0) = receive.msg.netfn;
        *data.GetResponseByte(1) = receive.msg.cmd;
        // The driver's byte count plus netfn and cmd. For example, a completion code with 8 data
        // bytes gives 9 + 2 = 11.
        data.SetResponseLength(static_cast<std::uint32_t>(receive.msg.data_len) + 2);
        log_return();
        return kIPMIStatusSuccess;
    }
    log_return();
    return kIPMIStatusTransportFailure;
}

// RetryCount bounds both the wait attempts inside each Process call and the number of resends
// here. A transport failure is returned at once. Otherwise the result is success even when the
// last completion code is nonzero, so callers read the code from the block.
std::int32_t IPMIProcessor::ExecuteCommand(CRVKIPMICommandData& data) {
    RVKIPMI_LOG(kRVKLogInfo, "Entering IPMIProcessor::ExecuteCommand");
    const std::int32_t retry_count = data.GetRetryCount();
    const std::int32_t interval = data.GetRetryInterval();
    std::int32_t remaining = retry_count;
    std::uint8_t code = 0;
    // do-while sends at least once. With a retry count of 0, a non-final code drives `remaining`
    // below zero and the loop ends.
    do {
        const std::int32_t status = Process(data);
        if (status != kIPMIStatusSuccess) return status;
        code = *data.GetResponseByte(kIPMICompletionCodeIndex);
        if (rvkipmi::detail::is_final_completion_code(code)) {
            remaining = 0;
        } else {
            vk::sleep_ms(static_cast<std::uint64_t>(interval > 0 ? interval : 0));
            --remaining;
        }
        RVKIPMI_LOG(kRVKLogInfo,
                    "IPMIProcessor::ExecuteCommand Got IPMI return code as %x and number of retries left are %d out of "
                    "%d",
                    code, remaining, retry_count);
        LogIPMIResponse(data);
    } while (remaining > 0 && code != 0x00);
    LogIPMIResponse(data);
    RVKIPMI_LOG(kRVKLogInfo, "Leaving IPMIProcessor::ExecuteCommand");
    return kIPMIStatusSuccess;
}

// After one failed open, every later call returns null without trying again, which avoids
// repeating the roughly 5 s of open passes. The caller deletes the processor it receives.
IIPMICommandProcessor* IPMICommandProcessorCreator::Create() {
    RVKIPMI_LOG(kRVKLogInfo, "IPMICommandProcessorCreator::Create() Entering");
    if (g_no_device.load()) {
        RVKIPMI_LOG(kRVKLogError, "No IPMI device could be opened earlier in this run; not trying again");
        return nullptr;
    }
    auto* processor = new IPMIProcessor();
    if (processor->Initialize() != kIPMIStatusSuccess) {
        delete processor;
        g_no_device.store(true);
        return nullptr;
    }
    RVKIPMI_LOG(kRVKLogInfo, "IPMICommandProcessorCreator::Create() Leaving");
    return processor;
}
