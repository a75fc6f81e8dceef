// Reading time of generated package.xml (UTF-16) and inventory documents by device count, on
// the path a run takes: each document is written to a file and read from there by the file
// readers, with the logger writing its debug log when --logger is given (as root inside the
// sandbox rig only: the logs go to the fixed paths under /var/log/orvane; benchmarks/reader-bench
// does that).
// Usage: vk_reader_bench [--logger] [device counts...]   (default: 500 1000 2000 5000 10000 20000)
//        vk_reader_bench --write-package PATH DEVICES      (a compact package.xml, ~222 bytes a device)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vk_common_utility/files/unique_fd.h"
#include "vk_context_evaluator/context_evaluator.h"
#include "vk_context_evaluator/inventory.h"
#include "vk_logger/logger.h"

namespace {

// Each measurement is the fastest of this many reads, so one slow run does not count.
constexpr int kRuns = 7;

// What comes before the devices of a generated description, and after them.
constexpr char kPackageHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<SoftwareComponent schemaVersion=\"3.0\" "
    "releaseID=\"R7X2K\" vendorVersion=\"22.5.7\" size=\"1\">\n<Name><Display lang=\"en\">"
    "<![CDATA[Generated]]></Display></Name><SupportedDevices>\n";
constexpr char kPackageTail[] = "</SupportedDevices></SoftwareComponent>\n";

// Each device takes its index as componentID, identifier suffix and sub-device id, so every entry
// differs; the text is ASCII so that utf16le can widen it.
std::string package_text(int devices) {
    std::string xml = kPackageHead;
    for (int i = 0; i < devices; ++i) {
        std::string id = std::to_string(i);
        xml += "<Device componentID=\"" + id + "\" uniqueIdentifiers=\"14e4:" + id +
               "\">"
               "<Display lang=\"en\"><![CDATA[Adapter " +
               id +
               "]]></Display>"
               "<PCIInfo deviceID=\"16d7\" vendorID=\"14e4\" subDeviceID=\"" +
               id +
               "\" subVendorID=\"1028\"/>"
               "<PayloadConfiguration><Image type=\"FRMW\" id=\"x\" version=\"22.5.7\" filename=\"*.fwh\" "
               "PQCValidationRequired=\"false\"><SignatureInfo signFile=\"a.sign\" PubKeyStoreFile=\"k.pem\"/>"
               "</Image></PayloadConfiguration>"
               "<Dependency componentType=\"FRMW\" componentID=\"159\" version=\"2.19.1\"><Display lang=\"en\">"
               "<![CDATA[BIOS]]></Display></Dependency></Device>\n";
    }
    return xml + kPackageTail;
}

// A large description of small devices: 225,001 of them make about 50 MB of UTF-16.
std::string compact_package_text(int devices) {
    std::string xml = kPackageHead;
    for (int i = 0; i < devices; ++i) {
        std::string id = std::to_string(i);
        xml += "<Device componentID=\"" + id + "\"><Display lang=\"en\"><![CDATA[Adapter " + id +
               "]]></Display><PCIInfo deviceID=\"16d7\" vendorID=\"14e4\"/></Device>\n";
    }
    return xml + kPackageTail;
}

// Widens ASCII to UTF-16LE by appending a zero byte after each character, behind the FF FE byte
// order mark; n input bytes give 2 + 2n output bytes, and bytes above 0x7F would not come out as
// their characters.
std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    out.reserve(2 + ascii.size() * 2);
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The inventory stays UTF-8; each device carries its index as componentID, sub-device id and FQDD
// suffix.
std::string inventory_text(int devices) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TQXInventory lang=\"en\" schemaVersion=\"1.0\">\n"
        "<OperatingSystem osVendor=\"Ironwing\" osArch=\"x64\" osMajorVersion=\"9\"/>\n";
    for (int i = 0; i < devices; ++i) {
        std::string id = std::to_string(i);
        xml += "<Device componentID=\"" + id + "\" vendorID=\"14e4\" deviceID=\"16d7\" subDeviceID=\"" + id +
               "\" subVendorID=\"1028\" bus=\"59\" device=\"0\" function=\"1\" FQDD=\"NIC." + id +
               "\" display=\"NIC\">"
               "<Application componentType=\"FRMW\" version=\"22.5.6\" display=\"Firmware\"/>"
               "<Application componentType=\"DRVR\" version=\"233.0\" display=\"Driver\"/></Device>\n";
    }
    return xml + "<SPStatus result=\"true\"><Message id=\"0\">ok</Message></SPStatus></TQXInventory>\n";
}

// O_TRUNC lets each device count overwrite the previous files; short writes are resumed, while an
// error or a zero-byte write fails the call.
bool write_file(const std::string& path, std::string_view bytes) {
    vk::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

template <typename F>
double best_ms(F&& read) {
    // Starts far above any real time so the first run replaces it.
    double best = 1e12;
    for (int run = 0; run < kRuns; ++run) {
        auto start = std::chrono::steady_clock::now();
        // A failed or incomplete read ends the process with status 1, since its timing would mean
        // nothing.
        if (!read()) {
            std::fprintf(stdout, "read failed\n");
            std::exit(1);
        }
        std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

int write_package(const char* path, int devices) {
    // A count of 0 or less, which includes text strtol cannot parse, is refused with status 2 just
    // like a failed write.
    if (devices <= 0 || !write_file(path, utf16le(compact_package_text(devices)))) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --write-package is recognised only as the first of exactly three arguments; otherwise every
    // argument except --logger is read as a device count.
    if (argc == 4 && std::string_view(argv[1]) == "--write-package")
        return write_package(argv[2], static_cast<int>(std::strtol(argv[3], nullptr, 10)));
    bool logger = false;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--logger") {
            logger = true;
        } else {
            counts.push_back(static_cast<int>(std::strtol(argv[i], nullptr, 10)));
        }
    }
    if (counts.empty()) counts = {500, 1000, 2000, 5000, 10000, 20000};
    if (logger) {
        vk::hold_log_folders(vk::reach_log_folders());
        vk::init_logger("", false, 0);
    }
    // mkdtemp fills in the X's in place, so the template must be a writable array.
    char folder_template[] = "/tmp/vk-reader-bench.XXXXXX";
    const char* folder = ::mkdtemp(folder_template);
    if (folder == nullptr) {
        std::fprintf(stderr, "cannot create a folder under /tmp\n");
        return 2;
    }
    const std::string package_path = std::string(folder) + "/package.xml";
    const std::string inventory_path = std::string(folder) + "/inv.xml";
    std::fprintf(stdout, "reader path: from the file, logger %s\n", logger ? "on" : "off");
    std::fprintf(stdout, "%8s %12s %12s %14s %14s %14s %14s\n", "devices", "package KiB", "package ms", "us per device",
                 "inventory KiB", "inventory ms", "us per device");
    int status = 0;
    for (int devices : counts) {
        // Both documents are built and written to the same two paths before either is timed, so
        // the timings cover only the file reads and parses.
        const std::string package = utf16le(package_text(devices));
        const std::string inventory = inventory_text(devices);
        if (!write_file(package_path, package) || !write_file(inventory_path, inventory)) {
            std::fprintf(stderr, "cannot write the documents under %s\n", folder);
            status = 2;
            break;
        }
        double package_ms = best_ms([&] {
            // Each read parses: a run reads a description once.
            vk::forget_remembered_package_xml();
            auto result = vk::read_package_xml_file(package_path);
            // A read counts only if it returns every generated device.
            return result && result.value().supported_devices.size() == static_cast<std::size_t>(devices);
        });
        double inventory_ms = best_ms([&] {
            auto result = vk::read_inventory_xml_file(inventory_path);
            return result && result.value().devices.size() == static_cast<std::size_t>(devices);
        });
        // Sizes are whole KiB, rounded down, and the per-device columns turn milliseconds into
        // microseconds by multiplying by 1000.
        std::fprintf(stdout, "%8d %12zu %12.2f %14.2f %14zu %14.2f %14.2f\n", devices, package.size() / 1024,
                     package_ms, package_ms * 1000 / devices, inventory.size() / 1024, inventory_ms,
                     inventory_ms * 1000 / devices);
    }
    ::unlink(package_path.c_str());
    ::unlink(inventory_path.c_str());
    ::rmdir(folder);
    // 2 when a document could not be written, else 0; the files and the folder are removed in both
    // cases.
    return status;
}
