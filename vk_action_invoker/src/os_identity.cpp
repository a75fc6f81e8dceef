// Operating-system identification.
#include "os_identity.h"

#include <array>
#include <sstream>
#include <vector>

#include "system_tool.h"
#include "vk_common_utility/text/text.h"
#include "vk_logger/document_read.h"

namespace vk {
namespace {

// Longest wait for one of the identification tools.
constexpr std::uint64_t kOsToolTimeoutSeconds = 10;
constexpr char kOsReleasePath[] = "/etc/os-release";

struct KnownSystem {
    std::string_view id;  // lower case
    std::string_view name;
    bool rolling;
};

// Ids are compared after trimming and lower-casing, so an lsb "RedHatEnterprise" and an os-release
// "rhel" give the same name; rolling selects the rolling-release form of the version text.
constexpr std::array kKnownSystems = {
    KnownSystem{"redhatenterprise", "Red Hat Enterprise Linux", false},
    KnownSystem{"redhatenterpriseserver", "Red Hat Enterprise Linux", false},
    KnownSystem{"redhatenterpriseworkstation", "Red Hat Enterprise Linux", false},
    KnownSystem{"rhel", "Red Hat Enterprise Linux", false},
    KnownSystem{"suse", "SUSE Linux Enterprise Server", false},
    KnownSystem{"suse linux", "SUSE Linux Enterprise Server", false},
    KnownSystem{"sles", "SUSE Linux Enterprise Server", false},
    KnownSystem{"sles_sap", "SUSE Linux Enterprise Server", false},
    KnownSystem{"opensuse", "openSUSE", false},
    KnownSystem{"opensuse-leap", "openSUSE", false},
    KnownSystem{"opensuse-tumbleweed", "openSUSE", true},
    KnownSystem{"rocky", "Rocky Linux", false},
    KnownSystem{"almalinux", "AlmaLinux", false},
    KnownSystem{"centos", "CentOS", false},
    KnownSystem{"fedora", "Fedora", false},
    KnownSystem{"oracleserver", "Oracle Linux", false},
    KnownSystem{"ol", "Oracle Linux", false},
    KnownSystem{"ubuntu", "Ubuntu", false},
    KnownSystem{"debian", "Debian", false},
    KnownSystem{"arch", "Arch Linux", true},
};

// Strips quotes as well as white space, so the os-release line VERSION_ID="9.2" yields 9.2; text
// made only of those characters gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\"'");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n\"'");
    return text.substr(first, last - first + 1);
}

// Value of the first line "key<sep>value" of `text`.
std::string value_of(std::string_view text, std::string_view key, char separator) {
    // Only the first separator splits a line and the first line whose trimmed key equals key wins;
    // lines without the separator are skipped, and no match gives an empty string.
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        const auto pos = line.find(separator);
        if (pos != std::string::npos && trim(std::string_view(line).substr(0, pos)) == key) {
            return std::string(trim(std::string_view(line).substr(pos + 1)));
        }
    }
    return {};
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A tool whose outcome is not kCmdOutcomeRan or that exits nonzero gives an empty string, which
// the parsers below take as no answer.
std::string tool_output(const std::vector<std::string>& argv) {
    const CommandOutput out = cmd_detail::run_system_tool(argv, kOsToolTimeoutSeconds);
    if (out.outcome != kCmdOutcomeRan || exit_code_of_status(out.status) != 0) {
        return {};
    }
    return out.std_out;
}

bool fill_identity(std::string_view id, std::string_view release, OsIdentity& identity) {
    // An empty id leaves identity untouched and tells the caller to try the next source.
    if (id.empty()) {
        return false;
    }
    bool rolling = false;
    identity.name = os_display_name(id, rolling);
    identity.version = os_version_text(release, rolling);
    return true;
}

}  // namespace

std::string os_display_name(std::string_view id, bool& rolling) {
    const std::string key = ascii_lower(trim(id));
    for (const KnownSystem& known : kKnownSystems) {
        if (known.id == key) {
            rolling = known.rolling;
            return std::string(known.name);
        }
    }
    // An id not in the table shows as Linux, with a non-rolling version.
    rolling = false;
    return "Linux";
}

std::string os_version_text(std::string_view release, bool rolling) {
    release = trim(release);
    // A rolling system's release is kept only as a note in parentheses; empty, n/a or rolling
    // gives the plain text.
    if (rolling) {
        return release.empty() || release == "n/a" || release == "rolling"
                   ? "Rolling Release"
                   : "Rolling Release (" + std::string(release) + ")";
    }
    if (release.empty() || release == "n/a") {
        return "Unknown";
    }
    std::vector<std::string_view> parts;
    std::string_view rest = release;
    while (true) {
        const auto dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) {
            break;
        }
        rest = rest.substr(dot + 1);
    }
    bool numbered = parts.size() <= 3;
    for (std::string_view part : parts) {
        numbered = numbered && all_digits(part) && part.size() <= 18;
    }
    if (!numbered) {
        return std::string(release);
    }
    std::string text;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            text += '.';
        }
        // Missing parts become 0 and leading zeros drop: 9.2 gives 9.2.0 and 22.04 gives 22.4.0.
        text += i < parts.size() ? std::to_string(std::stoull(std::string(parts[i]))) : "0";
    }
    return text;
}

std::string os_bitness_text(std::string_view long_bit_output) {
    const std::string_view bits = trim(long_bit_output);
    if (bits == "64") {
        return "64-bit";
    }
    if (bits == "32") {
        return "32-bit";
    }
    return "unknown bitness";
}

bool os_from_lsb_output(std::string_view output, OsIdentity& identity) {
    return fill_identity(value_of(output, "Distributor ID", ':'), value_of(output, "Release", ':'), identity);
}

bool os_from_os_release(std::string_view text, OsIdentity& identity) {
    return fill_identity(value_of(text, "ID", '='), value_of(text, "VERSION_ID", '='), identity);
}

OsIdentity identify_operating_system() {
    OsIdentity identity{"Linux", "unknown bitness", "Unknown", "unknown"};
    // lsb_release is tried first; only when its output has no Distributor ID is /etc/os-release
    // read, and an unreadable file leaves the defaults.
    if (!os_from_lsb_output(tool_output({"lsb_release", "-a"}), identity)) {
        std::string text;
        read_document(kOsReleasePath, text, LastLink::Followed);
        os_from_os_release(text, identity);
    }
    // Bitness is always replaced, by unknown bitness when getconf gives nothing usable, while
    // architecture keeps unknown unless uname prints something.
    identity.bitness = os_bitness_text(tool_output({"getconf", "LONG_BIT"}));
    const std::string machine(trim(tool_output({"uname", "-m"})));
    if (!machine.empty()) {
        identity.architecture = machine;
    }
    return identity;
}

}  // namespace vk
