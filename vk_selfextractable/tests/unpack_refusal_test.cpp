// What the console says when an unpacked package cannot be used: the line of a failed extraction
// is never empty, and a tree with a link that leads out is refused with the link named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controller/tree_check.h"
#include "view/refusal_lines.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/unique_fd.h"

namespace vk {
namespace {
namespace fs = std::filesystem;

// Builds an ExtractFailure from plain strings, wrapping the entry and the reason in PackageText.
// An empty entry with EntryFault::None models a failure tied to no entry, which the archive and
// "nothing known" cases below rely on.
ExtractFailure failure(std::string entry, EntryFault fault, std::string reason, ArchiveFault archive) {
    ExtractFailure f;
    f.entry = PackageText(entry);
    f.fault = fault;
    f.reason = PackageText(reason);
    f.archive = archive;
    return f;
}

ExtractFailure layout_failure(layout::PlaceConflictKind kind, std::string first, std::string second,
                              std::string place) {
    // The base failure has no entry, no entry fault and no reason, so the layout fields and
    // ArchiveFault::Layout are all that can shape the line.
    ExtractFailure f = failure("", EntryFault::None, "", ArchiveFault::Layout);
    // The two entry names and the place are moved in unchanged. The escaping seen in the expected
    // lines, where ESC shows as \x1b, must therefore happen when the line is built.
    f.layout = {kind, std::move(first), std::move(second), std::move(place), true};
    return f;
}

// Every case gives the exact console line. Archive faults name no entry and advise downloading
// again, while layout faults ask the maker instead. A refused entry gets its reader text appended
// after a colon, as written.
TEST(ExtractFailureLine, SaysWhyWithOrWithoutAnEntry) {
    const struct {
        const char* name;
        ExtractFailure failure;
        std::string line;
    } cases[] = {
        {"encrypted_link", failure("bin/a", EntryFault::Encrypted, "", ArchiveFault::None),
         "The package is damaged or incomplete: bin/a is encrypted, which a package cannot be. Download the package "
         "again."},
        {"refused_entry_with_its_reason",
         failure("zz/escape", EntryFault::NotWritten, "Symbolic link leads outside the extraction folder",
                 ArchiveFault::None),
         "Failed to extract zz/escape: Symbolic link leads outside the extraction folder"},
        {"archive_unreadable_names_no_entry",
         failure("", EntryFault::None, "Truncated ZIP file header", ArchiveFault::Unreadable),
         "The package is damaged or incomplete: its archive cannot be read (Truncated ZIP file header). Download the "
         "package again."},
        {"records_disagree_without_a_reader_text", failure("", EntryFault::None, "", ArchiveFault::RecordsDisagree),
         "The package is damaged or incomplete: the records of its archive contradict each other. Download the "
         "package again."},
        // Entries that meet where the run places them: both names and the place, escaped, and no
        // advice to download again.
        {"entries_meet_once_moved",
         layout_failure(layout::PlaceConflictKind::OnePlace, "l64/upd", "upd", "upd"),
         "The package is built wrongly: \"l64/upd\" and \"upd\" both stand at \"upd\" once the run moves them up. "
         "Ask the package's maker for a corrected package."},
        {"file_where_a_moved_entry_needs_a_folder",
         layout_failure(layout::PlaceConflictKind::FolderNeeded, "l64/s\x1b[2Jub", "sub/inner", "sub"),
         "The package is built wrongly: \"l64/s\\x1b[2Jub\" stands at \"sub\", where \"sub/inner\" needs a folder, once "
         "the run moves them up. Ask the package's maker for a corrected package."},
        {"outside_any_entry", failure("", EntryFault::None, "/tmp/x: Permission denied", ArchiveFault::None),
         "The package cannot be unpacked: /tmp/x: Permission denied."},
        {"nothing_known", failure("", EntryFault::None, "", ArchiveFault::None),
         "The package cannot be unpacked: unknown error."},
    };
    // text() is compared verbatim, so punctuation, quoting and escapes are all part of what is
    // checked. The case name is streamed so a mismatch says which row failed.
    for (const auto& c : cases) EXPECT_EQ(extract_failure_line(c.failure).text(), c.line) << c.name;
}

class UnpackedTree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable char array rather
        // than a literal. It returns nullptr on failure, and the ASSERT then stops SetUp.
        char pattern[] = "/tmp/vk-unpacked-tree-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top_ = pattern;
        fs::create_directories(top_ / "bin");
        std::ofstream(top_ / "bin" / "tool.sh") << "#!/bin/sh\n";
        // The relative link bin/tool.sh resolves inside the tree. This baseline is why the first
        // check in the test must print nothing and report the tree as safe.
        fs::create_symlink("bin/tool.sh", top_ / "tool");
    }
    // std::filesystem::remove_all removes symbolic links themselves without following them, so the
    // link that leads out leaves its target untouched.
    void TearDown() override { fs::remove_all(top_); }

    // The console output of one check, and its result.
    std::string check(TreeCheckMoment moment, bool& safe) {
        ::testing::internal::CaptureStdout();
        // The check receives both a descriptor for the top folder and its path text.
        const UniqueFd top = open_folder_path(top_.string());
        safe = unpacked_tree_is_safe(top.get(), top_.string(), moment);
        // Stdout is captured around the open and the check together and returned whole, so an
        // empty result means nothing at all was printed.
        return ::testing::internal::GetCapturedStdout();
    }

    // Set by SetUp to the folder mkdtemp made; each test gets a fresh tree and TearDown deletes
    // it.
    fs::path top_;
};

TEST_F(UnpackedTree, LinkLeadingOutIsRefusedWithItsNameAndWhatWasLeftUndone) {
    bool safe = false;
    EXPECT_EQ(check(TreeCheckMoment::BeforeRunning, safe), "");
    EXPECT_TRUE(safe);

    // From bin, "../../evil" climbs two levels, which leaves the tree. The newline in the target
    // must come out as \x0a in the line, so the link's text cannot split the console message.
    fs::create_symlink("../../evil\n/upd.sh", top_ / "bin" / "upd");
    // The link is named relative to the top, as bin/upd, followed by its target as stored.
    EXPECT_EQ(check(TreeCheckMoment::BeforeRunning, safe),
              "The package is refused as hostile: its link bin/upd -> ../../evil\\x0a/upd.sh leads outside the folder "
              "it is unpacked into. Nothing was run.\n");
    // The same reference is reused: each check overwrites safe with that check's result.
    EXPECT_FALSE(safe);
    // The tree is unchanged and only the moment differs. The line is identical except for its last
    // sentence, "Nothing was run" against "Nothing was extracted".
    EXPECT_EQ(check(TreeCheckMoment::BeforeExtracted, safe),
              "The package is refused as hostile: its link bin/upd -> ../../evil\\x0a/upd.sh leads outside the folder "
              "it is unpacked into. Nothing was extracted.\n");
    EXPECT_FALSE(safe);
}

}  // namespace
}  // namespace vk
