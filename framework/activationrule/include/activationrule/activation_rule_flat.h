// Plain C entry points of the activation rules.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Evaluates the ActivationRules of "package.xml" against "validation.xml", both in the working
// folder. Bit 0 BMC reset, bit 1 container power cycle, bit 2 reboot; 0 when there are no
// rules, no rule holds or the evaluation fails. Replaces the stored message when the rule that
// holds has one.
uint32_t get_activation_rule_details(void);
// The stored message (the rule's message followed by two newlines), owned by the library, or
// NULL. Valid until free_activation_rule_message.
char* get_activation_rule_message(void);
// Releases the stored message; afterwards get_activation_rule_message returns NULL. The argument
// is the text that get_activation_rule_message handed out; only the stored message is freed.
void free_activation_rule_message(char* message);

#ifdef __cplusplus
}
#endif
