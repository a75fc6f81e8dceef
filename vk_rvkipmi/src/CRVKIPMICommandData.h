// Wraps one caller-owned IPMIRequestBlock for the duration of one request; the session and
// the transport read and write the block through it. It does not own the block.
#pragma once

#include <cstdint>

#include "vk_rvkipmi/IPMIRequestBlock.h"

class CRVKIPMICommandData {
public:
    // Clears the response area and resets the polling state of the block's timing record.
    explicit CRVKIPMICommandData(IPMIRequestBlock* block);
    CRVKIPMICommandData(const CRVKIPMICommandData&) = delete;
    CRVKIPMICommandData& operator=(const CRVKIPMICommandData&) = delete;
    virtual ~CRVKIPMICommandData();

    // Lengths of 256 or more are refused and change nothing.
    void SetRequestBufferData(const std::uint8_t* source, std::uint32_t length);
    void SetResponseBufferData(const std::uint8_t* source, std::uint32_t length);
    bool IsPollingRequired() const;

    IPMITimingSettings* GetTimingSettings() const { return m_block->TimingSettings; }
    void SetTimingSettings(IPMITimingSettings* timing) { m_block->TimingSettings = timing; }
    std::uint32_t GetRequestLength() const { return m_block->RequestLength; }
    std::uint32_t GetResponseLength() const { return m_block->ResponseLength; }
    void SetResponseLength(std::uint32_t length) { m_block->ResponseLength = length; }
    std::uint8_t* GetRequestData() const { return &m_block->Request[0]; }
    std::uint8_t* GetResponseByte(std::uint32_t index) const { return &m_block->Response[index]; }

    // Timing fields; the block must carry a timing record.
    std::int32_t GetPollingInterval() const { return m_block->TimingSettings->PollingInterval; }
    void SetPollingInterval(std::int32_t value) { m_block->TimingSettings->PollingInterval = value; }
    std::int32_t GetPollingCount() const { return m_block->TimingSettings->PollingCount; }
    void SetPollingCount(std::int32_t value) { m_block->TimingSettings->PollingCount = value; }
    std::int32_t GetRetryCount() const { return m_block->TimingSettings->RetryCount; }
    void SetRetryCount(std::int32_t value) { m_block->TimingSettings->RetryCount = value; }
    std::int32_t GetRetryInterval() const { return m_block->TimingSettings->RetryInterval; }
    void SetRetryInterval(std::int32_t value) { m_block->TimingSettings->RetryInterval = value; }
    std::int32_t GetPollingStatus() const { return m_block->TimingSettings->PollingStatus; }
    bool GetPollingFlag() const { return m_block->TimingSettings->PollingFlag; }
    void SetPollingState(std::int32_t status, bool flag) {
        m_block->TimingSettings->PollingStatus = status;
        m_block->TimingSettings->PollingFlag = flag;
    }

private:
    IPMIRequestBlock* m_block;
};
