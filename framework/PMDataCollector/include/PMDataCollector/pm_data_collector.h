// The PM data collector: reads the BMC's PM status, brand names and lockdown state over
// IPMI, opens a secure-update session in which the BMC presents its SECUPD disk, copies a
// folder of that disk, and reads the update permissions of QBXCtrl.xml from it.
#pragma once

#include <cstdint>

extern "C" {

struct PMCommandData {
    std::uint32_t length;
    std::uint8_t data[256];
    std::int32_t folderCode;
    std::uint8_t handle[2];
};

struct PMData {
    std::int32_t status;     // 0 names read, 1 no PM data, -1 failure
    std::int32_t brandType;  // 0 default .. 4 the maker's brand
    char* brandName;
    char* defaultBrandName;
    char* copyPath;  // the folder the disk's files were copied into, when a copy succeeded
    char* errorText;
    std::uint8_t lockdown;
    char* manufacturerName;
};

// Bits 0-3: ALLOW_UPDATES, ALLOW_BIOS_UPDATE, ALLOW_HAVRIK_UPDATE, ALLOW_TS_UPDATE; 255 when
// standard error could not be set aside for the collection.
int get_pm_allow_flags(void);

// Why the last collection did not read the BMC's file ("" when it did).
const char* PMLastCollectionOutcome(void);

int CollectPMData(int folderCode, PMData** out);
int ProcessCommand(unsigned command, PMCommandData* data);
void ReadQBXCtrlFile(const char* folder);
int CreatePMData(PMData** out);
int FreePMData(PMData* data);
char* CopyTextN(char* buffer, const char* source, std::uint32_t n);
char* CutAtFirstBlank(char* text);

}  // extern "C"

// Process-wide permission flags, for tests: back to "everything allowed".
void PMResetAllowFlagsForTests();
