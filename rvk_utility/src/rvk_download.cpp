// Downloads through wget, started without a shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "rvk_utility/rvk_file_helpers.h"
#include "vk_common_utility/files/path_names.h"

extern char** environ;

namespace {

std::mutex program_mutex;
std::string download_program = "wget";

std::string current_program() {
    std::lock_guard<std::mutex> lock(program_mutex);
    return download_program;
}

// Runs the program with its output discarded; true when it exited with status 0.
bool run_to_success(std::vector<std::string> arguments) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

namespace rvk::detail {

void set_download_program(const std::string& program) {
    std::lock_guard<std::mutex> lock(program_mutex);
    download_program = program;
}

}  // namespace rvk::detail

bool DownloadFile(const RVKString& address, const RVKFile& destination) {
    RVKFile target;
    if (IsDirectory(destination.GetPath())) {
        const std::size_t slash = address.rfind(u'/');
        const RVKString last_segment =
            slash == RVKString::npos ? address : address.SubString(slash + 1, RVKString::npos);
        if (last_segment.empty()) return true;
        target = RVKFile(destination.GetPath() + "/" + last_segment.GetUTF8String().c_str());
    } else {
        if (!destination.FolderExists()) return true;
        target = destination;
    }
    // The old file is removed before the download; a folder (Delete would empty it) is never
    // a target, nor a name that stands for a folder.
    const RVKString name = target.GetFileName();
    if (name.empty() || vk::is_dot_or_dot_dot(name.GetUTF8String()) || IsDirectory(target.GetPath())) return true;
    if (target.Exists() && !target.Delete()) return true;
    // The address follows "--", so wget never reads it as an option.
    return !run_to_success({current_program(), "-O", target.GetPath().GetUTF8String(), "--", address.GetUTF8String()});
}
