// Choice and creation of the unique temporary extraction folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

// The folders that hold the extraction folders: "/tmp", or "/opt/orvane" when /tmp cannot run
// programs.
inline constexpr const char* kTemporaryBaseFolders[] = {"/tmp", "/opt/orvane"};

// Chooses "/tmp" or "/opt/orvane", writes base + "/" + a random version-4 UUID into `path`
// and creates that folder, which the run then holds (run_folder()): 0 when created, 114 when not
// (the path is written either way, and the system's error goes to `error` when given).
std::uint8_t compuate_space_and_extract(std::string& path, int* error = nullptr);

// The base folder that compuate_space_and_extract would choose now, without its log lines.
std::string temporary_base_folder();

// Exposed for tests.
// Whether the /tmp line of a /proc/mounts text carries "noexec" (false when there is none).
bool tmp_mounted_noexec(std::string_view proc_mounts_text);
// A random version-4 UUID in its 36-character lowercase text form.
std::string random_uuid_v4();

}  // namespace vk
