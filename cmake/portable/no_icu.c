/* The release stub links Debian's static libxml2, which can convert exotic encodings through
 * ICU converters after glibc's iconv. ICU itself (30 MB of data) stays out of the stub: these
 * converters never open, so libxml2 treats every encoding that iconv lacks as unsupported,
 * exactly as a libxml2 built without ICU does. The names carry the ICU version of Debian 11. */
#include <stddef.h>

typedef int VkIcuError; /* UErrorCode: > 0 means failure */
enum { kVkIcuMissingResource = 2 };

void* ucnv_open_67(const char* name, VkIcuError* error) {
    (void)name;
    if (error != NULL) *error = kVkIcuMissingResource;
    return NULL;
}

void ucnv_close_67(void* converter) { (void)converter; }

/* Never reached: no converter is ever open. */
void ucnv_convertEx_67(void) {}
void ucnv_setFromUCallBack_67(void) {}
void ucnv_setToUCallBack_67(void) {}
void UCNV_FROM_U_CALLBACK_STOP_67(void) {}
void UCNV_TO_U_CALLBACK_STOP_67(void) {}
