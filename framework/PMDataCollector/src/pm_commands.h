// The collector's IPMI side: its interface, timing record and request blocks.
#pragma once

#include <cstdint>
#include <string>

#include "PMDataCollector/pm_data_collector.h"

namespace pmdc {

enum PmCommand : unsigned {
    kGetPmStatus = 0,
    kGetBrandName = 1,
    kGetDefaultBrandName = 2,
    kGetPmData = 3,
    kEndSecureUpdate = 4,
    kGetLockdownState = 6,
};

bool InitPMIPMILibrary();
int ReleasePMIPMILibrary();
// PM status from GET_PM_STATUS; sets `error` to "IPMI Command failed" when the query failed.
int GetPMStatusCode(std::string& error);
bool GetPMBrandName(std::string& name, std::string& error);
bool GetPMDefaultBrandName(std::string& name, std::string& error);
bool GetPMLockdownState();
// The collection's current command record (replaced by each collection).
PMCommandData* CurrentCommandData();
void SetCurrentCommandData(int folderCode);

}  // namespace pmdc
