// Two root runs on one network that share neither /var/lib/orvane nor /var/log/orvane (another
// mount namespace, as a chroot or a container on the host's network): the second is refused
// while the first updates,
// also when a user holds the instance socket's name; a run holds that name where it is free, so
// that packages of older builds see it.
#include <gtest/gtest.h>

#include <string>

#include "sandbox/sandbox.h"
#include "silent_package.h"

namespace vk::test {
namespace {

const std::string kRefusal = "Exit code = 1 (An update package is already running.";
const std::string kSupportLog = "updatepackage/log/support/Network_Firmware_7XK2P_LN64_22.5.7_A00.log";

// The update plug-in says that it waits, and waits until a line comes through the FIFO.
const char kWaitingPlugin[] =
    "touch /opt/orvane/plugin-waits\n"
    "read go < /opt/orvane/plugin-go";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// `squat` in front; the first run updates with its own /var/log/orvane and /var/lib/orvane (binds
// of /opt/other-log and /opt/other-lib in a mount namespace of its own); while its plug-in
// waits, a program binds
// the instance name as an older build does, and the second run starts from the sandbox's.
std::string two_runs_script(const std::string& squat) {
    const std::string w = "\"$VK_SANDBOX_WORK\"";
    return squat +
           "mkdir -p /var/log/orvane /var/lib/orvane /opt/other-log /opt/other-lib /opt/orvane; "
           "mkfifo /opt/orvane/plugin-go; "
           "unshare --mount --propagation private sh -c 'mount --bind /opt/other-log /var/log/orvane && "
           "mount --bind /opt/other-lib /var/lib/orvane && exec \"$0\" -q' \"$0\" > " +
           w + "/first.out 2>&1 & first=$!; echo $first > " + w +
           "/first.pid; "
           "n=0; while [ ! -e /opt/orvane/plugin-waits ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done; "
           "/usr/bin/python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind("
           "b\"\\0Global\\\\VK_QBX_43654888-901F-4DA1-BAF0-5F3CA4EAB806\")' 2>/dev/null; echo \"older=$?\"; "
           "\"$0\" -q > " +
           w +
           "/second.out 2>&1; echo \"second=$?\"; timeout 60 sh -c 'echo go > /opt/orvane/plugin-go'; wait $first; "
           "echo \"first=$?\"; "
           "cp /opt/other-log/" +
           kSupportLog + " " + w + "/first.log";
}

TEST(SharedNetwork, ASecondRunIsRefusedWhileTheFirstUpdatesAlsoWhenAUserHoldsTheInstanceName) {
    struct Case {
        const char* name;
        std::string squat;
        const char* user_line;
    };
    const Case cases[] = {
        {"shared_network_name_free", "", ""},
        {"shared_network_name_held_by_a_user",
         std::string("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 ") + VK_HOLD_INSTANCE_NAME +
             " plain /tmp/name-held </dev/null >/dev/null 2>&1 & echo $! > \"$VK_SANDBOX_WORK/holder.pid\"; "
             "while [ ! -e /tmp/name-held ]; do sleep 0.02; done; ",
         "A socket of user 65534, who is not root, holds the instance socket's name: not refused"},
    };
    for (const Case& c : cases) {
        SilentPackage p;
        p.update_extra = kWaitingPlugin;
        p.update_timeout = 20;
        Sandbox sandbox = silent_sandbox(c.name);
        sandbox.post("[ ! -e \"$VK_SANDBOX_WORK/holder.pid\" ] || kill $(cat \"$VK_SANDBOX_WORK/holder.pid\")");
        const std::filesystem::path file = build_silent_package(sandbox.work(), p);
        SandboxResult r = sandbox.run({"/bin/sh", "-c", two_runs_script(c.squat), file.string()});

        EXPECT_TRUE(contains(r.stdout_text, "first=0")) << c.name << "\n" << r.stdout_text << r.file("first.out");
        // A package of an older build cannot bind the instance name while the first run updates.
        EXPECT_TRUE(contains(r.stdout_text, "older=1")) << c.name << "\n" << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, "second=1")) << c.name << "\n" << r.stdout_text;
        const std::string first = r.file("first.pid").substr(0, r.file("first.pid").find('\n'));
        ASSERT_FALSE(first.empty()) << c.name;
        // The first run's front end holds its own name, and is named.
        const std::string second = r.file("second.out");
        EXPECT_EQ(second.rfind(kRefusal, 0), 0u) << c.name << "\n" << second;
        EXPECT_TRUE(contains(second, "\nThe running update's lock is held by process " + first + " ("))
            << c.name << "\n"
            << second;
        const std::string support = r.log(kSupportLog);
        EXPECT_TRUE(contains(support,
                             "QBX already running: the run name \"Global\\\\VK_QBX_43654888-901F-4DA1-BAF0-"
                             "5F3CA4EAB806/" +
                                 first + "\" is held by process " + first + " ("))
            << c.name << "\n"
            << support;
        if (*c.user_line != '\0') {
            EXPECT_TRUE(contains(support, c.user_line)) << c.name << "\n" << support;
            EXPECT_TRUE(contains(r.file("first.log"), c.user_line)) << c.name << "\n" << r.file("first.log");
        }
    }
}

}  // namespace
}  // namespace vk::test
