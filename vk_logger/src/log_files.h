// Opening a log once where it stands, and what the console is told about a log that is not used.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "vk_common_utility/files/path_resolver.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/console.h"

namespace vk::detail {

// Why a log is not used, or what was replaced at its place: given once each, for the console.
void notice(ConsoleText text);

// Where a log stands: the folder that holds it (held by the caller) and its name in it.
struct LogPlace {
    int folder = -1;
    std::string name;
    // Its path as the console and the logs name it.
    std::string shown;
    // O_WRONLY, or O_RDWR for a log that is read back.
    int access = 0;
    // For a copy at a path that the administrator named, the place that the resolver reached (its
    // folder is `folder`): the file found there must be one that copy_refusal() allows, and every
    // failure to open it is said, not only what stands there. nullptr for the run's own logs.
    const ResolvedPlace* copy = nullptr;
};

struct OpenedLog {
    UniqueFd fd;        // invalid when the log is not used (said)
    bool made = false;  // nothing stood there: the run made it
    std::uint64_t size = 0;
};

// Opens the log at `place` for appending, once: the regular file that stands there, checked once
// it is open, or a new one made with kLogFileMode where nothing stands. A symbolic link there is
// removed (said) and the log made in its place; anything else is not used (said). Nothing is
// emptied here.
OpenedLog open_log_once(const LogPlace& place);

// Why the regular file `file` that stands at a copy's place `place` may not be written ("" when
// it may): in a folder that a user controls, it must be that user's, or root's with that one link
// (the run's own from an earlier run); in a folder of root's that others can write, it must have
// one link; in a folder of root's alone, root decided what stands there.
std::string copy_refusal(const ResolvedPlace& place, const struct stat& folder, const struct stat& file);

}  // namespace vk::detail
