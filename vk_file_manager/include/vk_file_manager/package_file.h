// PACKAGE_FILE: the process-wide record of the running package file (path and an open
// read-only descriptor). Every reader of the appended archive holds its lock while reading.
#pragma once

#include <mutex>
#include <string>

namespace vk {

struct PackageFileRecord {
    std::string path;
    int descriptor = -1;
};

class PackageFileGuard {
public:
    PackageFileGuard(std::mutex& mutex, PackageFileRecord& record) : lock_(mutex), record_(record) {}
    const std::string& path() const { return record_.path; }
    int descriptor() const { return record_.descriptor; }
    // Stores a new path and descriptor, closing the descriptor held before.
    void store(std::string path, int descriptor);
    // Closes a held descriptor and empties the record.
    void clear();

private:
    std::unique_lock<std::mutex> lock_;
    PackageFileRecord& record_;
};

PackageFileGuard lock_package_file();

// Start-up: opens the running executable read-only through /proc/self/exe (EPIPE retried),
// recording the path that link names. Where /proc is missing, the file at the path the package
// was started from is opened instead, as a document (a regular file, nothing that can block),
// and kept only when it is the running executable. Never fails towards the caller; on failure
// the record stays as it was (or is emptied when no path could be had at all).
void open_own_executable();

// Whether the file open at `fd` holds the running program: every segment that the program
// loaded readable and never writes has the file's bytes at its offset.
bool is_running_executable(int fd);

}  // namespace vk

#include <vector>

namespace vk {

// The command-line arguments after the program name, kept for the log headers.
void store_command_arguments(std::vector<std::string> arguments);
std::vector<std::string> command_arguments();

// File name (last component) of the running executable; where /proc is missing, that of the
// package file that start-up opened; its bytes as the system gives them, UTF-8 or not (whoever
// shows it escapes it). Empty when neither is known.
std::string current_exe_name();

// Full path of the running executable from /proc/self/exe; empty on failure.
std::string read_own_exe_path();

}  // namespace vk
