// What the real-package IPMI scenarios share: the package's log paths and the machine whose
// SMBIOS tables they mount.
#pragma once

#include <string>

#include "sandbox/sandbox.h"
#include "smbios_fixture.h"

namespace vk::test {

inline const std::string kIpmiPackageName = "Network_Firmware_7XK2P_LN64_22.5.7_A00";
inline const std::string kIpmiPackageLog = "updatepackage/log/" + kIpmiPackageName + ".txt";
inline const std::string kIpmiSupportLog = "updatepackage/log/support/" + kIpmiPackageName + ".log";
inline const std::string kIpmiXarnFile = "updatepackage/log/support/XARN_messages.json";

// A machine of the maker with the package's system id 0A6B; `manufacturer` is what SMBIOS
// names as the system's maker.
inline smbios::Machine ipmi_machine(const std::string& manufacturer) {
    smbios::Machine m;
    m.bios_vendor = "Orvane";
    m.bios_version = "2.19.1";
    m.manufacturer = manufacturer;
    m.product = "PowerBlade R760";
    m.serial = "7XK2P01";
    m.oem_strings = {"Orvane System"};
    m.system_id_byte = 0xFE;
    m.system_id_word = 0x0A6B;
    return m;
}

// Shows the SMBIOS tables of `ipmi_machine(manufacturer)` where the kernel shows them.
inline void mount_ipmi_machine(Sandbox& sandbox, const std::string& manufacturer) {
    const std::filesystem::path tables = sandbox.work() / "smbios-tables";
    smbios::write_firmware_tables(tables, smbios::build_table(ipmi_machine(manufacturer)), false);
    sandbox.tmpfs("/sys/firmware").fixture(tables.string(), "/sys/firmware/dmi/tables");
}

}  // namespace vk::test
