// The version interpreter: which installed components this package applies to, and at
// which versions, read from package.xml and sp_inv.xml of the extraction folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vk {

// One installed application that the package applies to.
struct VersionEntry {
    std::string device_display;
    std::string package_version;
    std::string application_display;
    std::string installed_version;  // "NotAvailable" when there is no inventory
    std::vector<std::string> messages;
    std::int8_t comparison = 0;  // version_compare(installed_version, package_version)
};

// Result codes of get_versions.
inline constexpr std::uint8_t kVersionsMatched = 0;
inline constexpr std::uint8_t kVersionsUnavailable = 1;
inline constexpr std::uint8_t kVersionsNotApplicable = 5;

struct VersionsResult {
    std::uint8_t code = kVersionsUnavailable;
    std::vector<VersionEntry> entries;
};

// The inventory document name ("sp_inv.xml").
std::string get_invxml_filename();

VersionsResult get_versions(const std::string& folder);

}  // namespace vk
