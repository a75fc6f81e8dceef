// Plain C entry points of the Redfish library used by the front end.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t GetBMCUpdatePermissions(void);

// Link control for the length of a run (no library initialisation needed).
uint8_t usbnic_status(void);  // 1 enabled, 0 disabled, 2 state unknown
int32_t usbnic_enable(void);
int32_t usbnic_disable(void);
// Switches the link off wherever this process switched it on (the link-control and the
// staging entries) and has not switched it off again; 0 when nothing was left on. Safe on
// every path out of a run and more than once; it waits for a link operation under way to end,
// so it is no call for an asynchronous signal handler.
int32_t usbnic_switch_off_if_switched_on(void);

// Staging on the BMC. Text buffers get at most capacity - 1 bytes and a NUL.
int32_t redfish_ffi_initialize(const char* log_file_path);
int32_t redfish_ffi_create_usbnic_interface(void);
int32_t redfish_ffi_usbnic_enable(char* address, int32_t address_capacity, uint32_t* port, char* interface_name,
                                  int32_t interface_name_capacity);
int32_t redfish_ffi_create_oauth(void);
int32_t redfish_ffi_install_package(const char* package_path, const char* bmc_address, int32_t port,
                                    const char* interface_name, char* message, int32_t message_capacity,
                                    char* message_id, int32_t message_id_capacity);
int32_t redfish_ffi_usbnic_disable(void);
int32_t redfish_ffi_finalize(void);

#ifdef __cplusplus
}
#endif
