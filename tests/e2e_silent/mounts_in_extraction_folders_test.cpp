// File systems mounted inside extraction folders, end to end with the real package: a plug-in
// mounts a tmpfs and binds a folder of /tmp's own file system into the run's folder and does not
// unmount them. Whether the run removes its own folder at its end, or a later command (even
// --help) removes the folder of a run that was killed, what is mounted there stays whole and
// the log names each mount point of the folder that was not removed. So does a file system
// mounted on the run's folder itself, or on the lock file's path.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"
#include "silent_package.h"

namespace vk::test {
namespace {

const std::string kPackageName = "Network_Firmware_7XK2P_LN64_22.5.7_A00";
const std::string kSupportLog = "updatepackage/log/support/" + kPackageName + ".log";
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// A folder of the sandbox's /tmp (the file system of the extraction folders) that a plug-in binds.
const char kBindSource[] =
    "mkdir -p /tmp/bind-source/d && echo source > /tmp/bind-source/a && echo source > /tmp/bind-source/d/b";
// Run by the execution plug-in in the extraction folder.
const char kPluginMounts[] =
    "mkdir tmpfs-mount && mount -t tmpfs -o size=1m vk-plugin-tmpfs tmpfs-mount && mkdir tmpfs-mount/d && "
    "echo mounted > tmpfs-mount/a && echo mounted > tmpfs-mount/d/b && "
    "mkdir bind-mount && mount --bind /tmp/bind-source bind-mount";
const std::vector<std::string> kMountedEntries = {
    "bind-mount",  "bind-mount/a",  "bind-mount/d",  "bind-mount/d/b",
    "tmpfs-mount", "tmpfs-mount/a", "tmpfs-mount/d", "tmpfs-mount/d/b",
};
const std::vector<std::string> kBindSourceEntries = {"./bind-source", "./bind-source/a", "./bind-source/d",
                                                     "./bind-source/d/b"};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string mount_point_text(const std::string& path) {
    return path + " is a mount point: not entered, it stays with everything mounted there";
}

// The one extraction folder left below /tmp ("" when there is not exactly one).
std::string left_extraction_folder(const std::vector<std::string>& tmp_entries) {
    std::vector<std::string> folders;
    for (const std::string& entry : tmp_entries) {
        if (entry.size() > 2 && entry.find('/', 2) == std::string::npos && std::regex_match(entry.substr(2), kUuid)) {
            folders.push_back(entry.substr(2));
        }
    }
    return folders.size() == 1 ? folders[0] : std::string();
}

// Below /tmp there is the bind source, whole, and the extraction folder with nothing in it but
// the two mounts, each whole; the line of the log that reports the folder names both.
void expect_mounts_kept(const SandboxResult& r, const std::string& folder, const std::string& log_line) {
    std::vector<std::string> expected = kBindSourceEntries;
    expected.push_back("./vk-cwd");
    expected.push_back("./" + folder);
    for (const std::string& entry : kMountedEntries) expected.push_back("./" + folder + "/" + entry);
    std::vector<std::string> left = r.tmp_entries();
    for (const std::string& tree : kept_tree_names_below_tmp()) {
        left.erase(std::remove_if(left.begin(), left.end(),
                                  [&](const std::string& e) { return e.rfind("./" + tree, 0) == 0; }),
                   left.end());
    }
    std::sort(expected.begin(), expected.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(r.file("content"), "mounted\nmounted\nsource\nsource\nsource\nsource\n");
    const std::string support = r.log(kSupportLog);
    const std::size_t at = support.find(log_line);
    ASSERT_NE(at, std::string::npos) << support;
    const std::string line = support.substr(at, support.find('\n', at) - at);
    EXPECT_TRUE(contains(line, mount_point_text("/tmp/" + folder + "/tmpfs-mount"))) << line;
    EXPECT_TRUE(contains(line, mount_point_text("/tmp/" + folder + "/bind-mount"))) << line;
}

// What the mounts hold once the command is over, in a fixed order ("missing" and the path for
// a file that is gone).
const char kListMountContent[] =
    "for f in /tmp/*-*-*-*-*/tmpfs-mount/a /tmp/*-*-*-*-*/tmpfs-mount/d/b /tmp/*-*-*-*-*/bind-mount/a "
    "/tmp/*-*-*-*-*/bind-mount/d/b /tmp/bind-source/a /tmp/bind-source/d/b; do "
    "cat \"$f\" 2>/dev/null || echo \"missing $f\"; done > \"$VK_SANDBOX_WORK/content\"";

TEST(MountsInExtractionFolders, RunsOwnFolderKeepsWhatAPluginMountedThere) {
    SilentPackage p;
    p.update_extra = kPluginMounts;
    Sandbox sandbox = silent_sandbox("mounts_in_own_folder");
    sandbox.pre(kBindSource);
    sandbox.post(kListMountContent);
    const std::filesystem::path file = build_silent_package(sandbox.work(), p);
    SandboxResult r = sandbox.run({file.string(), "-q"});

    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    const std::string folder = left_extraction_folder(r.tmp_entries());
    ASSERT_FALSE(folder.empty()) << r.file("tmp.list");
    expect_mounts_kept(r, folder, "delete_tmp_folder() - Failed to delete temp folder. Error type is: ");
}

TEST(MountsInExtractionFolders, KilledRunsFolderKeepsWhatWasMountedThereWhenHelpRemovesIt) {
    SilentPackage p;
    // The front end is killed while its plug-in runs; the plug-in then ends too. It holds the
    // writing end of a FIFO for as long as it lives, so its end is the end of the FIFO's data.
    p.update_extra = std::string(kPluginMounts) + " && exec 8> /opt/plugin.alive && " + kill_front_end("-KILL");
    Sandbox sandbox = silent_sandbox("mounts_in_killed_runs_folder");
    sandbox.pre(std::string(kBindSource) + " && mkfifo /opt/plugin.alive");
    sandbox.post(kListMountContent);
    const std::filesystem::path file = build_silent_package(sandbox.work(), p);
    // Once the first run is over the FIFO is opened (and closed) for writing once more: the
    // reader's open returns even where the plug-in never opened it.
    SandboxResult r = sandbox.run({"/bin/sh", "-c",
                                   "cat /opt/plugin.alive > /dev/null & reader=$!; "
                                   "\"$0\" -q; echo \"first=$?\"; "
                                   "exec 9<> /opt/plugin.alive; exec 9>&-; wait $reader; "
                                   "ls /tmp > \"$VK_SANDBOX_WORK/tmp.killed\"; "
                                   "\"$0\" --help > /dev/null; echo \"second=$?\"",
                                   file.string()});

    EXPECT_TRUE(contains(r.stdout_text, "first=137")) << r.stdout_text;
    EXPECT_TRUE(contains(r.stdout_text, "second=0")) << r.stdout_text;
    const std::string folder = left_extraction_folder(r.tmp_entries());
    ASSERT_FALSE(folder.empty()) << r.file("tmp.list");
    // The folder is the killed run's: it was there before --help.
    EXPECT_TRUE(contains(r.file("tmp.killed"), folder + "\n")) << r.file("tmp.killed");
    expect_mounts_kept(r, folder,
                       "Failed to remove the extraction folder /tmp/" + folder + " that the run of process ");
}

// A plug-in mounts a file system on its own working folder (the run's extraction folder) and
// copies the run's files there; another file system was mounted where the lock file belongs.
// Neither is emptied, and the log names the mount point kept; the run ends as it would (with the
// lock file's path taken, it is refused).
TEST(MountsInExtractionFolders, FileSystemsMountedOnTheRunsFolderAndOnTheLockFileStayWhole) {
    const std::string lock = "/var/log/orvane/updatepackage/.lock";
    struct Case {
        const char* scenario;
        const char* update_after;  // of the execution plug-in
        std::string pre;
        std::string content;  // of the mounted file system, once the run is over
        std::string log_line;
        int exit_code;
        std::string kept;  // the mount point that the log names ("": the run's folder)
    };
    const Case cases[] = {
        {"mount_on_the_runs_folder",
         "mount -t tmpfs -o size=64m vk-plugin-image \"$PWD\" && cp -a . \"$PWD\" && "
         "echo mounted > \"$PWD/image.txt\"",
         "true", "mounted\n", "delete_tmp_folder() - Failed to delete temp folder. Error type is: ", 0, ""},
        {"mount_on_the_lock_file", "",
         "mkdir -p " + lock + " && mount -t tmpfs -o size=1m vk-lock-mount " + lock + " && echo held > " + lock +
             "/image.txt",
         "held\n", "The broken lock file " + lock + " cannot be removed: ", 1, lock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        SilentPackage p;
        p.update_after = c.update_after;
        Sandbox sandbox = silent_sandbox(c.scenario);
        sandbox.pre(c.pre);
        sandbox.post("cat /tmp/*-*-*-*-*/image.txt " + lock +
                     "/image.txt > \"$VK_SANDBOX_WORK/content\" 2>/dev/null || true");
        const std::filesystem::path file = build_silent_package(sandbox.work(), p);
        SandboxResult r = sandbox.run({file.string(), "-q"});

        EXPECT_EQ(r.exit_code, c.exit_code) << r.stdout_text;
        EXPECT_EQ(r.file("content"), c.content);
        const std::string support = r.log(kSupportLog);
        const std::size_t at = support.find(c.log_line);
        ASSERT_NE(at, std::string::npos) << support;
        const std::string line = support.substr(at, support.find('\n', at) - at);
        const std::string kept = c.kept.empty() ? "/tmp/" + left_extraction_folder(r.tmp_entries()) : c.kept;
        EXPECT_TRUE(contains(line, mount_point_text(kept))) << line;
    }
}

}  // namespace
}  // namespace vk::test
