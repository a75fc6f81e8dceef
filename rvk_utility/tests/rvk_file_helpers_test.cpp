/*
 * GoogleTest checks for the file helpers, using a TempFolderTest fixture that supplies a scratch
 * folder and write, read and path helpers. The tests cover the shape and distinctness of unique
 * names, locating the running executable, unique and temporary folders, temporary files, file
 * listing by pattern, DownloadFile, and CopyFolder. Temporary-file naming and the download program
 * are swapped through the rvk::detail setters and put back afterwards, so later tests see the
 * defaults again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "rvk_utility/rvk_file_helpers.h"
#include "temp_folder.h"

namespace {

std::string text(const RVKString& value) { return value.GetUTF8String(); }
RVKString rvk(const std::string& value) { return RVKString(value.c_str(), 1); }

TEST(UniqueNames, ShapeOfAVersionFourIdentifierAndNoRepeats) {
    // Mirrors make_unique_name: groups two, three and the tail's last four digits are (value &
    // 0xFFF) | 0x4000, so they start with 4. Group four is (value % 0x3FFF) + 0x8000, between
    // 0x8000 and 0xBFFE, so it starts with 8, 9, a or b. The tail is two hex numbers written back
    // to back.
    const std::regex shape("^[0-9a-f]+-4[0-9a-f]{3}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]+4[0-9a-f]{3}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string name = rvk::detail::make_unique_name();
        EXPECT_TRUE(std::regex_match(name, shape)) << name;
        seen.insert(name);
    }
    // All 200 names must be distinct.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(ProgramFolder, ReadsOwnExecutable) {
    const std::string full = text(GetExecutableFolder(true));
    // Expects the test binary's own name, and the folder form to be the full path cut at its last
    // '/', with no trailing slash.
    EXPECT_EQ(std::filesystem::path(full).filename(), "rvk_utility_tests");
    EXPECT_EQ(text(GetExecutableFolder(false)), std::filesystem::path(full).parent_path().string());
    EXPECT_EQ(text(GetTempFolder().GetPath()), "/tmp");
}

class FileHelpers : public TempFolderTest {};

// Two calls in a row must give different folders, since each name comes from fresh random bytes.
TEST_F(FileHelpers, UniqueFoldersWithinOneSecondDiffer) {
    const RVKFile first = CreateUniqueFolder(rvk(m_folder), rvk("pre_"));
    const RVKFile second = CreateUniqueFolder(rvk(m_folder), rvk("pre_"));
    ASSERT_TRUE(first.HasPath());
    ASSERT_TRUE(second.HasPath());
    EXPECT_NE(first, second);
    EXPECT_TRUE(IsDirectory(first.GetPath()));
    EXPECT_EQ(text(first.GetFileName()).rfind("pre_", 0), 0u);
    struct stat status {};
    ASSERT_EQ(stat(text(first.GetPath()).c_str(), &status), 0);
    // A missing parent and an empty parent both give no folder.
    EXPECT_FALSE(CreateUniqueFolder(rvk(path("missing")), RVKString()).HasPath());
    EXPECT_FALSE(CreateUniqueFolder(RVKString(), RVKString()).HasPath());

    const RVKFile in_temp = CreateTempFolder();
    ASSERT_TRUE(in_temp.HasPath());
    EXPECT_EQ(text(in_temp.GetFolder(false)), "/tmp");
    // The folder was made outside the scratch folder, so the test removes it itself.
    std::filesystem::remove(text(in_temp.GetPath()));
}

TEST_F(FileHelpers, TempFilesLandInTheirFolder) {
    const RVKFile here = CreateTempFile(rvk(m_folder), rvk("log_"), rvk("txt"));
    ASSERT_TRUE(here.HasPath());
    EXPECT_TRUE(here.Exists());
    EXPECT_EQ(text(here.GetFolder(false)), m_folder);
    const std::string name = text(here.GetFileName());
    EXPECT_TRUE(std::regex_match(name, std::regex("^log_.{6}\\.txt$"))) << name;
    EXPECT_FALSE(std::filesystem::exists("/tmp/" + name));  // moved, not copied

    const RVKFile in_tmp = CreateTempFile(rvk("rvk_"), rvk("dat"));
    ASSERT_TRUE(in_tmp.HasPath());
    EXPECT_EQ(text(in_tmp.GetFolder(false)), "/tmp");
    EXPECT_TRUE(in_tmp.Exists());
    in_tmp.Delete();

    EXPECT_FALSE(CreateTempFile(rvk(path("missing")), rvk("x"), rvk("y")).HasPath());
    // A '*' in the prefix is expected to fail the file-name check and give no file.
    EXPECT_FALSE(CreateTempFile(rvk(m_folder), rvk("bad*"), rvk("y")).HasPath());
}

// Names that are already taken, by a file or by a planted link, are passed over: nothing is
// truncated or written through a link.
std::vector<std::string> g_names;
// Hands out the queued names in order, then "ZZZZZZ" once the queue is empty. It is installed as
// the temp name source, so CreateTempFile draws these names in place of random ones.
std::string next_name() {
    if (g_names.empty()) return "ZZZZZZ";
    std::string name = g_names.front();
    g_names.erase(g_names.begin());
    return name;
}

// AAAAAA is a link, so the no-follow open fails with ELOOP; BBBBBB exists, so the exclusive open
// fails with EEXIST. Both are passed over and CCCCCC is created.
TEST_F(FileHelpers, TempFileNeverTakesAnExistingNameOrFollowsALink) {
    write("victim", "precious");
    write("log_BBBBBB.txt", "someone else's");
    std::filesystem::create_symlink(path("victim"), path("log_AAAAAA.txt"));
    g_names = {"AAAAAA", "BBBBBB", "CCCCCC"};
    rvk::detail::set_temp_name_source(next_name);
    const RVKFile made = CreateTempFile(rvk(m_folder), rvk("log_"), rvk("txt"));
    // Reset before any assertion, so a failing check can't leave the fixed names in place for
    // later tests.
    rvk::detail::set_temp_name_source(nullptr);
    ASSERT_TRUE(made.HasPath());
    EXPECT_EQ(text(made.GetFileName()), "log_CCCCCC.txt");
    EXPECT_EQ(read("victim"), "precious");
    EXPECT_EQ(read("log_BBBBBB.txt"), "someone else's");
    EXPECT_TRUE(std::filesystem::is_symlink(path("log_AAAAAA.txt")));
    struct stat status {};
    // lstat looks at the entry itself, so this confirms a regular file was made and not a link.
    ASSERT_EQ(lstat(path("log_CCCCCC.txt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

// The cases expect case-insensitive matching of start, end and extension, the start and end to be
// matched against the base name, only the last extension to count ("zap.log.bak" is not a "log"
// file), and folders such as "dir.log" to be left out.
TEST_F(FileHelpers, ListFilesByPattern) {
    for (const char* name : {"a.log", "B.LOG", "a.txt", "app_1.log", "zap.log.bak", "noext"}) write(name, "");
    std::filesystem::create_directory(path("dir.log"));
    struct Case {
        const char* start;
        const char* end;
        const char* extension;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", "", "log", {"B.LOG", "a.log", "app_1.log"}},
        {"a", "", "", {"a.log", "a.txt", "app_1.log"}},  // against the base name
        {"", "1", "", {"app_1.log"}},
        {"A", "", "TXT", {"a.txt"}},
        {"", "", "", {"B.LOG", "a.log", "a.txt", "app_1.log", "noext", "zap.log.bak"}},
    };
    for (const Case& c : cases) {
        std::vector<RVKString> found;
        EXPECT_EQ(ListFiles(rvk(m_folder), rvk(c.start), rvk(c.end), rvk(c.extension), found, false), 0);
        std::vector<std::string> names;
        for (const RVKString& entry : found) names.push_back(text(entry));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected) << c.start << "*" << c.end << "." << c.extension;
    }
    std::vector<RVKString> full;
    ListFiles(rvk(m_folder), rvk("noext"), RVKString(), RVKString(), full, true);
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(text(full[0]), path("noext"));
    // A missing folder or an empty folder argument is expected to return 1; success returns 0.
    EXPECT_EQ(ListFiles(rvk(path("missing")), RVKString(), RVKString(), RVKString(), full, true), 1);
    EXPECT_EQ(ListFiles(RVKString(), RVKString(), RVKString(), RVKString(), full, true), 1);
}

// Installs a shell script as the download program. The script writes each argument on its own line
// to "args" and, when the first argument is -O, writes "downloaded" to the file named by the
// second. TearDown restores "wget".
class Download : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // A stand-in for wget that records its arguments and writes the -O file.
        write("fake-wget", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + path("args") +
                               "\"\nif [ \"$1\" = -O ]; then echo downloaded > \"$2\"; fi\nexit 0\n");
        chmod(path("fake-wget").c_str(), 0755);
        rvk::detail::set_download_program(path("fake-wget"));
    }
    void TearDown() override {
        rvk::detail::set_download_program("wget");
        TempFolderTest::TearDown();
    }
};

// DownloadFile returns false on success. A folder target receives a file named after the address's
// last segment, replacing the old one. "--" keeps an address that starts with '-' from being read
// as an option. An address with spaces and shell characters arrives as one argument, unchanged.
TEST_F(Download, AddressFollowsDoubleDashAndFileLandsAtTarget) {
    std::filesystem::create_directory(path("into"));
    write("into/pkg.bin", "old");
    EXPECT_FALSE(DownloadFile(rvk("-http://host/dir/pkg.bin"), RVKFile(rvk(path("into")))));
    EXPECT_EQ(read("args"), "-O\n" + path("into/pkg.bin") + "\n--\n-http://host/dir/pkg.bin\n");
    EXPECT_EQ(read("into/pkg.bin"), "downloaded\n");

    EXPECT_FALSE(DownloadFile(rvk("http://host/a b;$(x)"), RVKFile(rvk(path("named.out")))));
    EXPECT_EQ(read("args"), "-O\n" + path("named.out") + "\n--\nhttp://host/a b;$(x)\n");
    EXPECT_EQ(read("named.out"), "downloaded\n");
}

// A target that is a folder, or a name for one, is refused before anything is removed.
TEST_F(Download, NeverEmptiesAFolder) {
    std::filesystem::create_directories(path("into/sub"));
    write("into/keep.txt", "kept");
    write("into/sub/keep.txt", "kept");
    std::filesystem::create_directory_symlink(path("into/sub"), path("into/linked"));
    const struct {
        const char* address;
        std::string destination;
    } cases[] = {
        {"http://host/sub", path("into")},     // the last segment names a subfolder
        {"http://host/linked", path("into")},  // a link to one
        {"http://host/..", path("into/sub")},  // the parent folder
        {"http://host/.", path("into")},       // the folder itself
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(DownloadFile(rvk(c.address), RVKFile(rvk(c.destination)))) << c.address << " " << c.destination;
        EXPECT_EQ(read("into/keep.txt"), "kept") << c.address << " " << c.destination;
        EXPECT_EQ(read("into/sub/keep.txt"), "kept") << c.address << " " << c.destination;
    }
    // Since "args" never appears, every one of these cases was refused before the program started.
    EXPECT_FALSE(std::filesystem::exists(path("args"))) << "the program never ran";
}

// Each failure is expected to return true: a missing output folder, an address with no final
// segment into a folder, a program that exits with status 4, and a program that doesn't exist.
TEST_F(Download, FailuresAreReported) {
    EXPECT_TRUE(DownloadFile(rvk("http://host/x"), RVKFile(rvk(path("no/such/out")))));
    EXPECT_TRUE(DownloadFile(rvk("http://host/"), RVKFile(rvk(m_folder))));
    write("failing-wget", "#!/bin/sh\nexit 4\n");
    chmod(path("failing-wget").c_str(), 0755);
    rvk::detail::set_download_program(path("failing-wget"));
    EXPECT_TRUE(DownloadFile(rvk("http://host/x"), RVKFile(rvk(path("out")))));
    rvk::detail::set_download_program(path("no-such-program"));
    EXPECT_TRUE(DownloadFile(rvk("http://host/x"), RVKFile(rvk(path("out")))));
}

TEST_F(FileHelpers, CopyFolderModes) {
    write("src/a.txt", "");
    std::filesystem::create_directories(path("src/sub/deeper"));
    std::filesystem::create_directories(path("dst"));
    write("src/a.txt", "A");
    write("src/.hidden", "H");
    write("src/sub/b.txt", "B");
    write("src/sub/deeper/c.txt", "C");
    const RVKFile source(rvk(path("src")));
    const RVKFile destination(rvk(path("dst")));

    // Four cases are expected to be refused: both flags true, source equal to destination, a
    // missing destination, and a file as the source.
    EXPECT_FALSE(CopyFolder(source, destination, true, true));
    EXPECT_FALSE(CopyFolder(source, source, true, false));
    EXPECT_FALSE(CopyFolder(source, RVKFile(rvk(path("missing"))), true, false));
    EXPECT_FALSE(CopyFolder(RVKFile(rvk(path("src/a.txt"))), destination, true, false));

    // With the flags true, false, subfolders are copied all the way down and the dot file is
    // skipped.
    EXPECT_TRUE(CopyFolder(source, destination, true, false));
    EXPECT_EQ(read("dst/a.txt"), "A");
    EXPECT_EQ(read("dst/sub/deeper/c.txt"), "C");
    EXPECT_FALSE(exists("dst/.hidden"));

    std::filesystem::create_directories(path("flat"));
    // With the flags false, false, the dot file is copied and subfolders are created without their
    // contents.
    EXPECT_TRUE(CopyFolder(source, RVKFile(rvk(path("flat"))), false, false));
    EXPECT_EQ(read("flat/a.txt"), "A");
    EXPECT_EQ(read("flat/.hidden"), "H");
    EXPECT_TRUE(std::filesystem::is_directory(path("flat/sub")));
    EXPECT_FALSE(exists("flat/sub/b.txt"));
}

}  // namespace
