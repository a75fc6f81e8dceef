// Process layer: programs found, sockets, result codes, digests. Uses files, text, signals.
#pragma once

#include "vk_common_utility/process/program_search.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/process/sha256.h"
#include "vk_common_utility/process/unix_sockets.h"
