/*
 * Checks RVKFile in two groups: path text handling on objects built from literals, with no disk
 * access, and file system actions inside the scratch folder that TempFolderTest provides. Several
 * tests change one object step by step, so each expectation depends on the path the previous call
 * left behind. Return values differ by method: some give a bool and some give 1 or 0. CreateFolder
 * signals success with 0, and DeleteFolder signals success with false.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "rvk_utility/rvk_file.h"
#include "temp_folder.h"

namespace {

RVKFile file(const char* path) { return RVKFile(RVKString(path, 1)); }
std::string text(const RVKString& value) { return value.GetUTF8String(); }

TEST(RVKFilePaths, PiecesTable) {
    struct Case {
        const char* path;
        const char* folder;
        const char* folder_with_separator;
        const char* name;
        const char* base;
        const char* extension;
    };
    // Notable rows: without a separator, GetFolder(false) returns the whole path while
    // GetFolder(true) returns nothing. A trailing separator makes the last folder the name. Only
    // the last dot starts an extension, so "b.tar.gz" has base "b.tar", and a dot inside a folder
    // name does not start one.
    const Case cases[] = {
        {"a/b/c.txt", "a/b", "a/b/", "c.txt", "c", "txt"},
        {"c.txt", "c.txt", "", "c.txt", "c", "txt"},
        {"a/b/", "a/b", "a/b/", "b", "b", ""},
        {"a/b.tar.gz", "a", "a/", "b.tar.gz", "b.tar", "gz"},
        {"a.d/b", "a.d", "a.d/", "b", "b", ""},
        {"/x", "", "/", "x", "x", ""},
        {"", "", "", "", "", ""},
    };
    // The path is streamed with each check because every row fails on the same source line.
    for (const Case& c : cases) {
        const RVKFile f = file(c.path);
        EXPECT_EQ(text(f.GetFolder(false)), c.folder) << c.path;
        EXPECT_EQ(text(f.GetFolder(true)), c.folder_with_separator) << c.path;
        EXPECT_EQ(text(f.GetFileName()), c.name) << c.path;
        EXPECT_EQ(text(f.GetBaseName()), c.base) << c.path;
        EXPECT_EQ(text(f.GetExtension()), c.extension) << c.path;
    }
}

TEST(RVKFilePaths, Changes) {
    RVKFile f = file("a/b");
    // SetExtension adds a dot when there is none and replaces an existing extension. An empty
    // extension is refused with 0 and leaves the path as it was.
    EXPECT_EQ(f.SetExtension(RVKString("txt", 1)), 1);
    EXPECT_EQ(text(f.GetPath()), "a/b.txt");
    EXPECT_EQ(f.SetExtension(RVKString("log", 1)), 1);
    EXPECT_EQ(text(f.GetPath()), "a/b.log");
    EXPECT_EQ(f.SetExtension(RVKString()), 0);
    // SetFileName replaces name and extension together, so "a/b.log" becomes "a/z.xml".
    EXPECT_EQ(f.SetFileName(RVKString("z.xml", 1)), 1);
    EXPECT_EQ(text(f.GetPath()), "a/z.xml");
    EXPECT_EQ(f.SetFileName(RVKString()), 0);
    EXPECT_EQ(f.RemoveFileName(), 1);
    EXPECT_EQ(text(f.GetPath()), "a");
    // On "a", with no separator left, RemoveFileName still returns 1 and leaves the path
    // unchanged.
    EXPECT_EQ(f.RemoveFileName(), 1);
    EXPECT_EQ(text(f.GetPath()), "a");
    // AppendName adds exactly one separator, also after a folder that already ends in one ("d/"
    // plus "x" gives "d/x"). It refuses a name holding a colon.
    EXPECT_EQ(f.AppendName(RVKString("n.txt", 1)), 1);
    EXPECT_EQ(text(f.GetPath()), "a/n.txt");
    EXPECT_EQ(f.AppendName(RVKString("bad:name", 1)), 0);
    RVKFile folder = file("d/");
    EXPECT_EQ(folder.AppendName(RVKString("x", 1)), 1);
    EXPECT_EQ(text(folder.GetPath()), "d/x");
    RVKFile trailing = file("p/q/");
    // The trailing separator is not taken as an empty name, so "p/q/" loses "q" and becomes "p".
    EXPECT_EQ(trailing.RemoveFileName(), 1);
    EXPECT_EQ(text(trailing.GetPath()), "p");
    RVKFile empty;
    EXPECT_EQ(empty.RemoveFileName(), 0);
    EXPECT_EQ(empty.AppendName(RVKString("x", 1)), 0);
}

TEST(RVKFilePaths, ValidityAndEquality) {
    // HasValidFileName judges only the last component and refuses "*" there. IsValidPath refuses
    // "?" anywhere in the path. Empty text fails both checks.
    EXPECT_TRUE(file("dir/name.txt").HasValidFileName());
    EXPECT_TRUE(file("dir/na:me%").HasValidFileName());  // colon and percent are allowed here
    EXPECT_FALSE(file("dir/na*me").HasValidFileName());
    EXPECT_FALSE(file("").HasValidFileName());
    EXPECT_TRUE(file("/a/b/c").IsValidPath());
    EXPECT_FALSE(file("/a/b?/c").IsValidPath());
    EXPECT_FALSE(file("").IsValidPath());
    EXPECT_TRUE(file("a/b") == file("a/b"));
    // Equality compares path text as written, so a trailing separator makes two paths differ.
    EXPECT_TRUE(file("a/b") != file("a/b/"));
}

class RVKFileActions : public TempFolderTest {
protected:
    RVKFile at(const std::string& name) const { return RVKFile(rvk_path(name)); }
};

TEST_F(RVKFileActions, ExistenceSizeAndEmptiness) {
    EXPECT_FALSE(RVKFile().Exists());
    EXPECT_FALSE(RVKFile().IsEmpty());
    write("f.txt", "12345");
    EXPECT_TRUE(at("f.txt").Exists());
    EXPECT_TRUE(at("f.txt").FolderExists());
    EXPECT_FALSE(at("missing/f.txt").FolderExists());
    // GetSize counts bytes for a file and entries for a folder (2 once "one" and "two" exist). It
    // gives 0 for a missing path.
    EXPECT_EQ(at("f.txt").GetSize(), 5u);
    EXPECT_FALSE(at("f.txt").IsEmpty());
    EXPECT_EQ(at("missing").GetSize(), 0u);
    std::filesystem::create_directory(path("d"));
    EXPECT_TRUE(at("d").IsEmpty());
    write("d/one", "");
    write("d/two", "");
    EXPECT_EQ(at("d").GetSize(), 2u);
    EXPECT_TRUE(IsDirectory(rvk_path("d\\")));
}

TEST_F(RVKFileActions, CreateAndCreateFolder) {
    // Create(true) also makes missing parent folders and truncates an existing file. Create(false)
    // fails in both of those situations.
    EXPECT_TRUE(at("new.txt").Create(false));
    EXPECT_FALSE(at("new.txt").Create(false));  // exists
    EXPECT_FALSE(at("no/such/new.txt").Create(false));
    EXPECT_TRUE(at("deep/er/new.txt").Create(true));
    EXPECT_TRUE(exists("deep/er/new.txt"));
    write("trunc.txt", "content");
    EXPECT_TRUE(at("trunc.txt").Create(true));
    EXPECT_EQ(read("trunc.txt"), "");

    // CreateFolder returns 0 on success and also when the folder already exists. With false it
    // returns 1 rather than make a missing parent.
    EXPECT_EQ(at("x/y/z").CreateFolder(true), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path("x/y/z")));
    struct stat status {};
    // stat confirms that the intermediate folder "x/y" was made as well, not only the leaf.
    ASSERT_EQ(stat(path("x/y").c_str(), &status), 0);
    EXPECT_EQ(at("x/y/z").CreateFolder(true), 0);
    EXPECT_EQ(at("p/q").CreateFolder(false), 1);  // parent missing
    EXPECT_EQ(at("p").CreateFolder(false), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path("p")));
}

TEST_F(RVKFileActions, DeleteAndDeleteFolder) {
    write("f", "x");
    EXPECT_TRUE(at("f").Delete());
    EXPECT_FALSE(exists("f"));
    EXPECT_FALSE(at("f").Delete());
    std::filesystem::create_directories(path("d/sub/inner"));
    std::filesystem::create_directories(path("d/empty"));
    write("d/file", "x");
    // On a folder, Delete returns false yet removes the files and empty subfolders. "sub" stays
    // because it holds "inner".
    EXPECT_FALSE(at("d").Delete());  // a folder only loses what can go
    EXPECT_FALSE(exists("d/file"));
    EXPECT_FALSE(exists("d/empty"));
    EXPECT_TRUE(exists("d/sub"));
    // DeleteFolder returns true on failure. Once "sub" is gone, the argument true removes "d"
    // itself and returns false. With false, as the next test shows, the folder is emptied but
    // kept.
    EXPECT_TRUE(at("d").DeleteFolder(true));  // not empty: the removal failed
    std::filesystem::remove_all(path("d/sub"));
    EXPECT_FALSE(at("d").DeleteFolder(true));
    EXPECT_FALSE(exists("d"));
    EXPECT_TRUE(at("not-a-folder").DeleteFolder(false));
}

// A folder's entries are counted and removed whatever their names hold (bytes that are not
// UTF-8, a leading "-" or ".", a line feed); a link in it is removed, not what it leads to.
TEST_F(RVKFileActions, FolderEntriesOfAnyNameAreCountedAndRemoved) {
    // "d" ends up with six entries: the empty folder, four files and the link. Reading
    // "outside/kept" afterwards shows the link's target was left alone.
    std::filesystem::create_directories(path("d/empty"));
    std::filesystem::create_directories(path("outside"));
    write("outside/kept", "x");
    for (const std::string name : {"\xff\xfe", "-rf", ".hidden", "line\nfeed"}) write("d/" + name, "x");
    std::filesystem::create_symlink(path("outside"), path("d/link"));
    EXPECT_EQ(at("d").GetSize(), 6u);
    EXPECT_FALSE(at("d").DeleteFolder(false));
    EXPECT_TRUE(std::filesystem::is_empty(path("d")));
    EXPECT_EQ(at("d").GetSize(), 0u);
    EXPECT_EQ(read("outside/kept"), "x");
}

TEST_F(RVKFileActions, TouchAndRename) {
    write("t", "x");
    // The write time is set five hours back so that the time Touch sets is clearly later, whatever
    // the clock's resolution.
    std::filesystem::last_write_time(path("t"), std::filesystem::file_time_type::clock::now() - std::chrono::hours(5));
    const auto before = std::filesystem::last_write_time(path("t"));
    EXPECT_TRUE(at("t").Touch());
    EXPECT_GT(std::filesystem::last_write_time(path("t")), before);
    // Touch fails on a missing path without creating it, and it fails on a folder too.
    EXPECT_FALSE(at("absent").Touch());
    EXPECT_FALSE(exists("absent"));
    std::filesystem::create_directory(path("dir"));
    EXPECT_FALSE(at("dir").Touch());

    const RVKFile original = at("t");
    EXPECT_FALSE(original.Rename(RVKString("bad*name", 1)));
    EXPECT_FALSE(original.Rename(RVKString("bad?name", 1)));
    EXPECT_TRUE(exists("t"));
    EXPECT_TRUE(original.Rename(RVKString("renamed", 1)));
    EXPECT_TRUE(exists("renamed"));
    EXPECT_FALSE(exists("t"));
    // Rename moves only the file on disk; the object still names "t".
    EXPECT_EQ(original.GetPath(), rvk_path("t"));  // the object keeps its path
    EXPECT_FALSE(at("dir").Rename(RVKString("other", 1)));
}

TEST_F(RVKFileActions, CopyToReplacesWholeContent) {
    write("src", "short");
    write("dst", "a much longer existing content");
    // The old destination was longer than the source, so reading exactly "short" shows its tail
    // was cut off.
    EXPECT_TRUE(at("src").CopyTo(at("dst"), false));
    EXPECT_EQ(read("dst"), "short");
    struct stat status {};
    ASSERT_EQ(stat(path("src").c_str(), &status), 0);
    EXPECT_FALSE(at("src").CopyTo(at("dst"), true));

    // The file is 3145745 bytes, which is 17 past 3 MiB. A copy made in power-of-two chunks would
    // therefore also need a short final one.
    const std::string big(3 * 1024 * 1024 + 17, 'b');
    write("big", big);
    EXPECT_TRUE(at("big").CopyTo(at("big.copy"), true));
    EXPECT_EQ(read("big.copy"), big);
}

TEST_F(RVKFileActions, CopyToReportsEveryFailure) {
    write("src", "data");
    std::filesystem::create_directory(path("dir"));
    // Each case returns false: a missing source, a folder as destination, a folder as source, a
    // missing destination folder and an empty destination.
    EXPECT_FALSE(at("missing").CopyTo(at("out"), false));
    EXPECT_FALSE(at("src").CopyTo(at("dir"), false));
    EXPECT_FALSE(at("dir").CopyTo(at("out"), false));
    EXPECT_FALSE(at("src").CopyTo(at("no/such/folder/out"), false));
    EXPECT_FALSE(at("src").CopyTo(RVKFile(), false));
    // Copying a file onto itself must not truncate it.
    EXPECT_FALSE(at("src").CopyTo(at("./src"), false));
    EXPECT_EQ(read("src"), "data");
}

TEST_F(RVKFileActions, MoveToDeletesSourceOnlyAfterCompleteCopy) {
    write("src", "payload");
    // A failed move, including one refused under true because the destination exists, leaves the
    // source whole.
    EXPECT_FALSE(at("src").MoveTo(at("no/such/dst"), false));
    EXPECT_EQ(read("src"), "payload");
    write("taken", "x");
    EXPECT_FALSE(at("src").MoveTo(at("taken"), true));
    EXPECT_TRUE(exists("src"));
    EXPECT_TRUE(at("src").MoveTo(at("dst"), false));
    EXPECT_FALSE(exists("src"));
    EXPECT_EQ(read("dst"), "payload");
}

}  // namespace
