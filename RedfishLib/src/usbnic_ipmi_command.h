// One OEM IPMI command of the USB NIC helper: the request bytes, the response length put into
// the block, and reads of the answer that never go past what the BMC returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "vk_rvkipmi/IPMIRequestBlock.h"

class RVKIPMIInterfaceImpl;

namespace usbnic_ipmi {

// The result of a command whose IPMI request itself failed.
inline constexpr std::uint32_t kRequestFailed = 1;

class Command {
public:
    Command(std::initializer_list<std::uint8_t> request, std::uint32_t expected);
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    void Append(std::uint8_t byte);
    void Append(const std::uint8_t* bytes, std::size_t count);
    // Sends the command: the completion code (0 = success), or 1 when the request failed.
    std::uint32_t Send(RVKIPMIInterfaceImpl& ipmi);
    // The library's status of the last send.
    std::int32_t Status() const { return status_; }

    // Data byte k (the k-th byte after the completion code), 0 when the answer lacks it.
    std::uint8_t Data(std::size_t k) const { return HasData(k) ? block_.Response[kIPMIResponseDataIndex + k] : 0; }
    bool HasData(std::size_t k) const;
    // How many data bytes the answer holds from data byte k on.
    std::size_t DataFrom(std::size_t k) const;
    const std::uint8_t* DataAt(std::size_t k) const { return &block_.Response[kIPMIResponseDataIndex + k]; }

private:
    IPMIRequestBlock block_;
    std::int32_t status_ = -1;
};

}  // namespace usbnic_ipmi
