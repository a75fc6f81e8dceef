// The flat entries into the SMBIOS reader.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Writes "smbios_inv.xml" into the working folder: 1 when it was written, 0 when it could
// not be written.
int getsmbiosinventory(void);

// The SMBIOS system manufacturer ("Orvane Inc." is handed out as "Orvane "), allocated with
// malloc and freed by the caller; null when none could be read.
char* getmanufacturername(void);

#ifdef __cplusplus
}
#endif
