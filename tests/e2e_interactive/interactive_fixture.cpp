/*
 * Helpers for the interactive tests that build on the silent sandbox and the built package file.
 * interactive_sandbox adds a fake pager that records what it was given, and missing_in_order
 * checks that console or log texts appear in sequence. damage_entry and replace_owner_field change
 * the built ZIP package in place. Each finds a header by its signature, reads its little-endian
 * 16-bit size fields and rewrites the whole file.
 */
#include "interactive_fixture.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vk::test {

Sandbox interactive_sandbox(const std::string& name, const std::string& bmc_script) {
    Sandbox sandbox = silent_sandbox(name, bmc_script);
    // The fake pager writes $LESS to less.env and its standard input to less.stdin under
    // $VK_SANDBOX_WORK, then exits. Tests read those files instead of a paged screen. owner_all
    // makes it executable, and fixture places it at /usr/bin/less.
    const std::filesystem::path less = sandbox.work() / "os-bin" / "less";
    write_text(less,
               "#!/bin/sh\nprintf '%s' \"$LESS\" > \"$VK_SANDBOX_WORK/less.env\"\n"
               "cat > \"$VK_SANDBOX_WORK/less.stdin\"\n");
    std::filesystem::permissions(less, std::filesystem::perms::owner_all);
    sandbox.fixture(less.string(), "/usr/bin/less");
    return sandbox;
}

// Each search starts where the previous match ended. For output "a b" and texts {"b", "a"}, "b" is
// found at 2, then "a" is looked for from 3, is not found, and is returned.
std::string missing_in_order(const std::string& output, const std::vector<std::string>& texts) {
    std::size_t from = 0;
    for (const std::string& text : texts) {
        const std::size_t at = output.find(text, from);
        if (at == std::string::npos) return text;
        from = at + text.size();
    }
    return std::string();
}

void damage_entry(const std::filesystem::path& package, const std::string& entry_name) {
    std::string bytes = read_text(package);
    // The first occurrence of the name is in the entry's local header (signature, 26 bytes of
    // fields, the name, the extra field, then the data).
    const std::size_t name_at = bytes.find(entry_name);
    if (name_at == std::string::npos || name_at < 30) throw std::runtime_error("entry not found: " + entry_name);
    // The fixed part of a local header is 30 bytes: the signature at 0, the name size at 26, the
    // extra size at 28 and the name at 30. So the header starts 30 bytes before the name.
    const std::size_t header = name_at - 30;
    if (bytes.compare(header, 4, "PK\x03\x04") != 0) throw std::runtime_error("no local header for " + entry_name);
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    const std::size_t data = name_at + u16(header + 26) + u16(header + 28);
    // XOR with 0x5A changes up to 8 stored bytes, so the entry's CRC or data check fails while its
    // name, sizes and directory stay as they were. The size bound stops at the end of the file.
    for (std::size_t i = data; i < data + 8 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void replace_owner_field(const std::filesystem::path& package, const std::string& entry_name, bool central_too,
                         const std::string& field) {
    // 4 bytes of field id and size plus 11 bytes of data. Keeping the length the same leaves every
    // later offset valid.
    constexpr std::size_t kOwnerFieldSize = 15;
    if (field.size() != kOwnerFieldSize) throw std::runtime_error("the field takes 15 bytes");
    std::string bytes = read_text(package);
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    // Each header: its signature, where its name's size and extra size stand, where its name does.
    const struct {
        const char* signature;
        std::size_t sizes_at;
        std::size_t name_at;
        bool wanted;
    } headers[] = {{"PK\x03\x04", 26, 30, true}, {"PK\x01\x02", 28, 46, central_too}};
    int replaced = 0;
    for (const auto& h : headers) {
        // Every occurrence of the signature is tried, because other entries' headers carry the
        // same signature.
        for (std::size_t at = bytes.find(h.signature); h.wanted && at != std::string::npos;
             at = bytes.find(h.signature, at + 4)) {
            // Skips headers of other entries, whose name size or name bytes differ, and signatures
            // too close to the end of the file to hold the name.
            if (at + h.name_at > bytes.size() || u16(at + h.sizes_at) != entry_name.size() ||
                bytes.compare(at + h.name_at, entry_name.size(), entry_name) != 0) {
                continue;
            }
            const std::size_t extra = at + h.name_at + entry_name.size();
            // Extra fields are a 2-byte id, a 2-byte data size, then the data, so the next field
            // starts at f + 4 + size. The walk ends at the extra area's end.
            for (std::size_t f = extra; f + 4 <= extra + u16(at + h.sizes_at + 2); f += 4 + u16(f + 2)) {
                // Only an owner field of exactly 15 bytes is replaced. The first one found in a
                // header ends that header's walk.
                if (u16(f) == 0x7875 && u16(f + 2) + 4 == kOwnerFieldSize) {
                    bytes.replace(f, kOwnerFieldSize, field);
                    ++replaced;
                    break;
                }
            }
        }
    }
    // Exactly one replacement in the local header, plus one in the central header when asked, or
    // nothing is written.
    if (replaced != (central_too ? 2 : 1)) throw std::runtime_error("no owner field to replace for " + entry_name);
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace vk::test
