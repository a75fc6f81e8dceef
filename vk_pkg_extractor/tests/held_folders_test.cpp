// Entries are created from the descriptors of the folders that hold them: a folder of the
// extraction that is moved away and replaced by a link while the extraction runs (a user who
// owns the folder extracted into can do that) receives the entries still, and the folder the
// link leads to receives nothing. The replacement is made at the last moment, inside the call
// that creates the entry: this program puts its own mkdir, mkdirat, symlink and symlinkat in
// front of the C library's, for itself and the archive library alike.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace {

// Run once, just before the first creation of an entry of this last name.
struct Swap {
    std::string name;
    std::function<void()> action;
};
Swap g_swap;

void swap_before(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const std::string name = slash == nullptr ? path : slash + 1;
    if (g_swap.name.empty() || name != g_swap.name) return;
    const std::function<void()> action = std::move(g_swap.action);
    g_swap = Swap();
    action();
}

template <typename Function>
Function next_function(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int mkdir(const char* path, mode_t mode) {
    swap_before(path);
    static const auto real = next_function<int (*)(const char*, mode_t)>("mkdir");
    return real(path, mode);
}

extern "C" int mkdirat(int folder, const char* path, mode_t mode) {
    swap_before(path);
    static const auto real = next_function<int (*)(int, const char*, mode_t)>("mkdirat");
    return real(folder, path, mode);
}

extern "C" int symlink(const char* target, const char* path) {
    swap_before(path);
    static const auto real = next_function<int (*)(const char*, const char*)>("symlink");
    return real(target, path);
}

extern "C" int symlinkat(const char* target, int folder, const char* path) {
    swap_before(path);
    static const auto real = next_function<int (*)(const char*, int, const char*)>("symlinkat");
    return real(target, folder, path);
}

namespace vk::test {
namespace {

constexpr auto kFile = tools::EntryKind::File;
constexpr auto kFolder = tools::EntryKind::Folder;
constexpr auto kLink = tools::EntryKind::Symlink;

struct SwapCase {
    const char* label;
    std::vector<tools::RawEntry> entries;
    const char* swapped_at;  // the entry's last name
    const char* created;     // what the entry became, below the folder moved away
};

class SwappedFolders : public ::testing::TestWithParam<SwapCase> {
protected:
    ScratchFolder scratch_;
};

TEST_P(SwappedFolders, EntriesLandInTheFolderHeldNotWhereItsPathLeads) {
    const SwapCase& c = GetParam();
    const fs::path out = scratch_ / "out";
    const fs::path victim = scratch_ / "victim";
    fs::create_directories(out);
    fs::create_directories(victim);
    tools::PackageSpec spec;
    spec.raw_entries = c.entries;
    InstalledPackage installed(build_package(scratch_, spec));
    g_swap = Swap{c.swapped_at, [&] {
                      fs::rename(out / "sub", out / "moved");
                      fs::create_directory_symlink(victim, out / "sub");
                  }};
    EXPECT_EQ(extract_package(out.string()), ExtractError::Success);
    EXPECT_TRUE(g_swap.name.empty()) << "the entry was never created";
    EXPECT_TRUE(fs::is_empty(victim)) << fs::directory_iterator(victim)->path();
    EXPECT_TRUE(fs::exists(fs::symlink_status(out / "moved" / c.created))) << c.created;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SwappedFolders,
    ::testing::Values(SwapCase{"Link",
                               {{"sub/", "", kFolder, 0}, {"sub/a", "a", kFile, 0}, {"sub/link", "a", kLink, 0}},
                               "link",
                               "link"},
                      SwapCase{"Folder",
                               {{"sub/", "", kFolder, 0}, {"sub/a", "a", kFile, 0}, {"sub/deeper/", "", kFolder, 0}},
                               "deeper",
                               "deeper"},
                      SwapCase{"FolderMadeOnTheWay",
                               {{"sub/", "", kFolder, 0}, {"sub/made/file", "f", kFile, 0}},
                               "made",
                               "made/file"}),
    [](const auto& info) { return std::string(info.param.label); });

// The folder extracted into is the one held: its path is not looked up again.
TEST(HeldExtractionFolder, ReceivesTheEntriesAfterItsPathWasReplaced) {
    ScratchFolder scratch;
    const fs::path out = scratch / "out";
    const fs::path victim = scratch / "victim";
    fs::create_directories(out);
    fs::create_directories(victim);
    tools::PackageSpec spec;
    spec.raw_entries = {{"top", "t", kFile, 0}, {"sub/", "", kFolder, 0}, {"sub/link", "../top", kLink, 0}};
    InstalledPackage installed(build_package(scratch, spec));
    const UniqueFd held = open_folder_path(out.string());
    fs::rename(out, scratch / "moved");
    fs::create_directory_symlink(victim, out);
    ExtractFailure failure;
    EXPECT_EQ(extract_package(held.get(), out.string(), &failure), ExtractError::Success) << failure.entry.text();
    EXPECT_TRUE(fs::is_empty(victim));
    EXPECT_EQ(read_file(scratch / "moved/top"), "t");
    EXPECT_EQ(fs::read_symlink(scratch / "moved/sub/link"), "../top");
}

}  // namespace
}  // namespace vk::test
