// Unit-test executables run on the build host, where no test may load kernel modules or open
// an IPMI device. They are linked with these entries in place of the IPMI library's: the
// library reports that it cannot be started and every query gives its neutral value. Tests
// of the IPMI library and the lockdown manager themselves opt out (vk_add_test REAL_IPMI).
#include <cstdint>

#include "vk_rvkipmi/GetIPMIBrandDetails.h"

extern "C" {

int InitIPMILibrary(void) { return 0; }
int ReleaseIPMILibrary(void) { return 1; }
bool send_havrik_reset_cmd(void) { return false; }
LockdownStatus getlockdownstatus(void) { return LockdownStatus{false, 0}; }
IPMICommandOutcome getlastcommandoutcome(void) { return IPMICommandOutcome{-1, 0, 0, false}; }
int GetPMStatus(void) { return 0; }
char* GetProductName(void) { return nullptr; }
char* GetDefaultProductName(void) { return nullptr; }
char* GetDefaultSystemID(void) { return nullptr; }
bool check_is_system_TierF_or_higher(void) { return false; }
int EndSecureUpdate(std::uint16_t*) { return 0x101; }
int CloseQuillonSession(std::uint16_t*) { return 0x101; }
int GetBrandInformationPath(void) { return 0; }
char* TakeIgnoredFileNotice(void) { return nullptr; }

}  // extern "C"

// The facade as well (the Redfish library's IPMI helper owns one): it cannot be started, so
// no unit test checks kernel modules or opens a device through it.
#include "vk_rvkipmi/RVKIPMIInterfaceImpl.h"

RVKIPMIInterfaceImpl::~RVKIPMIInterfaceImpl() = default;
std::int32_t RVKIPMIInterfaceImpl::Initialize(const IPMITimingSettings*) { return kIPMIStatusDriverLoadFailed; }
std::int32_t RVKIPMIInterfaceImpl::Initialize(const RVKString&) { return kIPMIStatusDriverLoadFailed; }
std::int32_t RVKIPMIInterfaceImpl::IPMIRequest(IPMIRequestBlock*) { return kIPMIStatusInvalidParameter; }
std::int32_t RVKIPMIInterfaceImpl::Release() { return 1; }
