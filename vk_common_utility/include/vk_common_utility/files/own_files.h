// The files that a run keeps as its own: its logs, its XARN record and the record's lock, its
// lock files. A file that the command line names for the run to write (a copy of the package
// log) must never be one of them. Each is told by what no user can change: the place it takes
// (the folder that holds it, by device and inode, and its name there) and what it is (the
// device and inode of the file that stands there or that the run holds), never by a path.
//
// Every module that keeps a file of the run claims it here before the first file that the
// command line names is opened (the instance lock's files are claimed before the logger is set
// up), so that the one question below covers them all.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace vk {

// Claims the place `name` in the folder open on `folder` (held by the caller for the rest of the
// process) as the run's `what` ("the run's package log"), whatever stands there now or later.
void claim_own_place(int folder, std::string_view name, std::string_view what);
// Claims the file open on `fd` as the run's `what`, wherever it stands.
void claim_own_file(int fd, std::string_view what);

// What of the run's own stands at the place `name` of the folder whose status is `folder`, or is
// the file whose status is `file` (nullptr before anything is opened there): a claimed place, a
// claimed file, or the file that now stands at a claimed place. "" when it is none of them.
std::string own_file_at(const struct stat& folder, std::string_view name, const struct stat* file);

// For tests: forgets every claim.
void forget_own_files();

}  // namespace vk
