// The package builder: a stub file (normally the front end's executable) followed by a ZIP of
// a payload folder, every entry deflated, MS-DOS host with external attributes 0, "/"
// separators, folder entries ending in "/", names outside ASCII flagged as UTF-8, offsets
// counted from the package's first byte. A link in the payload folder is packed as a copy of
// the file it points to; a link to a folder, or one that points nowhere, stops the build.
// Test options build the unusual and hostile archives the extraction must cope with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vk::tools {

enum class EntryKind { File, Folder, Symlink };

// An entry written exactly as given (the name is not checked), after the payload's entries.
struct RawEntry {
    std::string name;
    std::string content;  // file content, or the target of a symbolic link
    EntryKind kind = EntryKind::File;
    std::uint32_t unix_mode = 0;  // permission bits kept in the archive (host Unix); 0: none
};

struct PackageSpec {
    std::filesystem::path stub;     // copied in front of the archive; empty: no stub
    std::filesystem::path payload;  // folder whose tree becomes the archive; empty: none
    std::vector<RawEntry> raw_entries;
    bool offsets_from_archive = false;  // leave offsets counted from the archive's first byte
    bool zip64 = false;                 // write Zip64 records for every entry and the end
    bool stored = false;                // store every entry as it is instead of deflating it
    std::uint64_t truncate_bytes = 0;   // cut this many bytes off the end of the package
};

// Writes the package to `output`, replaced only once the package is complete; false with a message in
// `error`, and then nothing is left behind: an output that existed stays as it was. The payload
// folder's entries are refused, before anything is written, where the package would refuse them
// (a name that readers take otherwise, two entries that meet where the run places them, the
// extraction folder's marker), as is a package of no entry at all and an output inside the
// payload folder. Raw entries are written as given.
bool build_package(const PackageSpec& spec, const std::filesystem::path& output, std::string& error);

// false with the reason when `stub` is not the package's front end for this system: a regular
// file, an ELF executable of this system's class, byte order and processor, that carries the
// front end's mark (vk_common_utility/layout/front_end_mark.h). Any other file would make a package that
// does not run, or runs without reading its archive.
bool stub_is_front_end(const std::filesystem::path& stub, std::string& error);

}  // namespace vk::tools
