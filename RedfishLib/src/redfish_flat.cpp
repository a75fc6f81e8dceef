// Flat Redfish entry points. The Redfish transport is not part of this build yet: every
// entry answers as it does when the BMC cannot be reached over the USB network link.
#include "RedfishLib/redfish_flat.h"

#include <atomic>

namespace {
constexpr uint32_t kUsbnicStateUnknown = 2;
constexpr uint32_t kRedfishGeneralFailure = 0xE000;
constexpr int32_t kFfiNotInitialised = -3;
constexpr int32_t kFfiNoUsbnicObject = -4;
constexpr int32_t kFfiNoOauthObject = -5;

std::atomic<bool> g_initialised{false};
}  // namespace

extern "C" uint32_t GetBMCUpdatePermissions(void) { return 0; }
extern "C" uint32_t usbnic_status(void) { return kUsbnicStateUnknown; }
extern "C" uint32_t usbnic_enable(void) { return kRedfishGeneralFailure; }
extern "C" uint32_t usbnic_disable(void) { return kRedfishGeneralFailure; }

extern "C" int32_t redfish_ffi_initialize(const char*) {
    g_initialised = true;
    return 0;
}

extern "C" int32_t redfish_ffi_create_usbnic_interface(void) {
    return g_initialised ? kFfiNoUsbnicObject : kFfiNotInitialised;
}

extern "C" int32_t redfish_ffi_usbnic_enable(char*, size_t, uint16_t*, char*, size_t) { return kFfiNotInitialised; }

extern "C" int32_t redfish_ffi_create_oauth(void) { return g_initialised ? kFfiNoOauthObject : kFfiNotInitialised; }

extern "C" int32_t redfish_ffi_install_package(const char*, const char*, uint16_t, const char*, char*, size_t, char*,
                                               size_t) {
    return kFfiNotInitialised;
}

extern "C" int32_t redfish_ffi_usbnic_disable(void) { return 0; }

extern "C" int32_t redfish_ffi_finalize(void) {
    g_initialised = false;
    return 0;
}
