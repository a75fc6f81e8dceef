// Staging on the BMC and the USB network link session end to end: the real package (with the
// scripted BMC's flat Redfish entries) in the sandbox. The staging packages require
// post-quantum validation and name no USB_NIC, so the execution plug-in never runs and the
// package goes to the BMC; the link-session packages name USB_NIC in their config.xml.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "silent_package.h"
#include "vk_common_utility/process/sha256.h"

namespace vk::test {
namespace {

const std::string kPackageName = "Network_Firmware_7XK2P_LN64_22.5.7_A00";
const std::string kPackageLog = "updatepackage/log/" + kPackageName + ".txt";
const std::string kSupportLog = "updatepackage/log/support/" + kPackageName + ".log";

// A TierF server whose staging entries all answer.
const std::string kReachableBmc =
    "tierf=1\nrf_initialize=0\nrf_create_usbnic=0\nrf_enable=0\nrf_oauth=0\nrf_address=169.254.3.1\nrf_port=8443\n"
    "rf_interface=usbnic7\nrf_message=Job JID_41 completed\nrf_message_id=RED001\n";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The calls of the scripted BMC that begin with one of the prefixes, in order.
std::vector<std::string> calls_with(const SandboxResult& r, const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(r.file("bmc.calls"))) {
        for (const std::string& prefix : prefixes) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line);
                break;
            }
        }
    }
    return out;
}

std::set<std::string> zip_entries(const std::filesystem::path& path) {
    std::set<std::string> names;
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    if (archive_read_open_filename(reader, path.c_str(), 65536) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
            names.insert(archive_entry_pathname(entry));
            EXPECT_EQ(archive_entry_mode(entry), 0100644u) << archive_entry_pathname(entry);
        }
    }
    archive_read_free(reader);
    return names;
}

struct StagingRun {
    SandboxResult result;
    std::string support;  // support log, the debug log appended
};

StagingRun run_staging(const std::string& name, const SilentPackage& package, const std::string& script,
                       const std::vector<std::string>& extra_args = {}) {
    Sandbox sandbox = silent_sandbox(name, script);
    sandbox.post("cp /opt/orvane/fake-bmc/staged.zip \"$VK_SANDBOX_WORK/staged.zip\" 2>/dev/null || true");
    std::vector<std::string> command = {build_silent_package(sandbox.work(), package).string(), "-q"};
    command.insert(command.end(), extra_args.begin(), extra_args.end());
    SandboxResult r = sandbox.run(command);
    std::string support = r.log(kSupportLog);
    return {std::move(r), std::move(support)};
}

const std::vector<std::string> kStagingEntries = {"redfish_ffi_"};

TEST(Staging, SilentUpdateStagesTheWholePackageOnTheBmcInsteadOfRunningThePlugin) {
    const StagingRun run = run_staging("staging_success", pqc_staging_package(), kReachableBmc + "rf_install=0\n");
    const SandboxResult& r = run.result;
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text << "\n---\n" << run.support;
    EXPECT_NE(r.stdout_text.find("Execution completed successfully."), std::string::npos) << r.stdout_text;

    const std::vector<std::string> calls = calls_with(r, kStagingEntries);
    ASSERT_EQ(calls.size(), 7u) << r.file("bmc.calls");
    EXPECT_EQ(calls[0].rfind("redfish_ffi_initialize log=/tmp/", 0), 0u) << calls[0];
    EXPECT_NE(calls[0].find("/debug_status.log"), std::string::npos) << calls[0];
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 4),
              (std::vector<std::string>{"redfish_ffi_create_usbnic_interface rc=0", "redfish_ffi_usbnic_enable rc=0",
                                        "redfish_ffi_create_oauth rc=0"}));
    EXPECT_NE(calls[4].find("/temp.exe address=169.254.3.1 port=8443 interface=usbnic7"), std::string::npos)
        << calls[4];
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 5, calls.end()),
              (std::vector<std::string>{"redfish_ffi_usbnic_disable rc=0", "redfish_ffi_finalize rc=0"}));

    // Only files, each as a regular entry; the payload's sub-folder has no entry of its own.
    EXPECT_EQ(zip_entries(r.work / "staged.zip"),
              (std::set<std::string>{"package.xml", "package.xml.sign", "package.xml.mldsa87.sign",
                                     "payload/BRASK_57414.fwh", "payload/fw/img.bin"}));

    EXPECT_EQ(run.support.find("IE Exit Code:"), std::string::npos);  // the execution plug-in never ran
    const std::string device_entry =
        "<Device componentID=\"101\" display=\"Brask 57414 Adapter\" enum=\"\"><Application componentType=\"FRMW\" "
        "version=\"22.1.0\" display=\"Brask 57414 Firmware\"><SPStatus result = \"true\" ><Message id=\"0\" >The "
        "Operation was successful</Message>";
    for (const char* text :
         {"PQC validation required and USB_NIC not in config.xml, skipping exec command",
          "NativeRedfishBackend::enable_usbnic() nic_address='169.254.3.1', port=8443, inf='usbnic7'",
          "NativeRedfishBackend::install_package() status=Success, msg='Job JID_41 completed', id='RED001'",
          "PQC update staged via Redfish; skipping normal update", device_entry.c_str()}) {
        EXPECT_NE(run.support.find(text), std::string::npos) << "support log lacks: " << text;
    }
    EXPECT_NE(r.log(kPackageLog).find("Update Result"), std::string::npos) << r.log(kPackageLog);
}

// The staging archive's digests are logged once the extraction folder is gone, so reading a
// large archive never keeps the folder on disk; they are still those of the whole archive and of
// its entries.
TEST(Staging, ArchiveDigestsAreLoggedOnceTheExtractionFolderIsRemoved) {
    const StagingRun run =
        run_staging("staging_digests_after_removal", pqc_staging_package(), kReachableBmc + "rf_install=0\n");
    const SandboxResult& r = run.result;
    ASSERT_EQ(r.exit_code, 0) << r.stdout_text << "\n---\n" << run.support;
    Sha256 sha;
    sha.update(read_text(r.work / "staged.zip"));
    const std::string digest = sha.hex_digest();
    ASSERT_EQ(digest.size(), 64u);

    const std::size_t removed = run.support.find("delete_tmp_folder() - Deleting the temp path is successful");
    ASSERT_NE(removed, std::string::npos) << run.support;
    const std::size_t whole = run.support.find("/temp.exe: " + digest + "\n");
    ASSERT_NE(whole, std::string::npos) << "no digest " << digest << " in:\n" << run.support;
    EXPECT_GT(whole, removed) << "the digests were logged while the folder was still there";
    const std::size_t entry = run.support.find("- payload/fw/img.bin: ", whole);
    EXPECT_NE(entry, std::string::npos) << run.support.substr(whole, 2000);
    EXPECT_EQ(run.support.find("temp.exe does not exist"), std::string::npos);
    EXPECT_TRUE(r.tmp_entries() == std::vector<std::string>{"./vk-cwd"}) << "extraction folder removed";
}

struct OutcomeRow {
    std::string name;
    std::string install;  // rf_install
    int exit_code;
    std::string document_message;  // in the result document the run read
    bool staged;
};

class StagingOutcome : public ::testing::TestWithParam<OutcomeRow> {};

TEST_P(StagingOutcome, InstallCodeGivesTheDocumentTheStagedDecisionAndTheExitCode) {
    const OutcomeRow& row = GetParam();
    const StagingRun run = run_staging("staging_outcome_" + row.name, pqc_staging_package(),
                                       kReachableBmc + "rf_install=" + row.install + "\n");
    EXPECT_EQ(run.result.exit_code, row.exit_code) << run.result.stdout_text;
    EXPECT_NE(run.support.find(">" + row.document_message + "</Message>"), std::string::npos) << run.support;
    EXPECT_EQ(run.support.find("PQC update staged via Redfish; skipping normal update") != std::string::npos,
              row.staged);
    EXPECT_EQ(run.support.find("PQC staging failed: Redfish update returned non-success status") != std::string::npos,
              !row.staged);
    EXPECT_EQ(calls_with(run.result, {"redfish_ffi_usbnic_disable", "redfish_ffi_finalize"}).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, StagingOutcome,
                         ::testing::Values(OutcomeRow{"success", "0", 0, "The Operation was successful", true},
                                           OutcomeRow{"reboot_pending_pr39", "2", 0,
                                                      "The Operation was successful. Server reboot pending", true},
                                           OutcomeRow{"virtual_ac_88", "88", 1, "The Operation failed", false},
                                           OutcomeRow{"job_scheduled", "0xE00D", 0, "The Operation was successful",
                                                      true},
                                           OutcomeRow{"job_failed", "0xE009", 1, "The Operation failed", false},
                                           OutcomeRow{"job_not_complete", "0xE008", 1, "The Operation failed", false}),
                         [](const ::testing::TestParamInfo<OutcomeRow>& info) { return info.param.name; });

TEST(Staging, PassThroughRunIsStagedThroughOutputXml) {
    const StagingRun run = run_staging("staging_passthrough", pqc_staging_package(), kReachableBmc + "rf_install=0\n",
                                       {"--passthrough=-x1"});
    EXPECT_EQ(run.result.exit_code, 0) << run.result.stdout_text << "\n---\n" << run.support;
    EXPECT_NE(run.support.find("Parsed Output.xml file"), std::string::npos) << run.support;
    EXPECT_NE(run.support.find("The Operation was successful</Message>"), std::string::npos);
    EXPECT_EQ(run.support.find("IE Exit Code:"), std::string::npos);
}

TEST(Staging, MissingInputsEndTheStagingBeforeAnyBmcTraffic) {
    struct Row {
        std::string name;
        SilentPackage package;
        std::string script;
        std::string error;
    };
    SilentPackage without_sign = pqc_staging_package();
    without_sign.extra_files.erase("package.xml.sign");
    const Row rows[] = {
        // Before TierF the payload's contents are moved out of their folder.
        {"staging_payload_moved", pqc_staging_package(), kReachableBmc + "tierf=0\n", "MissingPayload"},
        {"staging_no_sign", without_sign, kReachableBmc, "MissingPackageXmlArtifacts"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const StagingRun run = run_staging(row.name, row.package, row.script + "rf_install=0\n");
        EXPECT_EQ(run.result.exit_code, 1) << run.result.stdout_text;
        EXPECT_TRUE(calls_with(run.result, kStagingEntries).empty()) << run.result.file("bmc.calls");
        EXPECT_NE(run.support.find("Redfish orchestrator failed: " + row.error), std::string::npos) << run.support;
        EXPECT_NE(run.support.find("PQC staging failed: Redfish update orchestration error"), std::string::npos);
        EXPECT_NE(run.support.find(">The Operation failed</Message>"), std::string::npos);
    }
}

// What the inventory plug-in leaves in the place of a file of the package is not read into the
// staging archive: a FIFO would hold the run until a signal, a device would have its driver's open
// run, a link would upload a file from outside the package. The staging ends with the reason
// before any traffic to the BMC. (A FIFO among the payload files already fails their copy to the
// top of the folder, which the staging comes after.)
TEST(Staging, PayloadFileThatIsNoRegularFileEndsTheStagingWithItsReason) {
    struct Row {
        std::string name;
        std::string replace;  // shell run in the extraction folder by the inventory plug-in
        std::string reason;
    };
    const Row rows[] = {
        {"staging_mldsa_sign_fifo", "rm package.xml.mldsa87.sign && mkfifo package.xml.mldsa87.sign",
         "package.xml.mldsa87.sign is not read: it is a FIFO, not a regular file"},
        {"staging_sign_device", "rm package.xml.sign && mknod package.xml.sign c 1 3",
         "package.xml.sign is not read: it is a character device, not a regular file"},
        // A link that leads out of the folder refuses the run before the staging (the tree is checked
        // where its links stand); one that stays inside is still not read by the staging.
        {"staging_payload_link", "rm payload/fw/img.bin && ln -s ../BRASK_57414.fwh payload/fw/img.bin",
         "payload/fw/img.bin is not read: it is a symbolic link, not a regular file"},
        {"staging_sign_fifo", "rm package.xml.sign && mkfifo package.xml.sign",
         "package.xml.sign is not read: it is a FIFO, not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SilentPackage package = pqc_staging_package();
        package.inventory_extra = row.replace;
        const StagingRun run = run_staging(row.name, package, kReachableBmc + "rf_install=0\n");
        EXPECT_EQ(run.result.exit_code, 1) << run.result.stdout_text;
        EXPECT_TRUE(calls_with(run.result, kStagingEntries).empty()) << run.result.file("bmc.calls");
        EXPECT_NE(run.support.find("Redfish orchestrator failed: ZipCreationFailed"), std::string::npos) << run.support;
        EXPECT_NE(run.support.find(row.reason), std::string::npos) << run.support;
        EXPECT_NE(run.support.find(">The Operation failed</Message>"), std::string::npos);
    }
}

// Links to folders in the payload are passed over, never walked into: one that the pre-install
// step leaves after the tree was checked, to a folder outside the package, and one back to a
// folder on the way. Nothing of what they lead to goes to the BMC as the payload's files.
TEST(Staging, FolderLinksInThePayloadAreNotFollowed) {
    SilentPackage package = pqc_staging_package();
    package.preinstall =
        "mkdir -p /tmp/elsewhere && echo x > /tmp/elsewhere/more.bin && ln -s /tmp/elsewhere payload/fw/sub && "
        "ln -s .. payload/fw/up";
    const StagingRun run = run_staging("staging_payload_folder_links", package, kReachableBmc + "rf_install=0\n");
    EXPECT_EQ(run.result.exit_code, 0) << run.result.stdout_text << "\n---\n" << run.support;
    EXPECT_EQ(zip_entries(run.result.work / "staged.zip"),
              (std::set<std::string>{"package.xml", "package.xml.sign", "package.xml.mldsa87.sign",
                                     "payload/BRASK_57414.fwh", "payload/fw/img.bin"}));
    EXPECT_NE(run.support.find("/payload/fw/sub: a link to a folder is not followed"), std::string::npos)
        << run.support;
}

TEST(Staging, JobMessageLongerThanTheBufferIsCut) {
    const std::string message(300, 'M');
    const StagingRun run = run_staging("staging_long_message", pqc_staging_package(),
                                       kReachableBmc + "rf_install=0\nrf_message=" + message + "\n");
    EXPECT_EQ(run.result.exit_code, 0);
    EXPECT_NE(run.support.find("msg='" + std::string(255, 'M') + "', id='RED001'"), std::string::npos) << run.support;
}

// The BMC's job message and id reach the support log escaped: a line feed or a CSI in them can
// neither start a log line of its own nor drive the terminal that shows the log.
TEST(Staging, BmcJobMessageIsLoggedEscaped) {
    const StagingRun run = run_staging("staging_message_with_controls", pqc_staging_package(),
                                       kReachableBmc +
                                           "rf_install=0\nrf_message=Job\x1b[2J done\xc2\x9b"
                                           "1m\nrf_message_id=RED\x07\n");
    EXPECT_EQ(run.result.exit_code, 0) << run.result.stdout_text;
    EXPECT_NE(run.support.find("msg='Job\\x1b[2J done\\xc2\\x9b1m', id='RED\\x07'"), std::string::npos) << run.support;
    for (const char* raw : {"\x1b[2J", "\xc2\x9b", "\x07"}) {
        EXPECT_EQ(run.support.find(raw), std::string::npos) << "raw in the support log: " << raw;
    }
}

struct LinkRow {
    std::string name;
    bool config;  // config.xml names USB_NIC
    std::string script;
    std::vector<std::string> calls;      // the link entries' calls, in order
    std::vector<std::string> debug_log;  // lines of the session, in order
};

void PrintTo(const LinkRow& row, std::ostream* out) { *out << row.name; }
void PrintTo(const OutcomeRow& row, std::ostream* out) { *out << row.name; }

class LinkSession : public ::testing::TestWithParam<LinkRow> {};

TEST_P(LinkSession, LinkIsEnabledForTheRunAndRestoredOnlyWhenThisRunEnabledIt) {
    const LinkRow& row = GetParam();
    SilentPackage package;
    if (row.config) package.extra_files["config.xml"] = usb_nic_config_xml();
    const StagingRun run = run_staging("link_" + row.name, package, row.script);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.stdout_text;
    EXPECT_EQ(calls_with(run.result, {"usbnic_"}), row.calls) << run.result.file("bmc.calls");
    std::size_t from = 0;
    for (const std::string& text : row.debug_log) {
        const std::size_t at = run.support.find(text, from);
        EXPECT_NE(at, std::string::npos) << "support log lacks, in order: " << text << "\n" << run.support;
        if (at != std::string::npos) from = at + text.size();
    }
    // The session begins before the inventory (both lines are in the debug log).
    EXPECT_NE(run.support.find("execute_in_silentmode() - Collecting inventory"), std::string::npos);
    EXPECT_LT(run.support.find("begin_usbnic_session() entry"),
              run.support.find("execute_in_silentmode() - Collecting inventory"));
}

const std::string kRestoreSkipped = "restore skipped (no state change to undo).";

INSTANTIATE_TEST_SUITE_P(
    Rows, LinkSession,
    ::testing::Values(LinkRow{"off_enabled_and_restored",
                              true,
                              "usbnic_status=0\nusbnic_enable=0\nusbnic_disable=0\n",
                              {"usbnic_status 0", "usbnic_enable rc=0", "usbnic_disable rc=0"},
                              {"USBNIC enabled successfully; will restore to disabled after QBX.",
                               "end_usbnic_session() entry", "Restoring USBNIC back to disabled...",
                               "restore: usbnic_disable() rc=0", kRestoreSkipped, "end_usbnic_session() exit"}},
                      LinkRow{"on_untouched",
                              true,
                              "usbnic_status=1\n",
                              {"usbnic_status 1"},
                              {"USBNIC already enabled; no action.", kRestoreSkipped, kRestoreSkipped}},
                      // The library's disable switches off only what its enable switched on, so
                      // the session hands it every enable it tried.
                      LinkRow{"unknown_enabled_restored_by_what_the_library_did",
                              true,
                              "usbnic_status=2\nusbnic_enable=0\nusbnic_disable=0\n",
                              {"usbnic_status 2", "usbnic_enable rc=0", "usbnic_disable rc=0"},
                              {"USBNIC initial state unknown (raw=2); attempting enable...",
                               "USBNIC enable (unknown initial) rc=0", "Restoring USBNIC back to disabled...",
                               "restore: usbnic_disable() rc=0", kRestoreSkipped}},
                      LinkRow{"off_enable_failed_still_restored",
                              true,
                              "usbnic_status=0\nusbnic_enable=0xE003\nusbnic_disable=0\n",
                              {"usbnic_status 0", "usbnic_enable rc=57347", "usbnic_disable rc=0"},
                              {"USBNIC enable failed rc=57347", "Restoring USBNIC back to disabled...",
                               "restore: usbnic_disable() rc=0", kRestoreSkipped}},
                      LinkRow{"both_disables_fail",
                              true,
                              "usbnic_status=0\nusbnic_enable=0\nusbnic_disable=0xE000\n",
                              // and the end of the run tries once more
                              {"usbnic_status 0", "usbnic_enable rc=0", "usbnic_disable rc=57344",
                               "usbnic_disable rc=57344", "usbnic_switch_off_if_switched_on rc=57344"},
                              {"restore: usbnic_disable() rc=57344", "restore: usbnic_disable() rc=57344",
                               "main() - usbnic_switch_off_if_switched_on() rc=57344"}},
                      LinkRow{"no_config_xml",
                              false,
                              "usbnic_status=0\nusbnic_enable=0\n",
                              {},
                              {"begin_usbnic_session() entry",
                               "checkRedfishModuleExists(): config.xml file not found -> return false",
                               "end_usbnic_session() entry", "end_usbnic_session() exit"}}),
    [](const ::testing::TestParamInfo<LinkRow>& info) { return info.param.name; });

}  // namespace
}  // namespace vk::test
