// The fill step of get_brand_details, open to tests: the brand record as the BMC describes
// it, read between InitIPMILibrary and ReleaseIPMILibrary.
#pragma once

#include "vk_lockdown_mgr/pm_module.h"

namespace vk::detail {

SEBrandInfo read_brand_record();

}  // namespace vk::detail
