// Signals layer, the ground floor: the run's end by a signal and the one sleep. Uses no other layer.
#pragma once

#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/signals/sleep.h"
