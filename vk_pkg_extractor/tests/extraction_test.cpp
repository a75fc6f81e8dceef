// extract_package: modes, the file-creation mask, the destination check and hostile entries.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <utility>
#include <vector>

#include "package_fixture.h"
#include "tools/zip_records.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk::test {
namespace {

// The umask every fixture test runs under. With 022, default creation modes would give 0644 files
// and 0755 folders, so the 0600 and 0700 expected below can only come from the extractor narrowing
// them, and tests can check that the mask is back to 022 afterwards.
constexpr mode_t kCallerMask = 022;

// Runs extract_package on a package of raw entries (after an optional payload) into `out`.
class ExtractionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // umask returns the mask it replaces. TearDown puts it back, so no test's mask reaches
        // later tests in the process.
        previous_mask_ = ::umask(kCallerMask);
        // The destination must exist before extract_package runs: a missing one yields
        // NotADirectory, as DestinationThatIsAFileIsNotADirectoryAndKeepsTheMask shows.
        fs::create_directory(out());
    }
    void TearDown() override { ::umask(previous_mask_); }

    fs::path out() const { return scratch_ / "out"; }

    // Builds a package from the raw entries, with the sample payload first if asked, and extracts
    // it into out(). extract_package takes only the destination, so the InstalledPackage is held
    // across the call to make the package just built the one it reads.
    ExtractError extract(const std::vector<tools::RawEntry>& raw, bool with_payload = false) {
        tools::PackageSpec spec;
        if (with_payload) {
            // The sample payload includes Version.txt holding "1.2.3\n", which
            // ExistingFilesAreReplaced relies on.
            write_payload(scratch_ / "payload", sample_payload());
            spec.payload = scratch_ / "payload";
        }
        spec.raw_entries = raw;
        InstalledPackage installed(build_package(scratch_, spec));
        return extract_package(out().string());
    }

    ScratchFolder scratch_;
    // Holds the mask from before SetUp until TearDown restores it.
    mode_t previous_mask_ = 0;
};

TEST_F(ExtractionFixture, FilesAreOwnerOnlyAndTheMaskIsRestored) {
    // The first check is made after a successful extraction: the mask the caller set must be in
    // force again, whatever the extractor used while creating files.
    ASSERT_EQ(extract({}, true), ExtractError::Success);
    EXPECT_EQ(current_umask(), kCallerMask);
    for (const auto& [name, content] : sample_payload()) {
        // A trailing '/' marks a folder entry in the sample payload. For example, "Version.txt"
        // must be 0600, and a name like "d/" must be 0700.
        EXPECT_EQ(mode_of(out() / name), name.back() == '/' ? 0700u : 0600u) << name;
    }
}

// Archive modes such as 04777 (setuid plus all permissions), 0666 and 0777 are all ignored.
// Parents that have no entry of their own, such as "implicit" and "implicit/parent", also get
// 0700.
TEST_F(ExtractionFixture, ArchivePermissionBitsNeverLoosenTheModes) {
    ASSERT_EQ(extract({{"wide", "x", tools::EntryKind::File, 04777},
                       {"implicit/parent/file", "y", tools::EntryKind::File, 0666},
                       {"open/", "", tools::EntryKind::Folder, 0777}}),
              ExtractError::Success);
    EXPECT_EQ(mode_of(out() / "wide"), 0600u);
    EXPECT_EQ(mode_of(out() / "implicit"), 0700u);
    EXPECT_EQ(mode_of(out() / "implicit/parent"), 0700u);
    EXPECT_EQ(mode_of(out() / "implicit/parent/file"), 0600u);
    EXPECT_EQ(mode_of(out() / "open"), 0700u);
}

TEST_F(ExtractionFixture, ExistingFilesAreReplaced) {
    // The old content (26 bytes) is longer than the new "1.2.3\n" (6 bytes). Any leftover tail
    // would show that the file was written in place rather than replaced.
    write_file(out() / "Version.txt", "old content that is longer");
    ASSERT_EQ(extract({}, true), ExtractError::Success);
    EXPECT_EQ(read_file(out() / "Version.txt"), "1.2.3\n");
}

TEST_F(ExtractionFixture, WorkingFolderIsKept) {
    // Extraction must not change the process's working folder, whatever folder changes it makes
    // internally.
    fs::path before = fs::current_path();
    ASSERT_EQ(extract({}, true), ExtractError::Success);
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(ExtractionFixture, SymbolicLinkInsideTheFolderIsKept) {
    // The relative target stays inside the folder, so the link is created as written rather than
    // refused.
    ASSERT_EQ(extract({{"Version.txt", "1", tools::EntryKind::File, 0},
                       {"current", "Version.txt", tools::EntryKind::Symlink, 0}}),
              ExtractError::Success);
    EXPECT_TRUE(fs::is_symlink(out() / "current"));
    EXPECT_EQ(fs::read_symlink(out() / "current"), "Version.txt");
}

// A regular file and a missing path both count as "not a directory". The mask must be restored
// even on this early return, and the file at the destination path must not be touched.
TEST_F(ExtractionFixture, DestinationThatIsAFileIsNotADirectoryAndKeepsTheMask) {
    write_file(scratch_ / "file", "x");
    tools::PackageSpec spec;
    spec.raw_entries = {{"a.txt", "a", tools::EntryKind::File, 0}};
    InstalledPackage installed(build_package(scratch_, spec));
    EXPECT_EQ(extract_package((scratch_ / "file").string()), ExtractError::NotADirectory);
    EXPECT_EQ(extract_package((scratch_ / "missing").string()), ExtractError::NotADirectory);
    EXPECT_EQ(current_umask(), kCallerMask);
    EXPECT_EQ(read_file(scratch_ / "file"), "x");
}

// What a path must hold after the extraction: "file:CONTENT", "folder" or "link:TARGET".
std::string disk_state(const fs::path& path) {
    // The error_code overload keeps a failed lstat from throwing. symlink_status does not follow
    // links, so a dangling link still reads as "link:".
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    // "missing" covers both an error and a path that does not exist.
    if (ec || !fs::exists(status)) return "missing";
    // Checked before the folder test, so a link pointing at a folder reads as a link, not as
    // "folder".
    if (fs::is_symlink(status)) return "link:" + fs::read_symlink(path).string();
    if (fs::is_directory(status)) return "folder";
    return "file:" + read_file(path);
}

struct LayoutCase {
    // The label becomes the test's name through the lambda in INSTANTIATE_TEST_SUITE_P, so labels
    // must be unique identifiers.
    const char* label;
    std::vector<tools::RawEntry> entries;
    std::vector<std::pair<std::string, std::string>> expected;  // path below the folder -> disk_state
};

class EntryLayouts : public ExtractionFixture, public ::testing::WithParamInterface<LayoutCase> {};

// Only the listed paths are checked; anything else the extraction creates is not examined.
TEST_P(EntryLayouts, LandWhereTheirNamesSay) {
    ASSERT_EQ(extract(GetParam().entries), ExtractError::Success);
    for (const auto& [path, state] : GetParam().expected) EXPECT_EQ(disk_state(out() / path), state) << path;
}

constexpr auto kFile = tools::EntryKind::File;
constexpr auto kFolder = tools::EntryKind::Folder;
constexpr auto kLink = tools::EntryKind::Symlink;

// Cases for extractions that must succeed. "./dot//double/./name" must land at dot/double/name,
// and the "./" entry stands for the extraction folder itself. Entries under "l64" and "payload"
// stay where their names put them, because the moving up happens later in the run. A folder entry
// that arrives after its content must not remove that content.
INSTANTIATE_TEST_SUITE_P(Entries, EntryLayouts,
                         ::testing::Values(
                             // Entries that leave a folder and come back to it, at several depths.
                             LayoutCase{"FoldersInterleaved",
                                        {{"a/x", "1", kFile, 0},
                                         {"b/y", "2", kFile, 0},
                                         {"a/z", "3", kFile, 0},
                                         {"a/sub/w", "4", kFile, 0},
                                         {"a/x2", "5", kFile, 0},
                                         {"top", "6", kFile, 0}},
                                        {{"a/x", "file:1"},
                                         {"b/y", "file:2"},
                                         {"a/z", "file:3"},
                                         {"a/sub/w", "file:4"},
                                         {"a/x2", "file:5"},
                                         {"top", "file:6"}}},
                             LayoutCase{"DotAndDoubleSlashComponentsAreDropped",
                                        {{"./", "", kFolder, 0}, {"./dot//double/./name", "z", kFile, 0}},
                                        {{"dot/double/name", "file:z"}}},
                             // Links that climb out of their own folder and stay inside the extraction folder, as
                             // tools write them for libraries and shared files.
                             LayoutCase{"LinksClimbingWithinTheFolder",
                                        {{"share/tool.sh", "tool", kFile, 0},
                                         {"bin/tool", "../share/tool.sh", kLink, 0},
                                         {"lib/deep/libx.so", "../../lib64/libx.so.1", kLink, 0}},
                                        {{"bin/tool", "link:../share/tool.sh"},
                                         {"lib/deep/libx.so", "link:../../lib64/libx.so.1"}}},
                             // Folders merge where the run moves them up.
                             LayoutCase{"FoldersMergeWhereTheyAreMovedUp",
                                        {{"sub/a", "a", kFile, 0},
                                         {"l64/sub/b", "b", kFile, 0},
                                         {"payload/sub/c", "c", kFile, 0},
                                         {"l64/sub/", "", kFolder, 0}},
                                        {{"sub/a", "file:a"}, {"l64/sub/b", "file:b"}, {"payload/sub/c", "file:c"}}},
                             LayoutCase{"FolderEntryAfterItsContentKeepsIt",
                                        {{"kept/inner", "y", kFile, 0}, {"kept/", "", kFolder, 0}},
                                        {{"kept/inner", "file:y"}}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Two entries that are created at one path: the extraction would keep the last, a reader of the
// archive (package.xml, Version.txt) find the first. The archive is refused before anything is
// written, and no reader opens it. Entries that meet only once the run moves them up are no
// contradiction of the archive's records but a layout that the package refuses: the fault says
// so, with both entries and the place.
struct OnePathCase {
    // Also names the test instance, as in LayoutCase.
    const char* label;
    std::vector<tools::RawEntry> entries;
    // A substring the error text must contain. The default is the wording for two entries on one
    // path in the archive itself.
    const char* reason = "are both extracted to";
    ArchiveFault fault = ArchiveFault::RecordsDisagree;
    // Compared field by field even for non-Layout faults, so those cases expect the conflict to
    // stay default-constructed.
    layout::PlaceConflict conflict = {};  // for a Layout fault
};

class EntriesOnOnePath : public ExtractionFixture, public ::testing::WithParamInterface<OnePathCase> {};

TEST_P(EntriesOnOnePath, RefuseTheArchiveBeforeAnythingIsWritten) {
    tools::PackageSpec spec;
    spec.raw_entries = GetParam().entries;
    // A valid entry is put before each case's entries. Because out() must still be empty
    // afterwards, this proves the archive is refused before anything is written.
    // DotNamedLinkBesideItsFolder also uses "first.txt" as its link target.
    spec.raw_entries.insert(spec.raw_entries.begin(), tools::RawEntry{"first.txt", "first", kFile, 0});
    const fs::path package = build_package(scratch_, spec);
    InstalledPackage installed(package);
    // The refusal comes when the archive is opened, so the result is FailToOpenArchive, not
    // FailToExtract.
    EXPECT_EQ(extract_package(out().string()), ExtractError::FailToOpenArchive);
    EXPECT_TRUE(fs::is_empty(out()));
    EXPECT_EQ(list_package_files().error, ExtractError::FailToOpenArchive);
    // extract_package reports only an ExtractError, so the package is opened directly to get the
    // error text, fault and conflict from PayloadArchive::open.
    const int descriptor = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    std::string error;
    ArchiveFault fault = ArchiveFault::None;
    layout::PlaceConflict conflict;
    // A refused archive gives a null archive, with the details filled in through the
    // out-parameters.
    EXPECT_EQ(PayloadArchive::open(descriptor, error, &fault, &conflict), nullptr);
    ::close(descriptor);
    EXPECT_EQ(fault, GetParam().fault);
    // The full error is printed on failure, so a changed wording shows what the text now says.
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
    const layout::PlaceConflict& expected = GetParam().conflict;
    EXPECT_EQ(conflict.kind, expected.kind);
    EXPECT_EQ(conflict.first, expected.first);
    EXPECT_EQ(conflict.second, expected.second);
    EXPECT_EQ(conflict.place, expected.place);
    // A Layout fault must also reach callers through ExtractFailure and PackageListing. first and
    // place are checked on one, second on the other, and nothing may be written on the second
    // attempt either.
    if (fault == ArchiveFault::Layout) {
        ExtractFailure failure;
        EXPECT_EQ(extract_package(out().string(), &failure), ExtractError::FailToOpenArchive);
        EXPECT_EQ(failure.archive, ArchiveFault::Layout);
        EXPECT_EQ(failure.layout.first, expected.first);
        EXPECT_EQ(failure.layout.place, expected.place);
        const PackageListing listing = list_package_files();
        EXPECT_EQ(listing.fault, ArchiveFault::Layout);
        EXPECT_EQ(listing.layout.second, expected.second);
        EXPECT_TRUE(fs::is_empty(out()));
    }
}

// In each conflict, first and second follow archive order: MovedTwinBeforeTheFile swaps the
// entries of FileBesideItsMovedTwin, and first and second swap with them. For example,
// "l64/package.xml" stands at "package.xml" once moved up, beside the top-level entry. Namesake
// cases have no second entry, so second is empty.
INSTANTIATE_TEST_SUITE_P(
    Entries, EntriesOnOnePath,
    ::testing::Values(
        OnePathCase{"FileTwice", {{"a.txt", "first", kFile, 0}, {"a.txt", "2nd", kFile, 0}}},
        OnePathCase{"DotComponent", {{"a.txt", "plain", kFile, 0}, {"./a.txt", "dotted", kFile, 0}}},
        OnePathCase{"DoubleSlash", {{"d/b.txt", "plain", kFile, 0}, {"d//b.txt", "doubled", kFile, 0}}},
        OnePathCase{"FolderTwice", {{"d/", "", kFolder, 0}, {"d/./", "", kFolder, 0}}},
        OnePathCase{"DotNamedLinkBesideItsFolder", {{"c/", "", kFolder, 0}, {"c/.", "first.txt", kLink, 0}}},
        OnePathCase{"FileAfterLink",
                    {{"target", "keep", kFile, 0}, {"link", "target", kLink, 0}, {"link", "new", kFile, 0}}},
        OnePathCase{"FolderAfterLink",
                    {{"target/", "", kFolder, 0}, {"link", "target", kLink, 0}, {"link/", "", kFolder, 0}}},
        OnePathCase{"LinkAfterFile",
                    {{"target", "t", kFile, 0}, {"name", "old", kFile, 0}, {"name", "target", kLink, 0}}},
        OnePathCase{"FolderAfterFile", {{"node", "x", kFile, 0}, {"node/", "", kFolder, 0}}},
        OnePathCase{"FileAfterEmptyFolder", {{"node/", "", kFolder, 0}, {"node", "x", kFile, 0}}},
        // A file or link where another entry needs a folder: nothing is written through a link
        // nor into a file.
        OnePathCase{"FileThroughLink", {{"dir", "sub", kLink, 0}, {"dir/evil", "x", kFile, 0}}, "needs a folder"},
        OnePathCase{"FileThroughLinkToAnInnerFolder",
                    {{"real/", "", kFolder, 0}, {"alias", "real", kLink, 0}, {"alias/evil", "x", kFile, 0}},
                    "needs a folder"},
        OnePathCase{"FileInPlaceOfAFolderWithContent",
                    {{"full/inner", "x", kFile, 0}, {"full", "y", kFile, 0}},
                    "needs a folder"},
        OnePathCase{"FolderInPlaceOfAFile", {{"node", "x", kFile, 0}, {"node/inner", "y", kFile, 0}}, "needs a folder"},
        // The same once the run moves "l64" and "payload" up: one place, one entry.
        OnePathCase{"FileBesideItsMovedTwin",
                    {{"package.xml", "top", kFile, 0}, {"l64/package.xml", "l64", kFile, 0}},
                    "both stand at \"package.xml\" once the run moves them up",
                    ArchiveFault::Layout,
                    {layout::PlaceConflictKind::OnePlace, "package.xml", "l64/package.xml", "package.xml", true}},
        OnePathCase{"MovedTwinBeforeTheFile",
                    {{"l64/package.xml", "l64", kFile, 0}, {"package.xml", "top", kFile, 0}},
                    "both stand at \"package.xml\" once the run moves them up",
                    ArchiveFault::Layout,
                    {layout::PlaceConflictKind::OnePlace, "l64/package.xml", "package.xml", "package.xml", true}},
        OnePathCase{"PayloadFileBesidePlatformFile",
                    {{"l64/upd", "plug-in", kFile, 0}, {"payload/upd", "payload", kFile, 0}},
                    "both stand at \"upd\" once the run moves them up",
                    ArchiveFault::Layout,
                    {layout::PlaceConflictKind::OnePlace, "l64/upd", "payload/upd", "upd", true}},
        OnePathCase{"FileBesideItsTwinInThePlatformsPayload",
                    {{"f", "top", kFile, 0}, {"l64/payload/f", "deep", kFile, 0}},
                    "both stand at \"f\" once the run moves them up",
                    ArchiveFault::Layout,
                    {layout::PlaceConflictKind::OnePlace, "f", "l64/payload/f", "f", true}},
        OnePathCase{"FileBesideItsRollbackTwin",
                    {{"updaterollback/a", "rollback", kFile, 0}, {"a", "top", kFile, 0}},
                    "both stand at \"a\" once the run moves them up",
                    ArchiveFault::Layout,
                    {layout::PlaceConflictKind::OnePlace, "updaterollback/a", "a", "a", true}},
        OnePathCase{"MovedFileWhereAFolderIsNeeded",
                    {{"sub/inner", "x", kFile, 0}, {"l64/sub", "y", kFile, 0}},
                    "\"l64/sub\" stands at \"sub\", where \"sub/inner\" needs a folder, once the run moves them up",
                    ArchiveFault::Layout,
                    {layout::PlaceConflictKind::FolderNeeded, "l64/sub", "sub/inner", "sub", true}},
        OnePathCase{"MovedLinkWhereAFolderIsNeeded",
                    {{"l64/sub", "/tmp", kLink, 0}, {"payload/sub/x", "y", kFile, 0}},
                    "needs a folder",
                    ArchiveFault::Layout,
                    {layout::PlaceConflictKind::FolderNeeded, "l64/sub", "payload/sub/x", "sub", true}},
        // A file that an entry needs as a folder only once it is moved up.
        OnePathCase{"FileWhereAMovedEntryNeedsAFolder",
                    {{"node", "x", kFile, 0}, {"l64/node/inner", "y", kFile, 0}},
                    "\"node\" stands at \"node\", where \"l64/node/inner\" needs a folder, once the run moves them up",
                    ArchiveFault::Layout,
                    {layout::PlaceConflictKind::FolderNeeded, "node", "l64/node/inner", "node", true}},
        // A moved folder's namesake directly inside it: its move would merge the inner folder
        // into the folder being moved, not move it up.
        OnePathCase{"PlatformFolderInItself",
                    {{"l64/l64/l64/x", "x", kFile, 0}},
                    "\"l64/l64/l64/x\" stands at \"l64/l64/l64/x\", in a folder \"l64\" directly inside the folder "
                    "\"l64\" whose content the run moves up",
                    ArchiveFault::Layout,
                    {layout::PlaceConflictKind::Namesake, "l64/l64/l64/x", "", "l64/l64/l64/x", true}},
        OnePathCase{"RollbackFolderInItself",
                    {{"updaterollback/a/x", "x", kFile, 0}, {"updaterollback/updaterollback/a/l", "../..", kLink, 0}},
                    "in a folder \"updaterollback\" directly inside the folder \"updaterollback\"",
                    ArchiveFault::Layout,
                    {layout::PlaceConflictKind::Namesake, "updaterollback/updaterollback/a/l", "",
                     "updaterollback/updaterollback/a/l", true}},
        OnePathCase{"PayloadInItselfOnceMovedUp",
                    {{"l64/payload/payload/fw.bin", "x", kFile, 0}},
                    "\"l64/payload/payload/fw.bin\" stands at \"payload/payload/fw.bin\"",
                    ArchiveFault::Layout,
                    {layout::PlaceConflictKind::Namesake, "l64/payload/payload/fw.bin", "", "payload/payload/fw.bin",
                     true}}),
    [](const auto& info) { return std::string(info.param.label); });

struct HostileCase {
    const char* label;
    std::vector<tools::RawEntry> entries;
    // Relative to scratch_, not to out(). For example, "evil" is out()/../evil, while
    // "out/l64/upd" is a name inside the extraction folder.
    const char* escape;  // a path outside the folder that must not appear ("" for none)
};

class HostileEntries : public ExtractionFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileEntries, AreRefusedWithFailToExtract) {
    // An empty escape becomes an empty path, which turns off the existence check at the end.
    fs::path escape = GetParam().escape[0] != '\0' ? scratch_ / GetParam().escape : fs::path();
    std::vector<tools::RawEntry> entries = GetParam().entries;
    for (tools::RawEntry& entry : entries) {
        // Absolute names and link targets point into this test's scratch folder.
        if (entry.name.rfind("@/", 0) == 0) entry.name = (scratch_ / entry.name.substr(2)).string();
        if (entry.content.rfind("@/", 0) == 0) entry.content = (scratch_ / entry.content.substr(2)).string();
    }
    // These archives open; each one is refused while its entries are extracted, so the result is
    // FailToExtract.
    EXPECT_EQ(extract(entries), ExtractError::FailToExtract);
    EXPECT_EQ(current_umask(), kCallerMask);
    if (!escape.empty()) {
        // symlink_status is used so that a dangling link created at the escape path still counts
        // as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(escape))) << escape;
    }
}

// LinkLeavingOnceMovedUp: "../bin/upd" from "l64/upd" stays in out(), but from "upd", where the
// move puts it, it reaches scratch_/bin/upd. DotNamedLinkClimbingOut: "c/." names c itself, so a
// link ".." there would make c point at scratch_.
INSTANTIATE_TEST_SUITE_P(
    Entries, HostileEntries,
    ::testing::Values(
        HostileCase{"DotDotFirst", {{"../evil", "x", tools::EntryKind::File, 0}}, "evil"},
        HostileCase{"DotDotInside", {{"a/../../evil", "x", tools::EntryKind::File, 0}}, "evil"},
        HostileCase{"DotDotFolder", {{"../evildir/", "", tools::EntryKind::Folder, 0}}, "evildir"},
        HostileCase{"AbsoluteName", {{"@/abs", "x", tools::EntryKind::File, 0}}, "abs"},
        HostileCase{"LinkToAbsoluteTarget", {{"link", "@/target", tools::EntryKind::Symlink, 0}}, ""},
        HostileCase{"LinkClimbingOut", {{"link", "../target", tools::EntryKind::Symlink, 0}}, ""},
        // Inside where it is created, outside once "l64" is moved up; outside at once for the
        // name that the writer creates one level higher.
        HostileCase{"LinkLeavingOnceMovedUp", {{"l64/upd", "../bin/upd", kLink, 0}}, "out/l64/upd"},
        HostileCase{"PayloadLinkLeavingOnceMovedUp", {{"payload/fw.bin", "../fw.bin", kLink, 0}}, "out/payload/fw.bin"},
        HostileCase{"DotNamedLinkClimbingOut", {{"c/.", "..", kLink, 0}}, "out/c"},
        HostileCase{"DeeperDotNamedLinkClimbingOut", {{"c/d/./.", "../..", kLink, 0}}, "out/c/d"},
        HostileCase{"LinkTargetNotUtf8", {{"link", "run\xff\xfe.sh", tools::EntryKind::Symlink, 0}}, "out/link"},
        HostileCase{
            "LinkClimbingThroughSelf",
            {{"self", ".", tools::EntryKind::Symlink, 0}, {"up", "self/../target", tools::EntryKind::Symlink, 0}},
            ""},
        // A link in the place of a folder whose content the run moves up, there or once moved.
        HostileCase{"LinkInPlaceOfThePayload", {{"sub/x", "x", kFile, 0}, {"payload", "sub", kLink, 0}}, "out/payload"},
        HostileCase{"LinkInPlaceOfThePlatformFolder", {{"l64", "sub", kLink, 0}}, "out/l64"},
        HostileCase{"LinkInPlaceOfTheRollbackFolder", {{"updaterollback", "sub", kLink, 0}}, "out/updaterollback"},
        HostileCase{"PlatformLinkInPlaceOfThePayload", {{"l64/payload", "sub", kLink, 0}}, "out/l64/payload"},
        HostileCase{"PayloadLinkInPlaceOfThePlatformFolder", {{"payload/l64", "sub", kLink, 0}}, "out/payload/l64"},
        HostileCase{"FileInPlaceOfTheFolderItself", {{".", "x", tools::EntryKind::File, 0}}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

// The link stands on disk before the extraction, so no entry creates it. The entry's path runs
// through it to a folder outside out(), and the extraction must refuse rather than write there.
TEST_F(ExtractionFixture, LinkAlreadyOnDiskIsNotFollowed) {
    fs::create_directory(scratch_ / "outside");
    fs::create_directory_symlink(scratch_ / "outside", out() / "pre");
    EXPECT_EQ(extract({{"pre/evil", "x", tools::EntryKind::File, 0}}), ExtractError::FailToExtract);
    EXPECT_FALSE(fs::exists(scratch_ / "outside/evil"));
    EXPECT_EQ(current_umask(), kCallerMask);
}

// The marker of the extraction folder says whose folder it is: no entry takes its place, as a
// file, a folder or a link, however its name is written, nor once the run moves it up; deeper
// down the name is a name.
TEST_F(ExtractionFixture, NoEntryTakesThePlaceOfTheFoldersMarker) {
    // Each spelling of the marker's name, plus each place the run moves up to it, must be refused.
    const tools::RawEntry refused[] = {
        {".vk_extraction_folder", "Extraction folder of an update package run, process 1\n", kFile, 0},
        {"./.vk_extraction_folder", "x", kFile, 0},
        {".//.vk_extraction_folder", "x", kFile, 0},
        {".vk_extraction_folder/", "", kFolder, 0},
        {".vk_extraction_folder", "Version.txt", kLink, 0},
        // Where the run moves it up.
        {"l64/.vk_extraction_folder", "x", kFile, 0},
        {"payload/.vk_extraction_folder", "x", kFile, 0},
    };
    for (const tools::RawEntry& entry : refused) {
        // The marker is rewritten before each attempt, so every case starts with it in place and
        // can be checked for being left unchanged.
        write_file(out() / ".vk_extraction_folder", "the run's own marker");
        EXPECT_EQ(extract({entry}), ExtractError::FailToExtract) << entry.name;
        EXPECT_EQ(disk_state(out() / ".vk_extraction_folder"), "file:the run's own marker") << entry.name;
    }
    // Only the top-level name is reserved; the same name one folder down extracts normally.
    ASSERT_EQ(extract({{"sub/.vk_extraction_folder", "deeper", kFile, 0}}), ExtractError::Success);
    EXPECT_EQ(read_file(out() / "sub/.vk_extraction_folder"), "deeper");
}

// Extraction is not rolled back: entries written before a refused one stay on disk.
TEST_F(ExtractionFixture, EntriesBeforeTheFailureStay) {
    EXPECT_EQ(extract({{"first", "1", tools::EntryKind::File, 0}, {"../evil", "x", tools::EntryKind::File, 0}}),
              ExtractError::FailToExtract);
    EXPECT_EQ(read_file(out() / "first"), "1");
}

}  // namespace
}  // namespace vk::test

namespace vk::test {
namespace {

// The fixed parts of a ZIP local file header (30 bytes) and central directory header (46 bytes).
// In both, the entry's name follows immediately after the fixed part.
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kCentralHeaderBytes = 46;
// Bit 0 of the ZIP general-purpose flags, which marks an encrypted entry.
constexpr std::uint16_t kEncryptedFlag = 0x0001;

// Sets the compression method of `name` in its local and its central header.
void set_entry_method(const fs::path& package, const std::string& name, std::uint16_t method) {
    std::string bytes = read_file(package);
    int changed = 0;
    // Every occurrence of the name is visited, searching on from one byte past the last match, so
    // both headers are found wherever they lie.
    for (std::size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
        std::size_t field = std::string::npos;
        // A local header signature exactly 30 bytes before the name means the name belongs to that
        // header; its method field sits at offset 8.
        if (at >= kLocalHeaderBytes && bytes.compare(at - kLocalHeaderBytes, 4, "PK\3\4") == 0) {
            field = at - kLocalHeaderBytes + 8;
        } else if (at >= kCentralHeaderBytes && bytes.compare(at - kCentralHeaderBytes, 4, "PK\1\2") == 0) {
            // In a central header, the method field sits at offset 10.
            field = at - kCentralHeaderBytes + 10;
        }
        // Occurrences inside data or inside other names have no signature at the right distance
        // and are left alone.
        if (field == std::string::npos) continue;
        // ZIP fields are little-endian: low byte first.
        bytes[field] = static_cast<char>(method & 0xff);
        bytes[field + 1] = static_cast<char>(method >> 8);
        ++changed;
    }
    // Exactly one local and one central header must match. Otherwise the ASSERT ends this helper
    // before the package is rewritten.
    ASSERT_EQ(changed, 2) << name;
    write_file(package, bytes);
}

// The first entry unpacks, the second cannot: the failure names it and tells damage from
// encryption and from a method the reader lacks, by the entry's own records.
TEST(ExtractFailures, TheEntryAndWhyItCannotBeUnpacked) {
    struct Case {
        const char* name;
        // Damages the built package before it is installed.
        std::function<void(const fs::path&)> change;
        EntryFault fault;
        std::uint16_t method;
    };
    // The entry is stored, so this text appears verbatim in the package and a byte inside it can
    // be changed.
    const std::string content = "content of the second entry, long enough to be hit";
    const Case cases[] = {
        {"flipped_byte",
         [&](const fs::path& p) {
             std::string bytes = read_file(p);
             // Offset 5 falls inside the stored data of the second entry.
             const std::size_t at = bytes.find(content) + 5;
             // XOR with 0x20 toggles one bit, so the bytes no longer match the entry's records and
             // the fault is Damaged. Only the data changes, so the method stays 0.
             bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
             write_file(p, bytes);
         },
         EntryFault::Damaged, 0},
        {"encrypted",
         [](const fs::path& p) {
             std::string error;
             // Only the flag changes; the entry stays stored, hence method 0.
             ASSERT_TRUE(tools::set_entry_flags(p, "second.bin", kEncryptedFlag, error)) << error;
         },
         EntryFault::Encrypted, 0},
        {"deflate64", [](const fs::path& p) { set_entry_method(p, "second.bin", 9); }, EntryFault::UnsupportedMethod,
         9},
        {"implode", [](const fs::path& p) { set_entry_method(p, "second.bin", 6); }, EntryFault::UnsupportedMethod, 6},
        // A method the reader has, over data it cannot decompress: damage, not the method.
        {"bzip2_garbage", [](const fs::path& p) { set_entry_method(p, "second.bin", 12); }, EntryFault::Damaged, 12},
    };
    for (const Case& c : cases) {
        ScratchFolder scratch;
        tools::PackageSpec spec;
        spec.stored = true;
        spec.raw_entries = {{"first.txt", "first", tools::EntryKind::File, 0},
                            {"second.bin", content, tools::EntryKind::File, 0}};
        // The case name goes into the package's file name, so each case builds a package of its
        // own in its own scratch folder.
        const fs::path package = build_package(scratch, spec, std::string(c.name) + ".BIN");
        c.change(package);
        fs::create_directory(scratch / "out");
        InstalledPackage installed(package);
        ExtractFailure failure;
        // The failure record is passed in, so the extraction can report which entry failed, why,
        // and with which method.
        EXPECT_EQ(extract_package((scratch / "out").string(), &failure), ExtractError::FailToExtract) << c.name;
        EXPECT_EQ(failure.entry.text(), "second.bin") << c.name;
        EXPECT_EQ(failure.fault, c.fault) << c.name;
        EXPECT_EQ(failure.method, c.method) << c.name;
        // The entry that failed must leave nothing under its name.
        EXPECT_FALSE(fs::exists(scratch / "out/second.bin")) << c.name;
    }
}

// Methods the reader lacks are named as their writers call them; any number without a name is
// shown as "method N", as 200 is.
TEST(ExtractFailures, MethodsAreNamedAsTheirWritersCallThem) {
    const std::pair<std::uint16_t, const char*> names[] = {
        {9, "Deflate64"}, {6, "implode"}, {1, "shrink"}, {12, "BZIP2"}, {99, "AES encryption"}, {200, "method 200"}};
    for (const auto& [method, name] : names) EXPECT_EQ(compression_method_name(method), name) << method;
}

}  // namespace
}  // namespace vk::test
