// Actions on the server through its BMC: forced restart and removal of waiting firmware jobs.
#pragma once

#include <cstdint>
#include <string>

#include "RedfishLib/redfish_connection.h"

extern const char SYSTEM_RESET_URI[];
extern const char HAVRIK_JOB_QUEUE_URI[];

class IQRNRedfishSystemAction {
public:
    virtual ~IQRNRedfishSystemAction() = default;
    virtual std::uint32_t ResetSystem() = 0;
    virtual std::uint32_t DeleteJobQueue() = 0;
};

class QRNImplRedfishSystemAction : public IQRNRedfishSystemAction {
public:
    // Copies the connection; the authentication object is referred to, not owned.
    explicit QRNImplRedfishSystemAction(const RedfishConnectionInfo& connection);
    ~QRNImplRedfishSystemAction() override = default;

    // POSTs {"ResetType":"ForceRestart"} to the reset action.
    std::uint32_t ResetSystem() override;
    // Deletes every job of the Havrik's queue whose type is "FirmwareUpdate"; 0xE011 when one
    // of them could not be deleted.
    std::uint32_t DeleteJobQueue() override;
    // The removal on the queue's answer body.
    std::uint32_t DeleteJobs(const std::string* body);

private:
    RedfishConnectionInfo connection_;
};
