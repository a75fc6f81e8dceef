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
