// Shared pieces of the interactive end-to-end tests: the sandbox with a recording pager, the
// package names and an ordered search of console texts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "silent_package.h"

namespace vk::test {

inline const std::string kPackageName = "Network_Firmware_7XK2P_LN64_22.5.7_A00";
inline const std::string kPackageLog = "updatepackage/log/" + kPackageName + ".txt";
inline const std::string kSupportLog = "updatepackage/log/support/" + kPackageName + ".log";
inline const std::string kXarnFile = "updatepackage/log/support/XARN_messages.json";
inline constexpr char kSuccessMessage[] = "Operation completed successfully.";
inline constexpr char kFailureMessage[] = "An unexpected error occurred during the operation.";

// A silent-run sandbox whose "less" records its input ("less.stdin") and its LESS variable
// ("less.env") instead of paging.
Sandbox interactive_sandbox(const std::string& name, const std::string& bmc_script = "");

// The first text of `texts` that is not found in `output` after the previous one ("" when all
// are there in order).
std::string missing_in_order(const std::string& output, const std::vector<std::string>& texts);

// Makes the stored data of one archive entry unreadable (its name and the directory stay).
void damage_entry(const std::filesystem::path& package, const std::string& entry_name);

// Puts `field` (an extra field of 11 bytes of data, 15 in all) in the place of the Unix owner
// field (0x7875) that the package builder writes in the local header of `entry_name` and, when
// `central_too`, in its central header, as a tool that writes other fields would have written it.
void replace_owner_field(const std::filesystem::path& package, const std::string& entry_name, bool central_too,
                         const std::string& field);

}  // namespace vk::test
