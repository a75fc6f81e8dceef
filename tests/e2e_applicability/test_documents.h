// Helpers that write the documents of an extraction folder for applicability tests.
#pragma once

#include <filesystem>
#include <string>

namespace vk::test {

// A fresh folder below /tmp, removed when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);
// Writes ASCII/UTF-8 text as UTF-16 little-endian with a byte-order mark, as package.xml is.
void write_utf16_file(const std::filesystem::path& path, const std::string& text);

// A package description: root attributes and component type, with `body` inside the root.
std::string package_xml(const std::string& component_type, const std::string& vendor_version, const std::string& body);

// An inventory document with `body` inside the root and a true SPStatus.
std::string inventory_xml(const std::string& body);

}  // namespace vk::test
