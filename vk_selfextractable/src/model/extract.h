// Choice and creation of the unique temporary extraction folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/temporary_base.h"

namespace vk {

// Chooses "/tmp" or "/opt/orvane" (model/temporary_base.h), writes base + "/" + a random
// version-4 UUID into `path` and creates that folder in the base folder the run holds, which the
// run then holds too (run_folder()): 0 when created, 114 when not (the path is written either
// way; the system's error goes to `error` and why the folder cannot be had to `reason`, when
// given).
std::uint8_t compuate_space_and_extract(std::string& path, int* error = nullptr, std::string* reason = nullptr);

// The index in kTemporaryBaseFolders of the base folder that compuate_space_and_extract would
// choose now, without its log lines.
std::size_t temporary_base_index();

// Exposed for tests.
// The mount options of /tmp that the log shows when /tmp cannot run programs, from a
// /proc/mounts text: those of the last line for /tmp itself, as a bracketed list of quoted
// texts ("" when there is no such line).
std::string tmp_mount_options_shown(std::string_view proc_mounts_text);
// A random version-4 UUID in its 36-character lowercase text form.
std::string random_uuid_v4();

}  // namespace vk
