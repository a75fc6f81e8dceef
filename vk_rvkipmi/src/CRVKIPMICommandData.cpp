/*
 * Wraps a caller-owned IPMIRequestBlock for one command. The constructor clears the response area
 * and, when the block carries a timing record, calls SetPollingState(0, false). The setters copy
 * request or response bytes into the block only when the length fits under a shared bound.
 * IsPollingRequired decides from the polling status alone.
 */
#include "CRVKIPMICommandData.h"

#include <cstring>

#include "ipmi_log.h"

namespace {
// Lengths from this value on do not fit the request or response area.
constexpr std::uint32_t kMaxBufferLength = 256;
}  // namespace

// Clearing the response area means a short answer is followed by zeros, not by bytes left over
// from an earlier command.
CRVKIPMICommandData::CRVKIPMICommandData(IPMIRequestBlock* block) : m_block(block) {
    RVKIPMI_LOG(kRVKLogInfo, "CRVKIPMICommandData::CRVKIPMICommandData() Entering");
    if (m_block != nullptr) {
        std::memset(m_block->Response, 0, sizeof m_block->Response);
        if (m_block->TimingSettings != nullptr) SetPollingState(0, false);
    }
    RVKIPMI_LOG(kRVKLogInfo, "CRVKIPMICommandData::CRVKIPMICommandData() Leaving");
}

CRVKIPMICommandData::~CRVKIPMICommandData() {
    RVKIPMI_LOG(kRVKLogInfo, "CRVKIPMICommandData::~CRVKIPMICommandData() Entering");
    RVKIPMI_LOG(kRVKLogInfo, "CRVKIPMICommandData::~CRVKIPMICommandData() Leaving");
}

void CRVKIPMICommandData::SetRequestBufferData(const std::uint8_t* source, std::uint32_t length) {
    // Lengths from 256 up are refused with only a log line, leaving RequestLength and the data
    // unchanged: 256 returns early, while 255 is accepted.
    if (length >= kMaxBufferLength) {
        RVKIPMI_LOG(kRVKLogInfo,
                    "CRVKIPMICommandData::SetRequestBufferData(), Requested Buffer length is greater than Maximum "
                    "Request length");
        return;
    }
    // The request area holds 255 bytes; a length of 255 fills it exactly.
    m_block->RequestLength = length;
    // A null source sets the length without touching the request bytes.
    if (source != nullptr) std::memcpy(m_block->Request, source, length);
}

void CRVKIPMICommandData::SetResponseBufferData(const std::uint8_t* source, std::uint32_t length) {
    // The same limit applies even though the response area holds 257 bytes, so lengths 256 and 257
    // are refused here.
    if (length >= kMaxBufferLength) {
        RVKIPMI_LOG(kRVKLogInfo,
                    "CRVKIPMICommandData::SetResponseBufferData(), Response length is greater than Maximum Buffer "
                    "length");
        return;
    }
    m_block->ResponseLength = length;
    if (source != nullptr) std::memcpy(m_block->Response, source, length);
}

bool CRVKIPMICommandData::IsPollingRequired() const {
    // Any polling status other than -1 means polling is required.
    if (GetPollingStatus() != -1) {
        RVKIPMI_LOG(kRVKLogInfo, " CRVKIPMICommandData::IsPollingRequired(), Polling is required ");
        return true;
    }
    RVKIPMI_LOG(kRVKLogInfo, " CRVKIPMICommandData::IsPollingRequired(), Polling is not required ");
    return false;
}
