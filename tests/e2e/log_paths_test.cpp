// What stands at the paths of the logs, and the package's own file, with the real package inside
// the sandbox: only regular files are opened, and the console says what was not used.
#include <gtest/gtest.h>

#include <string>

#include "package_fixture.h"
#include "sandbox/sandbox.h"

namespace vk::test {
namespace {
namespace fs = std::filesystem;

const std::string kPackageLog = std::string("updatepackage/log/") + kPackageName + ".txt";
const std::string kPackageLogPath = "/var/log/orvane/" + kPackageLog;
// A run that waits in an open is ended by this, never by SIGTERM: the exit status then tells.
const std::vector<std::string> kKilledAfterAMinute = {"timeout", "-s", "KILL", "60"};
constexpr int kKilledStatus = 128 + 9;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Scenario {
    Sandbox sandbox;
    fs::path package;

    explicit Scenario(const std::string& name) : sandbox(name) {
        package = make_sample_package(sandbox.work() / "pkg");
    }
    SandboxResult run(const std::vector<std::string>& args) {
        std::vector<std::string> command = kKilledAfterAMinute;
        command.push_back(package.string());
        command.insert(command.end(), args.begin(), args.end());
        return sandbox.run(command);
    }
};

TEST(LogPaths, FifoAtALogPathHoldsNoRunAndTheConsoleSaysWhy) {
    struct Case {
        const char* name;
        std::string fifo;    // where the FIFO is put
        std::string option;  // the copy option, "" for none
        bool package_log;    // whether the package log is still written
    };
    const Case cases[] = {
        {"ascii_copy", "/tmp/update.log", "-log=/tmp/update.log", true},
        {"unicode_copy", "/tmp/update.log", "-ulog=/tmp/update.log", true},
        {"package_log", kPackageLogPath, "", false},
    };
    for (const Case& c : cases) {
        Scenario s(std::string("log_path_fifo_") + c.name);
        s.sandbox.pre("mkdir -p /var/log/orvane/updatepackage/log/support && mkfifo " + c.fifo)
            .post("[ -p " + c.fifo + " ] && touch \"$VK_SANDBOX_WORK/fifo-kept\"");
        std::vector<std::string> args{"--list"};
        if (!c.option.empty()) args.push_back(c.option);
        SandboxResult r = s.run(args);
        EXPECT_NE(r.exit_code, kKilledStatus) << c.name << ": the run waited in the FIFO's open";
        EXPECT_EQ(r.exit_code, 0) << c.name << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, "The log file " + c.fifo + " is not used: it is a FIFO, not a regular file\n"))
            << c.name << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, "payload/firmware.bin\n")) << c.name;
        EXPECT_TRUE(r.has("fifo-kept")) << c.name << ": the FIFO was replaced";
        // The results hold a copy of the FIFO where the package log was: it is not read.
        if (c.package_log) {
            EXPECT_TRUE(contains(r.log(kPackageLog), "Update Package finished.  Exit code = 0")) << c.name;
        }
        EXPECT_TRUE(contains(r.log(kSupportLog), "is not used: it is a FIFO, not a regular file")) << c.name;
    }
}

TEST(LogPaths, LinkAtTheCopyPathIsReplacedNotWrittenThrough) {
    Scenario s("log_path_link");
    s.sandbox.pre("printf victim > /tmp/victim && ln -s /tmp/victim /tmp/update.log")
        .post("[ -f /tmp/update.log ] && [ ! -L /tmp/update.log ] && cp /tmp/update.log \"$VK_SANDBOX_WORK/copy\"; "
              "cp /tmp/victim \"$VK_SANDBOX_WORK/victim\"");
    SandboxResult r = s.run({"--list", "-log=/tmp/update.log"});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(r.file("victim"), "victim");
    EXPECT_TRUE(contains(r.file("copy"), "Update Package finished.  Exit code = 0")) << r.file("copy");
    EXPECT_TRUE(contains(r.stdout_text,
                         "The log file /tmp/update.log was a symbolic link: the link is removed and the log written in "
                         "its place\n"))
        << r.stdout_text;
}

// Without /proc the package reads itself by the path it was started from, once it has checked
// that the file there is the program that runs.
TEST(LogPaths, PackageWithoutProcReadsItselfByItsStartPath) {
    Scenario s("own_file_without_proc");
    s.sandbox.pre("mount -t tmpfs vk-no-proc /proc");
    SandboxResult r = s.run({"--list"});
    // The leak check of a sanitizer build fails at the exit without /proc: the run's own exit
    // code is the one it logged.
    EXPECT_TRUE(contains(r.log(kSupportLog), "Exit Code = 0 (Success)")) << r.stdout_text;
    EXPECT_TRUE(contains(r.stdout_text, "payload/firmware.bin\n")) << r.stdout_text;
    EXPECT_TRUE(contains(r.log(kSupportLog), "Commands:  " + s.package.string() + " --list"))
        << r.log(kSupportLog).substr(0, 400);
}

}  // namespace
}  // namespace vk::test
