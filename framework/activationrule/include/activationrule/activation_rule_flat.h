// Plain C entry points of the activation rules.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bit 0 BMC reset, bit 1 container power cycle, bit 2 reboot; 0 when no rule applies.
uint32_t get_activation_rule_details(void);
// The message of the rule that applied, allocated by the library, or NULL.
char* get_activation_rule_message(void);
void free_activation_rule_message(char* message);

#ifdef __cplusplus
}
#endif
