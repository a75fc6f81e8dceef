// Finding the outside programs that the front end and the libraries run by bare name.
//
// The search is the one execvp makes (the folders of the caller's PATH; "/bin:/usr/bin" when
// it has none; an empty entry is the current folder), followed by the system folders that a
// short PATH such as cron's "/usr/bin:/bin" lacks: /usr/sbin, /usr/bin, /sbin and /bin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vk {

// The folders searched, in order, for a given search path text (nullptr: none was set).
std::vector<std::string> program_search_folders(const char* search_path);
// The search path of this process (PATH, as execvp takes it); nullptr when it has none.
const char* caller_search_path();
// The folders for the search path of this process.
std::vector<std::string> program_search_folders();

// The paths at which `program` is tried in turn: the name itself when it holds a "/", else the
// name in each search folder ("" gives the name alone, the current folder).
std::vector<std::string> program_paths(const std::string& program, const char* search_path);

// The first of program_paths (for this process's search path) that is an executable regular
// file; else the first regular file, so that a start that cannot succeed fails as execvp's
// would (permission denied); else empty (a start with it fails: not found).
std::string find_program(const std::string& program);

// The text in single quotes, so that the shell takes every character of it literally.
std::string shell_quote(std::string_view text);

// A shell command text that runs `command` with the extended search path, so that every
// program the command names is found the same way.
std::string with_program_search_path(std::string_view command);

}  // namespace vk
