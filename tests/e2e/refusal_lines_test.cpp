// Refusals on the console: every run that is refused says why, and "Not enough space" only when
// space is what is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "sandbox/sandbox.h"
#include "tools/zip_records.h"

namespace vk::test {
namespace {
namespace fs = std::filesystem;

// Checked in every case, not only no_space: a case fails whenever this line's presence differs
// from its space_line.
const std::string kNoSpace = "Not enough space available in Temp folder.";
// The usage begins with a blank line, so "<reason>\n" + kUsageStart expects the reason line, then
// the blank line, then the heading.
const std::string kUsageStart = "\nCommand-line options for the Update Package\n";
// Longer than the 16 KiB in which the archive library looks for the end record.
constexpr std::size_t kLongCommentBytes = 40000;
// Bit 11 of the ZIP general-purpose flags, which declares that an entry's name is UTF-8.
constexpr std::uint16_t kUtf8NameFlag = 0x0800;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two small text files, built by the package builder; the option cases use it only because a run
// needs some well-formed package.
fs::path ordinary_package(Sandbox& sandbox) {
    tools::PackageSpec spec;
    spec.payload = make_payload(sandbox.work() / "payload-src", {{"Version.txt", "v\n"}, {"notes.txt", "n\n"}});
    return make_package(sandbox.work() / "pkg", spec);
}

// The front end followed by an archive that python's zipfile writes: `entries` as
// (name, content) pairs and the archive comment.
fs::path zipfile_package(Sandbox& sandbox, const std::string& entries, std::size_t comment_bytes) {
    // entries is pasted as it is into a Python list literal, so it must be Python tuples separated
    // by commas, and an empty string gives an archive with no entries. For example, comment_bytes
    // 40000 writes a comment of 40000 'c' bytes after the end record's fixed part.
    const fs::path folder = sandbox.work() / "pkg";
    fs::create_directories(folder);
    const fs::path archive = folder / "payload.zip";
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for name, content in [" +
        entries +
        "]: z.writestr(name, content)\n"
        "    z.comment = b'c' * " +
        std::to_string(comment_bytes) + "\n";
    write_text(folder / "write.py", script);
    const std::string command = "python3 " + (folder / "write.py").string() + " " + archive.string();
    // A nonzero status (python3 missing, or the script raising) throws, so the test fails instead
    // of running a package with no archive.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("python's zipfile failed");
    // The archive is appended unchanged, so its offsets count from the archive's own start, not
    // the package's.
    return package_of_archive(folder, read_text(archive));
}

// One refusal: how to build the package in a fresh sandbox, the arguments that follow the package
// path, and the exit status and console start that are expected.
struct Case {
    const char* name;
    std::function<fs::path(Sandbox&)> package;
    std::vector<std::string> args;
    int exit_code;
    std::string console;  // what standard output begins with
    bool space_line;      // whether "Not enough space" may be said
};

// Built anew on each call, and the logging test below takes cases()[0] as the truncated package,
// so "truncated" must stay first.
std::vector<Case> cases() {
    // Shell text for Sandbox::pre: an empty tmpfs mounted read-only at /tmp/ro, so making any
    // folder below it fails with "Read-only file system".
    const std::string ro_mount = "mkdir -p /tmp/ro && mount -t tmpfs -o ro vk-ro /tmp/ro";
    return {
        {"truncated",
         [](Sandbox& s) {
             tools::PackageSpec spec;
             spec.payload = make_payload(s.work() / "payload-src", {{"a.txt", std::string(5000, 'a')}});
             // The expected line says that the archive's end is missing, so the cut must reach the
             // end record, which a ZIP file keeps after the entry data.
             spec.truncate_bytes = 30;
             return make_package(s.work() / "pkg", spec);
         },
         {"--list"},
         1,
         kDamaged + "the end of its archive is missing (the download was cut short, or the file carries no archive)" +
             kDownloadAgain,
         false},
        {"front_end_without_payload",
         [](Sandbox& s) {
             const fs::path package = s.work() / "pkg" / kPackageFileName;
             fs::create_directories(package.parent_path());
             // The stub alone with nothing appended; overwrite_existing lets a stub copy that is
             // already there be replaced.
             fs::copy_file(package_stub_executable(), package, fs::copy_options::overwrite_existing);
             return package;
         },
         {"-q"},
         1,
         kDamaged + "the end of its archive is missing (the download was cut short, or the file carries no archive)" +
             kDownloadAgain,
         false},
        {"empty_archive",
         [](Sandbox& s) { return zipfile_package(s, "", 0); },
         {"--extract", "/tmp/out"},
         1,
         kDamaged + "its archive holds no files" + kDownloadAgain,
         false},
        {"records_disagree",
         [](Sandbox& s) {
             const fs::path package = ordinary_package(s);
             tools::DirectoryRecords records;
             std::string error;
             if (!tools::read_directory_records(package, records, error)) throw std::runtime_error(error);
             // Only the recorded directory size grows, by 3, while the directory itself stays as
             // it was, so the records disagree instead of one being absent.
             records.directory_size += 3;
             if (!tools::write_directory_records(package, records, error)) throw std::runtime_error(error);
             return package;
         },
         {"--list"},
         1,
         kDamaged + "the records of its archive contradict each other" + kDownloadAgain,
         false},
        {"long_comment_list",
         [](Sandbox& s) { return zipfile_package(s, "('Version.txt', 'v\\n'), ('a/b.txt', 'b')", kLongCommentBytes); },
         {"--list"},
         0,
         "Version.txt\na/b.txt\n",
         false},
        {"long_comment_extract",
         [](Sandbox& s) { return zipfile_package(s, "('Version.txt', 'v\\n'), ('a/b.txt', 'b')", kLongCommentBytes); },
         {"--extract", "/tmp/out"},
         0,
         "Successfully extracted to /tmp/out\n",
         false},
        // 3 MB to unpack and 6 MB of margin do not fit into 8 MB.
        {"no_space",
         [](Sandbox& s) {
             // Worked from the case comment: 3 MB to unpack plus 6 MB of margin makes 9 MB, which
             // exceeds the 8 MB tmpfs, so this case alone expects the space line.
             s.pre("mount -o remount,size=8m /tmp");
             tools::PackageSpec spec;
             spec.payload =
                 make_payload(s.work() / "payload-src",
                              {{"image.bin", std::string(std::size_t{3} << 20, '\0')}, {"Version.txt", "v"}});
             return make_package(s.work() / "pkg", spec);
         },
         {"-q"},
         1,
         kNoSpace + "\n",
         true},
        {"list_unreadable_name",
         [](Sandbox& s) {
             tools::PackageSpec spec;
             // The lone byte 0x81 cannot start a UTF-8 sequence. Version.txt comes first, which
             // makes the bad name entry 2 in the expected line.
             spec.raw_entries = {{"Version.txt", "v\n", tools::EntryKind::File, 0},
                                 {"M\x81ller.txt", "x", tools::EntryKind::File, 0}};
             const fs::path package = make_package(s.work() / "pkg", spec);
             std::string error;
             // Flagged as UTF-8, which its bytes are not.
             if (!tools::set_entry_flags(package, "M\x81ller.txt", kUtf8NameFlag, error)) {
                 throw std::runtime_error(error);
             }
             return package;
         },
         {"--list"},
         1,
         "The package cannot be listed: The name of entry 2 of the archive is empty or not valid UTF-8\n",
         false},
        {"extract_to_read_only_place",
         [ro_mount](Sandbox& s) {
             // ro_mount is captured by value because the lambda outlives the local string once
             // cases() returns.
             s.pre(ro_mount);
             return ordinary_package(s);
         },
         {"--extract", "/tmp/ro/out"},
         1,
         "Cannot create the folder /tmp/ro/out to extract into: Read-only file system. Choose a folder that can be "
         "written.\n",
         false},
        // /tmp cannot run programs and /opt/orvane cannot be written: nowhere to unpack.
        {"noexec_tmp_read_only_opt",
         [](Sandbox& s) {
             s.noexec_tmp();
             s.pre("mkdir -p /opt/orvane && mount -t tmpfs -o ro vk-ro /opt/orvane");
             // Only the start of the console line is compared, so the folder named after
             // /opt/orvane/ may vary.
             return ordinary_package(s);
         },
         {"-q"},
         1,
         "The package cannot create the folder /opt/orvane/",
         false},
        {"timeout_not_a_number",
         ordinary_package,
         {"--invtimeout=abc"},
         1,
         "Invalid option: --invtimeout=abc (the time-out must be a whole number of seconds)\n" + kUsageStart,
         false},
        {"empty_value",
         ordinary_package,
         {"-q", "--installpath="},
         1,
         "Invalid option: --installpath= (the value is empty)\n" + kUsageStart,
         false},
        {"unknown_option", ordinary_package, {"--lsit"}, 1, "invalid option -- --lsit\n" + kUsageStart, false},
        // A letter outside ASCII is no letter of an option, whatever it lower-cases to.
        {"option_with_letter_outside_ascii",
         ordinary_package,
         {"-q", "--\u0130nvtimeout=5"},
         1,
         "invalid option -- --\u0130nvtimeout=5\n" + kUsageStart,
         false},
        {"log_copy_names_a_folder",
         ordinary_package,
         {"-q", "-log=/tmp"},
         1,
         "Invalid option: -log=/tmp (the value names a folder; give the path of a file)\n" + kUsageStart,
         false},
        {"extract_with_equals_sign",
         ordinary_package,
         {"--extract=/tmp/out"},
         1,
         "Invalid option: --extract=/tmp/out\n" + kUsageStart,
         false},
        // Nobody may create the log folders either: the root message still comes first.
        {"not_root",
         [](Sandbox& s) {
             // As user 65534 the root check must come first: the invalid --bogus gets exit 11 and
             // the root line, never the usage.
             s.user(65534);
             return ordinary_package(s);
         },
         {"--bogus"},
         11,
         std::string(kPackageFileName) + " Error: Package execution requires 'root' user privileges.\n",
         false},
    };
}

TEST(RefusalLines, EveryRefusalSaysWhyOnTheConsole) {
    for (const Case& c : cases()) {
        // Each sandbox is named from its case, so the case names must differ from one another.
        Sandbox sandbox(std::string("refusal_") + c.name);
        const fs::path package = c.package(sandbox);
        // The package path is the program to run, followed by the case's arguments.
        std::vector<std::string> command{package.string()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        SandboxResult r = sandbox.run(command);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.stdout_text;
        // substr cuts stdout to the expected length; a shorter stdout comes back whole and fails
        // the comparison, and an empty console would match anything.
        EXPECT_EQ(r.stdout_text.substr(0, c.console.size()), c.console) << c.name;
        // The space line must appear exactly where space_line allows it, so a damaged or unusable
        // package is never reported as a space problem.
        EXPECT_EQ(contains(r.stdout_text, kNoSpace), c.space_line) << c.name << ": " << r.stdout_text;
    }
}

// A refused package leaves its reason in the support log as well, next to the reader's own text.
TEST(RefusalLines, DamagedPackageIsLoggedWithTheReadersReason) {
    Sandbox sandbox("refusal_logged");
    // Index 0 is the truncated package, so this test relies on the order of cases().
    const fs::path package = cases()[0].package(sandbox);
    SandboxResult r = sandbox.run({package.string(), "-q"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string support = r.log(kSupportLog);
    // The archive reader's own wording must reach the support log, next to the console's
    // explanation below.
    EXPECT_TRUE(contains(support, "The end record cannot be found")) << support;
    EXPECT_TRUE(contains(support, kDamaged + "the end of its archive is missing")) << support;
    // The XARN record must not call a damaged package a lack of disk space.
    EXPECT_FALSE(contains(r.log(kXarnFile), "Insufficient disk space")) << r.log(kXarnFile);
}

}  // namespace
}  // namespace vk::test
