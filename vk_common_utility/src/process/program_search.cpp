#include "vk_common_utility/process/program_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace vk {
namespace {

// execvp's search path when the process has none (glibc's _CS_PATH).
constexpr const char* kDefaultSearchPath = "/bin:/usr/bin";
// Searched after the caller's folders: where the system's administration programs live.
constexpr const char* kSystemFolders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::vector<std::string> program_search_folders(const char* search_path) {
    const std::string path = search_path != nullptr ? search_path : kDefaultSearchPath;
    std::vector<std::string> folders;
    std::string::size_type start = 0;
    while (true) {
        const auto end = path.find(':', start);
        folders.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (const char* folder : kSystemFolders) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.emplace_back(folder);
    }
    return folders;
}

// The process's own search path, read as execvp reads it: the one place it is looked at.
const char* caller_search_path() { return std::getenv("PATH"); }

std::vector<std::string> program_search_folders() { return program_search_folders(caller_search_path()); }

std::vector<std::string> program_paths(const std::string& program, const char* search_path) {
    if (program.find('/') != std::string::npos) return {program};
    std::vector<std::string> paths;
    for (const std::string& folder : program_search_folders(search_path)) {
        paths.push_back(folder.empty() ? program : folder + "/" + program);
    }
    return paths;
}

std::string find_program(const std::string& program) {
    const std::vector<std::string> paths = program_paths(program, caller_search_path());
    for (const std::string& path : paths) {
        if (is_executable_file(path)) return path;
    }
    // Nothing that runs: the first file there is, so that the start fails as execvp's would
    // (permission denied rather than not found).
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
    }
    return std::string();
}

std::string with_program_search_path(std::string_view command) {
    std::string path;
    for (const std::string& folder : program_search_folders()) {
        if (!path.empty()) path += ':';
        path += folder;
    }
    return "PATH=" + shell_quote(path) + "; export PATH; " + std::string(command);
}

}  // namespace vk
