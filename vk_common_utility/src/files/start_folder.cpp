#include "vk_common_utility/files/start_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "vk_common_utility/files/unique_fd.h"

namespace vk {
namespace {

constexpr int kStartFolderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
constexpr int kNotHeld = AT_FDCWD;

struct StartFolder {
    UniqueFd held;
    std::string path;
    bool tried = false;
};

StartFolder& start_folder_state() {
    static StartFolder state;
    return state;
}

}  // namespace

int hold_start_folder(bool leave) {
    StartFolder& state = start_folder_state();
    state.tried = true;
    state.held = UniqueFd(::open(".", kStartFolderOpenFlags));
    char path[PATH_MAX];
    state.path = ::getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string();
    const int held_error = state.held.valid() ? 0 : errno;
    const int left_error = leave ? enter_root_folder() : 0;
    // PWD names the folder left, by a path through folders that users may change: a shell the run
    // starts would take it for its working folder's name wherever it leads to the same folder. Each
    // program computes its own instead.
    if (leave) ::unsetenv("PWD");
    return held_error != 0 ? held_error : left_error;
}

int start_folder() {
    const StartFolder& state = start_folder_state();
    if (!state.tried) return kNotHeld;
    return state.held.get();
}

std::string start_folder_path() { return start_folder_state().path; }

int enter_root_folder() { return ::chdir("/") == 0 ? 0 : errno; }

}  // namespace vk
