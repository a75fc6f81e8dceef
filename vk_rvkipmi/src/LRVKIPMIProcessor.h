// The transport of the IPMI library over the Linux OpenIPMI character device: opens the
// device, sends one request block, waits for the matching answer and resends commands whose
// completion code may clear up.
#pragma once

#include <cstdint>

#include "CRVKIPMICommandData.h"
#include "vk_common_utility/files/unique_fd.h"

class IIPMICommandProcessor {
public:
    virtual ~IIPMICommandProcessor() = default;
    virtual std::int32_t ExecuteCommand(CRVKIPMICommandData& data) = 0;
    virtual std::int32_t Initialize() = 0;
    virtual std::int32_t Process(CRVKIPMICommandData& data) = 0;
};

class RVKIPMIProcessorBase : public IIPMICommandProcessor {};

class IPMIProcessor : public RVKIPMIProcessorBase {
public:
    IPMIProcessor();
    IPMIProcessor(const IPMIProcessor&) = delete;
    IPMIProcessor& operator=(const IPMIProcessor&) = delete;
    ~IPMIProcessor() override;

    // Process with resends; 0 (last completion code in the block) or Process's failure.
    std::int32_t ExecuteCommand(CRVKIPMICommandData& data) override;
    // Opens the first of the three device paths that opens, up to 5 passes; 0 or 320.
    std::int32_t Initialize() override;
    // One send and up to RetryCount receive attempts; 0 or 320.
    std::int32_t Process(CRVKIPMICommandData& data) override;
    void Release();
    static void LogIPMIResponse(const CRVKIPMICommandData& data);

private:
    vk::UniqueFd m_device;
};

class IPMICommandProcessorCreator {
public:
    // A processor with an open device, or null. Once no device could be opened, every later
    // call of the process returns null at once.
    static IIPMICommandProcessor* Create();
};

namespace rvkipmi::detail {
// Whether a completion code is final (the command is not sent again).
bool is_final_completion_code(std::uint8_t code);
}  // namespace rvkipmi::detail
