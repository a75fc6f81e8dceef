// Where the program in front of a package's archive ends: the last byte that its ELF headers
// account for (its headers, program headers, segments, section headers and sections). A reader
// that knows programs, as 7-Zip does, reads the archive that starts right there.
#pragma once

#include <sys/types.h>

#include <string>

namespace vk::detail {

// The end of the ELF program at the start of the file of `size` bytes behind `descriptor`, read
// with positioned reads; 0 when the file does not start with an ELF header (the archive alone).
// "" or why the program's extent cannot be told (its headers are not those of a 64-bit
// little-endian program, or they account for bytes past the end of the file).
std::string front_end_extent(int descriptor, off_t size, off_t& end);

}  // namespace vk::detail
