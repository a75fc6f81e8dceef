// The folders that hold the run's extraction folder (/tmp, and /opt/orvane when /tmp cannot run
// programs) are reached once, without following a link that a user decided, and used only when
// they, and every folder on the way to them, are root's and no other user can rename what is in
// them: the folders that killed runs left are removed only from such a folder, and the run makes
// its own only there.
#include <gtest/gtest.h>

#include <string>

#include "package_fixture.h"
#include "sandbox/sandbox.h"

namespace vk::test {
namespace {

const std::string kAsUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
const std::string kDeadRunFolder = "66666666-6666-4666-8666-666666666666";

// Shell text that makes `folder`/kDeadRunFolder as a run that was killed leaves it: root's, with
// its marker naming a process that does not exist.
std::string dead_run_folder_in(const std::string& folder) {
    const std::string path = folder + "/" + kDeadRunFolder;
    return "dead=424242; while [ -e /proc/$dead ]; do dead=$((dead + 1)); done; mkdir -m 1700 " + path +
           " && printf 'Extraction folder of an update package run, process %s\\n' $dead > " + path +
           "/.vk_extraction_folder";
}

TEST(BaseFolders, WhatKilledRunsLeftIsRemovedOnlyFromABaseOfRootsAlone) {
    struct Case {
        const char* name;
        std::string pre;
        const char* folder;  // where the dead run's folder stands
        bool removed;
    };
    const Case cases[] = {
        {"roots_alone", "mkdir -m 755 /opt/orvane && " + dead_run_folder_in("/opt/orvane"), "/opt/orvane", true},
        // A link of a user's who can write /opt leads elsewhere.
        {"a_users_link",
         "mkdir -m 755 /opt/victim && " + dead_run_folder_in("/opt/victim") + " && chown 65534:65534 /opt && " +
             kAsUser + "ln -s /opt/victim /opt/orvane",
         "/opt/victim", false},
        // Root's, but its group can rename what is in it, or what is in the folder above it.
        {"group_writable",
         "mkdir -m 775 /opt/orvane && chgrp 65534 /opt/orvane && " + dead_run_folder_in("/opt/orvane"), "/opt/orvane",
         false},
        {"in_a_group_writable_folder",
         "mkdir -m 755 /opt/orvane && chgrp 65534 /opt && chmod 775 /opt && " + dead_run_folder_in("/opt/orvane"),
         "/opt/orvane", false},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("base_folders_leftovers_") + c.name);
        const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
        sandbox.pre(c.pre);
        sandbox.post("ls -A " + std::string(c.folder) + " > \"$VK_SANDBOX_WORK/left.list\"");
        SandboxResult r = sandbox.run({package.string(), "--list"});
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.stdout_text;
        EXPECT_EQ(r.file("left.list"), c.removed ? "" : kDeadRunFolder + "\n") << c.name;
    }
}

// With /tmp unable to run programs, the run unpacks below /opt/orvane only when that folder is
// root's and no other user can rename what is in it; else it says why, and makes nothing there.
TEST(BaseFolders, TheRunsFolderIsMadeOnlyInABaseOfRootsAlone) {
    struct Case {
        const char* name;
        std::string pre;
        const char* why;
    };
    const Case cases[] = {
        {"a_users_folder", "mkdir -m 755 /opt/orvane && chown 65534:65534 /opt/orvane",
         "/opt/orvane is a folder of user 65534, not of root"},
        {"group_writable", "mkdir -m 775 /opt/orvane && chgrp 65534 /opt/orvane",
         "/opt/orvane can be written by group or others and is not sticky: users other than root can rename what is "
         "in it"},
        // A member of /opt's group could put another folder, with libraries of theirs, at the path
        // by which the package's programs find their libraries.
        {"in_a_group_writable_folder", "mkdir -m 755 /opt/orvane && chgrp 65534 /opt && chmod 775 /opt",
         "/opt can be written by group or others and is not sticky: users other than root can rename what is in it"},
        // A folder of root's, or a link, in a folder of a user's.
        {"in_a_users_folder", "mkdir -m 755 /opt/orvane && chown 65534:65534 /opt",
         "/opt is a folder of user 65534, not of root"},
        {"a_users_link",
         "mkdir -m 755 /opt/elsewhere && chown 65534:65534 /opt && " + kAsUser + "ln -s /opt/elsewhere /opt/orvane",
         "/opt is a folder of user 65534, not of root"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("base_folders_made_") + c.name);
        const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
        sandbox.noexec_tmp().pre(c.pre);
        // Nothing made where the path leads either.
        sandbox.post(
            "find /opt/orvane/ /opt/elsewhere/ -mindepth 1 > \"$VK_SANDBOX_WORK/opt.left\" 2>/dev/null || true");
        SandboxResult r = sandbox.run({package.string(), "-q"});
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.stdout_text;
        const std::string start = "The package cannot create the folder /opt/orvane/";
        EXPECT_EQ(r.stdout_text.substr(0, start.size()), start) << c.name << "\n" << r.stdout_text;
        EXPECT_NE(r.stdout_text.find(std::string(c.why) + ". "), std::string::npos) << c.name << "\n" << r.stdout_text;
        EXPECT_EQ(r.file("opt.left"), "") << c.name;
    }
}

}  // namespace
}  // namespace vk::test
