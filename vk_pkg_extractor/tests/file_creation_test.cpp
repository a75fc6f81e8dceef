// How extraction creates files: each in the folder it belongs to, whose descriptor is held while
// the entries of that folder follow each other; under its own name where nothing stands yet,
// through a partial file only where an earlier entry took the name; never through a link or
// onto another file system, and nothing left of an entry that fails.
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk::test {
namespace {

constexpr auto kFile = tools::EntryKind::File;
constexpr auto kFolder = tools::EntryKind::Folder;

// What happened to the names in one folder, as inotify reports it: files created and moved in
// (in order) and how often each subfolder was opened.
struct FolderEvents {
    std::vector<std::string> files;  // "create NAME", "move NAME", "delete NAME"
    std::map<std::string, int> folder_opens;
};

class FolderWatch {
public:
    explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_TRUE(fd_.valid());
        EXPECT_GE(::inotify_add_watch(fd_.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_OPEN), 0);
    }

    FolderEvents events() const {
        FolderEvents seen;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t length = ::read(fd_.get(), buffer, sizeof(buffer));
            if (length <= 0) return seen;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? event->name : "";
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (name.empty()) continue;
                if ((event->mask & IN_ISDIR) != 0) {
                    if ((event->mask & IN_OPEN) != 0) ++seen.folder_opens[name];
                } else if ((event->mask & IN_CREATE) != 0) {
                    seen.files.push_back("create " + name);
                } else if ((event->mask & IN_MOVED_TO) != 0) {
                    seen.files.push_back("move " + name);
                } else if ((event->mask & IN_DELETE) != 0) {
                    seen.files.push_back("delete " + name);
                }
            }
        }
    }

private:
    UniqueFd fd_;
};

class FileCreation : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(out()); }

    fs::path out() const { return scratch_ / "out"; }

    // The package of `entries`, stored (not deflated) so that a test can damage their content.
    fs::path package_of(const std::vector<tools::RawEntry>& entries) {
        tools::PackageSpec spec;
        spec.raw_entries = entries;
        spec.stored = true;
        return build_package(scratch_, spec);
    }

    ExtractError extract(const fs::path& package) {
        InstalledPackage installed(package);
        return extract_package(out().string());
    }

    ScratchFolder scratch_;
};

// Entries named "d/0" .. "d/N-1" after the folder entry "d/".
std::vector<tools::RawEntry> folder_of_files(const std::string& folder, int files) {
    std::vector<tools::RawEntry> entries{{folder + "/", "", kFolder, 0}};
    for (int i = 0; i < files; ++i) entries.push_back({folder + "/" + std::to_string(i), std::to_string(i), kFile, 0});
    return entries;
}

// Files that stand in the extraction folder before the extraction: name -> content.
using Files = std::vector<std::pair<std::string, std::string>>;

void write_files(const fs::path& folder, const Files& files) {
    for (const auto& [name, content] : files) write_file(folder / name, content);
}

// No partial file is left anywhere below `folder`, but those that stood there before.
void expect_no_partial_file(const fs::path& folder, const Files& on_disk = {}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        const bool stood_there =
            std::any_of(on_disk.begin(), on_disk.end(), [&](const auto& file) { return file.first == name; });
        EXPECT_TRUE(stood_there || entry.path().filename().string().rfind(".vk-partial-", 0) == std::string::npos)
            << entry.path();
    }
}

struct CreationCase {
    const char* label;
    Files on_disk;
    std::vector<tools::RawEntry> entries;
    std::vector<std::string> files;           // the file events in the extraction folder itself
    std::map<std::string, int> folder_opens;  // subfolder -> times opened
};

class CreationLayouts : public FileCreation, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(CreationLayouts, CreateInPlaceAndWalkEachFolderOnce) {
    const fs::path package = package_of(GetParam().entries);
    write_files(out(), GetParam().on_disk);
    FolderWatch watch(out());
    ASSERT_EQ(extract(package), ExtractError::Success);
    const FolderEvents seen = watch.events();
    EXPECT_EQ(seen.files, GetParam().files);
    EXPECT_EQ(seen.folder_opens, GetParam().folder_opens);
    expect_no_partial_file(out(), GetParam().on_disk);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, CreationLayouts,
    ::testing::Values(CreationCase{"NewNamesAreCreatedDirectly",
                                   {},
                                   {{"a", "1", kFile, 0}, {"b", "2", kFile, 0}, {"c", "", kFile, 0}},
                                   {"create a", "create b", "create c"},
                                   {}},
                      // A partial name that stands already is passed over.
                      CreationCase{"TakenNameIsReplacedThroughAPartialFile",
                                   {{"taken", "what stood there"}, {".vk-partial-0", "not ours"}},
                                   {{"new", "n", kFile, 0}, {"taken", "replaced", kFile, 0}},
                                   {"create new", "create .vk-partial-1", "move taken"},
                                   {}},
                      // Fifty files of one folder: it is walked once for all of them.
                      CreationCase{"FolderOfManyFilesIsOpenedOnce", {}, folder_of_files("d", 50), {}, {{"d", 1}}},
                      // A folder left and entered again is walked again; one made on the way is opened once.
                      CreationCase{"InterleavedFoldersAreWalkedOnEachChange",
                                   {},
                                   {{"a/x", "1", kFile, 0},
                                    {"a/y", "2", kFile, 0},
                                    {"b/x", "3", kFile, 0},
                                    {"a/z", "4", kFile, 0},
                                    {"top", "5", kFile, 0},
                                    {"b/y", "6", kFile, 0}},
                                   {"create top"},
                                   {{"a", 2}, {"b", 2}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Overwrites the first occurrence of `content` in the package (a stored entry's data) with as
// many "#": the entry's CRC no longer holds.
void damage_content(const fs::path& package, const std::string& content) {
    std::string bytes = read_file(package);
    const std::size_t at = bytes.find(content);
    ASSERT_NE(at, std::string::npos) << content;
    bytes.replace(at, content.size(), std::string(content.size(), '#'));
    std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes;
}

struct DamagedCase {
    const char* label;
    Files on_disk;
    std::vector<tools::RawEntry> entries;
    const char* damaged;                                        // the content to damage
    std::vector<std::pair<std::string, std::string>> expected;  // path -> content ("" : missing)
};

class DamagedEntries : public FileCreation, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedEntries, LeaveNoFileAndKeepWhatStoodBefore) {
    const fs::path package = package_of(GetParam().entries);
    damage_content(package, GetParam().damaged);
    write_files(out(), GetParam().on_disk);
    EXPECT_EQ(extract(package), ExtractError::FailToExtract);
    for (const auto& [path, content] : GetParam().expected) {
        if (content.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(out() / path))) << path;
        } else {
            EXPECT_EQ(read_file(out() / path), content) << path;
        }
    }
    expect_no_partial_file(out());
}

INSTANTIATE_TEST_SUITE_P(Entries, DamagedEntries,
                         ::testing::Values(DamagedCase{"NewNameIsRemoved",
                                                       {},
                                                       {{"kept", "written before", kFile, 0},
                                                        {"sub/damaged", "DAMAGED-NEW-CONTENT", kFile, 0}},
                                                       "DAMAGED-NEW-CONTENT",
                                                       {{"kept", "written before"}, {"sub/damaged", ""}}},
                                           DamagedCase{"TakenNameKeepsWhatStoodThere",
                                                       {{"sub/same", "what stood there"}},
                                                       {{"sub/same", "DAMAGED-REPLACEMENT", kFile, 0}},
                                                       "DAMAGED-REPLACEMENT",
                                                       {{"sub/same", "what stood there"}}}),
                         [](const auto& info) { return std::string(info.param.label); });

// A link that stands on disk under an entry's name is replaced by the file; what it points to
// is never written.
TEST_F(FileCreation, LinkOnDiskUnderTheNameIsReplacedNotFollowed) {
    write_file(scratch_ / "outside", "outside content");
    fs::create_symlink(scratch_ / "outside", out() / "file");
    fs::create_symlink(scratch_ / "missing", out() / "dangling");
    ASSERT_EQ(extract(package_of({{"file", "new", kFile, 0}, {"dangling", "made", kFile, 0}})), ExtractError::Success);
    EXPECT_EQ(read_file(scratch_ / "outside"), "outside content");
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch_ / "missing")));
    EXPECT_FALSE(fs::is_symlink(out() / "file"));
    EXPECT_EQ(read_file(out() / "file"), "new");
    EXPECT_EQ(read_file(out() / "dangling"), "made");
}

// A file system mounted on a folder inside the extraction folder is not written into. Run in a
// child with a mount namespace of its own, so the mount never shows on the host.
TEST_F(FileCreation, FolderOnAnotherFileSystemIsNotEntered) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    fs::create_directory(out() / "mounted");
    const fs::path package = package_of({{"before", "b", kFile, 0}, {"mounted/evil", "x", kFile, 0}});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("vk-test", (out() / "mounted").c_str(), "tmpfs", 0, nullptr) != 0) {
            ::_exit(2);
        }
        const bool refused = extract(package) == ExtractError::FailToExtract;
        const bool nothing_inside = !fs::exists(out() / "mounted/evil");
        ::_exit(refused && nothing_inside ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the mount could not be made; 1: the entry was written";
    EXPECT_EQ(read_file(out() / "before"), "b");
}

}  // namespace
}  // namespace vk::test
