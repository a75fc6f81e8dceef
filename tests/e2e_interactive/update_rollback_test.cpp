// "--urb" end to end: the package's rollback program, a recording script, run from the
// prepared temporary folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interactive_fixture.h"

namespace vk::test {
namespace {

const std::string kRollbackSupported =
    "<FMPWrappers><FMPWrapperInformation identifier=\"fw1\" name=\"Brask\"><Update supported=\"true\" "
    "rollback=\"true\"/></FMPWrapperInformation></FMPWrappers>\n";

// The rollback program records its working folder, whether the marker file is there, the
// rollback list and how far ahead the run's deadline lies, leaves a log in the folder, then ends
// as `ending` says.
SilentPackage rollback_package(const std::string& ending, bool supported = true) {
    SilentPackage p;
    if (supported) p.extra_elements = kRollbackSupported;
    p.extra_files["updaterollback/UpdRollBack"] =
        "#!/bin/sh\nr=/opt/orvane/fake-bmc\npwd > $r/rb.cwd\n[ -e qbxdebuglog ] && echo present > $r/rb.marker\n"
        "cat UpdRollBack.lst > $r/rb.lst\necho 'rollback tool says hello' > rollback.log\n"
        "read d i deadline c < /var/log/orvane/updatepackage/.lock.deadline && "
        "echo $((deadline - $(cut -d. -f1 /proc/uptime))) > $r/rb.deadline\n" +
        ending + "\n";
    return p;
}

// The entry "z1" with a Unicode Path field (version 1, the CRC-32 of "z1") that names it "other1",
// in both of its headers.
void name_z1_other1(const std::filesystem::path& package) {
    replace_owner_field(package, "z1", true, std::string("\x75\x70\x0b\x00\x01\xb9\x83\xd7\xc5other1", 15));
}

// The empty file "x" with an 'xl' field in its local header that gives it the Unix mode of a
// folder (bitmap 7: made on Unix, internal and external attributes; two bytes more).
void make_x_a_folder_for_the_library(const std::filesystem::path& package) {
    replace_owner_field(package, "x", false,
                        std::string("\x78\x6c\x0b\x00\x07\x14\x03\x00\x00\x00\x00\xed\x41\x00\x00", 15));
}

struct Row {
    std::string name;
    SilentPackage package;
    std::string bmc_script;
    std::string pre;  // shell run in the sandbox before the package
    int exit_code;
    bool started;         // the rollback program ran
    std::string list;     // its rollback list ("" not checked)
    bool extracted;       // the package was extracted
    std::string support;  // text of the support log ("" not checked)
    std::string xarn;     // text of the run's XARN message ("" not checked)
    bool damaged = false;
    bool tmp_cleared = true;  // nothing but the working folder is left under /tmp
    void (*patch)(const std::filesystem::path&) = nullptr;  // a change to the built package
};

std::vector<Row> rows() {
    SilentPackage no_payload = rollback_package("exit 0");
    no_payload.with_payload = false;
    // "payload -> sub" takes the placement of the payload into "sub", whose rollback program is a
    // link that is inside where it is extracted and leads out at the top, where it is run.
    SilentPackage placed_link_leaves = rollback_package("exit 0");
    placed_link_leaves.with_payload = false;
    placed_link_leaves.extra_files.erase("updaterollback/UpdRollBack");
    placed_link_leaves.links = {{"payload", "sub"}, {"sub/UpdRollBack", "../evil/rb.sh"}};
    SilentPackage with_z1 = rollback_package("exit 0");
    with_z1.raw_entries = {{"z1", "z1\n", tools::EntryKind::File, 0}};
    SilentPackage with_x = rollback_package("exit 0");
    with_x.raw_entries = {{"x", "", tools::EntryKind::File, 0}};
    const std::string evil_program =
        "mkdir -p /tmp/evil && printf '#!/bin/sh\\npwd > /opt/orvane/fake-bmc/rb.cwd\\n' > /tmp/evil/rb.sh && "
        "chmod 755 /tmp/evil/rb.sh && chown -R 65534 /tmp/evil";
    return {
        {"not_supported", rollback_package("exit 0", false), "", "", 0, false, "", false,
         "Rollback is not supported for this device", kSuccessMessage},
        {"success", rollback_package("exit 0"), "", "", 0, true, "./BRASK_57414.fwh\n", true,
         "UpdRollBack through framework: Sucessful with exit code: 0", kSuccessMessage},
        {"program_fails", rollback_package("exit 3"), "", "", 12, true, "", true, "rollback tool says hello", ""},
        {"program_killed", rollback_package("kill -9 $$"), "", "", 12, true, "", true, "", ""},
        {"no_payload_file", no_payload, "", "", 1, false, "", true,
         "UpdRollBack through framework: Payload File Not Found", "\"messageId\": \"11\""},
        {"refused_by_bmc", rollback_package("exit 0"), "branding=1\npm_allow_flags=0\n", "", 1, false, "", true,
         "handle_upd_rollback_cmd() - validate pm data failed!!!", ""},
        {"lockdown", rollback_package("exit 0"), "locked=1\n", "", 5, false, "", false,
         "Update is terminated, lockdown mode enabled", "System is in lockdown mode. Operation not permitted."},
        // The brand record cannot be trusted: nothing is rolled back, as no update would run.
        {"brand_record_failed_holder", rollback_package("exit 0"), "failed_holder=1\n", "", 1, false, "", false,
         "Failed to lock PM_STATIC_STRUCT", kFailureMessage},
        // A Havrik whose permissions are unknown (bit 4 without bit 5) stops the rollback.
        {"havrik_not_ready", rollback_package("exit 0"), "branding=1\ntierf=1\nbmc_permissions=16\n", "", 1, false, "",
         true, "handle_upd_rollback_cmd() - Havrik not ready", kFailureMessage},
        {"tierf_payload_not_placed", rollback_package("exit 0"), "tierf=1\n", "", 0, true,
         "./payload/BRASK_57414.fwh\n", true, "", kSuccessMessage},
        {"temp_folder_not_creatable", rollback_package("exit 0"), "", "mount -o remount,ro /tmp", 1, false, "", false,
         "pre_temp_folder_check() - Failed to create temp directory", kFailureMessage, false, false},
        {"damaged_entry", rollback_package("exit 0"), "", "", 1, false, "", false, "Failed to extract the QBX",
         kFailureMessage, true},
        {"link_leaves_once_placed", placed_link_leaves, "", evil_program, 1, false, "", false,
         "Failed to extract payload: A symbolic link takes the place of the folder \"payload\"",
         kFailureMessage, false, false},
        // Entries that readers of the archive would name or take otherwise: nothing is extracted.
        {"unicode_path_of_another_name", with_z1, "", "", 1, false, "", false,
         "of the archive is named \"z1\" in ASCII and \"other1\" by its Unicode Path field", kFailureMessage, false,
         true, name_z1_other1},
        {"xl_folder_over_a_file", with_x, "", "", 1, false, "", false,
         "of the archive is a file by the attributes of its central header and a folder by its extra field of kind "
         "0x6c78 (xl) in its local header",
         kFailureMessage, false, true, make_x_a_folder_for_the_library},
    };
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class UpdateRollback : public ::testing::TestWithParam<Row> {};

TEST_P(UpdateRollback, ProgramRunsFromThePreparedFolder) {
    const Row& row = GetParam();
    Sandbox sandbox = interactive_sandbox("urb_" + row.name, row.bmc_script);
    sandbox.post("cp /opt/orvane/fake-bmc/rb.* \"$VK_SANDBOX_WORK/\" 2>/dev/null || true");
    if (!row.pre.empty()) sandbox.pre(row.pre);
    std::filesystem::path pkg = build_silent_package(sandbox.work(), row.package);
    if (row.damaged) damage_entry(pkg, "updaterollback/UpdRollBack");
    if (row.patch != nullptr) row.patch(pkg);
    SandboxResult r = sandbox.run({pkg.string(), "--urb"});
    const std::string support = r.log(kSupportLog);

    EXPECT_EQ(r.exit_code, row.exit_code) << r.stdout_text << "\n---\n" << support;
    EXPECT_EQ(r.has("rb.cwd"), row.started) << support;
    if (row.started) {
        // Started from the temporary folder, with the marker file present while it ran.
        EXPECT_EQ(r.file("rb.cwd").rfind("/tmp/", 0), 0u) << r.file("rb.cwd");
        EXPECT_EQ(r.file("rb.cwd").size(), std::string("/tmp/").size() + 36 + 1) << r.file("rb.cwd");
        EXPECT_EQ(r.file("rb.marker"), "present\n");
        // Should the front end be killed, the program holds later runs off for its whole time-out.
        EXPECT_GE(std::stoll("0" + r.file("rb.deadline")), 60000) << r.file("rb.deadline");
    }
    if (!row.list.empty()) {
        EXPECT_EQ(r.file("rb.lst"), row.list);
    }
    EXPECT_EQ(support.find("Extraction success.") != std::string::npos, row.extracted) << support;
    if (!row.support.empty()) {
        EXPECT_NE(support.find(row.support), std::string::npos) << support;
    }
    if (!row.xarn.empty()) {
        EXPECT_NE(r.log(kXarnFile).find(row.xarn), std::string::npos) << r.log(kXarnFile);
    }
    EXPECT_NE(r.log(kPackageLog).find("Update Package finished.  Exit code = " + std::to_string(row.exit_code)),
              std::string::npos);
    EXPECT_TRUE(r.file("less.stdin").empty()) << "no release notes for --urb";
    if (row.tmp_cleared) {
        EXPECT_TRUE(r.tmp_entries() == std::vector<std::string>{"./vk-cwd"}) << r.file("tmp.list");
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, UpdateRollback, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace vk::test
