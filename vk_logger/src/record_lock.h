// The lock that orders every change of the XARN record among runs that share it.
#pragma once

#include <string>

#include "vk_common_utility/unique_fd.h"

namespace vk::detail {

// Exclusive lock of the record at `path`, held on a file beside it: the record itself is
// replaced by a rename and cannot carry the lock. Waits a bounded time for another run's
// update; an invalid descriptor when the lock could not be had (the caller goes on without it).
UniqueFd lock_record(const std::string& path);

}  // namespace vk::detail
