// The package's lock files beside each other in its log folder: root's alone, opened without
// blocking and without following a link, and replaced when something else stands at their
// place (a file others could open and lock, a FIFO, a folder), since no run can hold that.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vk_common_utility/files/file_holders.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/console.h"

namespace vk {

// Where a lock file stands: its name in the folder that the run holds (the caller's descriptor),
// and its path for the messages. Every lock file is opened, looked at and removed by its name in
// that folder, never by its path.
struct LockPath {
    int folder = -1;
    std::string name;
    std::string shown;
    // The file beside it whose name is this one's followed by `suffix`.
    LockPath beside(std::string_view suffix) const;
};

// How a lock file was opened.
enum class LockFileOpening {
    Opened,   // the descriptor is the file at the path, created when it was missing
    Changed,  // another file stands there now, or a broken one was removed: open again
    Failed    // it cannot be used; the reason says why
};

// Opens (creating when missing) the lock file at `path`; a broken one is reported and removed
// (Changed). `reason` tells why it cannot be used when Failed.
LockFileOpening open_lock_file(const LockPath& path, UniqueFd& fd, std::string& reason);

// Opens the lock file at `path`, trying again while it changes (at most a few times).
LockFileOpening open_lock_file_retrying(const LockPath& path, UniqueFd& fd, std::string& reason);

// Removes what stands at `path` in place of a lock file, found with status `broken`, only while
// it is still that file (another run may have put a new lock file there meanwhile); false
// (logged) when it stays.
bool remove_broken(const LockPath& path, const struct stat& broken);

// Whether `path` still names the file open on `fd`.
bool still_named(const LockPath& path, int fd);

// The processes other than this one that hold the file open on `fd`.
std::vector<FileHolder> lock_holders(int fd);

// The processes among lock_holders that took the lock of the file open on `fd` themselves, as the
// kernel's table of locks names them (others may only have it open, waiting for it); all of
// lock_holders when the table cannot be read, or when the process that took it is none of them.
std::vector<FileHolder> lock_owners(int fd);

// Exposed for tests: `hook` runs between the look at a lock file's place and its open (none when
// empty), where another file may take that place.
void set_lock_file_look_hook(std::function<void(const std::string& path)> hook);

// Exposed for tests: the process ids that the kernel's table of locks (/proc/locks text) names
// as holding a whole-file lock on the file `device` (its major and minor numbers) and `inode`;
// processes waiting for it are not named.
std::vector<std::uint32_t> flock_owner_pids(const std::string& table, unsigned device_major, unsigned device_minor,
                                            std::uint64_t inode);

// holders_text, or a phrase saying that no holder can be seen from here.
ConsoleText holders_or_unseen(const std::vector<FileHolder>& holders);

// What the lock file open on `fd` holds, at most a process id's worth (empty when unreadable).
std::string lock_text(int fd);

// The process id in a lock file's text for the messages: the text itself when it is none.
ConsoleText owner_text(const std::string& text);

}  // namespace vk
