// Flat entries of the IPMI library: start and release, the BMC's lockdown state, PM (identity
// module) status, product names, default system id, generation and cold reset. Texts are
// allocated with malloc and freed by the caller. A query without a started library returns
// its neutral value.
#pragma once

#include <cstdint>

extern "C" {

struct LockdownStatus {
    bool locked;
    std::uint64_t status;
};

// What the last command of these entries got: the library status of the request (-1 when
// no command was sent, e.g. the library was not started), the BMC's completion code and the
// answer's length (both valid when the status is 0), and whether the answer ended before the
// data the query reads (it was then not read).
struct IPMICommandOutcome {
    std::int32_t request_status;
    std::uint8_t completion_code;
    std::uint32_t response_length;
    bool answer_too_short;
};

// 1 when the library is usable, 0 on failure.
int InitIPMILibrary(void);
// Releases the calling thread's session and the library object; 1.
int ReleaseIPMILibrary(void);

// True only when the BMC accepted the Cold Reset (request status 0, completion code 0x00).
bool send_havrik_reset_cmd(void);
// The kept {locked, status}: updated by answers with completion code 0x00 that hold data
// byte 7 (status 0) and by 0x01, 0x03, 0x05, 0xC1 (unlocked, status = code); anything else
// keeps the last answer.
LockdownStatus getlockdownstatus(void);
IPMICommandOutcome getlastcommandoutcome(void);
// 0 to 4 the PM mode; -1 for an unexpected completion code or an answer without the status.
int GetPMStatus(void);
char* GetProductName(void);
char* GetDefaultProductName(void);
// Four upper-case hexadecimal digits.
char* GetDefaultSystemID(void);
bool check_is_system_TierF_or_higher(void);
int EndSecureUpdate(std::uint16_t* handle);
int CloseQuillonSession(std::uint16_t* handle);
int GetBrandInformationPath(void);
// The oldest notice not taken yet of a file of the working folder that the library ignored (its
// timing file or debug-log switch not put there by root alone), or NULL when none. One notice
// per call, as one text: the path it names may hold a line feed.
char* TakeIgnoredFileNotice(void);

}  // extern "C"
