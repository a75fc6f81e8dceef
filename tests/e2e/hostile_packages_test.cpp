// Hostile packages: documents too large to read whole, lying sizes, small extraction file
// systems, entry names that try to cut, steer or split, and damaged entries.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "sandbox/sandbox.h"
#include "silent_package.h"
#include "tools/zip_records.h"

namespace vk::test {
namespace {
namespace fs = std::filesystem;

const std::string kLockFile = "updatepackage/.lock";
// A document of zeros that inflates far beyond the limit from less than a megabyte.
constexpr std::size_t kOversizedDocumentBytes = std::size_t{300} << 20;
// Address space for the whole front end: room for one document at the limit, not for more.
const std::string kNulNameStandIn = "good.txt#/../../evil.txt";
const std::string kAddressSpaceKiB = std::to_string(700 * 1024);

// The console line of a package whose entries meet where the run places them.
const std::string kBuiltWrongly = "The package is built wrongly: ";
const std::string kAskTheMaker = ". Ask the package's maker for a corrected package.\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

fs::path package_with(Sandbox& sandbox, std::vector<tools::RawEntry> entries, bool zip64 = false) {
    tools::PackageSpec spec;
    spec.payload = make_payload(sandbox.work() / "payload-src", {{"notes.txt", "notes\n"}});
    spec.raw_entries = std::move(entries);
    spec.zip64 = zip64;
    return make_package(sandbox.work() / "pkg", spec);
}

// Runs the package with its address space limited. A front end built with AddressSanitizer
// reserves terabytes of address space for its shadow memory at start, so there the limit is
// left out and the other checks of a case still hold; the release stubs are limited in every
// build.
SandboxResult run_bounded(Sandbox& sandbox, const fs::path& package, std::vector<std::string> args) {
#if defined(__SANITIZE_ADDRESS__)
    const bool sanitized_front_end = !release_stub_run();
#else
    const bool sanitized_front_end = false;
#endif
    const std::string limit = sanitized_front_end ? "true" : "ulimit -v " + kAddressSpaceKiB;
    std::vector<std::string> command{"/bin/sh", "-c", limit + " && exec \"$0\" \"$@\"", package.string()};
    command.insert(command.end(), args.begin(), args.end());
    return sandbox.run(command);
}

std::string utf16le(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) bytes += {c, '\0'};
    return bytes;
}

struct OversizedCase {
    const char* name;
    const char* entry;
    std::vector<std::string> args;
    int exit_code;
};

void expect_refused_within_bounded_memory(const OversizedCase& c) {
    Sandbox sandbox(std::string("oversized_") + c.name);
    fs::path package =
        package_with(sandbox, {{c.entry, std::string(kOversizedDocumentBytes, '\0'), tools::EntryKind::File, 0}});
    SandboxResult r = run_bounded(sandbox, package, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.file("stderr");
    const std::string support = r.log(kSupportLog);
    EXPECT_TRUE(contains(support, std::string(c.entry) + " is larger than 128 MiB")) << c.name;
    EXPECT_LT(support.size(), std::size_t{4} << 20) << c.name;
    EXPECT_FALSE(r.has("logs/" + kLockFile)) << c.name;
    EXPECT_TRUE(contains(r.log(kXarnFile), "\"messageId\"")) << c.name;
}

// Each test has its own time limit: a few rows each.
TEST(HostilePackages, OversizedPackageXmlIsRefusedWithinBoundedMemory) {
    for (const OversizedCase& c : {OversizedCase{"list_package_xml", "package.xml", {"--list"}, 0},
                                   OversizedCase{"quiet_package_xml", "package.xml", {"-q"}, 1}}) {
        expect_refused_within_bounded_memory(c);
    }
}

TEST(HostilePackages, OversizedTextsAreRefusedWithinBoundedMemory) {
    for (const OversizedCase& c : {OversizedCase{"version_txt", "Version.txt", {"-v", "-q"}, 1},
                                   OversizedCase{"kev_info_txt", "KEVInfo.txt", {"--list"}, 0}}) {
        expect_refused_within_bounded_memory(c);
    }
}

// Documents read whole from the extraction folder during an update: the result document
// that the execution plug-in writes, and one that the package carries for a later step.
TEST(HostilePackages, OversizedFolderDocumentsAreRefusedWithinBoundedMemory) {
    struct Case {
        const char* name;
        std::function<void(SilentPackage&)> change;
        int exit_code;
        const char* refused;
    };
    const Case cases[] = {
        {"execution_document",
         [](SilentPackage& p) {
             p.update_after = "head -c " + std::to_string(kOversizedDocumentBytes) + " /dev/zero > update.xml";
         },
         1, "/update.xml is larger than 128 MiB"},
        {"config_xml",
         [](SilentPackage& p) { p.extra_files["config.xml"] = std::string(kOversizedDocumentBytes, '\0'); }, 0,
         "/config.xml is larger than 128 MiB"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox = silent_sandbox(std::string("oversized_") + c.name);
        SilentPackage p;
        c.change(p);
        const fs::path package = build_silent_package(sandbox.work(), p);
        SandboxResult r = run_bounded(sandbox, package, {"-q"});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.stdout_text << r.file("stderr");
        const std::string support = r.log(kSupportLog);
        EXPECT_TRUE(contains(support, c.refused)) << c.name;
        EXPECT_LT(support.size(), std::size_t{4} << 20) << c.name;
        EXPECT_FALSE(r.has("logs/" + kLockFile)) << c.name;
        EXPECT_TRUE(contains(r.log(kXarnFile), "\"messageId\"")) << c.name;
        for (const std::string& entry : r.tmp_entries()) EXPECT_EQ(entry, "./vk-cwd") << c.name;
    }
}

TEST(HostilePackages, LogLinesCopyAtMostOneMebibyteOfADocument) {
    Sandbox sandbox("logged_document_excerpt");
    const std::string text =
        "<?xml version=\"1.0\"?><SoftwareComponent><!-- " + std::string(std::size_t{3} << 20, 'A') + " -->" +
        "<Name><Display lang=\"en\"><![CDATA[tail of the document]]></Display></Name></SoftwareComponent>";
    fs::path package = package_with(sandbox, {{"package.xml", utf16le(text), tools::EntryKind::File, 0}});
    SandboxResult r = sandbox.run({package.string(), "--list"});
    EXPECT_EQ(r.exit_code, 0);
    const std::string support = r.log(kSupportLog);
    EXPECT_TRUE(contains(support, "more bytes not logged]"));
    EXPECT_FALSE(contains(support, "tail of the document"));
    EXPECT_LT(support.size(), std::size_t{3} << 20);
}

// With /tmp noexec the extraction goes to /opt/orvane: its file system (here of 64 MB, while
// "/" and /tmp have plenty) is the one measured. A package of 58 MB needs 64.
TEST(HostilePackages, SpaceCheckMeasuresOptWhenTmpIsNoexec) {
    struct Case {
        const char* name;
        int size_mb;
        bool accepted;
    };
    const Case cases[] = {
        {"opt_58", 58, false},
        {"opt_57", 57, true},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("space_") + c.name);
        tools::PackageSpec spec;
        spec.payload =
            make_payload(sandbox.work() / "payload-src",
                         {{"image.bin", std::string(static_cast<std::size_t>(c.size_mb) << 20, '\0')}, {"V.txt", "v"}});
        fs::path package = make_package(sandbox.work() / "pkg", spec);
        sandbox.noexec_tmp().pre("mount -o remount,size=64m /opt");
        SandboxResult r = sandbox.run({package.string(), "--list"});
        EXPECT_EQ(r.exit_code, c.accepted ? 0 : 1) << c.name << ": " << r.stdout_text;
        EXPECT_EQ(contains(r.stdout_text, "Not enough space available in Temp folder."), !c.accepted) << c.name;
        EXPECT_TRUE(contains(r.log(kSupportLog), "The present free space on disk is 64 MB")) << c.name;
    }
}

// "--extract DIR" writes into DIR: the file system of DIR, once the run holds it, is the one
// measured, not that of the temporary folder, where nothing goes; the refusal names it, and the
// folders made for it go again.
TEST(HostilePackages, ExtractMeasuresTheFileSystemOfItsFolder) {
    const std::string small_target = "mkdir -p /tmp/small && mount -t tmpfs -o size=5m vk-small /tmp/small";
    struct Case {
        const char* name;
        std::string pre;
        const char* target;
        const char* measured;
        bool accepted;
    };
    const Case cases[] = {
        {"target_on_5_mb", small_target, "/tmp/small/out", "/tmp/small/out", false},
        {"missing_parents_on_5_mb", small_target, "/tmp/small/new/deeper/out", "/tmp/small/new/deeper/out", false},
        {"tmp_of_5_mb", "mount -o remount,size=5m /tmp", "/opt/out", "/opt/out", true},
    };
    constexpr std::size_t kImageBytes = std::size_t{30} << 20;
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("extract_space_") + c.name);
        tools::PackageSpec spec;
        spec.payload = make_payload(sandbox.work() / "payload-src",
                                    {{"image.bin", std::string(kImageBytes, '\0')}, {"Version.txt", "v\n"}});
        const fs::path package = make_package(sandbox.work() / "pkg", spec);
        sandbox.pre(c.pre).post(std::string("stat -c %s ") + c.target +
                                "/image.bin > \"$VK_SANDBOX_WORK/size\" || true; ls -A /tmp/small > "
                                "\"$VK_SANDBOX_WORK/small.list\" 2>/dev/null || true");
        SandboxResult r = sandbox.run({package.string(), "--extract", c.target});
        const std::string support = r.log(kSupportLog);
        EXPECT_TRUE(contains(support, std::string("Free space measured on ") + c.measured + "\n")) << c.name;
        if (c.accepted) {
            EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.stdout_text;
            EXPECT_EQ(r.stdout_text, std::string("Successfully extracted to ") + c.target + "\n") << c.name;
            EXPECT_EQ(r.file("size"), std::to_string(kImageBytes) + "\n") << c.name;
        } else {
            EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.stdout_text;
            EXPECT_EQ(r.stdout_text, std::string("Not enough space available in the file system of ") + c.target +
                                         ": 5 MB are free, and the package needs more than 36 MB. Nothing was "
                                         "extracted.\n")
                << c.name;
            EXPECT_TRUE(contains(support, "The present free space on disk is 5 MB")) << c.name;
            EXPECT_EQ(r.file("size"), "") << c.name;
            EXPECT_EQ(r.file("small.list"), "") << c.name;
        }
    }
}

TEST(HostilePackages, DeclaredSizesSaturateInsteadOfWrapping) {
    Sandbox sandbox("space_zip64_wrap");
    fs::path package = package_with(sandbox,
                                    {{"a.bin", "a", tools::EntryKind::File, 0},
                                     {"b.bin", "b", tools::EntryKind::File, 0},
                                     {"c.bin", "c", tools::EntryKind::File, 0}},
                                    true);
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) declare_entry_size(package, name, 0x5555555555555556ULL);
    SandboxResult r = sandbox.run({package.string(), "--list"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.stdout_text, "Not enough space available in Temp folder.\n");
    EXPECT_TRUE(contains(r.log(kSupportLog), "QBX size is: 17592186044415"));
}

TEST(HostilePackages, EntryNames) {
    // Deeper than PATH_MAX below /tmp: only a removal that walks the tree by descriptor takes it
    // away. The release stub's C++ library removes folders by whole path names, so its run of this
    // table is the one that would keep the folder.
    const std::string deep = [] {
        std::string path;
        while (path.size() < 5000) path += "d/";
        return path + "deep.txt";
    }();
    struct Case {
        const char* name;
        tools::RawEntry entry;
        std::vector<std::string> args;
        int exit_code;
        std::string shown;   // on the console
        std::string logged;  // in the support log (which takes in the debug log)
    };
    const Case cases[] = {
        {"nul",
         {kNulNameStandIn, "x", tools::EntryKind::File, 0},
         {"--extract", "/tmp/out"},
         1,
         "Failed to extract good.txt\\x00/../../evil.txt: The name of entry 2 of the archive holds a NUL byte, at which "
         "readers of the archive cut it\n",
         ""},
        {"control_list",
         {"a\x1b]0;owned\x07\nforged line", "x", tools::EntryKind::File, 0},
         {"--list"},
         0,
         "a\\x1b]0;owned\\x07\\x0aforged line\n",
         ""},
        // CSI as a C1 control. (A backslash, which the escaping doubles, cannot reach a name here:
        // a name that holds one is refused.)
        {"c1_list",
         {"c\xc2\x9b"
          "31mred.txt",
          "x", tools::EntryKind::File, 0},
         {"--list"},
         0,
         "c\\xc2\\x9b31mred.txt\n",
         ""},
        // Every direction control (Unicode's Bidi_Control class) turns what a terminal shows after it.
        {"bidi_list",
         {"r\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9txt.exe", "x",
          tools::EntryKind::File, 0},
         {"--list"},
         0,
         "r\\xd8\\x9c\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa"
         "\\xe2\\x80\\xae\\xe2\\x81\\xa6\\xe2\\x81\\xa9txt.exe\n",
         ""},
        // A failed run copies the package's logs into its own under their names.
        {"control_logged",
         {"plug\x1b]0;owned\x07\nforged line.log", "plug-in log\n", tools::EntryKind::File, 0},
         {"-q"},
         1,
         "",
         "plug\\x1b]0;owned\\x07\\x0aforged line.log Starts here"},
        {"deep", {deep, "x", tools::EntryKind::File, 0}, {"-q"}, 1, "", ""},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("entry_name_") + c.name);
        fs::path package = package_with(sandbox, {c.entry});
        // The archive writer stops a name at a NUL byte: the byte goes in afterwards.
        std::string bytes = read_text(package);
        for (std::size_t at = bytes.find(kNulNameStandIn); at != std::string::npos; at = bytes.find(kNulNameStandIn)) {
            bytes[at + 8] = '\0';
        }
        write_text(package, bytes);
        sandbox.post("test -e /tmp/out/good.txt && touch \"$VK_SANDBOX_WORK/good_extracted\" || true");
        SandboxResult r = sandbox.run([&] {
            std::vector<std::string> command{package.string()};
            command.insert(command.end(), c.args.begin(), c.args.end());
            return command;
        }());
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, c.shown)) << c.name << ": " << r.stdout_text;
        EXPECT_EQ(r.stdout_text.find('\x1b'), std::string::npos) << c.name;
        EXPECT_FALSE(contains(r.stdout_text, "\xc2\x9b")) << c.name;
        for (const char* direction : {"\xd8\x9c", "\xe2\x80\x8e", "\xe2\x80\x8f", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
            EXPECT_FALSE(contains(r.stdout_text, direction)) << c.name;
        }
        EXPECT_FALSE(contains(r.log(kSupportLog), "\nforged line")) << c.name;
        EXPECT_TRUE(contains(r.log(kSupportLog), c.logged)) << c.name;
        EXPECT_EQ(r.log(kSupportLog).find('\x1b'), std::string::npos) << c.name;
        EXPECT_FALSE(r.has("good_extracted")) << c.name;
        // The extraction folder is gone whatever its depth.
        for (const std::string& entry : r.tmp_entries()) {
            EXPECT_TRUE(entry == "./vk-cwd" || entry.rfind("./out", 0) == 0) << c.name << ": " << entry;
        }
    }
}

// A damaged entry leaves no file under its name (nor anything else), and the console names it.
TEST(HostilePackages, ExtractLeavesNoDamagedFileUnderItsName) {
    Sandbox sandbox("extract_damaged_entry");
    tools::PackageSpec spec;
    spec.payload =
        make_payload(sandbox.work() / "payload-src",
                     {{"Version.txt", "v\n"}, {"payload/image.bin", std::string(std::size_t{1} << 20, 'I')}});
    fs::path package = make_package(sandbox.work() / "pkg", spec);
    corrupt_entry_crc(package, "payload/image.bin");
    sandbox.post("find /tmp > \"$VK_SANDBOX_WORK/tmp-all.list\"");
    SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/out"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(contains(r.stdout_text,
                         "The package is damaged or incomplete: payload/image.bin fails its CRC or data check. "
                         "Download the package again.\n"))
        << r.stdout_text;
    EXPECT_FALSE(contains(r.file("tmp-all.list"), "image.bin")) << r.file("tmp-all.list");
    EXPECT_FALSE(contains(r.file("tmp-all.list"), ".vk-partial")) << r.file("tmp-all.list");
    EXPECT_FALSE(contains(r.file("tmp-all.list"), "/tmp/out")) << r.file("tmp-all.list");
}

// The run moves the content of "l64", of "payload" and of "updaterollback" up into the
// extraction folder. A link in the place of one of them would make the move take what the link
// leads to: "payload -> sub" brings "sub/upd -> ../evil/upd.sh" up in the place of the update
// plug-in, where "../evil/upd.sh" is a file of /tmp that another user wrote. Such a link is
// refused when it is extracted, at the top and once it is moved up from "l64", and nothing runs.
TEST(HostilePackages, LinksWhereTheRunMovesAFoldersContentAreRefused) {
    struct Case {
        const char* name;
        const char* link;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"payload_quiet", "payload", {"-q"}},
        {"payload_extract", "payload", {"--extract", "/tmp/out"}},
        {"l64_payload_quiet", "l64/payload", {"-q"}},
        {"l64_payload_extract", "l64/payload", {"--extract", "/tmp/out"}},
    };
    for (const Case& c : cases) {
        Sandbox sandbox = silent_sandbox(std::string("moved_folder_link_") + c.name);
        SilentPackage p;
        p.with_payload = false;
        p.extra_files["sub/BRASK_57414.fwh"] = std::string(2048, 'F');
        p.links = {{c.link, "sub"}, {"sub/upd", "../evil/upd.sh"}};
        const fs::path package = build_silent_package(sandbox.work(), p);
        sandbox.pre("mkdir -p /tmp/evil && printf '#!/bin/sh\\ntouch /tmp/evil/ran\\n' > /tmp/evil/upd.sh && "
                    "chmod 755 /tmp/evil/upd.sh && chown -R 65534:65534 /tmp/evil");
        sandbox.post("test -e /tmp/evil/ran && touch \"$VK_SANDBOX_WORK/evil_ran\" || true");
        sandbox.post("test -e /tmp/out && find /tmp/out > \"$VK_SANDBOX_WORK/written\" || true");
        std::vector<std::string> command{package.string()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        SandboxResult r = sandbox.run(command);
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, std::string("Failed to extract ") + c.link + ": A symbolic link takes the place"))
            << c.name << ": " << r.stdout_text;
        EXPECT_TRUE(contains(r.log(kSupportLog), "A symbolic link takes the place of the folder \"payload\""))
            << c.name;
        EXPECT_FALSE(r.has("evil_ran")) << c.name;
        EXPECT_EQ(r.file("written"), "") << c.name;
    }
}

// The last look before anything of the package runs, or before --extract says it is done: a link
// that stands in the finished tree and leads out fails the run, however it came to stand there.
// Here root puts it in while the package is written: into the run's own folder, and into the
// folder of the run's own in which --extract builds the package before it moves it into place (what
// a user puts into the folder that user gave --extract is not the package's: UserFolderTarget).
TEST(HostilePackages, LinkLeadingOutOfTheFinishedTreeIsRefused) {
    if (release_stub_run()) GTEST_SKIP() << "the write hold pauses the development front end only";
    constexpr std::size_t kFillerBytes = 1u << 20;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* pre;       // run as root before the package starts
        const char* put_link;  // run while the package writes the filler
        const char* refused;
    };
    const Case cases[] = {
        {"quiet", {"-q"}, "true",
         "ln -s /tmp/evil \"$(dirname \"$(find /tmp /opt/orvane -maxdepth 2 -name .vk_extraction_folder | head -n1)\")/evil\"",
         "The package is refused as hostile: its link evil -> /tmp/evil leads outside the folder it is unpacked into. "
         "Nothing was run.\n"},
        {"extract", {"--extract", "/tmp/drop/out"},
         "mkdir -m 755 /tmp/drop /tmp/drop/out && chown 65534:65534 /tmp/drop /tmp/drop/out",
         "ln -s /tmp/evil \"$(find /tmp/drop/out -maxdepth 1 -name '.vk-extract-*' | head -n1)/evil\"",
         "The package is refused as hostile: its link evil -> /tmp/evil leads outside the folder it is unpacked into. "
         "Nothing was extracted.\n"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox = silent_sandbox(std::string("link_in_finished_tree_") + c.name);
        SilentPackage p;
        p.extra_files["filler.bin"] = std::string(kFillerBytes, 'F');
        p.inventory_extra = "touch /tmp/evil/ran";
        const fs::path package = build_silent_package(sandbox.work(), p);
        const std::string release = (sandbox.work() / "hold.release").string();
        sandbox.hold_write_past(kFillerBytes / 2).release_hold_at(release);
        sandbox.pre(std::string("mkdir -m 777 /tmp/evil && ") + c.pre);
        sandbox.meanwhile(hold_reached_shell() + "; " + c.put_link + "; " + release_hold_shell(release));
        sandbox.post("test -e /tmp/evil/ran && touch \"$VK_SANDBOX_WORK/ran\" || true");
        std::vector<std::string> command{package.string()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        SandboxResult r = sandbox.run(command);
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, c.refused)) << c.name << ": " << r.stdout_text;
        EXPECT_FALSE(contains(r.stdout_text, "Successfully")) << c.name << ": " << r.stdout_text;
        EXPECT_FALSE(r.has("ran")) << c.name;
    }
}

// One path, one entry, where the run uses it: "l64/package.xml" stands at "package.xml" once
// "l64" is moved up, so a package that holds both is refused before anything is written,
// whichever comes first, with both names and the place; otherwise the description read from the
// archive would be the top one and the one the run uses l64's. The builder refuses such a
// payload, so the entry is packed under a stand-in name of the same length and renamed in the
// package's bytes.
TEST(HostilePackages, EntriesThatStandAtOnePlaceOnceMovedAreRefused) {
    struct Case {
        const char* name;
        bool l64_last;
        std::vector<std::string> args;
        const char* named;
    };
    const char* l64_first = "\"l64/package.xml\" and \"package.xml\" both stand at \"package.xml\" once the run moves them up";
    const char* l64_last = "\"package.xml\" and \"l64/package.xml\" both stand at \"package.xml\" once the run moves them up";
    const std::string stand_in = "l64/package.xmX";
    const Case cases[] = {
        {"l64_first_extract", false, {"--extract", "/tmp/out"}, l64_first},
        {"l64_last_extract", true, {"--extract", "/tmp/out"}, l64_last},
        {"l64_first_quiet", false, {"-q"}, l64_first},
        {"l64_last_quiet", true, {"-q"}, l64_last},
    };
    for (const Case& c : cases) {
        Sandbox sandbox = silent_sandbox(std::string("moved_duplicate_") + c.name);
        SilentPackage other;
        other.vendor_version = "99.9.9";
        SilentPackage p;
        (void)build_silent_package(sandbox.work() / "other", other);
        const std::string other_description = read_text(sandbox.work() / "other" / "payload-src" / "package.xml");
        if (c.l64_last) {
            p.raw_entries = {{"l64/package.xml", other_description, tools::EntryKind::File, 0}};
        } else {
            p.extra_files[stand_in] = other_description;
        }
        const fs::path package = build_silent_package(sandbox.work(), p);
        if (!c.l64_last) {
            std::string bytes = read_text(package);
            for (std::size_t at = bytes.find(stand_in); at != std::string::npos; at = bytes.find(stand_in)) {
                bytes[at + stand_in.size() - 1] = 'l';
            }
            write_text(package, bytes);
        }
        sandbox.post("find /tmp -xdev -name package.xml > \"$VK_SANDBOX_WORK/written\"");
        std::vector<std::string> command{package.string()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        SandboxResult r = sandbox.run(command);
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.stdout_text;
        EXPECT_EQ(r.stdout_text, kBuiltWrongly + c.named + kAskTheMaker) << c.name;
        EXPECT_TRUE(contains(r.log(kSupportLog), c.named)) << c.name;
        EXPECT_EQ(r.file("written"), "") << c.name;
        EXPECT_FALSE(contains(r.log(kSupportLog), "99.9.9")) << c.name;
    }
}

// Output of a command run outside the sandbox, standard error included, and its exit status.
struct CommandOutput {
    int status = -1;
    std::string text;
};

CommandOutput run_outside(const std::string& command) {
    CommandOutput result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) result.text.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Entries that readers of the archive (unzip, python) take alike and that only the run's moves
// bring to one place: every command refuses the package with both names and the place, writes
// nothing, and the builder refuses the same tree with the same names for the same reason. The
// archives are python's zipfile's, their entries in the order the builder would write them.
TEST(HostilePackages, EntriesThatMeetOnceMovedAreRefusedByEveryCommandAndByTheBuilder) {
    struct Payload {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // in archive order
        const char* conflict;
    };
    const Payload payloads[] = {
        {"upd_beside_l64_upd",
         {{"Version.txt", "v\n"}, {"l64/upd", "#!/bin/sh\nexit 0\n"}, {"upd", "top\n"}},
         "\"l64/upd\" and \"upd\" both stand at \"upd\" once the run moves them up"},
        {"f_beside_l64_payload_f",
         {{"Version.txt", "v\n"}, {"f", "top\n"}, {"l64/payload/f", "deep\n"}},
         "\"f\" and \"l64/payload/f\" both stand at \"f\" once the run moves them up"},
        {"a_beside_updaterollback_a",
         {{"Version.txt", "v\n"}, {"a", "top\n"}, {"updaterollback/a", "rollback\n"}},
         "\"a\" and \"updaterollback/a\" both stand at \"a\" once the run moves them up"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"--list"}, {"--extract", "/tmp/out"}, {"-q"}, {"-c"}, {}, {"-v"}};
    for (const Payload& payload : payloads) {
        const std::string line = kBuiltWrongly + payload.conflict + kAskTheMaker;
        Sandbox sandbox(std::string("moved_meet_") + payload.name);
        std::string entries;
        for (const auto& [name, content] : payload.files) {
            std::string literal;
            for (const char c : content) literal += c == '\n' ? std::string("\\n") : std::string(1, c);
            entries += "('" + name + "', '" + literal + "'), ";
        }
        const fs::path folder = sandbox.work() / "pkg";
        fs::create_directories(folder);
        write_text(folder / "write.py",
                   "import sys, zipfile\n"
                   "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                   "    for name, content in [" +
                       entries + "]: z.writestr(name, content)\n");
        const CommandOutput written =
            run_outside("python3 " + (folder / "write.py").string() + " " + (folder / "payload.zip").string());
        ASSERT_EQ(written.status, 0) << written.text;
        // unzip reads the archive as it is: the records agree.
        const CommandOutput tested = run_outside("unzip -tq " + (folder / "payload.zip").string());
        EXPECT_EQ(tested.status, 0) << payload.name << ": " << tested.text;
        const fs::path package = package_of_archive(folder, read_text(folder / "payload.zip"));
        // Every command in one sandbox, one after another: console and exit code of each kept.
        const std::string script = each_command_script(commands);
        sandbox.post("ls -A /tmp/out > \"$VK_SANDBOX_WORK/written\" 2>/dev/null || true");
        SandboxResult r = sandbox.run({"/bin/sh", "-c", script, package.string()});
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const std::string label =
                std::string(payload.name) + " " + (commands[i].empty() ? "interactive" : commands[i][0]);
            const std::string console = r.file("out" + std::to_string(i));
            EXPECT_EQ(r.file("rc" + std::to_string(i)), "1\n") << label << ": " << console;
            EXPECT_TRUE(contains(console, line)) << label << ": " << console;
            EXPECT_FALSE(contains(console, kDamaged)) << label << ": " << console;
        }
        EXPECT_EQ(r.file("written"), "") << payload.name;
        // The builder asks the same rule of the same tree, and leaves nothing.
        const fs::path root = fs::path(::testing::TempDir()) / ("vk-moved-meet-" + std::to_string(::getpid()));
        fs::remove_all(root);
        std::map<std::string, std::string> files(payload.files.begin(), payload.files.end());
        const fs::path tree = make_payload(root / "tree", files);
        fs::create_directories(root / "out");
        const CommandOutput built = run_outside(package_builder_executable().string() + " --stub " +
                                                package_stub_executable().string() + " --payload " + tree.string() +
                                                " --output " + (root / "out" / "pkg.BIN").string());
        EXPECT_EQ(built.status, 1) << payload.name << ": " << built.text;
        EXPECT_EQ(built.text, "vk_mkpackage: " + tree.string() + ": " + payload.conflict +
                                  ": the package would refuse it\n")
            << payload.name;
        EXPECT_TRUE(fs::is_empty(root / "out")) << payload.name;
        fs::remove_all(root);
    }
}

}  // namespace
}  // namespace vk::test

namespace vk::test {
namespace {

constexpr std::uint16_t kUtf8NameFlag = 0x0800;

struct NamedEntry {
    std::string name;
    std::string content;
    bool utf8_flag;
};

fs::path package_of(Sandbox& sandbox, const std::vector<NamedEntry>& entries) {
    tools::PackageSpec spec;
    for (const NamedEntry& e : entries) spec.raw_entries.push_back({e.name, e.content, tools::EntryKind::File, 0});
    fs::path package = make_package(sandbox.work() / "pkg", spec);
    for (const NamedEntry& e : entries) {
        std::string error;
        if (e.utf8_flag && !tools::set_entry_flags(package, e.name, kUtf8NameFlag, error)) {
            throw std::runtime_error(error);
        }
    }
    return package;
}

// Names in UTF-8, flagged as such or not, are listed and extracted as they are, whatever the
// locale (the package selects none); an unflagged name that is not UTF-8 is CP437, listed and
// extracted in UTF-8. A flagged name that is not UTF-8 is never listed as an empty or a garbled
// line: the listing fails, and the extraction names the entry's position and writes nothing.
TEST(HostilePackages, NamesOutsideAsciiAreReadAsUtf8) {
    const std::vector<NamedEntry> utf8 = {{"Version.txt", "v\n", false},
                                          {"表だよ/一覧表.txt", "jp\n", true},
                                          {"你好.txt", "cn\n", true},
                                          {"Grüße.txt", "de\n", false}};
    const std::vector<NamedEntry> legacy = {{"Version.txt", "v\n", false}, {"M\x81ller.txt", "cp437\n", false}};
    const std::vector<NamedEntry> not_utf8 = {{"Version.txt", "v\n", false}, {"bad\xC3(.txt", "bad\n", true}};
    struct Case {
        const char* name;
        const std::vector<NamedEntry>& entries;
        const char* command;
        int exit_code;
        std::string shown;
        std::string extracted;
    };
    const Case cases[] = {
        {"utf8_list", utf8, "--list", 0, "Version.txt\n表だよ/一覧表.txt\n你好.txt\nGrüße.txt\n", ""},
        {"utf8_extract", utf8, "--extract", 0, "Successfully extracted to /tmp/out\n", "jp\ncn\nde\n"},
        {"legacy_list", legacy, "--list", 0, "Version.txt\nMüller.txt\n", ""},
        {"legacy_extract", legacy, "--extract", 0, "Successfully extracted to /tmp/out\n", "cp437\n"},
        {"not_utf8_list", not_utf8, "--list", 1,
         "The package cannot be listed: The name of entry 2 of the archive is empty or not valid UTF-8\n", ""},
        {"not_utf8_extract", not_utf8, "--extract", 1, "Failed to extract entry 2 of the archive: The name of entry 2 of the archive is empty or not valid UTF-8\n", ""},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("names_") + c.name);
        const fs::path package = package_of(sandbox, c.entries);
        sandbox.post(
            "(cd /tmp/out && cat 表だよ/一覧表.txt 你好.txt Grüße.txt Müller.txt) > \"$VK_SANDBOX_WORK/contents\" || "
            "true");
        sandbox.post("find /tmp/out -mindepth 1 > \"$VK_SANDBOX_WORK/written\" || true");
        std::vector<std::string> command{package.string(), c.command};
        if (std::string(c.command) == "--extract") command.push_back("/tmp/out");
        SandboxResult r = sandbox.run(command);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.stdout_text;
        EXPECT_EQ(r.stdout_text, c.shown) << c.name;
        EXPECT_EQ(r.file("contents"), c.extracted) << c.name;
        if (c.exit_code != 0) {
            EXPECT_EQ(r.file("written"), "") << c.name;
        }
    }
}

// The directory that the end records place, the entry count they declare and the entries that
// the archive reader yields must agree, or the archive is refused before anything is written:
// otherwise an entry named "good.txt\0/../../evil.txt" hidden from the name checks would be
// extracted as "good.txt", or nothing at all would be extracted and the run call it a success.
TEST(HostilePackages, ArchivesWhoseRecordsDisagreeAreRefusedBeforeAnythingIsWritten) {
    const auto edit = [](const std::function<void(tools::DirectoryRecords&)>& change) {
        return [change](const fs::path& package) {
            tools::DirectoryRecords records;
            std::string error;
            if (!tools::read_directory_records(package, records, error)) throw std::runtime_error(error);
            change(records);
            if (!tools::write_directory_records(package, records, error)) throw std::runtime_error(error);
        };
    };
    const auto size_off = edit([](tools::DirectoryRecords& r) { r.directory_size += 3; });
    struct Case {
        const char* name;
        bool offsets_from_archive;
        bool zip64;
        std::function<void(const fs::path&)> change;
        const char* command;
        const char* reason;
    };
    const Case cases[] = {
        {"plain_relative_size_off", true, false, size_off, "--extract", "The end record places the central directory"},
        {"zip64_size_off", false, true, size_off, "--extract", "The end record places the central directory"},
        {"zip64_relative_size_off", true, true, size_off, "-q", "The end record places the central directory"},
        {"size_zero", false, false, edit([](tools::DirectoryRecords& r) { r.directory_size = 0; }), "--extract",
         "declares 4 entries, the central directory holds 0"},
        {"zip64_locator_1_mib_away", false, true,
         edit([](tools::DirectoryRecords& r) { r.zip64_record_offset += std::uint64_t{1} << 20; }), "--extract",
         "The Zip64 locator points at offset"},
        {"planted_zip64", false, false,
         [](const fs::path& package) {
             tools::DirectoryRecords r;
             std::string error;
             if (!tools::read_directory_records(package, r, error)) throw std::runtime_error(error);
             const std::uint64_t behind = r.directory_offset + r.directory_size;
             if (!tools::plant_zip64_records(package, {true, 0, 0, behind, behind}, error)) {
                 throw std::runtime_error(error);
             }
         },
         "--extract", "describe different central directories"},
    };
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("records_") + c.name);
        tools::PackageSpec spec;
        spec.payload = make_payload(sandbox.work() / "payload-src", {{"Version.txt", "v\n"}, {"notes.txt", "n\n"}});
        spec.raw_entries = {{kNulNameStandIn, "x", tools::EntryKind::File, 0},
                            {"plain.txt", "p", tools::EntryKind::File, 0}};
        spec.offsets_from_archive = c.offsets_from_archive;
        spec.zip64 = c.zip64;
        const fs::path package = make_package(sandbox.work() / "pkg", spec);
        std::string bytes = read_text(package);
        for (std::size_t at = bytes.find(kNulNameStandIn); at != std::string::npos; at = bytes.find(kNulNameStandIn)) {
            bytes[at + 8] = '\0';
        }
        write_text(package, bytes);
        c.change(package);
        // -xdev: a checkout below /tmp is mounted into the sandbox's /tmp and holds files of its own.
        sandbox.post("find /tmp -xdev -name '*.txt' > \"$VK_SANDBOX_WORK/written\"");
        std::vector<std::string> command{package.string(), c.command};
        if (std::string(c.command) == "--extract") command.push_back("/tmp/out");
        SandboxResult r = sandbox.run(command);
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.stdout_text;
        EXPECT_EQ(r.stdout_text,
                  "The package is damaged or incomplete: the records of its archive contradict each other. Download "
                  "the package again.\n")
            << c.name;
        EXPECT_TRUE(contains(r.log(kSupportLog), c.reason)) << c.name;
        EXPECT_EQ(r.file("written"), "") << c.name;
    }
}

// An entry whose content does not come to its declared size fails: a stored entry of 5 bytes
// that declares 4 GiB + 5 is not padded into a 4 GiB file.
TEST(HostilePackages, EntryThatDoesNotHoldItsDeclaredSizeFails) {
    Sandbox sandbox("declared_size_larger");
    tools::PackageSpec spec;
    spec.raw_entries = {{"Version.txt", "v\n", tools::EntryKind::File, 0},
                        {"big.bin", "12345", tools::EntryKind::File, 0}};
    spec.zip64 = true;
    spec.stored = true;
    const fs::path package = make_package(sandbox.work() / "pkg", spec);
    declare_entry_size(package, "big.bin", (std::uint64_t{1} << 32) + 5);
    sandbox.post("find /tmp -path '/tmp/out*' > \"$VK_SANDBOX_WORK/written\"");
    SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/out"});
    EXPECT_EQ(r.exit_code, 1) << r.stdout_text;
    EXPECT_EQ(r.stdout_text,
              "The package is damaged or incomplete: big.bin fails its CRC or data check. Download the package "
              "again.\n");
    EXPECT_TRUE(contains(r.log(kSupportLog), "its declared size is 4294967301"));
    EXPECT_EQ(r.file("written"), "");
}

}  // namespace
}  // namespace vk::test
