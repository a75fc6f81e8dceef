// The instance socket's name judged by the user that created the socket bound to it, however a
// user hides who holds it: the run goes on and logs the user. A socket of root's refuses the
// run, also when no process holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package_fixture.h"
#include "sandbox/sandbox.h"

namespace vk::test {
namespace {

const std::string kAlreadyRunning =
    "Exit code = 1 (An update package is already running. Wait until it is completed before proceeding with "
    "another update.)";
const std::string kHolder = std::string("/usr/bin/python3 ") + VK_HOLD_INSTANCE_NAME + " ";
const std::string kAsUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
const std::string kUserLine = "A socket of user 65534, who is not root, holds the instance socket's name: not refused";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Shell that starts `command` in the background (its process id kept for the end) and waits
// until `until` holds.
std::string hold(const std::string& command, const std::string& until) {
    return command + " </dev/null >/dev/null 2>&1 & echo $! > \"$VK_SANDBOX_WORK/holder.pid\"; h=$!; n=0; until " +
           until + " || [ $n -gt 500 ]; do sleep 0.02; n=$((n+1)); done";
}
const std::string kReady = "[ -e /tmp/name-held ]";

struct Case {
    const char* name;
    std::string plant;
    int exit_code;
    std::string line;
};

// Runs the package's --list after `plant` for each case, in front of it `front` (none when empty).
void expect_runs(const std::vector<Case>& cases, const std::string& front = "") {
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("instance_name_") + c.name);
        const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
        sandbox.pre(c.plant).post(
            "for f in holder service; do [ -s \"$VK_SANDBOX_WORK/$f.pid\" ] && kill $(cat \"$VK_SANDBOX_WORK/$f.pid\"); "
            "done; true");
        std::vector<std::string> command = {package.string(), "--list"};
        if (!front.empty()) command.insert(command.begin(), front);
        SandboxResult r = sandbox.run(command);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.stdout_text;
        EXPECT_TRUE(contains(r.log(kSupportLog), c.line)) << c.name << "\n" << r.log(kSupportLog);
        EXPECT_EQ(contains(r.stdout_text, kAlreadyRunning), c.exit_code != 0) << c.name << "\n" << r.stdout_text;
        if (c.exit_code == 0) {
            EXPECT_FALSE(r.has("logs/updatepackage/.lock")) << c.name;
        }
    }
}

TEST(InstanceSocketName, ANameThatAUserHoldsRefusesNothingHoweverTheSocketIsHidden) {
    expect_runs({
        {"user_sends_it_in_flight", hold(kAsUser + kHolder + "in_flight /tmp/name-held", kReady), 0, kUserLine},
        {"user_thread_after_its_leader_exited",
         hold(kAsUser + kHolder + "zombie_leader /tmp/name-held", kReady + " && grep -q '^State:.Z' /proc/$h/status"),
         0, kUserLine},
        // The user's process becomes root's in its effective user (as `su` at its password prompt).
        {"user_hands_it_to_a_set_user_id_program",
         "cp /bin/sleep /opt/orvane-suid-sleep; chmod 4755 /opt/orvane-suid-sleep; " +
             hold(kAsUser + kHolder + "exec /tmp/name-held /opt/orvane-suid-sleep",
                  "[ \"$(readlink /proc/$h/exe)\" = /opt/orvane-suid-sleep ]"),
         0, kUserLine},
        // A second socket's name forges a text-table line naming a root process's socket.
        {"user_forges_a_line_naming_a_root_socket",
         "/usr/bin/python3 -c 'import socket,os,time; s=socket.socketpair()[0]; "
         "open(\"/tmp/root-inode\",\"w\").write(str(os.fstat(s.fileno()).st_ino)); time.sleep(120)' "
         "</dev/null >/dev/null 2>&1 & echo $! > \"$VK_SANDBOX_WORK/service.pid\"; "
         "while [ ! -s /tmp/root-inode ]; do sleep 0.02; done; " +
             hold(kAsUser + kHolder + "forged_line /tmp/name-held $(cat /tmp/root-inode)", kReady),
         0, kUserLine},
        {"root_sends_it_in_flight", hold(kHolder + "in_flight /tmp/name-held", kReady), 1,
         "QBX already running: the instance socket's name is held by no process that can be seen from here"},
    });
}

// Where the system does not list its sockets, who created the socket that holds the instance
// name cannot be told: a run is refused whenever the name is bound, by whomever, and goes on
// when it is free.
TEST(InstanceSocketName, WhereSocketsAreNotListedABoundNameRefusesTheRunByWhomever) {
    const std::string not_listed = "The system does not list its Unix sockets here (";
    expect_runs(
        {
            {"not_listed_user_holds_it", hold(kAsUser + kHolder + "in_flight /tmp/name-held", kReady), 1, not_listed},
            {"not_listed_root_holds_it", hold(kHolder + "in_flight /tmp/name-held", kReady), 1, not_listed},
            {"not_listed_nobody_holds_it", "true", 0, not_listed},
        },
        VK_WITHOUT_SOCKET_DIAG);
}

// The run's own name under the instance name is one a user cannot take before it: a user who
// binds every name that a run of the coming process id could fall back to holds nothing off.
TEST(InstanceSocketName, AUserHoldingTheRunsOwnNamesBeforeItStartsRefusesNothing) {
    Sandbox sandbox("instance_name_user_holds_the_run_names");
    const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
    sandbox.post("kill $(cat \"$VK_SANDBOX_WORK/holder.pid\")");
    // The shell's process id is the package's once it executes it.
    const std::string script = hold(kAsUser + kHolder + "run_names /tmp/name-held $$", kReady) + "; exec \"$0\" --list";
    SandboxResult r = sandbox.run({"/bin/sh", "-c", script, package.string()});
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_FALSE(contains(r.stdout_text, kAlreadyRunning)) << r.stdout_text;
    const std::string support = r.log(kSupportLog);
    EXPECT_TRUE(contains(support, "A socket of user 65534, who is not root, holds the run name \"")) << support;
}

}  // namespace
}  // namespace vk::test
