// Taking one of the package's lock files (lock_file.h) for this run: the replacement lock, the
// front-end lock and the lock file itself, each found taken, held by another open file, or
// unusable (instance_verdict.h). `fd` is the open file when Taken or Held (its holders are named
// later), invalid when Unusable.
#pragma once

#include <string>

#include "model/instance_verdict.h"
#include "model/lock_file.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {

// The lock under which a run looks at, removes and creates the lock file at `lock_path`, so that no
// run removes a file that another run has put there meanwhile; waited for a short while, since
// runs hold it only while they take the lock.
LockFinding take_replacement_lock(const LockPath& lock_path, UniqueFd& fd);

// The lock that the front end of a run holds alone, for the whole run: opened close-on-exec and
// never handed to the package's programs.
LockFinding take_front_end_lock(const LockPath& lock_path, UniqueFd& fd);

// The lock file itself; `owner` is what it names as its owner (owner_text).
LockFinding take_lock_file(const LockPath& lock_path, UniqueFd& fd, ConsoleText& owner);

// What the lock file at `lock_path` names as its owner (owner_text), read without taking it; ""
// when it cannot be read.
ConsoleText peek_lock_owner(const LockPath& lock_path);

LockPath replacement_lock_path(const LockPath& lock_path);
LockPath front_end_lock_path(const LockPath& lock_path);

}  // namespace vk
