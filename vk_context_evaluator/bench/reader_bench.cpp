// Reading time of generated package.xml (UTF-16) and inventory documents by device count.
// Usage: vk_reader_bench [device counts...]   (default: 500 5000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vk_context_evaluator/context_evaluator.h"
#include "vk_context_evaluator/inventory.h"

namespace {

constexpr int kRuns = 7;

std::string package_text(int devices) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<SoftwareComponent schemaVersion=\"3.0\" "
                      "releaseID=\"R7X2K\" vendorVersion=\"22.5.7\" size=\"1\">\n<Name><Display lang=\"en\">"
                      "<![CDATA[Generated]]></Display></Name><SupportedDevices>\n";
    for (int i = 0; i < devices; ++i) {
        std::string id = std::to_string(i);
        xml += "<Device componentID=\"" + id + "\" uniqueIdentifiers=\"14e4:" + id + "\">"
               "<Display lang=\"en\"><![CDATA[Adapter " + id + "]]></Display>"
               "<PCIInfo deviceID=\"16d7\" vendorID=\"14e4\" subDeviceID=\"" + id + "\" subVendorID=\"1028\"/>"
               "<PayloadConfiguration><Image type=\"FRMW\" id=\"x\" version=\"22.5.7\" filename=\"*.fwh\" "
               "PQCValidationRequired=\"false\"><SignatureInfo signFile=\"a.sign\" PubKeyStoreFile=\"k.pem\"/>"
               "</Image></PayloadConfiguration>"
               "<Dependency componentType=\"FRMW\" componentID=\"159\" version=\"2.19.1\"><Display lang=\"en\">"
               "<![CDATA[BIOS]]></Display></Dependency></Device>\n";
    }
    return xml + "</SupportedDevices></SoftwareComponent>\n";
}

std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string inventory_text(int devices) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TQXInventory lang=\"en\" schemaVersion=\"1.0\">\n"
                      "<OperatingSystem osVendor=\"Ironwing\" osArch=\"x64\" osMajorVersion=\"9\"/>\n";
    for (int i = 0; i < devices; ++i) {
        std::string id = std::to_string(i);
        xml += "<Device componentID=\"" + id + "\" vendorID=\"14e4\" deviceID=\"16d7\" subDeviceID=\"" + id +
               "\" subVendorID=\"1028\" bus=\"59\" device=\"0\" function=\"1\" FQDD=\"NIC." + id + "\" display=\"NIC\">"
               "<Application componentType=\"FRMW\" version=\"22.5.6\" display=\"Firmware\"/>"
               "<Application componentType=\"DRVR\" version=\"233.0\" display=\"Driver\"/></Device>\n";
    }
    return xml + "<SPStatus result=\"true\"><Message id=\"0\">ok</Message></SPStatus></TQXInventory>\n";
}

template <typename F>
double best_ms(F&& read) {
    double best = 1e12;
    for (int run = 0; run < kRuns; ++run) {
        auto start = std::chrono::steady_clock::now();
        if (!read()) {
            std::fprintf(stdout, "read failed\n");
            std::exit(1);
        }
        std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {500, 5000};
    std::fprintf(stdout, "%8s %14s %14s %14s %14s\n", "devices", "package KiB", "package ms", "inventory KiB",
                 "inventory ms");
    for (int devices : counts) {
        std::string package = utf16le(package_text(devices));
        std::string inventory = inventory_text(devices);
        double package_ms = best_ms([&] {
            auto result = vk::read_package_xml_utf16(package);
            return result && result.value().supported_devices.size() == static_cast<std::size_t>(devices);
        });
        double inventory_ms = best_ms([&] {
            auto result = vk::read_inventory_xml_text(inventory);
            return result && result.value().devices.size() == static_cast<std::size_t>(devices);
        });
        std::fprintf(stdout, "%8d %14zu %14.2f %14zu %14.2f\n", devices, package.size() / 1024, package_ms,
                     inventory.size() / 1024, inventory_ms);
    }
    return 0;
}
