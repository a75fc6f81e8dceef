// Tests only: stands in for the library object under the flat entries, so the command tables
// can be exercised without a device.
#pragma once

#include <cstdint>

#include "vk_rvkipmi/IPMIRequestBlock.h"

namespace rvkipmi::detail {

struct BrandTransport {
    std::int32_t (*start)();                           // the Initialize status
    std::int32_t (*request)(IPMIRequestBlock* block);  // the IPMIRequest status
};

// Null restores the real library object.
void set_brand_transport(const BrandTransport* transport);

}  // namespace rvkipmi::detail
