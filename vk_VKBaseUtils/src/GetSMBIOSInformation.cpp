// getsmbiosinventory and getmanufacturername: the SMBIOS reader's entries for the front end.
#include "vk_VKBaseUtils/GetSMBIOSInformation.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <libxml/chvalid.h>
#include <libxml/xmlstring.h>

#include "vk_VKBaseUtils/BaseLogger.h"
#include "vk_VKBaseUtils/SMBIOSInventory.h"
#include "vk_common_utility/files/created_file.h"

namespace {

const char* const kInventoryFile = "smbios_inv.xml";
const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char* const kRootStart = "<SMBIOSInventory";
const char* const kRootEnd = "</SMBIOSInventory>";
const char* const kMakerLegalName = "Orvane Inc.";
const char* const kMakerShortName = "Orvane ";

// Written in place of each byte that is not valid UTF-8 or is not allowed in XML 1.0, as
// dmidecode shows such bytes.
const char kReplacementByte = '.';

// Bytes of the shortest UTF-8 form of `character`; the decoder accepts longer (overlong)
// forms, which are not valid UTF-8.
int shortest_utf8_length(int character) {
    return character < 0x80 ? 1 : character < 0x800 ? 2 : character < 0x10000 ? 3 : 4;
}

// The value as one attribute value that every XML parser reads back: the five special
// characters as entities, tab, line feed and carriage return as character references (a
// parser would otherwise turn them into blanks), every other byte that does not belong to a
// UTF-8 character allowed in XML 1.0 (an unprogrammed FFh serial, Latin-1 text, control
// bytes) replaced by ".".
std::string escape_attribute(const std::string& value) {
    std::string escaped;
    escaped.reserve(value.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    std::size_t at = 0;
    while (at < value.size()) {
        const std::size_t left = value.size() - at;
        int length = static_cast<int>(left < 4 ? left : 4);
        const int character = xmlGetUTF8Char(bytes + at, &length);
        if (character < 0 || length <= 0 || length != shortest_utf8_length(character)) {
            escaped += kReplacementByte;
            ++at;
            continue;
        }
        const auto size = static_cast<std::size_t>(length);
        switch (character) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            case '\t': escaped += "&#x9;"; break;
            case '\n': escaped += "&#xA;"; break;
            case '\r': escaped += "&#xD;"; break;
            default:
                if (xmlIsCharQ(character)) {
                    escaped.append(value, at, size);
                } else {
                    escaped.append(size, kReplacementByte);
                }
        }
        at += size;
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
    return vk::write_regular_file(kInventoryFile, document + '\n', vk::kDocumentFileMode).empty();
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
        std::memcpy(text, name.c_str(), name.size() + 1);
        VK_BASE_LOG(std::string("Manufacturer Name is ") + text);
        return text;
    } catch (...) {
        return nullptr;
    }
}
