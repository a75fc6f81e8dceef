// Document helpers of the applicability tests.
#include "test_documents.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vk::test {

// mkdtemp replaces the X's in place and creates the folder, so each object gets a new folder of
// its own. A failure throws instead of leaving path_ empty.
TempFolder::TempFolder() {
    char pattern[] = "/tmp/vk_applicability_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

// The error_code overload keeps removal failures from throwing out of the destructor.
TempFolder::~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    // Parent folders are created first, so nested names such as "a/b.xml" work. Binary mode writes
    // the bytes unchanged, including the zero bytes of UTF-16 text.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each byte becomes one little-endian code unit with a zero high byte, after the FF FE mark: "ab"
// becomes FF FE 61 00 62 00.
void write_utf16_file(const std::filesystem::path& path, const std::string& text) {
    std::string bytes = "\xFF\xFE";
    for (char c : text) {
        bytes += c;
        bytes += '\0';
    }
    write_file(path, bytes);
}

// The declaration says UTF-16 to match write_utf16_file, which the tests use to write this text.
std::string package_xml(const std::string& component_type, const std::string& vendor_version, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<SoftwareComponent schemaVersion=\"3.0\" releaseID=\"R1\" vendorVersion=\"" +
           vendor_version + "\" packageType=\"LWXP\">\n<ComponentType value=\"" + component_type +
           "\"><Display lang=\"en\"><![CDATA[Type]]></Display></ComponentType>\n" + body + "</SoftwareComponent>\n";
}

std::string inventory_xml(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TQXInventory lang=\"en\">\n" + body +
           "<SPStatus result=\"true\"><Message id=\"0\">ok</Message></SPStatus>\n</TQXInventory>\n";
}

}  // namespace vk::test
