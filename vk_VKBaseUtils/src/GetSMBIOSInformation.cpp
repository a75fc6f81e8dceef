// getsmbiosinventory and getmanufacturername: the SMBIOS reader's entries for the front end.
#include "vk_VKBaseUtils/GetSMBIOSInformation.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "vk_VKBaseUtils/BaseLogger.h"
#include "vk_VKBaseUtils/SMBIOSInventory.h"

namespace {

const char* const kInventoryFile = "smbios_inv.xml";
const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char* const kRootStart = "<SMBIOSInventory";
const char* const kRootEnd = "</SMBIOSInventory>";
const char* const kMakerLegalName = "Orvane Inc.";
const char* const kMakerShortName = "Orvane ";

// The value with the five XML special characters replaced, so it stays one attribute value.
std::string escape_attribute(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

void append_attribute(std::string& document, const char* name, const std::string& value) {
    if (value.empty()) return;
    document += std::string(" ") + name + "= \"" + escape_attribute(value) + "\"";
}

void add_attributes(CSMBIOSInventory& inventory, std::string& document) {
    append_attribute(document, "BiosVersion", inventory.GetBiosVersion());
    append_attribute(document, "SystemId", inventory.GetSystemID());
    append_attribute(document, "ServiceTag", inventory.GetSerialNumber());
    append_attribute(document, "ProductName", inventory.GetProductName());
    append_attribute(document, "VendorName", inventory.GetVendorName());
    append_attribute(document, "OEMName", inventory.GetOEMName());
}

bool write_document(const std::string& document) {
    std::ofstream out(kInventoryFile, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << document << '\n';
    out.flush();
    out.close();
    return !out.fail();
}

}  // namespace

extern "C" int getsmbiosinventory(void) {
    try {
        std::string document = std::string(kDeclaration) + kRootStart;
        {
            CSMBIOSInventory inventory;
            try {
                bool loaded = inventory.Init();
                VK_BASE_LOG(" ------- Entered getsmbiosinventory ------------------");
                if (loaded) add_attributes(inventory, document);
                inventory.Terminate();
            } catch (const std::bad_alloc&) {
                VK_BASE_LOG(" bad alloc exception happend ");
            }
        }
        document += std::string(" >") + kRootEnd;
        return write_document(document) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" char* getmanufacturername(void) {
    try {
        CSMBIOSInventory inventory;
        if (!inventory.Init()) return nullptr;
        std::string name = inventory.GetManufacturerName();
        if (name.empty()) {
            VK_BASE_LOG("Failed to retrieve Manufacturer Name");
            return nullptr;
        }
        if (name == kMakerLegalName) name = kMakerShortName;
        char* text = static_cast<char*>(std::calloc(name.size() + 1, 1));
        if (text == nullptr) {
            VK_BASE_LOG("Failed to retrieve Manufacturer Name");
            return nullptr;
        }
        std::memcpy(text, name.data(), name.size());
        VK_BASE_LOG(std::string("Manufacturer Name is ") + text);
        return text;
    } catch (...) {
        return nullptr;
    }
}
