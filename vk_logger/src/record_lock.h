// The lock that orders every change of the XARN record among runs that share it.
#pragma once

#include <string>

#include "vk_common_utility/files/unique_fd.h"

namespace vk::detail {

// The record's name in the support log's folder.
inline constexpr char kXarnRecordName[] = "XARN_messages.json";
// The lock file beside it.
inline constexpr char kXarnRecordLockName[] = "XARN_messages.json.lock";

// Exclusive lock of the record in the folder open on `folder` (`path`: the record's path, for the
// log lines), held on a file beside it: the record itself is replaced by a rename and cannot carry
// the lock. Waits a bounded time for another run's update; an invalid descriptor when the lock
// could not be had (the caller goes on without it).
UniqueFd lock_record(int folder, const std::string& path);

}  // namespace vk::detail
