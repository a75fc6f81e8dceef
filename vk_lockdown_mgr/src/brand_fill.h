// Seams of the lockdown manager for tests: the fill step of get_brand_details (the brand
// record as the BMC describes it, read between InitIPMILibrary and ReleaseIPMILibrary) and the
// source of the activation-rule message.
#pragma once

#include "vk_lockdown_mgr/pm_module.h"

namespace vk::detail {

SEBrandInfo read_brand_record();

struct RuleMessageSource {
    char* (*get)();
    void (*release)(char*);
};
// Null restores the activation rules' own entries.
void set_rule_message_source(const RuleMessageSource* source);

}  // namespace vk::detail
