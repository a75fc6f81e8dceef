// Console output of the front end: the typed console of the common utilities (standard output
// only; texts from outside only escaped).
#pragma once

#include "vk_common_utility/text/console.h"
