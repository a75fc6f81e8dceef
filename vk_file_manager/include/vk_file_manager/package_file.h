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

// Start-up: reads /proc/self/exe and opens it read-only (EPIPE retried). Never fails
// towards the caller; on failure the record stays as it was (or is emptied when the
// link itself cannot be read).
void open_own_executable();

}  // namespace vk

#include <vector>

namespace vk {

// The command-line arguments after the program name, kept for the log headers.
void store_command_arguments(std::vector<std::string> arguments);
std::vector<std::string> command_arguments();

// File name (last component) of the running executable; empty when the link cannot be read
// or the name is not valid UTF-8.
std::string current_exe_name();

// Full path of the running executable from /proc/self/exe; empty on failure.
std::string read_own_exe_path();

}  // namespace vk
