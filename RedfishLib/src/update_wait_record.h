// The wait settings of a follow-up: the object's own, or a default record for the run.
#pragma once

#include "RedfishLib/redfish_connection.h"

class DefaultWaitRecord {
public:
    explicit DefaultWaitRecord(RedfishConnectionInfo& connection) : connection_(connection) {
        if (connection_.jobWaitStatusInfo == nullptr) {
            connection_.jobWaitStatusInfo = &record_;
            installed_ = true;
        }
    }
    ~DefaultWaitRecord() {
        if (installed_) connection_.jobWaitStatusInfo = nullptr;
    }
    DefaultWaitRecord(const DefaultWaitRecord&) = delete;
    DefaultWaitRecord& operator=(const DefaultWaitRecord&) = delete;

private:
    RedfishConnectionInfo& connection_;
    JobWaitStatusInfo record_;
    bool installed_ = false;
};
