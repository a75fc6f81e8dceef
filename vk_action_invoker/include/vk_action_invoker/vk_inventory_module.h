// The inventory module: runs the package's inventory plug-in and completes its document as
// "sp_inv.xml" in the extraction folder (system id, operating system and a BIOS entry added
// when the plug-in left them out). The process works in the extraction folder, so relative
// file names are relative to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vk {

// The inventory fields of the action invoker that the module reads and writes.
struct InventoryGroup {
    std::string inventory_passthrough;  // empty when none was given
    std::vector<std::string> inventory_redirect_tokens{">", ">>", "|"};
    std::uint64_t cli_inventory_timeout = 0;  // seconds
    bool cli_inventory_timeout_set = false;
    // Written: the runner's outcome code (30, 31, 35), or 1 when the inventory failed.
    std::uint32_t inventory_ret_code = 0;
    // Written: set when an installed application impacts the TPM measurements; never cleared.
    bool tpm_impact_found = false;
};

struct InventoryResult {
    std::string message;
    std::uint8_t code = 1;  // 0 success, 1 failure
};

inline constexpr std::string_view kSpInventoryName = "sp_inv.xml";

InventoryResult collect_inventory(InventoryGroup& invoker, const std::string& extraction_folder);

// Reads `source_file` (UTF-8), puts `text` before every "</TQXInventory>" and writes the
// result to "sp_inv.xml" (created or truncated).
std::error_code insert_before_inventory_end(std::string_view text, const std::string& source_file);

// The one-line inventory document written for a pass-through run that printed nothing.
std::string default_inventory_document(std::string_view status_message);

// "exit status: N" for a normal exit, else "signal: N (SIGNAME)", for a raw wait status.
std::string exit_status_text(std::int32_t status);

}  // namespace vk
