// Layout layer: where the package's entries are made, found and moved. Uses files, text, signals.
#pragma once

#include "vk_common_utility/layout/archive_name.h"
#include "vk_common_utility/layout/entry_places.h"
#include "vk_common_utility/layout/front_end_mark.h"
#include "vk_common_utility/layout/package_layout.h"
