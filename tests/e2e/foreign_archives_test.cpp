// Archives written the way other ZIP tools write them (tests/e2e/foreign_archives.py), put
// behind the front end and extracted with --extract. The release-stub run of this suite checks
// the same table, so the stub that ships and the tested build read them alike; the archives with
// names in UTF-8 or in legacy code pages are also extracted by both front ends in one test and
// compared.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "package_fixture.h"
#include "sandbox/sandbox.h"

namespace vk::test {
namespace {
namespace fs = std::filesystem;

// The archive of `case_name` in `folder`, as `maker` (the script that writes it) makes it; with a
// `base`, its offsets count from that many bytes in front of it (wild_archives.py's cases that
// lay out their own end records).
fs::path foreign_archive(const fs::path& folder, const std::string& case_name, const char* maker,
                         std::optional<std::uintmax_t> base = std::nullopt) {
    fs::create_directories(folder);
    fs::path archive = folder / (case_name + ".zip");
    std::string command = std::string("python3 ") + maker + " " + case_name + " " + archive.string();
    if (base) command += " " + std::to_string(*base);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("no archive for " + case_name);
    return archive;
}

// The front end followed by the archive as the tool wrote it: its offsets count from the
// archive's first byte, as they do when a tool's archive is appended to a program, or, with
// `offsets_from_package`, from the package's, as the package builder counts them.
fs::path foreign_package(const fs::path& folder, const std::string& case_name, const fs::path& stub,
                         const char* maker = VK_FOREIGN_ARCHIVES, bool offsets_from_package = false) {
    const fs::path archive = foreign_archive(folder, case_name, maker,
                                             offsets_from_package ? std::optional(fs::file_size(stub)) : std::nullopt);
    fs::path package = folder / kPackageFileName;
    write_text(package, read_text(stub) + read_text(archive));
    fs::permissions(package, fs::perms::owner_all);
    return package;
}

std::string printable(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            text += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return text;
}

// One line per extracted path, sorted: "name/" for a folder, "name -> target" for a link,
// "name = content" for a file.
std::vector<std::string> tree_of(const fs::path& root) {
    std::vector<std::string> lines;
    if (!fs::exists(root)) return lines;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = printable(entry.path().lexically_relative(root).string());
        if (entry.is_symlink()) {
            lines.push_back(name + " -> " + printable(fs::read_symlink(entry.path()).string()));
        } else if (entry.is_directory()) {
            lines.push_back(name + "/");
        } else {
            lines.push_back(name + " = " + printable(read_text(entry.path())));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

struct Outcome {
    int exit_code = -1;
    std::string console;
    std::vector<std::string> tree;
    std::string support_log;
};

Outcome extract_in_sandbox(const std::string& label, const std::string& case_name, const fs::path& stub,
                           bool ipmi_rig = true, const char* maker = VK_FOREIGN_ARCHIVES) {
    Sandbox sandbox(label);
    if (!ipmi_rig) sandbox.without_ipmi_rig();
    const fs::path package = foreign_package(sandbox.work() / "pkg", case_name, stub, maker);
    sandbox.post("test -d /tmp/out && cp -a /tmp/out \"$VK_SANDBOX_WORK/out\" || true");
    SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/out"});
    return {r.exit_code, r.stdout_text, tree_of(r.work / "out"),
            r.log(std::string("updatepackage/log/support/") + kPackageName + ".log")};
}

TEST(ForeignArchives, ExtractAsTheToolWroteThem) {
    struct Case {
        const char* name;
        int exit_code;
        const char* shown;
        std::vector<std::string> tree;
    };
    // "你好.txt" and "表だよ/一覧表.txt", as the tree lists them.
    const std::vector<std::string> kUnicodeTree = {"\\xe4\\xbd\\xa0\\xe5\\xa5\\xbd.txt = hello\\x0a",
                                                   "\\xe8\\xa1\\xa8\\xe3\\x81\\xa0\\xe3\\x82\\x88/",
                                                   "\\xe8\\xa1\\xa8\\xe3\\x81\\xa0\\xe3\\x82\\x88/"
                                                   "\\xe4\\xb8\\x80\\xe8\\xa6\\xa7\\xe8\\xa1\\xa8.txt = table\\x0a"};
    // The tree of foreign_archives.py's links.
    const std::vector<std::string> kLinkTree = {"data/", "data/link -> target.txt",
                                                "data/target.txt = seven zip target\\x0a"};
    const char* const kExtracted = "Successfully extracted to /tmp/out\n";
    const Case cases[] = {
        // 7-Zip compresses a link's target like any content: the link gets the target, never
        // the compressed bytes.
        {"seven_zip_deflated_link", 0, kExtracted, kLinkTree},
        {"seven_zip_lzma_link", 0, kExtracted, kLinkTree},
        // A link's target is decoded as a file's content is, with every method read for files.
        {"xz_link", 0, kExtracted, kLinkTree},
        {"zstd_link", 0, kExtracted, kLinkTree},
        {"info_zip",
         0,
         "Successfully extracted to /tmp/out\n",
         {"tree/", "tree/link -> run.sh", "tree/run.sh = #!/bin/sh\\x0aecho info-zip\\x0a"}},
        {"java_archive",
         0,
         "Successfully extracted to /tmp/out\n",
         {"META-INF/",
          "META-INF/MANIFEST.MF = Manifest-Version: 1.0\\x0d\\x0aCreated-By: 17 (Java)\\x0d\\x0a\\x0d\\x0a", "org/",
          "org/orvane/", "org/orvane/Main.class = \\xca\\xfe\\xba\\xbe java class bytes"}},
        // Names in UTF-8, flagged as such or not (as Info-ZIP on Linux writes them): the same tree.
        {"utf8_flagged", 0, "Successfully extracted to /tmp/out\n", kUnicodeTree},
        {"utf8_unflagged", 0, "Successfully extracted to /tmp/out\n", kUnicodeTree},
        {"zstd_entry", 0, "Successfully extracted to /tmp/out\n", {"zstd/", "zstd/data.txt = zstandard content\\x0a"}},
        // The link is refused, and what came before it is removed again.
        {"link_target_not_utf8", 1, "Failed to extract tree/link: Symbolic link target is not valid UTF-8: tree/link\n",
         {}},
    };
    // Names in legacy code pages, extracted under their names in UTF-8.
    const Case legacy_name_cases[] = {
        // Windows' built-in zipper: CP437, unflagged.
        {"windows_zipper_cp437",
         0,
         "Successfully extracted to /tmp/out\n",
         {printable("Café/"), printable("Café/Menü.txt = menu\n"), printable("Résumé.txt = curriculum vitae\n")}},
        // Names in GBK with Info-ZIP's Unicode Path field: the field's UTF-8 name.
        {"info_zip_unicode_path",
         0,
         "Successfully extracted to /tmp/out\n",
         {printable("中文/"), printable("中文/文件.txt = chinese\n")}},
        // A field of version 0 is read as one of version 1, as unzip reads it.
        {"info_zip_unicode_path_version_0",
         0,
         "Successfully extracted to /tmp/out\n",
         {printable("中文/"), printable("中文/文件.txt = chinese\n")}},
        // A field whose CRC is that of another name: the GBK bytes stand, read as CP437.
        {"unicode_path_of_renamed_entry",
         0,
         "Successfully extracted to /tmp/out\n",
         {printable("╬─╝■.txt = renamed\n")}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(legacy_name_cases), std::end(legacy_name_cases));
    for (const Case& c : all) {
        const Outcome o = extract_in_sandbox(std::string("foreign_") + c.name, c.name, package_stub_executable());
        EXPECT_EQ(o.exit_code, c.exit_code) << c.name << ": " << o.console;
        EXPECT_NE(o.console.find(c.shown), std::string::npos) << c.name << ": " << o.console;
        EXPECT_EQ(o.tree, c.tree) << c.name;
    }
}

// Names in UTF-8, with and without the flag that says so, and in legacy code pages: the stub
// that ships and the tested build give the same exit code, console and extracted tree. The IPMI
// rig stays out, so both front ends run in one sandbox set-up.
TEST(ForeignArchives, UnicodeNamesExtractAlikeWithBothFrontEnds) {
#ifndef VK_SHIPPED_STUB
    GTEST_SKIP() << "this build has no release stub";
#else
    if (release_stub_run()) GTEST_SKIP() << "the run with the development front end compares both";
    for (const char* name : {"utf8_flagged", "utf8_unflagged",
                             // Legacy code pages.
                             "windows_zipper_cp437", "info_zip_unicode_path", "info_zip_unicode_path_version_0",
                             "unicode_path_of_renamed_entry"}) {
        const Outcome tested =
            extract_in_sandbox(std::string("foreign_tested_") + name, name, package_stub_executable(), false);
        const Outcome shipped =
            extract_in_sandbox(std::string("foreign_shipped_") + name, name, VK_SHIPPED_STUB, false);
        // Both ran to an exit code of their own (no crash, no sanitizer report, no rig failure).
        EXPECT_TRUE(tested.exit_code == 0 || tested.exit_code == 1) << name << ": " << tested.exit_code;
        EXPECT_EQ(tested.exit_code, shipped.exit_code) << name;
        EXPECT_EQ(tested.console, shipped.console) << name;
        EXPECT_EQ(tested.tree, shipped.tree) << name;
    }
#endif
}

// ---- Archives made by the tools themselves (tests/e2e/wild_archives.py): links that climb,
// folders known by their "/" alone, and local headers that disagree with the directory. ----

struct WildCase {
    const char* name;
    int exit_code;
    std::string shown;  // a line the console must hold ("" when any will do)
    std::vector<std::string> tree;
    std::string logged = "";  // the reason the support log must hold ("" when any will do)
};

// The file that 7-Zip's links lead to: a name long enough for 7-Zip to compress the target.
const std::string kLongTargetFile = "t" + std::string(200, 'o') + "l.sh";

constexpr char kContradicting[] =
    "The package is damaged or incomplete: the records of its archive contradict each other";

// The directory's word stands: an archive whose local headers say otherwise is refused before
// anything is written.
const std::vector<WildCase>& wild_cases() {
    static const std::vector<WildCase> cases = {
        // zip -r -y: links that climb out of their own folder and stay inside are extracted.
        {"zip_links_within",
         0,
         "Successfully extracted to /tmp/out\n",
         {"bin/", "bin/tool -> ../share/tool.sh", "lib/", "lib/deep/", "lib/deep/libx.so -> ../../lib64/libx.so.1",
          "lib64/", "lib64/libx.so.1 = library\\x0a", "share/", "share/tool.sh = #!/bin/sh\\x0aecho tool\\x0a"}},
        // One that leaves is refused, and what came before it is removed again.
        {"zip_link_leaves",
         1,
         "Failed to extract zz/escape: Symbolic link leads outside the extraction folder: zz/escape -> ../../etc/passwd\n",
         {}},
        // "フォルダ/" as jar writes it: a folder by its name alone, and what follows it is written.
        {"jar_folders",
         0,
         "Successfully extracted to /tmp/out\n",
         {"\\xe3\\x83\\x95\\xe3\\x82\\xa9\\xe3\\x83\\xab\\xe3\\x83\\x80/",
          "\\xe3\\x83\\x95\\xe3\\x82\\xa9\\xe3\\x83\\xab\\xe3\\x83\\x80/"
          "\\xe3\\x83\\x95\\xe3\\x82\\xa1\\xe3\\x82\\xa4\\xe3\\x83\\xab.txt = \\xe4\\xb8\\xad\\xe8\\xba\\xab\\x0a",
          "after.txt = after\\x0a"}},
        // Files are written into folders that come and go between the entries, and into folders
        // that no entry names.
        {"interleaved_folders",
         0,
         "Successfully extracted to /tmp/out\n",
         {"a/", "a/one.txt = 1\\x0a", "a/three.txt = 3\\x0a", "b/", "b/five.txt = 5\\x0a", "b/two.txt = 2\\x0a", "c/",
          "c/deep/", "c/deep/four.txt = 4\\x0a", "top.txt = top\\x0a"}},
        // Links compressed as files are, by python's zipfile and by 7-Zip: the target is decoded
        // as a file's content is.
        {"python_bzip2_link", 0, "Successfully extracted to /tmp/out\n", {"a.txt = alpha\\x0a", "link -> a.txt"}},
        {"python_lzma_link", 0, "Successfully extracted to /tmp/out\n", {"a.txt = alpha\\x0a", "link -> a.txt"}},
        {"seven_zip_bzip2_link",
         0,
         "Successfully extracted to /tmp/out\n",
         {"tool -> " + kLongTargetFile, kLongTargetFile + " = #!/bin/sh\\x0aecho tool\\x0a"}},
        {"seven_zip_ppmd_link",
         0,
         "Successfully extracted to /tmp/out\n",
         {"tool -> " + kLongTargetFile, kLongTargetFile + " = #!/bin/sh\\x0aecho tool\\x0a"}},
        // A file whose mode says device, socket or FIFO is written as a file with its content,
        // as other readers write it.
        {"character_device_file", 0, "Successfully extracted to /tmp/out\n", {"a.txt = alpha\\x0a", "link = device\\x0a"}},
        {"socket_file", 0, "Successfully extracted to /tmp/out\n", {"a.txt = alpha\\x0a", "link = socket\\x0a"}},
        {"fifo_file", 0, "Successfully extracted to /tmp/out\n", {"a.txt = alpha\\x0a", "link = fifo\\x0a"}},
        // A Unicode Path field that gives the name flagged as UTF-8, or the ASCII name, names the
        // entry as it does.
        {"utf8_name_with_same_unicode_path",
         0,
         "Successfully extracted to /tmp/out\n",
         {"donn\\xc3\\xa9es.txt = data\\x0a", "first.txt = first\\x0a"}},
        {"ascii_name_with_same_unicode_path",
         0,
         "Successfully extracted to /tmp/out\n",
         {"first.txt = first\\x0a", "notes.txt = notes\\x0a"}},
        // A legacy name's Unicode Path field of a version that unzip passes over names no folder.
        {"legacy_name_with_later_unicode_path_of_a_folder_outside_ascii",
         0,
         "Successfully extracted to /tmp/out\n",
         {"d\\xc3\\xbc = ", "first.txt = first\\x0a"}},
        // libarchive's writer repeats each mode in an 'xl' field of the local header: the link
        // that the field calls a link too is a link, the folder a folder.
        {"libarchive_xl_tree",
         0,
         "Successfully extracted to /tmp/out\n",
         {"tree/", "tree/link -> run.sh", "tree/run.sh = #!/bin/sh\\x0aecho bsdtar\\x0a"}},
        // python's zipfile compresses an empty entry with LZMA too: it is read as the nothing it
        // declares, in the extraction folder and in "l64".
        {"lzma_with_empty_entry",
         0,
         "Successfully extracted to /tmp/out\n",
         {"Version.txt = 1.0\\x0a", "empty.cfg = ", "empty.txt = ", "l64/"}},
        {"local_file_size_differs", 1, "The package is damaged or incomplete: the records of its archive contradict each other", {}},
        // The reader would take 11 bytes for the target where the directory and CRC say "a.txt".
        {"local_link_size_differs", 1, "The package is damaged or incomplete: the records of its archive contradict each other", {}},
        // The local header's "/" would make an empty folder of a 5-byte file.
        {"local_name_adds_slash", 1, "The package is damaged or incomplete: the records of its archive contradict each other", {}},
    };
    return cases;
}

// Archives whose entries contradict each other or their own declarations, and links that leave
// the folder where they are used: refused, the archive before anything is written, and a failed
// --extract leaves nothing in its target.
const std::vector<WildCase>& contradicting_wild_cases() {
    static const std::vector<WildCase> cases = {
        // A local header's backslash would make an empty folder of a 5-byte file, as its "/"
        // would: the reader takes it for a separator.
        {"local_name_adds_backslash", 1, kContradicting, {}, "The local header of \"note\" names it \"note\\\\"},
        // The reader would inflate what the directory declares stored, or decrypt what it
        // declares plain.
        {"local_method_differs",
         1,
         kContradicting,
         {},
         "The local header of \"package.xml\" declares it Deflate, the central directory stored"},
        {"local_encryption_differs",
         1,
         kContradicting,
         {},
         "The local header of \"package.xml\" declares it stored and encrypted, the central directory stored"},
        // The archive reader refuses the entry for its local header, not for its data.
        {"local_extra_field_cut",
         1,
         kContradicting,
         {},
         "The local header of \"a.txt\" ends its extra fields in a field of kind 0x5455 (extended time stamp) that "
         "declares 9 bytes where they hold 1 more"},
        // One entry, one path: a reader of the archive would find the first, the extraction keep the last.
        {"duplicate_names",
         1,
         kContradicting,
         {},
         "\"Version.txt\" and \"Version.txt\" are both extracted to \"Version.txt\""},
        // One entry, one kind: a folder, by its name, its attributes or its Unicode Path field,
        // holds no content.
        {"folder_name_with_content", 1, kContradicting, {}, "\"data/\" is a folder and declares 5 bytes of content"},
        {"msdos_folder_with_content", 1, kContradicting, {}, "is a folder and declares 5 bytes of content"},
        {"unix_folder_with_content", 1, kContradicting, {}, "is a folder and declares 5 bytes of content"},
        // The same where the name the reader gives has no "/": the attributes alone declare the
        // folder.
        {"unreadable_name_msdos_folder_with_content",
         1,
         kContradicting,
         {},
         "\"données\" is a folder and declares 5 bytes of content"},
        // "x" is a file by its central record, which "x/y" needs as a folder: the folder that an
        // 'xl' field or a Unicode Path field would make of it for the archive reader is not made.
        {"xl_folder_over_an_empty_file", 1, kContradicting, {}, "\"x\" stands at \"x\", where \"x/y\" needs a folder"},
        {"ascii_name_with_later_unicode_path_of_a_folder",
         1,
         kContradicting,
         {},
         "\"x\" stands at \"x\", where \"x/y\" needs a folder"},
        // An entry of no content has the CRC of no content.
        {"stored_empty_with_crc", 1, kContradicting, {}, "\"empty.txt\" declares no content and the CRC 1234abcd"},
        // A link is checked where it is used: "l64/upd -> ../bin/upd" is inside where it is
        // extracted, and leaves the folder once "l64" is moved up.
        {"zip_link_leaves_once_moved_up",
         1,
         "Failed to extract l64/upd: Symbolic link leads outside the extraction folder once it is moved up to upd: "
         "l64/upd -> ../bin/upd\n",
         {},
         "Symbolic link leads outside the extraction folder once it is moved up to upd: l64/upd -> ../bin/upd"},
        // "c/." is created as "c", at the top, where ".." leaves the folder.
        {"link_named_dot",
         1,
         "Failed to extract c/.: Symbolic link leads outside the extraction folder: c/. -> ..\n",
         {},
         "Symbolic link leads outside the extraction folder: c/. -> .."},
    };
    return cases;
}

// Archives whose entries meet once the run moves them up, or whose links stand where the run
// moves a folder's content: refused, and a failed --extract leaves nothing in its target.
const std::vector<WildCase>& moved_place_wild_cases() {
    static const std::vector<WildCase> cases = {
        // A link in the place of a folder whose content the run moves up, at the top or once
        // "l64" is moved up: the move would take whatever it leads to.
        {"zip_payload_link",
         1,
         "Failed to extract payload: A symbolic link takes the place of the folder \"payload\"",
         {},
         "A symbolic link takes the place of the folder \"payload\", whose content the run moves: payload -> sub"},
        {"zip_l64_payload_link",
         1,
         "Failed to extract l64/payload: A symbolic link takes the place of the folder \"payload\"",
         {},
         "A symbolic link takes the place of the folder \"payload\", whose content the run moves, once it is moved "
         "up there: l64/payload -> sub"},
        // One place, one entry: "l64/package.xml" stands at "package.xml" once "l64" is moved up.
        // The records agree; the layout is what the package refuses, naming both and the place.
        {"moved_duplicate_top_first",
         1,
         "The package is built wrongly: \"package.xml\" and \"l64/package.xml\" both stand at \"package.xml\" once "
         "the run moves them up. Ask the package's maker for a corrected package.\n",
         {},
         "\"package.xml\" and \"l64/package.xml\" both stand at \"package.xml\" once the run moves them up"},
        {"moved_duplicate_l64_first",
         1,
         "The package is built wrongly: \"l64/package.xml\" and \"package.xml\" both stand at \"package.xml\" once "
         "the run moves them up. Ask the package's maker for a corrected package.\n",
         {},
         "\"l64/package.xml\" and \"package.xml\" both stand at \"package.xml\" once the run moves them up"},
    };
    return cases;
}

const std::string kTwoUnicodePaths =
    "Entry 2 of the archive holds more than one extra field of kind 0x7075 (Unicode Path) in its central header, "
    "of which readers of the archive take different ones";
const std::string kOtherUnicodePath =
    "Entry 2 of the archive is named \"package.xml\" in UTF-8 and \"notes.xml\" by its Unicode Path field, and "
    "readers of the archive take one name or the other";
const std::string kNulNameUnicodePath =
    "Entry 2 of the archive is named \"x\\x00package.xml\" in ASCII and \"package.xml\" by its Unicode Path "
    "field, and readers of the archive take one name or the other";
const std::string kForgedNulNameUnicodePath =
    "Entry 2 of the archive is named \"x\\x0018=1AE\" in ASCII and \"package.xml\" by its Unicode Path field, "
    "and readers of the archive take one name or the other";
const std::string kAsciiOtherUnicodePath =
    "Entry 2 of the archive is named \"z1\" in ASCII and \"package.xml\" by its Unicode Path field, and readers "
    "of the archive take one name or the other";
const std::string kAsciiSwappedUnicodePath =
    "Entry 2 of the archive is named \"package.xml\" in ASCII and \"notes.xml\" by its Unicode Path field, and "
    "readers of the archive take one name or the other";
const std::string kAsciiFolderUnicodePath =
    "Entry 2 of the archive is named \"data\" in ASCII and \"data/\" by its Unicode Path field, and readers of "
    "the archive take one name or the other";
const std::string kFlaggedFolderUnicodePath =
    "Entry 2 of the archive is named \"données\" in UTF-8 and \"données/\" by its Unicode Path field, and "
    "readers of the archive take one name or the other";

// Names that readers of the archive do not all take alike: a Unicode Path field that names
// another name than one that reads as it stands (unzip and the archive library take the field,
// python the recorded name, also where that holds a NUL byte at which they cut it), and a
// backslash, which one reader takes for a folder separator and another for a part of the name,
// in files and folders. Refused before anything is written.
const std::vector<WildCase>& unkept_name_cases() {
    static const std::vector<WildCase> cases = {
        // The field names another name than the recorded one, which reads as it stands.
        {"nul_name_with_unicode_path",
         1,
         "Failed to extract entry 2 of the archive: " + kNulNameUnicodePath,
         {},
         kNulNameUnicodePath},
        // The recorded name's last bytes give it the CRC of "x" too: the archive library and
        // unzip take the field's name, python the name cut at the NUL byte.
        {"nul_name_forged_to_its_cut_crc",
         1,
         "Failed to extract entry 2 of the archive: " + kForgedNulNameUnicodePath,
         {},
         kForgedNulNameUnicodePath},
        {"unix_backslash_file_name",
         1,
         "Failed to extract d\\\\b.txt: The name of entry 2 of the archive holds a backslash",
         {},
         "The name of entry 2 of the archive holds a backslash, which some readers of the archive take for a "
         "folder separator and others for a part of the name"},
        {"msdos_backslash_file_name",
         1,
         "Failed to extract win\\\\dir\\\\b.txt: The name of entry 2 of the archive holds a backslash",
         {},
         "The name of entry 2 of the archive holds a backslash"},
        {"unix_backslash_folder_name",
         1,
         "Failed to extract x\\\\y/: The name of entry 2 of the archive holds a backslash",
         {},
         "The name of entry 2 of the archive holds a backslash"},
        // Two Unicode Path fields: the package would take the first, unzip the last, python
        // neither; here the last names what no name may be.
        {"unicode_path_twice_backslash", 1, "Failed to extract x.txt: " + kTwoUnicodePaths, {}, kTwoUnicodePaths},
        {"unicode_path_twice_nul", 1, "Failed to extract x.txt: " + kTwoUnicodePaths, {}, kTwoUnicodePaths},
        {"unicode_path_twice_climbing", 1, "Failed to extract x.txt: " + kTwoUnicodePaths, {}, kTwoUnicodePaths},
        // Names flagged as UTF-8 whose fields swap them: unzip and python read the good
        // "package.xml", the fields name the other one so.
        {"utf8_name_with_other_unicode_path",
         1,
         "Failed to extract package.xml: " + kOtherUnicodePath,
         {},
         kOtherUnicodePath},
        // ASCII names, unflagged, whose fields name others: of version 1, which unzip reads and
        // python does not; of version 0, which unzip reads too; of version 2, which only the
        // archive library reads. Refused whatever the version, and whatever the field's CRC.
        {"ascii_names_with_unicode_paths_of_others",
         1,
         "Failed to extract z1: " + kAsciiOtherUnicodePath,
         {},
         kAsciiOtherUnicodePath},
        {"ascii_names_swapped_by_unicode_paths_of_version_0",
         1,
         "Failed to extract package.xml: " + kAsciiSwappedUnicodePath,
         {},
         kAsciiSwappedUnicodePath},
        {"unicode_path_folder_with_content", 1, "Failed to extract data: " + kAsciiFolderUnicodePath, {},
         kAsciiFolderUnicodePath},
        {"unreadable_name_unicode_path_folder_with_content",
         1,
         "Failed to extract données: " + kFlaggedFolderUnicodePath,
         {},
         kFlaggedFolderUnicodePath},
    };
    return cases;
}

const std::string kXlFolder =
    "Entry 2 of the archive is a file by the attributes of its central header and a folder by its extra field of "
    "kind 0x6c78 (xl) in its local header, which some readers of the archive read and others do not";
const std::string kXlDevice =
    "Entry 2 of the archive is a file by the attributes of its central header and a character device by its extra "
    "field of kind 0x6c78 (xl) in its local header, which some readers of the archive read and others do not";
const std::string kXlCentralFolder =
    "Entry 2 of the archive is a file by the attributes of its central header and a folder by its extra field of "
    "kind 0x6c78 (xl) in its central header, which some readers of the archive read and others do not";
const std::string kReaderFolder =
    "Entry 2 of the archive is a file by its central header, and the archive reader takes it for a folder";

// Entries whose kind readers of the archive do not all take alike: the central header's
// attributes are what unzip, python and 7-Zip read; an 'xl' field that says otherwise is what
// the archive library reads over them, and a Unicode Path field that only the library reads
// can make a folder of a file. Refused before anything is written, the device among them with
// its reason rather than as damaged.
const std::vector<WildCase>& unshared_kind_cases() {
    static const std::vector<WildCase> cases = {
        {"xl_folder_over_a_lone_empty_file", 1, "Failed to extract x: " + kXlFolder, {}, kXlFolder},
        {"xl_device_over_a_file", 1, "Failed to extract x: " + kXlDevice, {}, kXlDevice},
        {"xl_folder_in_both_headers", 1, "Failed to extract x: " + kXlCentralFolder, {}, kXlCentralFolder},
        {"legacy_name_with_later_unicode_path_of_a_folder", 1, "Failed to extract dü: " + kReaderFolder, {},
         kReaderFolder},
    };
    return cases;
}

// Entries refused for what they hold, each with its own cause: link targets that no link can
// hold, and a link compressed with a method that the package cannot read, named as a file's is.
const std::vector<WildCase>& refused_entry_cases() {
    static const std::vector<WildCase> cases = {
        {"link_target_with_nul",
         1,
         "Failed to extract link: Symbolic link target holds a NUL byte, which no link can hold: link -> "
         "a.txt\\x00b\n",
         {},
         "Symbolic link target holds a NUL byte"},
        {"link_target_with_line_feed",
         1,
         "Failed to extract link: Symbolic link target holds a control character: link -> sub\\x0aa.txt\n",
         {},
         "Symbolic link target holds a control character"},
        {"link_target_empty", 1, "Failed to extract link: Symbolic link has an empty target: link\n", {}, ""},
        {"seven_zip_deflate64_link",
         1,
         "The package is damaged or incomplete: tool is compressed with Deflate64, which the package cannot read. "
         "Download the package again.\n",
         {},
         "tool is compressed with Deflate64, which the package cannot read"},
    };
    return cases;
}

void expect_as_declared(const std::vector<WildCase>& cases) {
    for (const WildCase& c : cases) {
        const Outcome o = extract_in_sandbox(std::string("wild_") + c.name, c.name, package_stub_executable(), true,
                                             VK_WILD_ARCHIVES);
        EXPECT_EQ(o.exit_code, c.exit_code) << c.name << ": " << o.console;
        EXPECT_NE(o.console.find(c.shown), std::string::npos) << c.name << ": " << o.console;
        EXPECT_EQ(o.tree, c.tree) << c.name;
        EXPECT_NE(o.support_log.find(c.logged), std::string::npos) << c.name << ": " << o.support_log;
    }
}

TEST(ForeignArchives, WildToolArchivesExtractAsTheDirectoryDeclares) { expect_as_declared(wild_cases()); }

TEST(ForeignArchives, ContradictingWildArchivesAreRefused) { expect_as_declared(contradicting_wild_cases()); }

TEST(ForeignArchives, WildArchivesThatMeetWhereTheRunMovesThemAreRefused) {
    expect_as_declared(moved_place_wild_cases());
}

TEST(ForeignArchives, EntriesRefusedForWhatTheyHoldNameTheCause) { expect_as_declared(refused_entry_cases()); }

// Links are listed whatever method their targets are compressed with, as files are.
TEST(ForeignArchives, LinksCompressedAsFilesAreListed) {
    const std::pair<const char*, std::string> cases[] = {
        {"python_bzip2_link", "a.txt\nlink\n"},
        {"seven_zip_ppmd_link", "tool\n" + kLongTargetFile + "\n"},
        {"seven_zip_deflate64_link", "tool\n" + kLongTargetFile + "\n"},
    };
    for (const auto& [name, listed] : cases) {
        Sandbox sandbox(std::string("wild_list_") + name);
        const fs::path package =
            foreign_package(sandbox.work() / "pkg", name, package_stub_executable(), VK_WILD_ARCHIVES);
        SandboxResult r = sandbox.run({package.string(), "--list"});
        EXPECT_EQ(r.exit_code, 0) << name << ": " << r.stdout_text;
        EXPECT_EQ(r.stdout_text, listed) << name;
    }
}

// The listing refuses them too, with the reason.
void expect_refused_by_the_listing(const std::vector<WildCase>& cases) {
    for (const WildCase& c : cases) {
        Sandbox sandbox(std::string("wild_list_") + c.name);
        const fs::path package =
            foreign_package(sandbox.work() / "pkg", c.name, package_stub_executable(), VK_WILD_ARCHIVES);
        SandboxResult r = sandbox.run({package.string(), "--list"});
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.stdout_text;
        EXPECT_EQ(r.stdout_text.rfind(std::string("The package cannot be listed: ") + c.logged, 0), 0u)
            << c.name << ": " << r.stdout_text;
    }
}

// No reader could list them under one name.
TEST(ForeignArchives, NamesThatReadersTakeOtherwiseAreRefused) {
    expect_as_declared(unkept_name_cases());
    expect_refused_by_the_listing(unkept_name_cases());
}

// No reader could list them as one kind.
TEST(ForeignArchives, KindsThatReadersTakeOtherwiseAreRefused) {
    expect_as_declared(unshared_kind_cases());
    expect_refused_by_the_listing(unshared_kind_cases());
}

// The stub that ships and the tested build give the same exit code, console and tree for each.
void expect_alike_with_both_front_ends([[maybe_unused]] const std::vector<WildCase>& cases) {
#ifndef VK_SHIPPED_STUB
    GTEST_SKIP() << "this build has no release stub";
#else
    if (release_stub_run()) GTEST_SKIP() << "the run with the development front end compares both";
    for (const WildCase& c : cases) {
        const Outcome tested = extract_in_sandbox(std::string("wild_tested_") + c.name, c.name,
                                                  package_stub_executable(), false, VK_WILD_ARCHIVES);
        const Outcome shipped =
            extract_in_sandbox(std::string("wild_shipped_") + c.name, c.name, VK_SHIPPED_STUB, false, VK_WILD_ARCHIVES);
        EXPECT_EQ(tested.exit_code, c.exit_code) << c.name << ": " << tested.console;
        EXPECT_EQ(tested.exit_code, shipped.exit_code) << c.name;
        EXPECT_EQ(tested.console, shipped.console) << c.name;
        EXPECT_EQ(tested.tree, c.tree) << c.name;
        EXPECT_EQ(shipped.tree, c.tree) << c.name;
    }
#endif
}

TEST(ForeignArchives, WildToolArchivesExtractAlikeWithBothFrontEnds) {
    expect_alike_with_both_front_ends(wild_cases());
}

TEST(ForeignArchives, ContradictingWildArchivesAreRefusedAlikeWithBothFrontEnds) {
    expect_alike_with_both_front_ends(contradicting_wild_cases());
}

TEST(ForeignArchives, NamesThatReadersTakeOtherwiseAreRefusedAlikeWithBothFrontEnds) {
    expect_alike_with_both_front_ends(unkept_name_cases());
}

TEST(ForeignArchives, KindsThatReadersTakeOtherwiseAreRefusedAlikeWithBothFrontEnds) {
    expect_alike_with_both_front_ends(unshared_kind_cases());
}

// ---- One reading: what the package extracts, python's zipfile and unzip extract alike, and what
// they would not is refused. ----

// The tree that the shell command `command` writes of the archive "$1" into the folder "$2", as
// tree_of lists it, and its exit status.
std::pair<int, std::vector<std::string>> tree_written_by(const std::string& command, const fs::path& archive,
                                                         const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string line =
        "sh -c '" + command + "' sh '" + archive.string() + "' '" + out.string() + "' >/dev/null 2>&1";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, tree_of(out)};
}

// python's zipfile writes a link as a file that holds its target.
std::vector<std::string> links_as_files(std::vector<std::string> tree) {
    for (std::string& line : tree) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow != std::string::npos) line.replace(arrow, 4, " = ");
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

// Every command that reads the payload refuses an entry that readers would take otherwise, with
// the reason, and writes nothing: the listing, the extraction, the silent and the interactive
// update and the check (each of which reads package.xml out of the archive first). The update
// rollback extracts only a package whose description asks for it: its rows are with its own tests.
TEST(ForeignArchives, EntriesThatReadersTakeOtherwiseAreRefusedByEveryCommand) {
    const std::pair<const char*, std::string> archives[] = {
        // package.xml itself is one of them.
        {"ascii_names_with_unicode_paths_of_others", kAsciiOtherUnicodePath},
        {"xl_folder_over_a_lone_empty_file", kXlFolder},
        // The records that end the archive: readers would read two package.xml files.
        {"zip64_record_hiding_a_directory", kContradicting},
    };
    const std::vector<std::vector<std::string>> commands = {{"--list"}, {"--extract", "/tmp/out"}, {"-q"}, {"-c"},
                                                            {}};
    for (const auto& [name, reason] : archives) {
        Sandbox sandbox(std::string("every_command_") + name);
        const fs::path package =
            foreign_package(sandbox.work() / "pkg", name, package_stub_executable(), VK_WILD_ARCHIVES);
        const std::string script = each_command_script(commands);
        // Nothing of the archive anywhere below /tmp or /opt/orvane.
        sandbox.post(
            "find /tmp /opt/orvane -xdev \\( -name z1 -o -name x -o -name first.txt -o -name package.xml \\) > "
            "\"$VK_SANDBOX_WORK/written\" 2>/dev/null || true");
        SandboxResult r = sandbox.run({"/bin/sh", "-c", script, package.string()});
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const std::string label = std::string(name) + " " + (commands[i].empty() ? "interactive" : commands[i][0]);
            const std::string console = r.file("out" + std::to_string(i));
            EXPECT_EQ(r.file("rc" + std::to_string(i)), "1\n") << label << ": " << console;
            EXPECT_NE(console.find(reason), std::string::npos) << label << ": " << console;
        }
        EXPECT_EQ(r.file("written"), "") << name;
    }
}

TEST(ForeignArchives, WhatThePackageExtractsPythonAndUnzipExtractAlike) {
    struct Case {
        const char* maker;
        const char* name;
        bool extracted;
        // python's zipfile reads a legacy code page's name as CP437 and no Unicode Path field:
        // only what it writes under such names is not compared.
        bool python_reads_the_names = true;
    };
    const Case cases[] = {
        // Unicode Path fields that give the name that every reader takes.
        {VK_WILD_ARCHIVES, "ascii_name_with_same_unicode_path", true},
        {VK_WILD_ARCHIVES, "utf8_name_with_same_unicode_path", true},
        {VK_FOREIGN_ARCHIVES, "info_zip_unicode_path_version_0", true, false},
        {VK_WILD_ARCHIVES, "legacy_name_with_later_unicode_path_of_a_folder_outside_ascii", true, false},
        // 'xl' fields that repeat the central header's modes.
        {VK_WILD_ARCHIVES, "libarchive_xl_tree", true},
        {VK_WILD_ARCHIVES, "libarchive_xl_files", true},
        // Zip64 end records as Info-ZIP writes them, and zipalign's padding of zero bytes.
        {VK_WILD_ARCHIVES, "info_zip_zip64", true},
        {VK_WILD_ARCHIVES, "zipaligned", true},
        // Fields that readers take otherwise: refused.
        {VK_WILD_ARCHIVES, "ascii_names_with_unicode_paths_of_others", false},
        {VK_WILD_ARCHIVES, "ascii_names_swapped_by_unicode_paths_of_version_0", false},
        {VK_WILD_ARCHIVES, "ascii_name_with_later_unicode_path_of_a_folder", false},
        {VK_WILD_ARCHIVES, "utf8_name_with_other_unicode_path", false},
        {VK_WILD_ARCHIVES, "legacy_name_with_later_unicode_path_of_a_folder", false},
        {VK_WILD_ARCHIVES, "xl_folder_over_an_empty_file", false},
        {VK_WILD_ARCHIVES, "xl_folder_over_a_lone_empty_file", false},
        {VK_WILD_ARCHIVES, "xl_device_over_a_file", false},
        {VK_WILD_ARCHIVES, "xl_folder_in_both_headers", false},
        // Records that end the archive, which readers take otherwise.
        {VK_WILD_ARCHIVES, "zip64_record_hiding_a_directory", false},
        {VK_WILD_ARCHIVES, "end_record_in_a_comment", false},
    };
    const fs::path scratch = fs::path(::testing::TempDir()) / ("vk-one-reading-" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        const Outcome package = extract_in_sandbox(std::string("one_reading_") + c.name, c.name,
                                                   package_stub_executable(), true, c.maker);
        EXPECT_EQ(package.exit_code, c.extracted ? 0 : 1) << c.name << ": " << package.console;
        if (!c.extracted) {
            EXPECT_EQ(package.tree, std::vector<std::string>{}) << c.name;
            continue;
        }
        EXPECT_FALSE(package.tree.empty()) << c.name;
        const fs::path archive = foreign_archive(scratch, c.name, c.maker);
        const auto [unzip_status, unzipped] = tree_written_by("unzip -qq -o \"$1\" -d \"$2\"", archive,
                                                              scratch / "unzip");
        EXPECT_EQ(unzip_status, 0) << c.name;
        EXPECT_EQ(unzipped, package.tree) << c.name << ": unzip";
        const auto [python_status, by_python] = tree_written_by(
            "python3 -c \"import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\" \"$1\" \"$2\"",
            archive, scratch / "python");
        EXPECT_EQ(python_status, 0) << c.name;
        if (c.python_reads_the_names) {
            EXPECT_EQ(by_python, links_as_files(package.tree)) << c.name << ": python";
        }
    }
    fs::remove_all(scratch);
}

// ---- The Zip64 extra field, read as unzip reads it (tests/e2e/wild_archives.py): a field that
// runs past the end of a header's extra fields is not read, nor is what it holds; a whole field
// continues the values that it holds. Where that leaves a marked value unread, readers of the
// archive take the marker for it or refuse the entry: the package refuses the archive, saying
// why, in the listing and the extraction alike. ----

std::string zip64_refusal(const char* header, const char* value, const std::string& cause) {
    return std::string("The ") + header + " header of \"a.txt\" marks its " + value +
           " as continued in a Zip64 extra field, and " + cause +
           ": readers of the archive take 4294967295 for it or refuse the entry";
}

TEST(ForeignArchives, Zip64FieldsAreReadAsUnzipReadsThem) {
    struct Case {
        const char* name;
        const char* unzip_size;  // the size that `unzip -l` lists for "a.txt"
        bool read;
        std::string shown;   // the console line of both commands where the archive is refused
        std::string logged;  // the reason in the support log
    };
    const std::string kUnreadable = "The package is damaged or incomplete: its archive cannot be read";
    const Case cases[] = {
        {"python_forced_zip64", "13", true, "", ""},
        {"zip64_central_whole", "13", true, "", ""},
        {"zip64_central_size_cut", "4294967295", false, kContradicting,
         zip64_refusal("central", "size",
                       "its extra fields end in a field of kind 0x0001 (Zip64) that declares 16 bytes where they "
                       "hold 8 more")},
        {"zip64_central_offset_cut", "13", false, kContradicting,
         zip64_refusal("central", "local header offset",
                       "its extra fields end in a field of kind 0x0001 (Zip64) that declares 12 bytes where they "
                       "hold 8 more")},
        {"zip64_inside_a_cut_field", "4294967295", false, kContradicting,
         zip64_refusal("central", "size",
                       "its extra fields end in a field of kind 0x5455 (extended time stamp) that declares 30 bytes "
                       "where they hold 13 more")},
        {"zip64_central_sizes_short", "13", false, kContradicting,
         zip64_refusal("central", "compressed size", "its Zip64 field ends before it, after 8 bytes")},
        {"zip64_local_sizes_cut", "13", false, kContradicting,
         zip64_refusal("local", "size",
                       "its extra fields end in a field of kind 0x0001 (Zip64) that declares 20 bytes where they "
                       "hold 16 more")},
        {"zip64_local_sizes_short", "13", false, kContradicting,
         zip64_refusal("local", "compressed size", "its Zip64 field ends before it, after 8 bytes")},
        // The whole field is read; the field behind it is what the archive reader refuses.
        {"zip64_before_a_cut_field", "13", false, kUnreadable, "Extra data overflow"},
    };
    const fs::path scratch = fs::path(::testing::TempDir()) / ("vk-zip64-fields-" + std::to_string(::getpid()));
    const std::vector<std::vector<std::string>> commands = {{"--list"}, {"--extract", "/tmp/out"}};
    for (const Case& c : cases) {
        // The archive is what the case says it is to unzip.
        const fs::path archive = foreign_archive(scratch, c.name, VK_WILD_ARCHIVES);
        const fs::path unzip_listing = scratch / (std::string(c.name) + ".unzip");
        std::system(("unzip -l '" + archive.string() + "' > '" + unzip_listing.string() + "' 2>&1").c_str());
        EXPECT_NE(read_text(unzip_listing).find(std::string(c.unzip_size) + "  2025-12-15 12:00   a.txt\n"),
                  std::string::npos)
            << c.name << ": " << read_text(unzip_listing);

        Sandbox sandbox(std::string("zip64_") + c.name);
        const fs::path package =
            foreign_package(sandbox.work() / "pkg", c.name, package_stub_executable(), VK_WILD_ARCHIVES);
        sandbox.post("test -d /tmp/out && cp -a /tmp/out \"$VK_SANDBOX_WORK/out\" || true");
        SandboxResult r = sandbox.run({"/bin/sh", "-c", each_command_script(commands), package.string()});
        const std::string listing = r.file("out0");
        const std::string extraction = r.file("out1");
        if (c.read) {
            EXPECT_EQ(r.file("rc0"), "0\n") << c.name << ": " << listing;
            EXPECT_EQ(listing, "first.txt\na.txt\n") << c.name;
            EXPECT_EQ(r.file("rc1"), "0\n") << c.name << ": " << extraction;
            EXPECT_EQ(extraction, "Successfully extracted to /tmp/out\n") << c.name;
            EXPECT_EQ(tree_of(r.work / "out"),
                      (std::vector<std::string>{"a.txt = hello, zip64\\x0a", "first.txt = first\\x0a"}))
                << c.name;
            continue;
        }
        EXPECT_EQ(r.file("rc0"), "1\n") << c.name << ": " << listing;
        EXPECT_EQ(listing.rfind(c.shown, 0), 0u) << c.name << ": " << listing;
        EXPECT_EQ(r.file("rc1"), "1\n") << c.name << ": " << extraction;
        EXPECT_EQ(extraction.rfind(c.shown, 0), 0u) << c.name << ": " << extraction;
        EXPECT_EQ(tree_of(r.work / "out"), std::vector<std::string>{}) << c.name;
        EXPECT_NE(r.log(kSupportLog).find(c.logged), std::string::npos) << c.name << ": " << r.log(kSupportLog);
    }
    fs::remove_all(scratch);
}

// ---- The records that end the archive (tests/e2e/wild_archives.py): readers of ZIP archives find
// them in different ways, and where they would take different ones, each reads another central
// directory, and so another package.xml. The package refuses such an archive, saying why, in the
// listing and the extraction alike. ----

// What the shell command `command` writes on its standard output of the file "$1".
std::string output_of(const std::string& command, const fs::path& file) {
    const fs::path out = file.parent_path() / "command-output";
    fs::remove(out);
    const std::string line = "sh -c '" + command + "' sh '" + file.string() + "' > '" + out.string() + "' 2>/dev/null";
    std::system(line.c_str());
    return read_text(out);
}

TEST(ForeignArchives, EndRecordsThatReadersTakeOtherwiseAreRefused) {
    struct Case {
        const char* name;
        bool offsets_from_package;
        // The package.xml of the directory that each reader reads ("first" or "second").
        const char* python;
        const char* unzip;
        std::string logged;  // why the package refuses the archive
    };
    const Case cases[] = {
        // A Zip64 end record whose extensible data holds a second directory and a second record,
        // of 56 bytes with a size field of 43, that the locator names: python and unzip read the
        // second directory; a reader that takes the record by its own size field, the first.
        {"zip64_record_hiding_a_directory", false, "second", "second",
         "The Zip64 end record in front of the Zip64 locator declares 43 bytes after its size field where 44 "
         "stand: readers of the archive take it by its size or by the 56 bytes in front of the locator"},
        // Two directories with a Zip64 end record each; the locator names the first, the second
        // stands right in front of it.
        {"two_zip64_end_records", true, "second", "first",
         "where a Zip64 end record stands in the file, and the Zip64 end record in front of the locator stands "
         "at offset"},
        // A second directory and end record in the comment of the first, closing the file: 7-Zip
        // takes the first (below).
        {"end_record_in_a_comment", false, "second", "second", "lies inside the comment of the end record at offset"},
    };
    const std::vector<std::vector<std::string>> commands = {{"--list"}, {"--extract", "/tmp/out"}};
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("ends_") + c.name);
        const fs::path package = foreign_package(sandbox.work() / "pkg", c.name, package_stub_executable(),
                                                 VK_WILD_ARCHIVES, c.offsets_from_package);
        // Each reader reads the package as the package reads itself, front end and all.
        const auto content = [](const char* which) { return std::string("<package>") + which + "</package>\n"; };
        EXPECT_EQ(output_of("python3 -c \"import sys, zipfile; "
                            "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(\\\"package.xml\\\").decode())\" "
                            "\"$1\"",
                            package),
                  content(c.python))
            << c.name << ": python";
        EXPECT_EQ(output_of("unzip -p \"$1\" package.xml", package), content(c.unzip)) << c.name << ": unzip";
        if (std::string(c.name) == "end_record_in_a_comment") {
            // 7-Zip takes the first end record: its comment, which holds the second directory, is
            // the archive's comment. (7-Zip looks for an archive behind a program only so far:
            // it reads the archive as the tool wrote it, whose offsets count from its own start.)
            const fs::path archive = package.parent_path() / (std::string(c.name) + ".zip");
            EXPECT_NE(output_of("7z l -slt \"$1\"", archive).find("\nComment = PK\x01\x02"), std::string::npos)
                << c.name << ": 7-Zip";
        }
        sandbox.post("test -d /tmp/out && cp -a /tmp/out \"$VK_SANDBOX_WORK/out\" || true");
        SandboxResult r = sandbox.run({"/bin/sh", "-c", each_command_script(commands), package.string()});
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const std::string console = r.file("out" + std::to_string(i));
            EXPECT_EQ(r.file("rc" + std::to_string(i)), "1\n") << c.name << " " << commands[i][0] << ": " << console;
            EXPECT_EQ(console.rfind(kContradicting, 0), 0u) << c.name << " " << commands[i][0] << ": " << console;
        }
        EXPECT_EQ(tree_of(r.work / "out"), std::vector<std::string>{}) << c.name;
        EXPECT_NE(r.log(kSupportLog).find(c.logged), std::string::npos) << c.name << ": " << r.log(kSupportLog);
    }
}

// ---- Where the archive begins (tests/e2e/wild_archives.py): python's zipfile and unzip read the
// archive that the last end record closes; 7-Zip the one that begins right behind the program
// (where its ELF headers end), searching forward past bytes it cannot read. The package reads
// its archive only where it begins right behind the front end: then all three read it alike.
// Anything between the two, which one reader could take for the archive's start or its
// records, refuses the package. ----

// What a reader makes of the package's package.xml: its content, and "(failed)" where the
// reader reports an error.
struct Reading {
    std::string python;
    std::string unzip;
    std::string seven_zip;
    bool alike() const { return python == unzip && unzip == seven_zip; }
};

std::string failed_mark(int status) { return status == 0 ? "" : "(failed)"; }

// 7-Zip looks for an archive behind a program only so far (a few MB): the release stub (at most
// 4 MB) is within its reach, the sanitized development front end is not. Behind that one, 7-Zip
// is shown the same archive behind a small program.
constexpr std::uintmax_t kSevenZipProgramReach = 4 * 1024 * 1024;

// `package` (the front end and `tail`), or for 7-Zip, where the front end lies beyond its
// reach, `tail` behind a small program.
fs::path package_for_seven_zip(const fs::path& package, const fs::path& stub, const fs::path& tail) {
    if (fs::file_size(stub) <= kSevenZipProgramReach) return package;
    const fs::path beside = package.parent_path() / "behind-a-small-program";
    write_text(beside, read_text("/bin/true") + read_text(tail));
    return beside;
}

Reading readers_of(const fs::path& package, const fs::path& for_seven_zip) {
    const auto run = [&](const std::string& command, const fs::path& file = {}) {
        const fs::path out = package.parent_path() / "reader-output";
        fs::remove(out);
        const fs::path read = file.empty() ? package : file;
        const std::string line =
            "sh -c '" + command + "' sh '" + read.string() + "' > '" + out.string() + "' 2>/dev/null";
        const int status = std::system(line.c_str());
        return read_text(out) + failed_mark(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    };
    Reading reading;
    reading.python =
        run("python3 -c \"import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(\\\"package.xml\\\")"
            ".decode())\" \"$1\"");
    // unzip warns (status 1) about the bytes in front of an archive whose offsets count from its start.
    reading.unzip = run("unzip -p \"$1\" package.xml; test $? -le 1");
    reading.seven_zip = run("7z e -so \"$1\" package.xml", for_seven_zip);
    return reading;
}

TEST(ForeignArchives, ArchivesThatDoNotBeginBehindTheFrontEndAreRefused) {
    struct Case {
        const char* name;
        bool readers_alike;  // python, unzip and 7-Zip read the same package.xml
        bool read;           // the package reads the archive
    };
    const Case cases[] = {
        {"zipfile_package", true, true},
        {"zipfile_package_over_64_kib", true, true},
        // A second archive behind the first: python and unzip read the second, 7-Zip the first.
        {"archive_behind_archive", false, false},
        {"archive_over_64_kib_behind_archive", false, false},
        // 7-Zip reads a stray entry as the archive's first (and reports a header error); it
        // takes a stray end record for an empty archive.
        {"stray_local_header", false, false},
        {"stray_end_record", false, false},
        // Records that 7-Zip passes over today, and a reader could take for the archive's.
        {"stray_central_header", true, false},
        {"stray_zip64_records", true, false},
    };
    const std::vector<std::vector<std::string>> commands = {{"--list"}, {"--extract", "/tmp/out"}};
    for (const Case& c : cases) {
        Sandbox sandbox(std::string("begins_") + c.name);
        const fs::path stub = package_stub_executable();
        const fs::path package = foreign_package(sandbox.work() / "pkg", c.name, stub, VK_WILD_ARCHIVES);
        const Reading reading = readers_of(
            package, package_for_seven_zip(package, stub, package.parent_path() / (std::string(c.name) + ".zip")));
        EXPECT_EQ(reading.alike(), c.readers_alike) << c.name << ": python " << reading.python << ", unzip "
                                                    << reading.unzip << ", 7-Zip " << reading.seven_zip;
        // The package reads nothing that the readers read differently.
        EXPECT_TRUE(!c.read || c.readers_alike) << c.name;
        sandbox.post("test -d /tmp/out && cp -a /tmp/out \"$VK_SANDBOX_WORK/out\" || true");
        SandboxResult r = sandbox.run({"/bin/sh", "-c", each_command_script(commands), package.string()});
        if (c.read) {
            EXPECT_EQ(r.file("rc0"), "0\n") << c.name << ": " << r.file("out0");
            EXPECT_EQ(r.file("rc1"), "0\n") << c.name << ": " << r.file("out1");
            EXPECT_EQ(r.file("out1"), "Successfully extracted to /tmp/out\n") << c.name;
            EXPECT_EQ(read_text(r.work / "out" / "package.xml"), reading.python) << c.name;
            continue;
        }
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const std::string console = r.file("out" + std::to_string(i));
            EXPECT_EQ(r.file("rc" + std::to_string(i)), "1\n") << c.name << " " << commands[i][0] << ": " << console;
            EXPECT_EQ(console.rfind(kContradicting, 0), 0u) << c.name << " " << commands[i][0] << ": " << console;
        }
        EXPECT_EQ(tree_of(r.work / "out"), std::vector<std::string>{}) << c.name;
        EXPECT_NE(r.log(kSupportLog).find("bytes behind the end of the program in front of it"), std::string::npos)
            << c.name << ": " << r.log(kSupportLog);
    }
}

// ---- More than 65,535 entries under an end record without Zip64 records, which counts them
// modulo 65,536: python's zipfile and unzip read every header of the directory that the records
// place, and so does the package. ----

TEST(ForeignArchives, EntriesCountedModulo65536AreReadAsUnzipAndPythonCountThem) {
    const struct {
        const char* name;
        std::size_t entries;
    } cases[] = {{"entries_counted_modulo_65536", 65537}, {"entries_counted_as_none", 65536}};
    const std::vector<std::vector<std::string>> commands = {{"--list"}, {"--extract", "/tmp/out"}};
    for (const auto& c : cases) {
        Sandbox sandbox(std::string("count_") + c.name);
        const fs::path package =
            foreign_package(sandbox.work() / "pkg", c.name, package_stub_executable(), VK_WILD_ARCHIVES);
        const std::string count = std::to_string(c.entries);
        EXPECT_EQ(output_of("python3 -c \"import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))\" "
                            "\"$1\"",
                            package),
                  count + "\n")
            << c.name << ": python";
        EXPECT_NE(output_of("unzip -l \"$1\"", package).find(" " + count + " files\n"), std::string::npos)
            << c.name << ": unzip";
        sandbox.post(
            "find /tmp/out -type f | wc -l > \"$VK_SANDBOX_WORK/extracted\"; "
            "cp /tmp/out/package.xml \"$VK_SANDBOX_WORK/package.xml\" || true");
        SandboxResult r = sandbox.run({"/bin/sh", "-c", each_command_script(commands), package.string()});
        EXPECT_EQ(r.file("rc0"), "0\n") << c.name;
        const std::string listing = r.file("out0");
        EXPECT_EQ(static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')), c.entries) << c.name;
        EXPECT_EQ(r.file("rc1"), "0\n") << c.name << ": " << r.file("out1");
        EXPECT_EQ(r.file("out1"), "Successfully extracted to /tmp/out\n") << c.name;
        EXPECT_EQ(r.file("extracted"), count + "\n") << c.name;
        EXPECT_EQ(r.file("package.xml"), "<package>many</package>\n") << c.name;
    }
}

// Names in legacy code pages are listed in UTF-8, as they are extracted.
TEST(ForeignArchives, LegacyCodePageNamesAreListedInUtf8) {
    const std::pair<const char*, const char*> cases[] = {
        {"windows_zipper_cp437", "Résumé.txt\nCafé/\nCafé/Menü.txt\n"},
        {"info_zip_unicode_path", "中文/\n中文/文件.txt\n"},
        {"info_zip_unicode_path_version_0", "中文/\n中文/文件.txt\n"},
        {"unicode_path_of_renamed_entry", "╬─╝■.txt\n"},
    };
    for (const auto& [name, listed] : cases) {
        Sandbox sandbox(std::string("foreign_list_") + name);
        const fs::path package = foreign_package(sandbox.work() / "pkg", name, package_stub_executable());
        SandboxResult r = sandbox.run({package.string(), "--list"});
        EXPECT_EQ(r.exit_code, 0) << name << ": " << r.stdout_text;
        EXPECT_EQ(r.stdout_text, listed) << name;
    }
}

}  // namespace
}  // namespace vk::test
