// Switching the BMC's USB network link off wherever this process switched it on.
#pragma once

#include <cstdint>

// The staging entries' link: switched off when their USB NIC object switched it on; 0 when
// there is nothing to switch off. Never throws.
std::int32_t SwitchOffStagingLink();
