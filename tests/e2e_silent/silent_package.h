// Test packages for silent updates: a package description, a plug-in configuration and real
// plug-in scripts, built with the package builder in front of the test variant of the front
// end whose BMC answers come from a script.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "tools/package_builder.h"

namespace vk::test {

struct SilentPackage {
    std::string vendor_version = "22.5.7";
    std::string installed_version = "22.1.0";  // what the inventory plug-in reports
    // The display attribute of the plug-ins' device 101, as XML text (character references included).
    std::string device_display = "Brask 57414 Adapter";
    std::string system_id = "0A6B";  // supported system of the package
    std::string device_id = "101";   // supported device of the package
    std::string dependencies;        // Dependency / SoftDependency elements of the device
    std::string root_attributes;     // extra attributes of SoftwareComponent
    bool activation_rules = false;   // an ActivationRules element is present
    // The ActivationRules element itself; when set, the package runs the real activation
    // rules instead of the scripted ones.
    std::string rules;
    std::string component_type = "FRMW";  // of the package and of the plug-ins' applications
    bool byte_order_mark = true;          // package.xml starts with FF FE
    std::string features;                 // Feature elements of KEVConfig.xml
    int inventory_timeout = 60;
    std::string inventory_extra;  // shell run by the inventory plug-in before it writes inv.xml
    int update_timeout = 120;
    // shell run by the execution plug-in before it writes its document: update.xml, or
    // update_forced.xml when started with -f (the configured forced route)
    std::string update_extra;
    std::string update_after;    // shell run by the execution plug-in after it wrote its document
    int update_exit = 0;         // exit status of the execution plug-in
    bool update_result = true;   // result of its update.xml
    bool update_reboot = false;  // RebootRequired of its update.xml
    std::string preinstall;      // shell body of a PreInstall plug-in (none when empty)
    std::string postinstall;     // shell body of a PostInstall plug-in (none when empty)
    bool kev_reboot_required = false;
    std::vector<std::string> payload_self_links;  // links in payload/ that point to "." (the folder itself)
    std::string extra_elements;                   // more children of SoftwareComponent
    std::string uninstall;                        // shell body of an UnInstall plug-in (none when empty)
    // More files of the payload (relative path, content), for example KEVInfo.txt.
    std::map<std::string, std::string> extra_files;
    // Symbolic links of the payload (relative path, target), in place of any file of that path.
    std::map<std::string, std::string> links;
    // Entries written as given after all the others (the tree's entries come sorted by path).
    std::vector<tools::RawEntry> raw_entries;
    bool with_payload = true;    // the payload folder holds the firmware image
    std::string version_text;    // Version.txt (default: "Network Firmware " and the version)
    std::filesystem::path stub;  // front end in front of the payload (default: scripted BMC)
    // Writes more files into the payload folder it is given, before the package is built: for
    // files too large to hold in memory.
    std::function<void(const std::filesystem::path&)> write_more;
};

// A package that is staged on the BMC: PQC flag with its signature metadata, both signature
// files beside package.xml, and a payload with a sub-folder (payload/fw/img.bin).
SilentPackage pqc_staging_package();

// A config.xml of the package that names the USB network link (UTF-16 text), so the run
// holds the link session.
std::string usb_nic_config_xml();

// Writes the payload folder and the package; returns the package path.
std::filesystem::path build_silent_package(const std::filesystem::path& folder, const SilentPackage& spec);

// What the machine reports about itself (values as they are, not escaped).
struct SilentMachine {
    std::string os_release = "9.2";       // "Release:" of lsb_release
    std::string bios_version = "2.19.1";  // BiosVersion of smbios_inv.xml
};

// A sandbox prepared for a silent run: operating-system identity, SMBIOS document and the
// BMC script (key=value lines) in place.
Sandbox silent_sandbox(const std::string& name, const std::string& bmc_script = "",
                       const SilentMachine& machine = SilentMachine{});

// Makes the run's smbios_inv.xml come from the real SMBIOS reader over the firmware tables in
// `tables` (smbios_entry_point and DMI, mounted where the kernel shows them) instead of the
// canned document of silent_sandbox.
void use_firmware_tables(Sandbox& sandbox, const std::filesystem::path& tables);

// A shell line that sends `signal_option` (for example "-TERM") to the running front end,
// found by the process id in its lock file.
std::string kill_front_end(const std::string& signal_option);

// Checks that a run of the package named `package_name` ended by `signal` through its end: the
// end wrote the logs, the exit text, the closing line and the XARN record, released the lock,
// and left nothing under /tmp. `status_line`: the report of the front end's wait status in the
// output; without it the exit status of the sandbox's command is 128 + `signal`.
void expect_ended_through_its_end(const SandboxResult& r, int signal, const std::string& package_name,
                                  const std::string& status_line = "");

}  // namespace vk::test
