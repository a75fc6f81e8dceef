// Sample packages for end-to-end scenarios.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/package_builder.h"

namespace vk::test {

inline constexpr char kPackageFileName[] = "Network_Firmware_7XK2P_LN64_22.5.7_A00.BIN";
inline constexpr char kPackageName[] = "Network_Firmware_7XK2P_LN64_22.5.7_A00";
// Where a run in the sandbox leaves its support log and XARN record, below the log folder.
inline const std::string kSupportLog = std::string("updatepackage/log/support/") + kPackageName + ".log";
inline const std::string kXarnFile = "updatepackage/log/support/XARN_messages.json";
// The console line of a damaged package: kDamaged, the entry and why, kDownloadAgain.
inline const std::string kDamaged = "The package is damaged or incomplete: ";
inline const std::string kDownloadAgain = ". Download the package again.\n";

// A payload folder written from relative path -> content.
std::filesystem::path make_payload(const std::filesystem::path& folder,
                                   const std::map<std::string, std::string>& files);

// The front end followed by the archive of `spec` (its stub is set here), at
// `folder`/kPackageFileName with mode 0755.
std::filesystem::path make_package(const std::filesystem::path& folder, tools::PackageSpec spec);

// The front end followed by `archive` (an archive that another tool wrote), at
// `folder`/kPackageFileName, owner-only.
std::filesystem::path package_of_archive(const std::filesystem::path& folder, const std::string& archive);

// A shell script for `sh -c SCRIPT PACKAGE` that runs the package with each argument list of
// `commands` in turn, standard input empty, and keeps the console of the i-th run in the sandbox
// work file "out<i>" and its exit status in "rc<i>".
std::string each_command_script(const std::vector<std::vector<std::string>>& commands);

// A small ordinary package: package texts, a plug-in under l64 and a payload image.
std::filesystem::path make_sample_package(const std::filesystem::path& folder);

// Changes the CRC-32 recorded for `entry_name` (local header and central directory) so that
// the entry's content no longer matches it, as one damaged byte of the content would.
void corrupt_entry_crc(const std::filesystem::path& package, const std::string& entry_name);

// Makes `entry_name` of a Zip64 package declare `size` uncompressed bytes (local header and
// central directory alike), whatever its content.
void declare_entry_size(const std::filesystem::path& package, const std::string& entry_name, std::uint64_t size);

}  // namespace vk::test
