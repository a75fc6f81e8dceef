#include "interactive_fixture.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vk::test {

Sandbox interactive_sandbox(const std::string& name, const std::string& bmc_script) {
    Sandbox sandbox = silent_sandbox(name, bmc_script);
    const std::filesystem::path less = sandbox.work() / "os-bin" / "less";
    write_text(less,
               "#!/bin/sh\nprintf '%s' \"$LESS\" > \"$VK_SANDBOX_WORK/less.env\"\n"
               "cat > \"$VK_SANDBOX_WORK/less.stdin\"\n");
    std::filesystem::permissions(less, std::filesystem::perms::owner_all);
    sandbox.fixture(less.string(), "/usr/bin/less");
    return sandbox;
}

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
    const std::size_t header = name_at - 30;
    if (bytes.compare(header, 4, "PK\x03\x04") != 0) throw std::runtime_error("no local header for " + entry_name);
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    };
    const std::size_t data = name_at + u16(header + 26) + u16(header + 28);
    for (std::size_t i = data; i < data + 8 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace vk::test
