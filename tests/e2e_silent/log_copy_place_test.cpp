// What stands at the name of a -log=/-ulog= copy, with a silent update of the real package: only a
// folder that the administrator named (by the value's own text, or a folder of root's where no
// user but root can rename root's things) refuses the command line. Anything else at the name,
// a user's folder too, is not used, named on the console with the reason, and the update runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "silent_package.h"

namespace vk::test {
namespace {

const std::string kSupportLog = "updatepackage/log/support/Network_Firmware_7XK2P_LN64_22.5.7_A00.log";
const std::string kAsUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
const std::string kUsage = "Usage: ";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LogCopyPlace, OnlyAFolderThatTheAdministratorNamedRefusesTheCommandLine) {
    struct Case {
        const char* name;
        std::string plant;   // run as root before the package starts
        std::string option;  // the copy option
        int exit_code;
        std::string line;  // what the console says (the refusal, or why the copy is not used)
    };
    const std::string not_used = "The log file /tmp/update.log is not used: ";
    const std::string refused = " (the value names a folder; give the path of a file)";
    const Case cases[] = {
        {"users_folder", kAsUser + "mkdir /tmp/update.log", "-log=/tmp/update.log", 0,
         not_used + "it is a folder, not a regular file"},
        {"users_folder_unicode_short_option", kAsUser + "mkdir /tmp/update.log", "-u=/tmp/update.log", 0,
         not_used + "it is a folder, not a regular file"},
        {"users_fifo", kAsUser + "mkfifo /tmp/update.log", "-ulog=/tmp/update.log", 0,
         not_used + "it is a FIFO, not a regular file"},
        // The name is the user's choice too: written escaped.
        {"users_folder_with_escape_in_its_name", kAsUser + "mkdir \"$(printf '/tmp/up\\033[2Jdate')\"",
         "-l=/tmp/up\x1b[2Jdate", 0,
         "The log file /tmp/up\\x1b[2Jdate is not used: it is a folder, not a regular file"},
        {"roots_folder", "mkdir /tmp/logs", "-log=/tmp/logs", 1, "Invalid option: -log=/tmp/logs" + refused},
        {"roots_folder_by_roots_link", "mkdir -p /opt/logs && ln -s /opt/logs /opt/logs-link", "-ulog=/opt/logs-link",
         1, "Invalid option: -ulog=/opt/logs-link" + refused},
        {"tmp", "true", "-u=/tmp", 1, "Invalid option: -u=/tmp" + refused},
        {"trailing_slash_of_a_missing_folder", "true", "-l=/tmp/nowhere/", 1,
         "Invalid option: -l=/tmp/nowhere/" + refused},
        {"dot_in_a_users_folder", kAsUser + "mkdir /tmp/update.log", "-log=/tmp/update.log/.", 1,
         "Invalid option: -log=/tmp/update.log/." + refused},
        {"dot_dot", kAsUser + "mkdir /tmp/update.log", "-ulog=/tmp/update.log/..", 1,
         "Invalid option: -ulog=/tmp/update.log/.." + refused},
    };
    for (const Case& c : cases) {
        Sandbox sandbox = silent_sandbox("log_copy_place_" + std::string(c.name));
        sandbox.pre(c.plant).post("find /tmp/update.log -mindepth 1 > \"$VK_SANDBOX_WORK/left\" 2>/dev/null || true");
        const std::filesystem::path package = build_silent_package(sandbox.work(), SilentPackage{});
        const SandboxResult r = sandbox.run({package.string(), "-q", c.option});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, c.line + "\n")) << c.name << "\n" << r.stdout_text;
        if (c.exit_code == 0) {
            EXPECT_TRUE(contains(r.stdout_text, "Execution completed successfully.")) << c.name << "\n"
                                                                                      << r.stdout_text;
            EXPECT_FALSE(contains(r.stdout_text, kUsage)) << c.name;
            EXPECT_TRUE(contains(r.log(kSupportLog), c.line)) << c.name;
            EXPECT_EQ(r.file("left"), "") << c.name << ": something was made in the user's folder";
        } else {
            EXPECT_TRUE(contains(r.stdout_text, kUsage)) << c.name;
            EXPECT_FALSE(contains(r.stdout_text, "Execution completed successfully.")) << c.name;
        }
    }
}

}  // namespace
}  // namespace vk::test
