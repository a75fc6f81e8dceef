// The sample package of the demo, made by scripts/demo-package itself with the front end that
// packages carry, answers every command of the README's administrator part as the README shows
// it: on a terminal answered "y", and each other command once.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "interactive_fixture.h"

namespace vk::test {
namespace {

namespace fs = std::filesystem;

// Makes the sample package in `folder` with the demo's script; returns its path.
fs::path sample_package(const fs::path& folder) {
    const fs::path build = package_builder_executable().parent_path().parent_path();
    const std::string command = std::string(VK_DEMO_PACKAGE) + " " + build.string() + " " + folder.string() + " " +
                                package_stub_executable(PackageStub::Real).string();
    std::string printed;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) printed.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0) << command;
    }
    while (!printed.empty() && printed.back() == '\n') printed.pop_back();
    EXPECT_TRUE(fs::is_regular_file(printed)) << command << " printed " << printed;
    return printed;
}

struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // standard input of the run
    int exit_code;
    std::vector<std::string> console;  // texts the console shows, in this order
    const char* xarn;                  // the run's XARN message ("" when the command writes none)
    std::vector<std::string> support;  // texts of the support log
    std::function<void(Sandbox&)> setup = nullptr;
    // What the package log shows of the temporary folder ("" when it does not name it).
    std::string folder_in_package_log = "";
    std::string pager = "";  // text the pager receives ("" when none is shown)
};

const std::string kTemporaryFolder = "Unique Temporary Folder Path << ";
const std::string kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

std::vector<Row> rows() {
    const std::string updated =
        "\nDevice: Brask 57414 Adapter\n\tApplication: Brask 57414 Firmware\n\tFirmware updated\n";
    const std::string silently_updated = "Execution completed successfully.\n";
    const std::string version_text = "Brask Network Adapter Firmware 22.5.7 A00\n";
    const std::string release_notes =
        "\n\nRelease Date\nMarch 02, 2026\n\nReboot Required\nNO\n\nDescription\nThis package updates the "
        "firmware of Brask 57414 network adapters.";
    return {
        {"interactive_yes",
         {},
         "y\n",
         0,
         {"Continue? Y/N", "y entered; update was forced by user", "Executing update...", updated,
          "\nThe update completed successfully\n"},
         kSuccessMessage,
         {"exec_command : upd -f\n"},
         nullptr,
         "",
         release_notes},
        {"interactive_no",
         {},
         "n\n",
         0,
         {"Continue? Y/N", "n entered; user chose not to update"},
         kSuccessMessage,
         {},
         nullptr,
         "",
         release_notes},
        {"silent", {"-q"}, "", 0, {silently_updated}, kSuccessMessage, {"exec_command : upd\n"}},
        {"check", {"-c"}, "", 0, {"Update Package is valid for this system"}, kSuccessMessage, {}},
        {"silent_forced", {"-q", "-f"}, "", 0, {silently_updated}, kSuccessMessage, {"exec_command : upd -f\n"}},
        {"silent_reboot", {"-q", "-r"}, "", 0, {silently_updated}, kSuccessMessage, {"exec_command : upd\n"}},
        {"list",
         {"--list"},
         "",
         0,
         {"KEVConfig.xml\n", "l64/invcol\n", "l64/upd\n", "payload/BRASK_57414.fwh\n"},
         "",
         {}},
        {"extract", {"--extract", "/tmp/out"}, "", 0, {"Successfully extracted to /tmp/out"}, "", {}},
        {"version", {"-v"}, "", 0, {}, "", {}, nullptr, "", version_text},
        {"rollback_not_supported",
         {"--urb"},
         "",
         0,
         {},
         kSuccessMessage,
         {"Rollback is not supported for this device"}},
        // /tmp noexec: the package log names the folder under /opt/orvane that took its place.
        {"silent_noexec_tmp",
         {"-q"},
         "",
         0,
         {silently_updated},
         kSuccessMessage,
         {},
         [](Sandbox& sandbox) { sandbox.noexec_tmp(); },
         kTemporaryFolder + "/opt/orvane/" + kUuid + " >> is Created"},
        // Whether /tmp runs programs is asked of the /tmp the run holds: a noexec tmpfs mounted
        // over one that runs programs (which /proc/mounts lists first) sends the package below
        // /opt/orvane too, and its plug-ins run.
        {"silent_noexec_tmp_over_another",
         {"-q"},
         "",
         0,
         {silently_updated},
         kSuccessMessage,
         {"exec_command : upd\n"},
         [](Sandbox& sandbox) {
             sandbox.pre("mount -t tmpfs -o noexec,mode=1777 vk-noexec-tmp /tmp && mkdir /tmp/vk-cwd");
         },
         kTemporaryFolder + "/opt/orvane/" + kUuid + " >> is Created"},
    };
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class SamplePackage : public ::testing::TestWithParam<Row> {};

TEST_P(SamplePackage, ReadmeCommandDoesWhatTheReadmeSays) {
    const Row& row = GetParam();
    Sandbox sandbox = interactive_sandbox(std::string("sample_") + row.name);
    const fs::path package = sample_package(sandbox.work() / "demo");
    if (row.setup) row.setup(sandbox);
    sandbox.input(row.input);
    std::vector<std::string> command = {package.string()};
    command.insert(command.end(), row.args.begin(), row.args.end());
    const SandboxResult r = sandbox.run(command);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.stdout_text;
    EXPECT_EQ(missing_in_order(r.stdout_text, row.console), "") << r.stdout_text;
    const std::string support = r.log(kSupportLog);
    EXPECT_EQ(support.find("exec_command : \n"), std::string::npos);
    for (const std::string& text : row.support) {
        EXPECT_NE(support.find(text), std::string::npos) << text;
    }
    if (*row.xarn != '\0') {
        EXPECT_NE(r.log(kXarnFile).find(row.xarn), std::string::npos) << r.log(kXarnFile);
    }
    EXPECT_EQ(r.file("less.stdin").find(row.pager) != std::string::npos && !row.pager.empty(), !row.pager.empty())
        << r.file("less.stdin");
    const std::string package_log = r.log(kPackageLog);
    if (row.folder_in_package_log.empty()) {
        EXPECT_EQ(package_log.find(kTemporaryFolder), std::string::npos) << package_log;
    } else {
        EXPECT_TRUE(std::regex_search(package_log, std::regex(row.folder_in_package_log))) << package_log;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, SamplePackage, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The README's first command as an administrator types it: the release notes in the real
// pager, then "y" at the question.
TEST(SamplePackageOnATerminal, InteractiveUpdateAnsweredYes) {
    Sandbox sandbox = silent_sandbox("sample_on_terminal");
    const fs::path package = sample_package(sandbox.work() / "demo");
    write_text(sandbox.work() / "pty.script",
               "expect Page notes with 'less', press 'q' to continue\nsend q\nexpect Continue? Y/N\nsend y\\r\n"
               "expect The update completed successfully\n");
    const SandboxResult r =
        sandbox.run({VK_PTY_DRIVER, "--script", (sandbox.work() / "pty.script").string(), "--transcript",
                     (sandbox.work() / "transcript").string(), "--", package.string()});
    EXPECT_NE(r.stdout_text.find("[vk-pty] job ended: exit 0;"), std::string::npos) << r.file("transcript");
    EXPECT_NE(r.log(kPackageLog).find("Update Package finished.  Exit code = 0"), std::string::npos);
    EXPECT_NE(r.log(kSupportLog).find("exec_command : upd -f\n"), std::string::npos);
}

}  // namespace
}  // namespace vk::test
