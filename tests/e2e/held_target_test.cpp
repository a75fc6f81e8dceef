// "--extract DIR" writes only into the folder it made or found empty, whatever a user who can
// write DIR's parent puts at DIR's path while the package is being extracted.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "sandbox/sandbox.h"

namespace vk::test {
namespace {

constexpr std::size_t kFillerBytes = 1u << 20;
const std::string kPackageLog = std::string("updatepackage/log/") + kPackageName + ".txt";
const std::string kAsUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// Every path below the folder with its mode and, for a file, its size, one line each.
std::string tree_shell(const std::string& folder, const std::string& result) {
    return "(cd " + folder + " && find . -mindepth 1 \\( -type d -printf '%P %m/\\n' \\) -o -printf '%P %m %s\\n' | " +
           "sort) > \"$VK_SANDBOX_WORK/" + result + "\" 2>&1";
}

// The lines of `text`, sorted.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A package whose payload holds a version text, the filler at whose middle the write hold
// pauses the run, and `more` (path -> content).
std::filesystem::path filler_package(const Sandbox& sandbox, const std::map<std::string, std::string>& more) {
    std::map<std::string, std::string> files = {{"Version.txt", "Version 22.5.7\n"},
                                                {"filler.bin", std::string(kFillerBytes, 'F')}};
    files.insert(more.begin(), more.end());
    tools::PackageSpec spec;
    spec.payload = make_payload(sandbox.work() / "payload-src", files);
    return make_package(sandbox.work() / "pkg", spec);
}

// Shell text that has `package` make the log folders (a run of --list), so that the folders a
// run then makes are those of the command tested.
std::string logs_made_by(const std::filesystem::path& package) {
    return "'" + package.string() + "' --list > /dev/null && ";
}

struct Swap {
    const char* name;
    const char* target;         // --extract
    const char* pre;            // run as root before the package starts
    const char* swap;           // run as user 65534 while the package writes the filler
    const char* cwd = nullptr;  // the package's working folder, for a relative target
};

class ReplacedTarget : public ::testing::TestWithParam<Swap> {};

TEST_P(ReplacedTarget, NothingIsWrittenOrChangedWhereTheNewPathLeads) {
    // The pause in the middle of an entry's data holds the development front end's writes; the
    // release stub's are not held there, so no user could swap the folder at that moment.
    if (release_stub_run()) GTEST_SKIP() << "the write hold pauses the development front end only";
    const Swap& c = GetParam();
    Sandbox sandbox(std::string("extract_target_") + c.name);
    const std::filesystem::path package =
        filler_package(sandbox, {{"l64/invcol", "#!/bin/sh\n"}, {"zz/late.txt", "written after the swap\n"}});
    const std::string release = (sandbox.work() / "hold.release").string();
    const std::string victim_before = "l64 755/\nl64/tool 600 5\nsecret 600 7\n";
    sandbox.hold_write_past(kFillerBytes / 2).release_hold_at(release);
    sandbox.pre(std::string("mkdir -p /opt/victim/l64 && echo secret > /opt/victim/secret && echo tool > "
                            "/opt/victim/l64/tool && chmod 600 /opt/victim/secret /opt/victim/l64/tool && "
                            "mkdir -m 755 /tmp/drop && chown 65534:65534 /tmp/drop && ") +
                c.pre);
    sandbox.meanwhile(hold_reached_shell() + "; " + kAsUser + "sh -c '" + c.swap + "'; " + release_hold_shell(release));
    sandbox.post(tree_shell("/opt/victim", "victim.tree") + "; " + tree_shell("/tmp/drop/moved", "moved.tree"));
    if (c.cwd != nullptr) sandbox.cwd(c.cwd);
    SandboxResult r = sandbox.run({package.string(), "--extract", c.target});
    EXPECT_EQ(r.file("victim.tree"), victim_before);
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    EXPECT_EQ(r.stdout_text, std::string(c.target) +
                                 " was replaced while the package was extracted into it: what was extracted is "
                                 "removed again.\n");
    // What was extracted is gone from the folder, wherever the user moved it.
    EXPECT_EQ(r.file("moved.tree"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ReplacedTarget,
    ::testing::Values(
        // The run makes the folder in the user's folder.
        Swap{"made", "/tmp/drop/out", "true", "mv /tmp/drop/out /tmp/drop/moved && ln -s /opt/victim /tmp/drop/out"},
        // The user gives an empty folder of their own.
        Swap{"given", "/tmp/drop/out", "mkdir /tmp/drop/out && chown 65534:65534 /tmp/drop/out",
             "mv /tmp/drop/out /tmp/drop/moved && ln -s /opt/victim /tmp/drop/out"},
        // The run makes a folder above the target; the user moves it away and
        // puts a link, or a folder of the user's, in its place.
        Swap{"made_above_by_a_link", "/tmp/drop/out/deeper", "true",
             "mv /tmp/drop/out /tmp/drop/moved && ln -s /opt/victim /tmp/drop/out"},
        Swap{"made_above_by_a_folder", "/tmp/drop/out/deeper", "true",
             "mv /tmp/drop/out /tmp/drop/moved && mkdir -p /tmp/drop/out/deeper"},
        // The path names the folder given in another form: each is walked
        // again as it was written.
        Swap{"given_as_dot", "/tmp/drop/out/.", "mkdir /tmp/drop/out && chown 65534:65534 /tmp/drop/out",
             "mv /tmp/drop/out /tmp/drop/moved && ln -s /opt/victim /tmp/drop/out"},
        Swap{"given_as_dot_by_a_folder", "/tmp/drop/out/.", "mkdir /tmp/drop/out && chown 65534:65534 /tmp/drop/out",
             "mv /tmp/drop/out /tmp/drop/moved && mkdir /tmp/drop/out"},
        Swap{"given_with_slashes", "/tmp/drop/out//", "mkdir /tmp/drop/out && chown 65534:65534 /tmp/drop/out",
             "mv /tmp/drop/out /tmp/drop/moved && ln -s /opt/victim /tmp/drop/out"},
        Swap{"given_relative_as_dot", "drop/out/.", "mkdir /tmp/drop/out && chown 65534:65534 /tmp/drop/out",
             "mv /tmp/drop/out /tmp/drop/moved && mkdir /tmp/drop/out", "/tmp"},
        Swap{"given_relative_through_dot_dot", "drop/out/../out/.",
             "mkdir /tmp/drop/out && chown 65534:65534 /tmp/drop/out",
             "mv /tmp/drop/out /tmp/drop/moved && mkdir /tmp/drop/out", "/tmp"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty folder of a user given to --extract: while the package is extracted, the user puts
// things of their own into it. The package is built elsewhere and only its finished entries are
// moved in at the end, so nothing of the user's is raised, merged, given modes or taken for the
// package's: the run succeeds, and what the user put there stays as it was, never followed.
TEST(UserFolderTarget, WhatTheUserPutsThereMeanwhileIsLeftAsItIs) {
    if (release_stub_run()) GTEST_SKIP() << "the write hold pauses the development front end only";
    struct Case {
        const char* name;
        const char* put;   // run as user 65534 in the target while the package writes the filler
        const char* left;  // what of the user's stands in the target afterwards, as tree_shell lists it
    };
    const Case cases[] = {
        // A link of the user's is not the package's: it is not refused as leading outside.
        {"link_leading_out", "ln -s /opt/victim docs", "docs 777 11\n"},
        // A hard link to a file of root's gets no execute bit.
        {"hard_link_to_a_root_file", "ln /tmp/victim/shared hl", "hl 666 7\n"},
    };
    // The platform folder stays, emptied, where it was extracted.
    const std::string package_files =
        "Version.txt 700 15\nfiller.bin 700 1048576\ninvcol 700 10\nl64 700/\nupd 700 4\n";
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("extract_target_user_puts_") + c.name);
        const std::filesystem::path package =
            filler_package(sandbox, {{"l64/invcol", "#!/bin/sh\n"}, {"l64/upd", "upd\n"}});
        const std::string release = (sandbox.work() / "hold.release").string();
        sandbox.hold_write_past(kFillerBytes / 2).release_hold_at(release);
        sandbox.pre(
            "mkdir -p /opt/victim /tmp/victim && echo secret > /opt/victim/secret && chmod 600 /opt/victim/secret && "
            "echo shared > /tmp/victim/shared && chmod 666 /tmp/victim/shared && "
            "mkdir -m 755 /tmp/drop && mkdir /tmp/drop/out && chown 65534:65534 /tmp/drop /tmp/drop/out");
        sandbox.meanwhile(hold_reached_shell() + "; " + kAsUser + "sh -c 'cd /tmp/drop/out && " + c.put + "'; " +
                          release_hold_shell(release));
        sandbox.post(tree_shell("/opt/victim", "victim.tree") + "; " + tree_shell("/tmp/drop/out", "out.tree") +
                     "; stat -c '%a %U' /tmp/victim/shared > \"$VK_SANDBOX_WORK/shared.mode\"");
        SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/drop/out"});
        EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.stdout_text;
        EXPECT_EQ(r.stdout_text, "Successfully extracted to /tmp/drop/out\n") << c.name;
        EXPECT_EQ(r.file("victim.tree"), "secret 600 7\n") << c.name;
        EXPECT_EQ(r.file("shared.mode"), "666 root\n") << c.name;
        // The package's entries and the user's, sorted together: each as it was made.
        std::string expected_tree;
        for (const std::string& line : {std::string(c.left), package_files}) expected_tree += line;
        EXPECT_EQ(sorted_lines(r.file("out.tree")), sorted_lines(expected_tree)) << c.name;
    }
}

// The folders above the target that the run makes are its own: one that a user replaces as soon
// as it stands at its name, by a link, a folder or a file of the user's, leads the run nowhere.
// The run goes on in the folder it made, wherever that was moved, and at the end finds the
// target's path leading elsewhere.
TEST(MadeFolders, AFolderReplacedOnceItStandsAtItsNameIsNotUsed) {
    struct Case {
        const char* name;
        const char* swap;  // run as user 65534 once /tmp/drop/made-above stands at its name
        const char* left;  // what then stands at made-above, as tree_shell lists it
    };
    const Case cases[] = {
        {"by_a_link", "ln -s /opt/victim /tmp/drop/made-above", "made-above 777 11\n"},
        {"by_a_folder_of_the_user", "mkdir /tmp/drop/made-above", "made-above 755/\n"},
        {"by_a_file_of_the_user", "echo x > /tmp/drop/made-above", "made-above 644 2\n"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("extract_target_made_parent_replaced_") + c.name);
        const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
        const std::string release = (sandbox.work() / "hold.release").string();
        // The folder it was made in is removed once it is published.
        sandbox.hold_before_removing_folder(".vk-new-*").release_hold_at(release);
        sandbox.pre(logs_made_by(package) +
                    "mkdir -p /opt/victim && echo secret > /opt/victim/secret && mkdir -m 755 /tmp/drop && "
                    "chown 65534:65534 /tmp/drop");
        sandbox.meanwhile(hold_reached_shell() + "; " + kAsUser + "sh -c 'mv /tmp/drop/made-above /tmp/drop/moved && " +
                          c.swap + "'; " + release_hold_shell(release));
        sandbox.post(tree_shell("/opt/victim", "victim.tree") + "; " + tree_shell("/tmp/drop", "drop.tree"));
        SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/drop/made-above/out"});
        EXPECT_EQ(r.file("victim.tree"), "secret 644 7\n") << c.name;
        // What was extracted into the folder made is gone, and nothing was made in the one put
        // in its place; the folder made stays where it was moved, emptied.
        EXPECT_EQ(r.file("drop.tree"), std::string(c.left) + "moved 1755/\n") << c.name;
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.stdout_text;
        EXPECT_EQ(r.stdout_text,
                  "/tmp/drop/made-above/out was replaced while the package was extracted into it: what was extracted "
                  "is removed again.\n")
            << c.name;
    }
}

// A folder above the target that is missing when the run looks, and that someone else puts there
// before the run makes it, is used only when it is a folder of root's that no one else can write.
TEST(MadeFolders, AFolderPutThereBeforeItIsMadeIsUsedOnlyWhenItIsRootsAlone) {
    struct Case {
        const char* name;
        std::string put;   // run while the run waits to make /tmp/drop/above
        const char* left;  // what stands at /tmp/drop afterwards, as tree_shell lists it
        int exit_code;
        std::string line;
    };
    const Case cases[] = {
        // A link is named as what stands there, as at the target itself.
        {"a_link_of_the_user", kAsUser + "ln -s /opt/victim /tmp/drop/above", "above 777 11\n", 1,
         "Cannot extract into /tmp/drop/above/out: /tmp/drop/above is a symbolic link, not a folder. Choose a folder "
         "that does not exist yet or is empty.\n"},
        {"a_folder_of_the_user", kAsUser + "mkdir /tmp/drop/above", "above 755/\n", 1,
         "Folder exists , retry with new folder name\n"},
        {"a_folder_of_roots_that_others_can_write", "mkdir -m 777 /tmp/drop/above", "above 777/\n", 1,
         "Folder exists , retry with new folder name\n"},
        // Another run of root's made it meanwhile: that one is as good as the run's own.
        {"a_folder_of_roots_alone", "mkdir -m 755 /tmp/drop/above", "above 755/\nabove/out 1755/\n", 0,
         "Successfully extracted to /tmp/drop/above/out\n"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("extract_target_folder_put_before_made_") + c.name);
        const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
        const std::string release = (sandbox.work() / "hold.release").string();
        sandbox.hold_before_folder("above").release_hold_at(release);
        sandbox.pre(
            "mkdir -p /opt/victim && echo secret > /opt/victim/secret && mkdir -m 755 /tmp/drop && "
            "chown 65534:65534 /tmp/drop");
        sandbox.meanwhile(hold_reached_shell() + "; " + c.put + "; " + release_hold_shell(release));
        sandbox.post(tree_shell("/opt/victim", "victim.tree") + "; " +
                     "(cd /tmp/drop && find . -mindepth 1 -maxdepth 2 \\( -type d -printf '%P %m/\\n' \\) -o "
                     "-printf '%P %m %s\\n' | sort) > \"$VK_SANDBOX_WORK/drop.tree\"");
        SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/drop/above/out"});
        EXPECT_EQ(r.file("victim.tree"), "secret 644 7\n") << c.name;
        EXPECT_EQ(r.file("drop.tree"), c.left) << c.name;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.stdout_text;
        EXPECT_EQ(r.stdout_text, c.line) << c.name;
    }
}

// A link that a user planted in /tmp before the run leads --extract nowhere: the run says which
// link and why, and writes nothing where it leads.
TEST(ExtractPath, AUsersLinkInTmpIsNotFollowed) {
    Sandbox sandbox("extract_target_through_planted_link");
    const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
    sandbox.pre("mkdir -m 700 /opt/victim && echo secret > /opt/victim/secret && " + kAsUser +
                "ln -s /opt/victim /tmp/upd");
    sandbox.post(tree_shell("/opt/victim", "victim.tree"));
    SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/upd/out"});
    EXPECT_EQ(r.file("victim.tree"), "secret 644 7\n");
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    EXPECT_EQ(r.stdout_text,
              "The package is not extracted into /tmp/upd/out: /tmp/upd is a symbolic link of user 65534 in a folder "
              "of root\n");
}

// In an empty folder that a user gives, the user can put something at a name that a finished
// entry of the package is to take: the extraction then fails with the name, the entries moved in
// before it are taken back, and only what the user put there stays.
TEST(GivenFolder, ANameTakenBeforeTheEntriesAreMovedInFailsTheExtraction) {
    struct Case {
        const char* name;
        const char* plant;  // run as user 65534 in the target once the run made "payload"
        const char* taken;  // the entry whose place is taken
        const char* left;   // what stands in the target afterwards, as tree_shell lists it
    };
    const Case cases[] = {
        {"by_a_fifo", "mkfifo -m 644 invcol", "invcol", "invcol 644 0\n"},
        // A folder or a link of the user's at the name of the platform folder is neither raised
        // nor given modes.
        {"by_a_folder_of_the_user_at_l64",
         "mkdir -m 700 l64 && echo mine > l64/mine && echo user > l64/upd && chmod 600 l64/upd", "l64",
         "l64 700/\nl64/mine 644 5\nl64/upd 600 5\n"},
        {"by_a_link_at_l64", "ln -s /etc l64", "l64", "l64 777 4\n"},
        {"by_a_file_where_a_folder_goes", "echo x > lib", "lib", "lib 644 2\n"},
        {"by_a_folder_of_the_user_at_lib", "mkdir -m 755 lib", "lib", "lib 755/\n"},
        {"by_a_folder_of_the_user_at_payload", "mkdir -m 755 payload && echo mine > payload/mine", "payload",
         "payload 755/\npayload/mine 644 5\n"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("extract_given_place_taken_") + c.name);
        const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
        const std::string release = (sandbox.work() / "hold.release").string();
        sandbox.hold_after_folder("payload").release_hold_at(release);
        sandbox.pre("mkdir -m 755 /tmp/drop /tmp/drop/out && chown 65534:65534 /tmp/drop /tmp/drop/out");
        sandbox.meanwhile(hold_reached_shell() + "; " + kAsUser + "sh -c 'cd /tmp/drop/out && umask 022 && " + c.plant +
                          "'; " + release_hold_shell(release));
        sandbox.post(tree_shell("/tmp/drop/out", "out.tree"));
        SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/drop/out"});
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.stdout_text;
        EXPECT_EQ(r.stdout_text, std::string("The package cannot be extracted into /tmp/drop/out: ") + c.taken +
                                     " was put there while the package was extracted. What was extracted is "
                                     "removed again.\n")
            << c.name;
        // The entries moved in before the failure (the names sort before it) are gone again.
        EXPECT_EQ(r.file("out.tree"), c.left) << c.name;
    }
}

// A signal that comes once the entries are moved in ends the run one way, whatever the moment:
// before the last check is passed it ends the extraction, and what was moved in is taken back;
// once that check is passed the run's end has begun, and the signal, a late one, changes nothing.
// The console, the package log, the exit status and the folder agree.
TEST(GivenFolder, ASignalOnceTheEntriesAreMovedInEndsTheRunOneWay) {
    struct Case {
        const char* name;
        std::function<void(Sandbox&)> hold;
        bool extracted;
    };
    const Case cases[] = {
        // The target's parent is opened when the target is taken, and again when the run checks,
        // with the entries moved in, that the target's path still leads to the folder it holds.
        {"at_the_last_check", [](Sandbox& s) { s.hold_before_open("drop#2"); }, false},
        // The emptied folder the package was built in is removed after the last check.
        {"at_the_removal_of_the_build_folder", [](Sandbox& s) { s.hold_before_removing_folder(".vk-extract-*"); },
         true},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("extract_given_signal_after_publish_") + c.name);
        const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
        c.hold(sandbox);
        sandbox.pre("mkdir -m 755 /tmp/drop /tmp/drop/out && chown 65534:65534 /tmp/drop /tmp/drop/out");
        sandbox.meanwhile(hold_reached_shell() + "; kill -TERM $(cat /var/log/orvane/updatepackage/.lock)");
        sandbox.post("ls -A /tmp/drop/out > \"$VK_SANDBOX_WORK/out.list\"").report_wait_status();
        SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/drop/out"});
        const std::string package_log = r.log(kPackageLog);
        if (c.extracted) {
            EXPECT_EQ(r.stdout_text, "Successfully extracted to /tmp/drop/out\n\n[wait] exit 0\n") << c.name;
            EXPECT_EQ(
                r.file("out.list"),
                "HashOfHashFileList.txt\nKEVInfo.txt\nVersion.txt\ninvcol\nl64\nlib\nnotes.txt\npayload\nplugin.log\n")
                << c.name;
            EXPECT_NE(package_log.find("received signal 15 while ending"), std::string::npos) << c.name;
            EXPECT_EQ(package_log.find("stopped by signal"), std::string::npos) << c.name;
            EXPECT_NE(package_log.find("Update Package finished.  Exit code = 0"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(r.stdout_text,
                      "The package cannot be extracted into /tmp/drop/out: the run is ending by signal 15. What was "
                      "extracted is removed again.\n" +
                          wait_status_line(SIGTERM))
                << c.name;
            EXPECT_EQ(r.file("out.list"), "") << c.name;
            EXPECT_NE(package_log.find("stopped by signal 15"), std::string::npos) << c.name;
            EXPECT_NE(package_log.find("Update Package finished.  Exit code = 1"), std::string::npos) << c.name;
        }
    }
}

// A publish that fails (the owner of the folder given puts something at a name that an entry is
// to take) takes back what was moved in before it; what the owner moved away meanwhile cannot
// be taken back, and is named, once, as left where it was moved.
TEST(GivenFolder, WhatCannotBeTakenBackAfterAFailedPublishIsNamedOnce) {
    struct Case {
        const char* name;
        const char* change;  // run as user 65534 in the target when "payload" is about to move in
        const char* except;  // the end of the console line
        const char* left;    // what stands in the target afterwards, as `find` lists it
    };
    const Case cases[] = {
        {"nothing_moved_away", "mkdir payload", ".", "payload\n"},
        {"a_folder_moved_away", "mv lib lib.mine && mkdir payload",
         ", except what was moved away from its place in /tmp/drop/out meanwhile, which is left where it was moved: "
         "lib.",
         "lib.mine\nlib.mine/libhelper.so\npayload\n"},
        {"a_file_and_a_folder_moved_away", "mv lib lib.mine && mv notes.txt notes.mine && mkdir payload",
         ", except what was moved away from its place in /tmp/drop/out meanwhile, which is left where it was moved: "
         "notes.txt, lib.",
         "lib.mine\nlib.mine/libhelper.so\nnotes.mine\npayload\n"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("extract_given_publish_failed_") + c.name);
        const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
        const std::string release = (sandbox.work() / "hold.release").string();
        sandbox.hold_before_rename("payload").release_hold_at(release);
        sandbox.pre("mkdir -m 755 /tmp/drop /tmp/drop/out && chown 65534:65534 /tmp/drop /tmp/drop/out");
        sandbox.meanwhile(hold_reached_shell() + "; " + kAsUser + "sh -c 'cd /tmp/drop/out && " + c.change + "'; " +
                          release_hold_shell(release));
        sandbox.post("(cd /tmp/drop/out && find . -mindepth 1 -printf '%P\\n' | sort) > \"$VK_SANDBOX_WORK/out.list\"");
        SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/drop/out"});
        const std::string line = std::string(
                                     "The package cannot be extracted into /tmp/drop/out: payload was put there "
                                     "while the package was extracted. What was extracted is removed again") +
                                 c.except + "\n";
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.stdout_text;
        EXPECT_EQ(r.stdout_text, line) << c.name;
        // Said once: in the support log too, and nowhere a second time.
        const std::string support = r.log(kSupportLog);
        const std::size_t said = support.find(line.substr(0, line.size() - 1));
        EXPECT_NE(said, std::string::npos) << c.name;
        EXPECT_EQ(support.find("moved away", said + line.size()), std::string::npos) << c.name;
        EXPECT_EQ(r.file("out.list"), c.left) << c.name;
    }
}

// The package is built in a folder of the run's own inside the target: a run ended by a signal
// while it extracts leaves nothing there, that folder included.
TEST(GivenFolder, ASignalDuringTheExtractionLeavesTheFolderAsItWasGiven) {
    if (release_stub_run()) GTEST_SKIP() << "the write hold pauses the development front end only";
    Sandbox sandbox("extract_given_signal");
    const std::filesystem::path package = filler_package(sandbox, {{"l64/invcol", "#!/bin/sh\n"}});
    sandbox.hold_write_past(kFillerBytes / 2);
    sandbox.pre("mkdir -m 755 /tmp/drop /tmp/drop/out && chown 65534:65534 /tmp/drop /tmp/drop/out");
    sandbox.meanwhile(hold_reached_shell() + "; kill -TERM $(cat /var/log/orvane/updatepackage/.lock)");
    sandbox
        .post(
            "ls -A /tmp/drop/out > \"$VK_SANDBOX_WORK/out.list\"; stat -c '%U %a' /tmp/drop/out > "
            "\"$VK_SANDBOX_WORK/out.owner\"")
        .report_wait_status();
    SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/drop/out"});
    EXPECT_NE(r.stdout_text.find(wait_status_line(SIGTERM)), std::string::npos) << r.stdout_text;
    EXPECT_EQ(r.stdout_text.find("Successfully extracted"), std::string::npos) << r.stdout_text;
    EXPECT_EQ(r.file("out.list"), "");
    EXPECT_EQ(r.file("out.owner"), "nobody 755\n");
}

// The free space for --extract is that of the file system of the folder it holds: measured once
// the folder is reached, made or taken, and named in the refusal. A path that the run does not
// follow is refused for that before anything is measured.
TEST(ExtractSpace, IsMeasuredOnTheFolderHeldAndNamedWithIt) {
    struct Case {
        const char* name;
        const char* pre;     // after a file system of 4 MB is mounted on /tmp/full
        const char* target;  // --extract
        std::string line;    // what the console begins with
        const char* part;    // a part of that line
    };
    const Case cases[] = {
        {"a_full_file_system", "true", "/tmp/full/out",
         "Not enough space available in the file system of /tmp/full/out: 4 MB are free, and the package needs more "
         "than 6 MB. Nothing was extracted.\n",
         ""},
        {"a_users_link_to_a_full_file_system",
         "setpriv --reuid=65534 --regid=65534 --clear-groups ln -s /tmp/full /tmp/upd", "/tmp/upd/out",
         "The package is not extracted into /tmp/upd/out: /tmp/upd is a symbolic link of user 65534 in a folder of "
         "root\n",
         ""},
        {"a_chain_of_41_links_of_roots",
         "ln -s /tmp/full /tmp/l41 && for i in $(seq 40 -1 1); do ln -s /tmp/l$((i + 1)) /tmp/l$i; done", "/tmp/l1/out",
         "The package is not extracted into /tmp/l1/out: ", "more than 40 symbolic links"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("extract_space_") + c.name);
        const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
        sandbox.pre(std::string("mkdir /tmp/full && mount -t tmpfs -o size=4m vk-full /tmp/full && ") + c.pre);
        sandbox.post("ls -A /tmp/full > \"$VK_SANDBOX_WORK/full.list\"");
        SandboxResult r = sandbox.run({package.string(), "--extract", c.target});
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.stdout_text;
        EXPECT_EQ(r.stdout_text.substr(0, c.line.size()), c.line) << c.name;
        EXPECT_NE(r.stdout_text.find(c.part), std::string::npos) << c.name << "\n" << r.stdout_text;
        EXPECT_EQ(r.stdout_text.find("Temp folder"), std::string::npos) << c.name;
        EXPECT_EQ(r.stdout_text.find("cannot be measured"), std::string::npos) << c.name;
        // Nothing stays: the folder made for the extraction is removed again.
        EXPECT_EQ(r.file("full.list"), "") << c.name;
        EXPECT_EQ(r.log(kXarnFile).find("Insufficient disk space") != std::string::npos,
                  std::string(c.name) == "a_full_file_system")
            << c.name;
    }
}

// The folders that --extract makes (the target and the missing folders above it) are made inside
// a folder of the run's own, made under a random name in the user's folder, and published once
// held. A user who moves that folder aside and puts an empty folder of root's at its name, or who
// puts one at the target's name before it is published, never makes the run take a folder of
// root's for one it made, give it to the user or extract into it.
TEST(MadeTarget, TheFolderTheRunMakesIsTheOneItUses) {
    struct Case {
        const char* name;
        const char* target;
        const char* hold;  // the folder after whose making the run waits
        const char* swap;  // run as user 65534 then
        bool keep_full;    // root's folder holds a file of root's
        const char* line;
        const char* left;  // what stands in /tmp/drop afterwards (two levels, with owners)
        const char* keep;  // what stands where keep's inode is, as `find -inum` names it
    };
    const std::string kInStaging = "s=$(ls -d /tmp/drop/.vk-new-*) && mv \"$s\" /tmp/drop/aside && mv /tmp/drop/keep \"$s\"";
    const Case cases[] = {
        {"empty_keep_where_the_target_is_made", "/tmp/drop/out", ".vk-new-*", kInStaging.c_str(), false,
         "Successfully extracted to /tmp/drop/out\n", "aside root 700\nout nobody 1755\n", ""},
        {"full_keep_where_the_target_is_made", "/tmp/drop/out", ".vk-new-*", kInStaging.c_str(), true,
         "Folder exists , retry with new folder name\n", ".vk-new-X root 755\n.vk-new-X/kept root 644\naside root 700\n",
         "/tmp/drop/.vk-new-X\n"},
        {"empty_keep_where_a_folder_above_is_made", "/tmp/drop/above/out", ".vk-new-*", kInStaging.c_str(), false,
         "Successfully extracted to /tmp/drop/above/out\n", "above nobody 1755\nabove/out nobody 1755\naside root 700\n",
         ""},
        {"full_keep_where_a_folder_above_is_made", "/tmp/drop/above/out", ".vk-new-*", kInStaging.c_str(), true,
         "Folder exists , retry with new folder name\n", ".vk-new-X root 755\n.vk-new-X/kept root 644\naside root 700\n",
         "/tmp/drop/.vk-new-X\n"},
        // The target made is moved aside and keep put at its name: the target is not yet
        // published there, so keep stands at the name first and is judged as a folder given.
        {"keep_moved_to_the_target", "/tmp/drop/out", "out", "mv /tmp/drop/out /tmp/drop/aside; mv /tmp/drop/keep /tmp/drop/out",
         false,
         "The package is not extracted into /tmp/drop/out: /tmp/drop/out: out is root's in a folder that user 65534 "
         "controls\n",
         "out root 755\n", "/tmp/drop/out\n"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("extract_made_target_") + c.name);
        const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
        const std::string release = (sandbox.work() / "hold.release").string();
        sandbox.hold_after_folder(c.hold).release_hold_at(release);
        sandbox.pre(logs_made_by(package) + "mkdir -m 755 /tmp/drop /tmp/drop/keep && chown 65534:65534 /tmp/drop && " +
                    (c.keep_full ? "echo kept > /tmp/drop/keep/kept && " : "") +
                    "stat -c %i /tmp/drop/keep > \"$VK_SANDBOX_WORK/keep.inode\"");
        sandbox.meanwhile(hold_reached_shell() + "; " + kAsUser + "sh -c '" + c.swap + "'; " +
                          release_hold_shell(release));
        // The random name of the run's folder is shown as X.
        sandbox.post(
            "(cd /tmp/drop && find . -mindepth 1 -maxdepth 2 ! -path './out/*' -printf '%P %u %m\\n' | "
            "sed 's/vk-new-[0-9a-f]*/vk-new-X/' | "
            "sort) > \"$VK_SANDBOX_WORK/drop.tree\"; find /tmp/drop -inum $(cat \"$VK_SANDBOX_WORK/keep.inode\") | "
            "sed 's/vk-new-[0-9a-f]*/vk-new-X/' > \"$VK_SANDBOX_WORK/keep.at\"; "
            "ls " + std::string(c.target) + " > \"$VK_SANDBOX_WORK/target.list\" 2>/dev/null || true");
        SandboxResult r = sandbox.run({package.string(), "--extract", c.target});
        EXPECT_EQ(r.stdout_text, c.line) << c.name;
        EXPECT_EQ(r.exit_code, std::string(c.line).rfind("Successfully", 0) == 0 ? 0 : 1) << c.name;
        EXPECT_EQ(r.file("drop.tree"), c.left) << c.name;
        // Keep is never the folder extracted into: it is gone, or stands as it was.
        EXPECT_EQ(r.file("keep.at"), c.keep) << c.name;
        EXPECT_EQ(r.file("target.list").find("Version.txt") != std::string::npos,
                  std::string(c.line).rfind("Successfully", 0) == 0)
            << c.name;
    }
}

// The folder that --extract makes in a place that a user controls is that user's: once it is
// emptied, a later --extract into it takes it again.
TEST(MadeTarget, AFolderMadeInAUsersPlaceIsTakenAgainOnceEmptied) {
    Sandbox sandbox("extract_made_target_taken_again");
    const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
    sandbox.pre("mkdir -m 755 /tmp/drop && chown 65534:65534 /tmp/drop && '" + package.string() +
                "' --extract /tmp/drop/out > \"$VK_SANDBOX_WORK/first.out\" && "
                "stat -c '%U' /tmp/drop/out > \"$VK_SANDBOX_WORK/out.owner\" && rm -rf /tmp/drop/out/*");
    sandbox.post("ls /tmp/drop/out > \"$VK_SANDBOX_WORK/out.list\"");
    SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/drop/out"});
    EXPECT_EQ(r.file("first.out"), "Successfully extracted to /tmp/drop/out\n");
    EXPECT_EQ(r.file("out.owner"), "nobody\n");
    EXPECT_EQ(r.exit_code, 0) << r.stdout_text;
    EXPECT_EQ(r.stdout_text, "Successfully extracted to /tmp/drop/out\n");
    EXPECT_TRUE(r.file("out.list").find("Version.txt\n") != std::string::npos) << r.file("out.list");
}

// Every folder that --extract makes in a place that a user controls is that user's: the target
// and each missing folder above it.
TEST(MadeTarget, EveryFolderMadeInAUsersPlaceIsThatUsers) {
    Sandbox sandbox("extract_made_folders_each_the_users");
    const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
    sandbox.pre("mkdir -m 755 /tmp/drop && chown 65534:65534 /tmp/drop");
    sandbox.post(
        "(cd /tmp/drop && find . -mindepth 1 -maxdepth 3 -type d ! -path './a/b/out/*' -printf '%P %u\\n' | "
        "sort) > \"$VK_SANDBOX_WORK/drop.tree\"");
    SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/drop/a/b/out"});
    EXPECT_EQ(r.stdout_text, "Successfully extracted to /tmp/drop/a/b/out\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.file("drop.tree"), "a nobody\na/b nobody\na/b/out nobody\n");
}

// A run killed (SIGKILL) as it publishes the target it made in a user's place leaves there only
// what that user can remove: the folder it was made in, and the target in it, are the user's.
TEST(MadeTarget, ARunKilledAtThePublishLeavesOnlyWhatTheUserCanRemove) {
    if (release_stub_run()) GTEST_SKIP() << "the rename hold pauses the development front end only";
    Sandbox sandbox("extract_made_target_killed_at_the_publish");
    const std::filesystem::path package = make_sample_package(sandbox.work() / "pkg");
    sandbox.hold_before_rename("out");
    sandbox.pre("mkdir -m 755 /tmp/drop && chown 65534:65534 /tmp/drop");
    sandbox.meanwhile(hold_reached_shell() + "; kill -KILL $(cat /var/log/orvane/updatepackage/.lock)");
    const std::string listing =
        "(cd /tmp/drop && find . -mindepth 1 -printf '%P %u %m\\n' | "
        "sed 's/vk-new-[0-9a-f]*/vk-new-X/' | sort)";
    sandbox.post(listing + " > \"$VK_SANDBOX_WORK/killed.tree\"; " + kAsUser + "sh -c 'rm -rf /tmp/drop/.vk-new-*'; " +
                 listing + " > \"$VK_SANDBOX_WORK/removed.tree\"");
    SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/drop/out"});
    EXPECT_EQ(r.file("killed.tree"), ".vk-new-X nobody 700\n.vk-new-X/out nobody 1755\n") << r.stdout_text;
    EXPECT_EQ(r.file("removed.tree"), "");
}

}  // namespace
}  // namespace vk::test
