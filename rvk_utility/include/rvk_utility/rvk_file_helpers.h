// Free file operations of the RVK utilities: program folder, temporary files and folders,
// listings, downloads and folder copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rvk_utility/rvk_file.h"

// The program file's folder (without separator), or with `full_path` the program file itself;
// empty when "/proc/self/exe" cannot be read.
RVKString GetExecutableFolder(bool full_path);
RVKFile GetTempFolder();

// Creates parent/prefix<unique name> (mode 0775); an empty RVKFile when the parent is not a
// folder or mkdir fails. The unique name has the shape of a version-4 identifier.
RVKFile CreateUniqueFolder(const RVKString& parent, const RVKString& prefix);
RVKFile CreateTempFolder();
// Creates folder/prefix<six characters>.extension; an empty RVKFile on any failure.
RVKFile CreateTempFile(const RVKString& folder, const RVKString& prefix, const RVKString& extension);
RVKFile CreateTempFile(const RVKString& prefix, const RVKString& extension);

// Lists the non-folder entries of `folder` matching start*end (against the base name) or
// start*end.extension (against the whole name), case-insensitively. 0 after listing, 1 when
// the folder is empty or cannot be opened.
std::int32_t ListFiles(const RVKString& folder, const RVKString& name_start, const RVKString& name_end,
                       const RVKString& extension, std::vector<RVKString>& files, bool full_paths);

// Downloads `address` with wget into the destination (a folder, or a file whose folder
// exists). Returns true on FAILURE: false only when wget ran and exited with status 0.
bool DownloadFile(const RVKString& address, const RVKFile& destination);

// Copies the entries of one folder into another: the whole tree (entries beginning with "."
// left out), or one level (subfolders made empty). True when every entry was copied.
bool CopyFolder(const RVKFile& source, const RVKFile& destination, bool whole_tree, bool refuse_existing);

namespace rvk::detail {
// The unique part of CreateUniqueFolder's names; empty when no random bytes can be had.
std::string make_unique_name();
// Tests only: the program DownloadFile starts ("wget", looked up in the search path).
void set_download_program(const std::string& program);
// The six random characters of CreateTempFile's names; tests may replace the source
// (nullptr restores the random one).
std::string make_temp_file_characters();
using TempNameSource = std::string (*)();
void set_temp_name_source(TempNameSource source);
}  // namespace rvk::detail
