// Opening a log once where it stands, and what the console is told about a log that is not used.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "vk_common_utility/files/path_resolver.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/console.h"

namespace vk::detail {

// A log's name in its folder: `base` (the package's name, valid UTF-8) followed by `suffix`, with
// `base` cut, at a character's end, so that the whole name fits the longest name that a folder
// takes (NAME_MAX bytes).
std::string log_file_name(std::string_view base, std::string_view suffix);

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
    // folder is `folder`): it must be no file of the run's own (own_files.h), the file found there
    // must be one that copy_refusal() allows, a copy made there is given to the user who controls
    // the folder or marked as the run's (copy_mark.h), and every failure to open it is said, not
    // only what stands there. nullptr for the run's own logs.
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
// emptied here. A log made here is made with exclusive creation: never a file that stood there.
OpenedLog open_log_once(const LogPlace& place);

// Why the regular file `file` that stands at a copy's place `place`, in the folder whose status is
// `folder`, may not be written ("" when it may). In a folder that a user controls it must be that
// user's: a file of root's there is refused whatever its links, since a user can add and remove
// names of a root file. In a folder of root's that others can write (sticky or not), where who
// put a file there cannot be told, it must carry the mark of a copy that a run made (`marked`).
// In a folder of root's alone, root decided what stands there.
std::string copy_refusal(const ResolvedPlace& place, const struct stat& folder, const struct stat& file, bool marked);

}  // namespace vk::detail
