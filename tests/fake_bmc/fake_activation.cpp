// Scripted activation rules for end-to-end scenarios: the bits and the message come from the
// scripted BMC's script ("reboot_type", "rule_message") instead of the package's rules.
#include <cstring>

#include "activationrule/activation_rule_flat.h"
#include "fake_bmc_script.h"

using namespace vk::test::fake_bmc;

extern "C" uint32_t get_activation_rule_details(void) {
    record("get_activation_rule_details");
    return number("reboot_type", 0);
}
extern "C" char* get_activation_rule_message(void) {
    std::string text = value("rule_message", "");
    return text.empty() ? nullptr : ::strdup(text.c_str());
}
extern "C" void free_activation_rule_message(char* message) { std::free(message); }
