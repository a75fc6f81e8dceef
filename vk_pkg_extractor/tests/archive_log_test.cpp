// Log lines of the archive operations, checked through a driver that runs with the real
// logger inside the sandbox rig (fresh /tmp, /var/log and /opt).
#include <openssl/evp.h>

#include <regex>

#include <fmt/format.h>

#include "package_fixture.h"
#include "sandbox/sandbox.h"

namespace vk::test {
namespace {

// Where the driver's log files land, relative to the logs folder inside the sandbox's work folder.
constexpr const char* kSupportFolder = "updatepackage/log/support";

// Returns the SHA-256 of data as lowercase hex, two digits per digest byte, for comparison with
// the digests the driver logs.
std::string sha256_hex(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", digest[i]);
    return text;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Searching again from at + 1 also counts overlapping matches: "aa" occurs twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct DriverRun {
    SandboxResult result;
    std::string debug_log;
    std::string support_log;
};

class ArchiveLogs : public ::testing::Test {
protected:
    // Input files live outside the results folder, which each run empties.
    fs::path input(const std::string& name) {
        fs::path folder = test_output_root() / "archive-log-input" / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        return folder;
    }

    // Runs the driver with the given arguments in the sandbox, expects exit code 0 and collects
    // the two log files; with the error_code overload, a missing support folder leaves both logs
    // empty instead of throwing.
    DriverRun run(Sandbox& sandbox, const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {VK_ARCHIVE_LOG_DRIVER};
        command.insert(command.end(), arguments.begin(), arguments.end());
        DriverRun run{sandbox.run(command), "", ""};
        EXPECT_EQ(run.result.exit_code, 0) << run.result.file("stderr");
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(run.result.work / "logs" / kSupportFolder, ec)) {
            std::string name = entry.path().filename().string();
            // Any file ending in _debug_log.txt is taken as the debug log; if there were several,
            // the last one visited would win.
            if (name.ends_with("_debug_log.txt")) run.debug_log = read_text(entry.path());
            if (name == "vk_archive_log_driver.log") run.support_log = read_text(entry.path());
        }
        return run;
    }

    // Builds a package whose stub is a fake front end, with sample_payload as its payload and the
    // given raw entries added.
    fs::path sample_package(const fs::path& folder, std::vector<tools::RawEntry> raw = {}) {
        write_payload(folder / "payload", sample_payload());
        tools::PackageSpec spec;
        spec.stub = folder / "stub";
        write_file(spec.stub, fake_front_end("stub"));
        spec.payload = folder / "payload";
        spec.raw_entries = std::move(raw);
        fs::path package = folder / "pkg.BIN";
        std::string error;
        EXPECT_TRUE(tools::build_package(spec, package, error)) << error;
        return package;
    }
};

TEST_F(ArchiveLogs, TemporaryFolderUnderTmp) {
    Sandbox sandbox("archive-log-temp");
    // Runs after the driver: the glob picks the created folder under /tmp by its dashed name, and
    // its octal mode is written out for the check below.
    sandbox.post("stat -c %a /tmp/*-*-4* > \"$VK_SANDBOX_WORK/mode\"");
    DriverRun run = this->run(sandbox, {"temp"});
    std::smatch match;
    std::string out = run.result.stdout_text;
    ASSERT_TRUE(std::regex_search(out, match, std::regex("^0 /tmp/([0-9a-f-]{36})\n$"))) << out;
    // 1700 is the sticky bit plus read, write and search for the owner only.
    EXPECT_EQ(run.result.file("mode"), "1700\n");
    EXPECT_NE(run.debug_log.find("get_temporary_folder_path() - Tempory folder for extraction is: /tmp\n"),
              std::string::npos);
    EXPECT_NE(run.debug_log.find("create_temporary_folder() - Directory successfully created"), std::string::npos);
    EXPECT_EQ(run.debug_log.find("is a mount point"), std::string::npos);
    // The support log must quote the same folder name the driver printed, taken from the regex's
    // first capture group.
    EXPECT_NE(run.support_log.find("<< PACKAGE LOG >>Unique Temporary Folder Path << /tmp/" + match[1].str() +
                                   " >> is Created"),
              std::string::npos)
        << run.support_log;
}

TEST_F(ArchiveLogs, NoexecTmpChoosesOptOrvane) {
    Sandbox sandbox("archive-log-noexec");
    // With /tmp mounted noexec, the folder must be made under /opt/orvane instead.
    sandbox.noexec_tmp();
    DriverRun run = this->run(sandbox, {"temp"});
    EXPECT_TRUE(std::regex_match(run.result.stdout_text, std::regex("0 /opt/orvane/[0-9a-f-]{36}\n")))
        << run.result.stdout_text;
    // The folder and the marker inside it that tells a later run whose folder it is.
    const std::vector<std::string> entries = run.result.opt_entries();
    // /opt must hold only the new folder and its marker file, listed folder first.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], entries[0] + "/.vk_extraction_folder");
    // The debug log must quote /tmp's mount options as a list that begins with rw and contains
    // noexec.
    EXPECT_TRUE(std::regex_search(run.debug_log,
                                  std::regex("/tmp folder is a mount point: \\[\"rw\", (\"[^\"]+\", )*\"noexec\"")))
        << run.debug_log;
    EXPECT_NE(run.debug_log.find("Tempory folder for extraction is: /opt/orvane\n"), std::string::npos);
}

TEST_F(ArchiveLogs, CreationFailureStillReportsThePath) {
    Sandbox sandbox("archive-log-create-fails");
    // A plain file at /opt/orvane stops the folder from being created; the driver still prints the
    // chosen path with a non-zero code, and the support log still names it.
    sandbox.noexec_tmp().pre("touch /opt/orvane");
    DriverRun run = this->run(sandbox, {"temp"});
    EXPECT_TRUE(std::regex_match(run.result.stdout_text, std::regex("114 /opt/orvane/[0-9a-f-]{36}\n")))
        << run.result.stdout_text;
    EXPECT_NE(run.debug_log.find("create_temporary_folder() - Directory creation failed"), std::string::npos);
    EXPECT_NE(run.support_log.find("Unique Temporary Folder Path << /opt/orvane/"), std::string::npos);
}

TEST_F(ArchiveLogs, ExtractionOutcomes) {
    fs::path folder = input("extract");
    fs::path good = sample_package(folder / "good");
    // The raw entry "../evil" points outside the destination; extraction must fail, and the post
    // step checks that no /opt/evil appeared.
    fs::path evil = sample_package(folder / "evil", {{"../evil", "x", tools::EntryKind::File, 0}});
    write_file(folder / "damaged.BIN", "no archive here");
    struct Case {
        std::string package;
        std::string destination;
        std::string result;
        std::vector<std::string> lines;
    };
    // One case per outcome: no package descriptor, a good package, an escaping entry, a
    // destination that does not exist, and a file that is no archive, each with the lines its
    // debug log must contain.
    const std::vector<Case> cases = {
        {"-", "/opt/out", "EexcPathFailed", {"Failed to get current exe path\n"}},
        {good.string(), "/opt/out", "Success", {"file extracted successfully at /opt/out\n", "extracted! Success\n"}},
        {evil.string(), "/opt/out", "FailToExtract", {"Failed ", "extracted! FailToExtract\n"}},
        {good.string(),
         "/opt/missing",
         "NotADirectory",
         {" error : It is not a directory : /opt/missing\n\n", "extracted! NotADirectory\n"}},
        {(folder / "damaged.BIN").string(),
         "/opt/out",
         "FailToOpenArchive",
         {"Failed to open " + (folder / "damaged.BIN").string() + " : err ", "extracted! FailToOpenArchive\n"}},
    };
    for (const Case& c : cases) {
        // A fresh sandbox per case, so no output or log from one case reaches the next.
        Sandbox sandbox("archive-log-extract");
        sandbox.pre("mkdir -p /opt/out").post("if [ -e /opt/evil ]; then touch \"$VK_SANDBOX_WORK/escaped\"; fi");
        DriverRun run = this->run(sandbox, {"extract", c.package, c.destination});
        EXPECT_EQ(run.result.stdout_text, c.result + "\n");
        for (const std::string& line : c.lines)
            EXPECT_NE(run.debug_log.find(line), std::string::npos) << c.result << ": " << line;
        // With no descriptor the failure comes before extraction, so no "extracted!" line may be
        // logged.
        if (c.result == "EexcPathFailed") {
            EXPECT_EQ(run.debug_log.find("extracted!"), std::string::npos);
        }
        EXPECT_FALSE(run.result.has("escaped"));
    }
}

TEST_F(ArchiveLogs, DigestsOfTheStagingArchive) {
    fs::path folder = input("hashes");
    // A file, a folder entry and a 70000-byte file are built into temp.exe; only the two files get
    // digest lines checked below.
    write_payload(folder / "staging", {{"a.txt", "hello\n"}, {"dir/", ""}, {"dir/b.bin", std::string(70000, 'b')}});
    tools::PackageSpec spec;
    spec.payload = folder / "staging";
    std::string error;
    fs::create_directories(folder / "with");
    ASSERT_TRUE(tools::build_package(spec, folder / "with/temp.exe", error)) << error;
    write_file(folder / "damaged/temp.exe", "not a zip archive");
    fs::create_directories(folder / "empty");

    Sandbox absent("archive-log-hashes");
    // An empty folder has no temp.exe, so the log must name it exactly once, in the does-not-exist
    // line.
    DriverRun none = run(absent, {"hashes", (folder / "empty").string()});
    EXPECT_EQ(count_of(none.debug_log, "temp.exe"), 1u);
    EXPECT_NE(none.debug_log.find(": temp.exe does not exist\n"), std::string::npos);

    Sandbox present("archive-log-hashes");
    std::string path = (folder / "with/temp.exe").string();
    DriverRun with = run(present, {"hashes", (folder / "with").string()});
    // With temp.exe present, the log must hold the digest of the whole file, followed by one line
    // per file entry with the digest of its content.
    EXPECT_NE(with.debug_log.find("SHA-256 hash of " + path + ": " + sha256_hex(read_file(path)) + "\n"),
              std::string::npos);
    EXPECT_NE(with.debug_log.find("Extracting contents of " + path + ":\n"), std::string::npos);
    EXPECT_NE(with.debug_log.find("- a.txt: " + sha256_hex("hello\n") + "\n"), std::string::npos) << with.debug_log;
    EXPECT_NE(with.debug_log.find("- dir/b.bin: " + sha256_hex(std::string(70000, 'b')) + "\n"), std::string::npos);

    Sandbox damaged("archive-log-hashes");
    std::string damaged_path = (folder / "damaged/temp.exe").string();
    DriverRun bad = run(damaged, {"hashes", (folder / "damaged").string()});
    EXPECT_NE(bad.debug_log.find("SHA-256 hash of " + damaged_path + ": " + sha256_hex("not a zip archive")),
              std::string::npos);
    // A file that is not an archive is still hashed, then fails to open, and no entry listing
    // follows.
    EXPECT_NE(bad.debug_log.find("Error opening file " + damaged_path + " : "), std::string::npos);
    EXPECT_EQ(bad.debug_log.find("Extracting contents"), std::string::npos);
}

// An empty entry that python's zipfile compressed with LZMA has the digest of no content.
TEST_F(ArchiveLogs, DigestsOfAnLzmaStagingArchiveWithAnEmptyEntry) {
    fs::path folder = input("lzma-hashes");
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_LZMA) as z:\n"
        "    z.writestr('empty.txt', b'')\n"
        "    z.writestr('a.txt', b'hello\\n')\n";
    write_file(folder / "write.py", script);
    const std::string path = (folder / "temp.exe").string();
    ASSERT_EQ(std::system(("python3 " + (folder / "write.py").string() + " " + path).c_str()), 0);

    Sandbox sandbox("archive-log-lzma-hashes");
    // The empty LZMA entry must be logged with the digest of empty content, beside the usual
    // digest of a.txt.
    DriverRun run_result = run(sandbox, {"hashes", folder.string()});
    EXPECT_NE(run_result.debug_log.find("- empty.txt: " + sha256_hex("") + "\n"), std::string::npos)
        << run_result.debug_log;
    EXPECT_NE(run_result.debug_log.find("- a.txt: " + sha256_hex("hello\n") + "\n"), std::string::npos)
        << run_result.debug_log;
}

TEST_F(ArchiveLogs, FolderPreparation) {
    Sandbox sandbox("archive-log-prepare");
    // Before the run, /opt/x/l64 holds a file and a subfolder with a file inside it.
    sandbox.pre("mkdir -p /opt/x/l64/sub && echo f > /opt/x/l64/file && echo g > /opt/x/l64/sub/inner");
    sandbox.post(
        "ls -A /opt/x/l64 > \"$VK_SANDBOX_WORK/l64.list\"; stat -c %a /opt/x/sub/inner > \"$VK_SANDBOX_WORK/mode\"");
    DriverRun run = this->run(sandbox, {"prepare", "/opt/x"});
    EXPECT_EQ(run.result.stdout_text, "0\n");
    // After preparation l64 is empty, its two items have been copied up to /opt/x, and the moved
    // inner file's mode is 744.
    EXPECT_EQ(run.result.file("l64.list"), "");
    EXPECT_EQ(run.result.file("mode"), "744\n");
    EXPECT_EQ(count_of(run.debug_log, "correct_dir_structure() - Copying of file from /opt/x/l64/"), 2u);
    EXPECT_NE(run.debug_log.find("Copying of file from /opt/x/l64/sub to /opt/x/ success\n"), std::string::npos);
    EXPECT_NE(
        run.debug_log.find("add_execute_permission() - Successfully changed the permission of the extraction folder"),
        std::string::npos);

    // In a fresh sandbox /opt has no l64, so reading it fails, yet correct_dir_structure must
    // still log its End line after the failure.
    Sandbox empty("archive-log-prepare");
    DriverRun none = this->run(empty, {"prepare", "/opt"});
    std::size_t failed = none.debug_log.find("correct_dir_structure() - Failed to read the subdir content\n");
    ASSERT_NE(failed, std::string::npos);
    EXPECT_NE(none.debug_log.find("correct_dir_structure() - End\n", failed), std::string::npos);
}

}  // namespace
}  // namespace vk::test
