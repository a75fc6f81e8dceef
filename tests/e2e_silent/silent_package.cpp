/*
 * Builds test update packages and the sandboxes they run in. build_silent_package renders a
 * SilentPackage into package.xml (UTF-16LE), KEVConfig.xml, Version.txt and two plug-in shell
 * scripts, writes them into a fresh payload folder, and passes that folder, a front-end stub and
 * any raw symlink entries to the package builder. silent_sandbox installs fake lsb_release,
 * getconf and uname tools, plus a BMC script and SMBIOS document that are copied into
 * /opt/orvane/fake-bmc before each run. Callers create the sandbox first, then build the package
 * into its work() folder, then run it. kill_front_end and expect_ended_through_its_end serve tests
 * that stop a run by signal.
 */
#include "silent_package.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

#include "tools/package_builder.h"

namespace vk::test {
namespace fs = std::filesystem;
namespace {

constexpr char kPackageFileName[] = "Network_Firmware_7XK2P_LN64_22.5.7_A00.BIN";

// Each char becomes that byte followed by a zero byte, so ASCII maps to its UTF-16LE code unit:
// "A" gives 41 00, and with the mark the text starts FF FE 41 00.
std::string utf16le(const std::string& text, bool byte_order_mark) {
    std::string bytes = byte_order_mark ? "\xFF\xFE" : "";
    for (char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

std::string package_xml(const SilentPackage& s) {
    // Explicit rules take precedence; activation_rules only adds the default RebootRequiredRule
    // block when rules is empty. All fields are inserted as given, unescaped, so callers pass XML
    // text.
    std::string rules = s.rules;
    if (rules.empty() && s.activation_rules) {
        rules = "<ActivationRules><Rule index=\"1\"><RebootRequiredRule/></Rule></ActivationRules>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<SoftwareComponent schemaVersion=\"3.0\" releaseID=\"R7X2K\" vendorVersion=\"" +
           s.vendor_version + "\" packageType=\"LWXP\" " + s.root_attributes +
           ">\n"
           "<ComponentType value=\"" +
           s.component_type +
           "\"><Display lang=\"en\"><![CDATA[Firmware]]></Display></ComponentType>\n"
           "<SupportedSystems><Brand><Display lang=\"en\"><![CDATA[PowerBlade]]></Display>"
           "<Model systemID=\"" +
           s.system_id +
           "\"><Display lang=\"en\"><![CDATA[R760]]></Display></Model></Brand>"
           "</SupportedSystems>\n"
           "<SupportedOperatingSystems><OperatingSystem osVendor=\"Red Hat Enterprise Linux\" osArch=\"64-bit\" "
           "majorVersion=\"0\" minorVersion=\"0\" spMajorVersion=\"0\" spMinorVersion=\"0\"/>"
           "</SupportedOperatingSystems>\n"
           "<SupportedDevices><Device componentID=\"" +
           s.device_id +
           "\">"
           "<Display lang=\"en\"><![CDATA[Brask 57414 Adapter]]></Display>" +
           s.dependencies + "</Device></SupportedDevices>\n" + rules + s.extra_elements + "</SoftwareComponent>\n";
}

std::string plugin(const char* description, int timeout, const std::string& start, const std::string& file_output,
                   const std::string& forced_output = "") {
    // The start file and every command name the same program.
    std::string text = std::string("<Plugin description=\"") + description + "\" timeout=\"" + std::to_string(timeout) +
                       "\"><Startfile>" + start + "</Startfile>";
    // With no output file, only the stdout route is configured. Otherwise the forced route runs
    // `start -f` and writes forced_output, or file_output when that is empty. For Execution this
    // is "upd -f" writing update_forced.xml, which matches update_plugin's -f branch.
    if (file_output.empty()) {
        text += "<CliToStdout><Command>" + start + "</Command></CliToStdout>";
    } else {
        text += "<CliToStdout><Command>" + start + "</Command></CliToStdout><CliToFile><Command>" + start +
                "</Command><Output>" + file_output + "</Output></CliToFile><CliforceToFile><Command>" + start +
                " -f</Command><Output>" + (forced_output.empty() ? file_output : forced_output) +
                "</Output></CliforceToFile>";
    }
    return text + "</Plugin>";
}

std::string kev_config(const SilentPackage& s) {
    // Inventory and Execution are always configured. The optional plug-ins use a fixed 60-second
    // timeout and only exist when their shell body is non-empty; build_silent_package writes
    // l64/pre, l64/post and l64/unins under the same conditions.
    std::string plugins = plugin("Inventory", s.inventory_timeout, "invcol", "inv.xml") +
                          plugin("Execution", s.update_timeout, "upd", "update.xml", "update_forced.xml");
    if (!s.preinstall.empty()) plugins += plugin("PreInstall", 60, "pre", "");
    if (!s.postinstall.empty()) plugins += plugin("PostInstall", 60, "post", "");
    if (!s.uninstall.empty()) plugins += plugin("UnInstall", 60, "unins", "");
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KEVConfig><OperatingSystem>lx</OperatingSystem><Plugins>" +
           plugins + "</Plugins><FeatureSet>" + s.features + "</FeatureSet><RebootRequired>" +
           (s.kev_reboot_required ? "1" : "0") + "</RebootRequired></KEVConfig>\n";
}

std::string inventory_plugin(const SilentPackage& s) {
    // inventory_extra runs before the canned document, so it can write its own inv.xml and exit
    // first. The quoted 'DOC' heredoc keeps the shell from expanding anything inside the XML.
    return "#!/bin/sh\n" + s.inventory_extra +
           "\ncat > inv.xml <<'DOC'\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TQXInventory lang=\"en\">\n"
           "  <Device componentID=\"101\" display=\"" +
           s.device_display +
           "\" FQDD=\"NIC.Slot.1-1\">\n"
           "    <Application componentType=\"" +
           s.component_type + "\" version=\"" + s.installed_version +
           "\" display=\"Brask 57414 Firmware\"/>\n  </Device>\n"
           "  <Device componentID=\"25227\" display=\"Havrik\">\n"
           "    <Application componentType=\"FRMW\" version=\"7.10.00.00\" display=\"Havrik Firmware\"/>\n"
           "  </Device>\n  <SPStatus result=\"true\"><Message id=\"0\">Inventory done</Message></SPStatus>\n"
           "</TQXInventory>\nDOC\ncat inv.xml\n";
}

std::string update_plugin(const SilentPackage& s) {
    // The arguments are saved in upd.args. A first argument of -f switches the document to
    // update_forced.xml. update_after runs once the document exists, and the script ends with
    // update_exit.
    return "#!/bin/sh\necho \"$*\" > upd.args\n" + s.update_extra +
           "\nout=update.xml\n[ \"$1\" = -f ] && out=update_forced.xml\ncat > \"$out\" <<'DOC'\n" +
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TQXExecution lang=\"en\">\n"
           "  <Device componentID=\"101\" display=\"" +
           s.device_display +
           "\">\n"
           "    <Application componentType=\"" +
           s.component_type + "\" version=\"" + s.vendor_version +
           "\" display=\"Brask 57414 Firmware\">\n      <SPStatus result=\"" + (s.update_result ? "true" : "false") +
           "\"><Message id=\"0\">Firmware updated</Message></SPStatus>\n    </Application>\n  </Device>\n"
           "  <RebootRequired>" +
           (s.update_reboot ? "1" : "0") +
           "</RebootRequired>\n"
           "</TQXExecution>\nDOC\n" +
           s.update_after + "\necho 'upd plug-in log' > upd.log\nexit " + std::to_string(s.update_exit) + "\n";
}

// `text` for a double-quoted XML attribute.
std::string attribute_text(const std::string& text) {
    // Escapes one character at a time in a single pass, so "&" is never escaped twice: `R&D "x"`
    // becomes `R&amp;D &quot;x&quot;`. Apostrophes are kept as is.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string usb_nic_config_xml() { return utf16le("<Config><Redfish>usb_nic</Redfish></Config>", true); }

SilentPackage pqc_staging_package() {
    SilentPackage p;
    p.dependencies =
        "<PayloadConfiguration><Image type=\"FRMW\" id=\"1\" version=\"22.5.7\" filename=\"BRASK_57414.fwh\" "
        "PQCValidationRequired=\"true\"><SignatureInfo signFile=\"fw.sig\" PubKeyStoreFile=\"keys.db\"/></Image>"
        "</PayloadConfiguration>";
    // build_silent_package assigns these over the generated files, so an entry with a generated
    // path replaces that file.
    p.extra_files = {{"fw.sig", "image signature"},
                     {"keys.db", "key store"},
                     {"package.xml.sign", "classic signature"},
                     {"package.xml.mldsa87.sign", "mldsa signature"},
                     {"payload/fw/img.bin", "sub-folder image"}};
    return p;
}

fs::path build_silent_package(const fs::path& folder, const SilentPackage& s) {
    fs::path payload = folder / "payload-src";
    // Clears the folder so files from an earlier build into the same folder do not end up in this
    // payload.
    fs::remove_all(payload);
    std::map<std::string, std::string> files = {
        {"package.xml", utf16le(package_xml(s), s.byte_order_mark)},
        {"KEVConfig.xml", kev_config(s)},
        {"Version.txt", s.version_text.empty() ? "Network Firmware " + s.vendor_version + "\n" : s.version_text},
        {"l64/invcol", inventory_plugin(s)},
        {"l64/upd", update_plugin(s)},
    };
    // A 2048-byte filler image of 'F' characters.
    if (s.with_payload) files["payload/BRASK_57414.fwh"] = std::string(2048, 'F');
    if (!s.preinstall.empty()) files["l64/pre"] = "#!/bin/sh\n" + s.preinstall + "\n";
    if (!s.postinstall.empty()) files["l64/post"] = "#!/bin/sh\n" + s.postinstall + "\n";
    if (!s.uninstall.empty()) files["l64/unins"] = "#!/bin/sh\n" + s.uninstall + "\n";
    // Map assignment lets extra_files override generated files of the same path.
    for (const auto& [relative, content] : s.extra_files) files[relative] = content;
    // A link's path must not also be written as a file. For example, links {"l64/upd",
    // "../bin/upd"} drops the generated upd script, and the symlink entry added below takes its
    // place.
    for (const auto& link : s.links) files.erase(link.first);
    for (const auto& [relative, content] : files) write_text(payload / relative, content);
    // Runs after the mapped files are written, so it can add large files or overwrite ones already
    // there.
    if (s.write_more) s.write_more(payload);

    tools::PackageSpec spec;
    // An explicit stub wins. Otherwise the rules stub is used when real activation rules are set,
    // and the scripted-BMC stub when they are not.
    spec.stub = !s.stub.empty()
                    ? s.stub
                    : package_stub_executable(s.rules.empty() ? PackageStub::FakeBmc : PackageStub::FakeBmcRules);
    spec.payload = payload;
    for (const std::string& name : s.payload_self_links) {
        // 0120777 is the symlink file type with 0777 permissions. Pointing at "." makes each link
        // lead back to the payload folder itself.
        spec.raw_entries.push_back({"payload/" + name, ".", tools::EntryKind::Symlink, 0120777});
    }
    for (const auto& [relative, target] : s.links) {
        spec.raw_entries.push_back({relative, target, tools::EntryKind::Symlink, 0120777});
    }
    // Caller-supplied raw entries go last, after the tree's sorted entries and the links.
    spec.raw_entries.insert(spec.raw_entries.end(), s.raw_entries.begin(), s.raw_entries.end());
    fs::path output = folder / "pkg" / kPackageFileName;
    fs::create_directories(output.parent_path());
    std::string error;
    // Throws so that a builder failure stops the test during setup rather than during the run.
    if (!tools::build_package(spec, output, error)) throw std::runtime_error("package builder: " + error);
    ::chmod(output.c_str(), 0755);
    return output;
}

Sandbox silent_sandbox(const std::string& name, const std::string& bmc_script, const SilentMachine& machine) {
    Sandbox sandbox(name);
    const fs::path bin = sandbox.work() / "os-bin";
    // Each fake tool is a script that prints `output` through a quoted heredoc and is mounted at
    // /usr/bin/<tool>. `output` must end in a newline so the OUT terminator stands on its own
    // line; "64\n" for getconf does.
    auto program = [&](const std::string& tool, const std::string& output) {
        write_text(bin / tool, "#!/bin/sh\ncat <<'OUT'\n" + output + "OUT\n");
        ::chmod((bin / tool).c_str(), 0755);
        sandbox.fixture((bin / tool).string(), "/usr/bin/" + tool);
    };
    program("lsb_release",
            "LSB Version:\t:core-4.1\nDistributor ID:\tRedHatEnterprise\nDescription:\tRed Hat Enterprise Linux "
            "release 9.2 (Plow)\nRelease:\t" +
                machine.os_release + "\nCodename:\tPlow\n");
    program("getconf", "64\n");
    program("uname", "x86_64\n");
    write_text(sandbox.work() / "fake-bmc" / "script", bmc_script);
    // SilentMachine holds raw values, so the BIOS version is escaped here. os_release goes into
    // the quoted heredoc unchanged.
    write_text(
        sandbox.work() / "fake-bmc" / "smbios_inv.xml",
        "<?xml version=\"1.0\"?><SMBIOSInventory BiosVersion=\"" + attribute_text(machine.bios_version) +
            "\" SystemId=\"0x0A6B\" "
            "ServiceTag=\"7XK2P01\" ProductName=\"PowerBlade R760\" OEMName=\"Orvane\" VendorName=\"Orvane Inc.\"/>");
    // The BMC files are copied in before the run. Afterwards any recorded calls are copied out;
    // `|| true` keeps a run that made no BMC call from failing the post step.
    sandbox.pre("mkdir -p /opt/orvane/fake-bmc && cp \"$VK_SANDBOX_WORK\"/fake-bmc/* /opt/orvane/fake-bmc/")
        .post("cp /opt/orvane/fake-bmc/calls \"$VK_SANDBOX_WORK/bmc.calls\" 2>/dev/null || true");
    return sandbox;
}

void use_firmware_tables(Sandbox& sandbox, const fs::path& tables) {
    // Removing the canned document leaves the real SMBIOS reader to produce smbios_inv.xml. The
    // tmpfs hides the host's /sys/firmware so only the fixture tables are seen.
    fs::remove(sandbox.work() / "fake-bmc" / "smbios_inv.xml");
    sandbox.tmpfs("/sys/firmware").fixture(tables.string(), "/sys/firmware/dmi/tables");
}

std::string kill_front_end(const std::string& signal_option) {
    // The shell reads the process id from the lock file when the line runs, so the lock must exist
    // by then.
    return "kill " + signal_option + " $(cat /var/log/orvane/updatepackage/.lock)";
}

void expect_ended_through_its_end(const SandboxResult& r, int signal, const std::string& package_name,
                                  const std::string& status_line) {
    const std::string support = r.log("updatepackage/log/support/" + package_name + ".log");
    const std::string package_log = r.log("updatepackage/log/" + package_name + ".txt");
    // Without a status line the shell convention applies: SIGTERM (15) gives exit status 143.
    if (status_line.empty()) {
        EXPECT_EQ(r.exit_code, 128 + signal) << r.stdout_text;
    } else {
        EXPECT_NE(r.stdout_text.find(status_line), std::string::npos) << r.stdout_text;
    }
    // Only the working folder ./vk-cwd may remain under /tmp.
    EXPECT_EQ(r.tmp_entries(), std::vector<std::string>{"./vk-cwd"}) << r.file("tmp.list");
    EXPECT_FALSE(r.has("logs/updatepackage/.lock"));
    EXPECT_NE(support.find("Update Package stopped by signal " + std::to_string(signal)), std::string::npos);
    EXPECT_NE(support.find("Exit Code = 1 (Failure)"), std::string::npos);
    EXPECT_NE(package_log.find("Update Package finished.  Exit code = 1\n"), std::string::npos) << package_log;
    EXPECT_NE(r.log("updatepackage/log/support/XARN_messages.json").find("\"Critical\""), std::string::npos)
        << r.log("updatepackage/log/support/XARN_messages.json");
    // The debug log was merged into the support log and removed.
    std::error_code ec;
    // The error_code overload turns a missing support folder into an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(r.work / "logs/updatepackage/log/support", ec)) {
        EXPECT_EQ(entry.path().filename().string().find("_debug_log.txt"), std::string::npos) << entry.path();
    }
}

}  // namespace vk::test
