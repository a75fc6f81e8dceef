/*
 * Finds where an ELF program placed in front of the archive ends, as the furthest byte its
 * headers, segments or file-backed sections cover. front_end_extent reads the ELF header with
 * positioned reads and accepts only a 64-bit little-endian one with standard entry sizes. It then
 * feeds each declared part through account, which grows the extent and rejects any part past the
 * file. A file without the ELF magic gives no message and end 0.
 */
#include "front_end_extent.h"

#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive_window.h"

namespace vk::detail {
namespace {

constexpr const char* kUnreadableHeaders =
    "The program in front of the archive has ELF headers that cannot be read, so where it ends cannot be told";

// Adds the part [offset, offset + length) to the extent; false when it runs past `size`.
bool account(std::uint64_t offset, std::uint64_t length, off_t size, std::uint64_t& extent) {
    const auto file = static_cast<std::uint64_t>(size);
    // The check is written as length > file - offset so it cannot wrap: offset 100 with length
    // 2^64-50 on a 1000-byte file fails, where offset + length would wrap to 50.
    if (offset > file || length > file - offset) return false;
    extent = std::max(extent, offset + length);
    return true;
}

// `count` tables of type T from `offset`, read whole.
template <typename T>
bool read_table(int descriptor, std::uint64_t offset, std::size_t count, std::vector<T>& table) {
    table.resize(count);
    // count comes from a 16-bit header field, so it is at most 65535 and the product stays small.
    const std::size_t bytes = count * sizeof(T);
    return count == 0 ||
           read_at(descriptor, table.data(), bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

std::string past_the_end(std::uint64_t extent_so_far) {
    return "The program in front of the archive declares parts past the end of the file (its headers account for "
           "at least " +
           std::to_string(extent_so_far) + " bytes)";
}

}  // namespace

std::string front_end_extent(int descriptor, off_t size, off_t& end) {
    end = 0;
    Elf64_Ehdr header{};
    const ssize_t got = read_at(descriptor, &header, sizeof(header), 0);
    if (got < 0) return kUnreadableHeaders;
    // A short file, or one without the magic, is not a program, so the archive is taken to start
    // at byte 0.
    if (got < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return {};
    // The entry sizes must match the structs, because the tables are read straight into them.
    if (got != static_cast<ssize_t>(sizeof(header)) || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_ehsize < sizeof(header) ||
        (header.e_phnum != 0 && header.e_phentsize != sizeof(Elf64_Phdr)) ||
        (header.e_shnum != 0 && header.e_shentsize != sizeof(Elf64_Shdr)) ||
        (header.e_shnum == 0 && header.e_shoff != 0)) {
        return kUnreadableHeaders;
    }
    std::uint64_t extent = 0;
    if (!account(0, header.e_ehsize, size, extent) ||
        !account(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr), size, extent) ||
        !account(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), size, extent)) {
        return past_the_end(extent);
    }
    std::vector<Elf64_Phdr> segments;
    std::vector<Elf64_Shdr> sections;
    if (!read_table(descriptor, header.e_phoff, header.e_phnum, segments) ||
        !read_table(descriptor, header.e_shoff, header.e_shnum, sections)) {
        return kUnreadableHeaders;
    }
    for (const Elf64_Phdr& segment : segments) {
        if (!account(segment.p_offset, segment.p_filesz, size, extent)) return past_the_end(extent);
    }
    for (const Elf64_Shdr& section : sections) {
        // A section of no bytes in the file (.bss) has an offset but takes up nothing.
        if (section.sh_type == SHT_NOBITS || section.sh_type == SHT_NULL) continue;
        if (!account(section.sh_offset, section.sh_size, size, extent)) return past_the_end(extent);
    }
    end = static_cast<off_t>(extent);
    return {};
}

}  // namespace vk::detail
