// Plain C entry points of the Redfish library used by the front end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t GetBMCUpdatePermissions(void);
uint32_t usbnic_status(void);
uint32_t usbnic_enable(void);
uint32_t usbnic_disable(void);

int32_t redfish_ffi_initialize(const char* log_file_path);
int32_t redfish_ffi_create_usbnic_interface(void);
int32_t redfish_ffi_usbnic_enable(char* address, size_t address_len, uint16_t* port, char* interface_name,
                                  size_t interface_name_len);
int32_t redfish_ffi_create_oauth(void);
int32_t redfish_ffi_install_package(const char* package_zip_path, const char* bmc_address, uint16_t port,
                                    const char* interface_name, char* message, size_t message_len,
                                    char* message_id, size_t message_id_len);
int32_t redfish_ffi_usbnic_disable(void);
int32_t redfish_ffi_finalize(void);

#ifdef __cplusplus
}
#endif
