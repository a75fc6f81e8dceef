// Activation-rule entry points. The rule engine is not part of this build yet: no rule
// applies and there is no message.
#include "activationrule/activation_rule_flat.h"

#include <cstdlib>

extern "C" uint32_t get_activation_rule_details(void) { return 0; }

extern "C" char* get_activation_rule_message(void) { return nullptr; }

extern "C" void free_activation_rule_message(char* message) { std::free(message); }
