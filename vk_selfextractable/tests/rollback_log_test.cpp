// Log lines of the framework rollback, the install path, the signature-metadata check, the
// payload placement and the rollback decision, through a driver that runs with the real
// logger inside the sandbox rig.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"

namespace vk::test {
namespace {

namespace fs = std::filesystem;

// Path under the sandbox's logs folder where the driver's debug log and support log are looked
// for.
constexpr const char* kSupportFolder = "updatepackage/log/support";

// stdout_text is what the driver printed; the two logs stay empty when their files are not found.
struct DriverRun {
    std::string stdout_text;
    std::string debug_log;
    std::string support_log;
};

// Each test prepares an operation folder and then runs the driver on it, once or several times,
// inside a sandbox.
class RollbackLogs : public ::testing::Test {
protected:
    // The operation's folder lives outside the results folder, which each run empties.
    fs::path folder(const std::string& name) {
        // The folder is emptied and recreated on every call, so files from an earlier test run
        // never leak in. Repeated driver runs within one test share it, and later runs see what
        // earlier ones left.
        fs::path path = test_output_root() / "rollback-log-input" / name;
        fs::remove_all(path);
        fs::create_directories(path);
        return path;
    }
    // Writes a shell script and makes it executable, so the driver can start it as UpdRollBack.
    static void program(const fs::path& path, const std::string& body) {
        write_text(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }

    // Each run gets its own sandbox named after the case, so the logs of separate runs never mix.
    // The driver is given the operation folder first, then the operation's arguments.
    DriverRun run(const std::string& name, const fs::path& where, const std::vector<std::string>& arguments) {
        Sandbox sandbox("rollback-log-" + name);
        std::vector<std::string> command = {VK_ROLLBACK_LOG_DRIVER, where.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const SandboxResult result = sandbox.run(command);
        // A nonzero exit means the driver rejected its arguments or failed, and the sandbox's
        // stderr file is shown with the failure.
        EXPECT_EQ(result.exit_code, 0) << result.file("stderr");
        DriverRun run{result.stdout_text, "", ""};
        std::error_code ec;
        // The error_code overload keeps a missing log folder from throwing; the logs then stay
        // empty and the content checks fail instead.
        for (const auto& entry : fs::directory_iterator(result.work / "logs" / kSupportFolder, ec)) {
            const std::string file = entry.path().filename().string();
            if (file.ends_with("_debug_log.txt")) run.debug_log = read_text(entry.path());
            if (file == "vk_rollback_log_driver.log") run.support_log = read_text(entry.path());
        }
        return run;
    }
};

// Plain substring test; the expected lines include their trailing newline, so a line must end
// where expected.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// code is the number the driver prints, and line is a debug-log line matched verbatim, so any
// change to the log wording breaks these tests.
struct RollbackCase {
    const char* name;
    const char* body;  // nullptr: no program
    const char* timeout;
    const char* code;
    const char* line;
};

class RollbackRunLogs : public RollbackLogs, public ::testing::WithParamInterface<RollbackCase> {};

// The timeout is given to run_framework_rollback_within as a count parsed with std::stoull.
TEST_P(RollbackRunLogs, EveryOutcomeHasItsLine) {
    const RollbackCase& c = GetParam();
    const fs::path where = folder(c.name);
    if (c.body != nullptr) program(where / "UpdRollBack", c.body);
    const DriverRun r = run(c.name, where, {"rollback", c.timeout});
    EXPECT_EQ(r.stdout_text, std::string(c.code) + "\n");
    EXPECT_TRUE(has(r.debug_log, c.line)) << r.debug_log;
}

// Every failure prints 12, and only the log line tells them apart: the exit status 3 case logs 12
// rather than 3, a SIGTERM logs signal 15, a one-second timeout against a 60-second sleep logs 31,
// and an absent program logs 35.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RollbackRunLogs,
    ::testing::Values(RollbackCase{"success", "exit 0", "20", "0",
                                   "UpdRollBack through framework: Sucessful with exit code: 0\n"},
                      RollbackCase{"status3", "exit 3", "20", "12",
                                   "UpdRollBack through framework: Command Failed with exit Code:  12\n"},
                      RollbackCase{"signal", "kill -TERM $$", "20", "12",
                                   "UpdRollBack through framework: Command Failed, ended by signal: 15\n"},
                      RollbackCase{"timeout", "exec sleep 60", "1", "12",
                                   "UpdRollBack through framework: Command Failed. Return Code:  31\n"},
                      RollbackCase{"missing", nullptr, "20", "12",
                                   "UpdRollBack through framework: Command Failed. Return Code:  35\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The $PATH$ marker in the commandLine template is replaced by the given path: "--dir=$PATH$ -y"
// with /opt/x becomes "--dir=/opt/x -y", and the result is 0.
TEST_F(RollbackLogs, InstallPath) {
    const fs::path where = folder("installpath");
    write_text(where / "KEVConfig.xml",
               "<KEVConfig><FeatureSet><Feature name=\"InstallPath\"><commandLine value=\"--dir=$PATH$ -y\"/>"
               "</Feature></FeatureSet></KEVConfig>");
    DriverRun r = run("installpath-ok", where, {"installpath", "APAC", "/opt/x"});
    EXPECT_EQ(r.stdout_text, "0 [--dir=/opt/x -y]\n");
    EXPECT_TRUE(has(r.debug_log, "form_application_install_path - begin ().\n")) << r.debug_log;
    EXPECT_TRUE(has(r.debug_log, "Parsing KEVConfig.xml Success\n"));
    EXPECT_TRUE(has(r.debug_log, "Appln Installpath : [--dir=/opt/x -y]\n"));

    // The type is compared case-sensitively: "apac" gives 1 and an empty path.
    r = run("installpath-type", where, {"installpath", "apac", "/opt/x"});
    EXPECT_EQ(r.stdout_text, "1 []\n");
    EXPECT_TRUE(has(r.debug_log, "Install Path option is supported only in application QBX.\n")) << r.debug_log;

    // A template with only the opening "$PATH" and no closing "$" gives 1 and an empty path.
    write_text(where / "KEVConfig.xml",
               "<KEVConfig><FeatureSet><Feature name=\"InstallPath\"><commandLine value=\"--dir=$PATH\"/>"
               "</Feature></FeatureSet></KEVConfig>");
    r = run("installpath-single", where, {"installpath", "APAC", "/opt/x"});
    EXPECT_EQ(r.stdout_text, "1 []\n");
    EXPECT_TRUE(has(r.debug_log, "Installpath not able to find PATH$!!!\n")) << r.debug_log;
}

// The missing sign file is reported with its path resolved against the operation folder. The
// support log also gets a line with the package-log prefix.
TEST_F(RollbackLogs, SignatureMetadata) {
    const fs::path where = folder("pqc");
    write_text(where / "image.sign", "s");
    DriverRun r = run("pqc-missing-sign", where, {"pqc", "absent.sign", "store.pem"});
    EXPECT_EQ(r.stdout_text, "1\n");
    EXPECT_TRUE(has(r.debug_log, "validate_pqc_required_metadata(): sign_file not found at '" +
                                     (where / "absent.sign").string() + "'\n"))
        << r.debug_log;
    EXPECT_TRUE(has(r.support_log, "<< PACKAGE LOG >>PQC metadata validation failed: SignFile not found on disk\n"))
        << r.support_log;

    // With store.pem added, both files exist and the check passes, logging both resolved paths.
    write_text(where / "store.pem", "k");
    r = run("pqc-ok", where, {"pqc", "image.sign", "store.pem"});
    EXPECT_EQ(r.stdout_text, "0\n");
    EXPECT_TRUE(has(r.debug_log, "validate_pqc_required_metadata(): metadata valid - sign_file='" +
                                     (where / "image.sign").string() + "', pub_key_store_file='" +
                                     (where / "store.pem").string() + "'\n"))
        << r.debug_log;
}

// Without copy_required the file is only listed, so no "vector::" line appears. The second run in
// the same folder then moves it, logging the entry name and the source path.
TEST_F(RollbackLogs, PayloadPlacement) {
    const fs::path where = folder("place");
    write_text(where / "payload/fw.bin", "image");
    DriverRun r = run("place-listed", where, {"place", "0", "0"});
    EXPECT_EQ(r.stdout_text, "0\n");
    EXPECT_FALSE(has(r.debug_log, "vector::")) << r.debug_log;

    r = run("place-moved", where, {"place", "1", "0"});
    EXPECT_EQ(r.stdout_text, "0\n");
    EXPECT_TRUE(has(r.debug_log, "vector::fw.bin\n")) << r.debug_log;
    EXPECT_TRUE(has(r.debug_log, "move_payload_dir() - Moving " + (where / "payload/fw.bin").string() + "\n"));
    EXPECT_TRUE(fs::exists(where / "fw.bin"));
    EXPECT_FALSE(fs::exists(where / "payload"));
}

// The first run is staged on the BMC, so no UpdRollBack line is logged and nothing runs, even
// though TierF and the configuration ask for the rollback.
TEST_F(RollbackLogs, RollbackDecision) {
    const fs::path where = folder("decide");
    program(where / "UpdRollBack", "touch ran");
    write_text(where / "KEVConfig.xml", "<KEVConfig><RedfishRollbackRequired>1</RedfishRollbackRequired></KEVConfig>");

    DriverRun r = run("decide-staged", where, {"decide", "1", "1", "fw.bin"});
    EXPECT_FALSE(has(r.debug_log, "UpdRollBack")) << r.debug_log;
    EXPECT_FALSE(fs::exists(where / "ran"));

    // Not staged, TierF and "1" in the configuration: the program runs and touches "ran".
    r = run("decide-tierf", where, {"decide", "1", "0", "fw.bin"});
    EXPECT_TRUE(has(r.debug_log,
                    "UpdRollBack through framework: TierF Redfish UpdRollBack is supported, framework need to do "
                    "rollback.\n"))
        << r.debug_log;
    EXPECT_TRUE(has(r.debug_log, "UpdRollBack through framework: Sucessful with exit code: 0\n"));
    EXPECT_TRUE(fs::exists(where / "ran"));

    // As an older server the decision needs package.xml, which this folder never has.
    r = run("decide-older-no-package", where, {"decide", "0", "0", "fw.bin"});
    EXPECT_TRUE(has(r.debug_log, "UpdRollBack through Framework:  Package.xml is absent.\n")) << r.debug_log;
}

}  // namespace
}  // namespace vk::test
