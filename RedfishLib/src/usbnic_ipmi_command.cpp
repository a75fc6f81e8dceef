/*
 * Builds, sends and reads one IPMI request block. The constructor zeroes the block, caps the
 * expected response length at the library's response buffer and copies the request bytes in. Send
 * hands the block to the library and returns the completion code. Data reads are then bounded by
 * the response length the block holds after the send.
 */
#include "usbnic_ipmi_command.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "vk_rvkipmi/RVKIPMIInterfaceImpl.h"

namespace usbnic_ipmi {

Command::Command(std::initializer_list<std::uint8_t> request, std::uint32_t expected) {
    std::memset(&block_, 0, sizeof block_);
    block_.ResponseLength = std::min<std::uint32_t>(expected, kIPMIResponseBytes);
    Append(request.begin(), request.size());
}

// Token pieces pass through the block: nothing of them stays on the stack.
Command::~Command() { explicit_bzero(&block_, sizeof block_); }

void Command::Append(std::uint8_t byte) { Append(&byte, 1); }

// Bytes beyond the request buffer's room are dropped without any error.
void Command::Append(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t room = kIPMIRequestBytes - block_.RequestLength;
    const std::size_t taken = std::min(count, room);
    std::memcpy(&block_.Request[block_.RequestLength], bytes, taken);
    block_.RequestLength += static_cast<std::uint32_t>(taken);
}

std::uint32_t Command::Send(RVKIPMIInterfaceImpl& ipmi) {
    status_ = ipmi.IPMIRequest(&block_);
    if (status_ != kIPMIStatusSuccess) return kRequestFailed;
    return block_.Response[kIPMICompletionCodeIndex];
}

bool Command::HasData(std::size_t k) const { return DataFrom(k) > 0; }

// Data byte k sits at kIPMIResponseDataIndex + k. This returns the bytes from there to the
// reported length, or 0 when the answer ends at or before it. It is also 0 after a failed send.
std::size_t Command::DataFrom(std::size_t k) const {
    if (status_ != kIPMIStatusSuccess) return 0;
    const std::size_t length = std::min<std::size_t>(block_.ResponseLength, kIPMIResponseBytes);
    const std::size_t first = kIPMIResponseDataIndex + k;
    return length > first ? length - first : 0;
}

}  // namespace usbnic_ipmi
