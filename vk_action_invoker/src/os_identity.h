// Identification of the running operating system for the inventory's OperatingSystem entry:
// "lsb_release -a" (else /etc/os-release), "getconf LONG_BIT" and "uname -m".
#pragma once

#include <string>
#include <string_view>

namespace vk {

struct OsIdentity {
    std::string name;          // display name, such as "Red Hat Enterprise Linux"
    std::string bitness;       // "64-bit", "32-bit" or "unknown bitness"
    std::string version;       // "9.2.0", "Rolling Release", the system's own text, or "Unknown"
    std::string architecture;  // machine name from uname, "unknown" when not known
};

OsIdentity identify_operating_system();

// The pieces, for tests.
// Display name and rolling-release flag for an lsb "Distributor ID" or an os-release "ID".
std::string os_display_name(std::string_view id, bool& rolling);
// Version text: up to three numbers padded to major.minor.patch, else the text itself.
std::string os_version_text(std::string_view release, bool rolling);
std::string os_bitness_text(std::string_view long_bit_output);
// Fills name and version from "lsb_release -a" output; false when it names no distribution.
bool os_from_lsb_output(std::string_view output, OsIdentity& identity);
// Fills name and version from the text of /etc/os-release; false when it names none.
bool os_from_os_release(std::string_view text, OsIdentity& identity);

}  // namespace vk
