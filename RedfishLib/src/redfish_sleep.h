// Every fixed wait of the Redfish library goes through this one sleep.
#pragma once

#include <cstdint>

#include "vk_common_utility/signals/sleep.h"

inline void RedfishSleepSeconds(std::uint32_t seconds) { vk::sleep_ms(static_cast<std::uint64_t>(seconds) * 1000); }
