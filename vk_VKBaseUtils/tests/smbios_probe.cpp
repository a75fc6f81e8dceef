// Test driver: runs the SMBIOS reader's real code on the machine it finds (inside the
// sandbox rig: fixture tables at the real paths) and prints what it answered.
//   smbios_probe queries       every query, one "name=value" line each
//   smbios_probe inventory     getsmbiosinventory, prints "result=<n>"
//   smbios_probe manufacturer  getmanufacturername, prints "manufacturer=[text]" or "manufacturer=null"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vk_VKBaseUtils/GetSMBIOSInformation.h"
#include "vk_VKBaseUtils/SMBIOSInventory.h"

namespace {

void print(const std::string& name, const std::string& value) { std::printf("%s=%s\n", name.c_str(), value.c_str()); }

int queries() {
    CSMBIOSInventory inventory;
    bool loaded = inventory.Init();
    print("init", loaded ? "1" : "0");
    print("table_length", std::to_string(inventory.TableLength()));
    print("bios_version", inventory.GetBiosVersion());
    print("vendor", inventory.GetVendorName());
    print("product", inventory.GetProductName());
    print("manufacturer", inventory.GetManufacturerName());
    print("serial", inventory.GetSerialNumber());
    print("oem_name", inventory.GetOEMName());
    print("system_id", inventory.GetSystemID());
    std::uint8_t enclosure = 0;
    print("enclosure", inventory.GetEnclosureType(enclosure) ? std::to_string(enclosure) : "none");
    std::vector<std::string> oem;
    inventory.getOEMStringsFromTable(oem, 0);
    std::string joined;
    for (const std::string& text : oem) joined += (joined.empty() ? "" : "|") + text;
    print("oem_strings", joined);
    print("nvme_raid", inventory.getNVMERAIDMode() ? "1" : "0");
    print("system_id_memory", inventory.GetSystemIdFromMemory());
    inventory.Terminate();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "queries") return queries();
    if (command == "inventory") {
        print("result", std::to_string(getsmbiosinventory()));
        return 0;
    }
    if (command == "manufacturer") {
        char* name = getmanufacturername();
        print("manufacturer", name == nullptr ? "null" : "[" + std::string(name) + "]");
        std::free(name);
        return 0;
    }
    std::fprintf(stderr, "usage: smbios_probe queries|inventory|manufacturer\n");
    return 2;
}
