// The shared file-system helpers on real folder trees: link and file-type guards, folder
// modes, the walk with links and loops, and the UTF-16 search.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/common_utility.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

class CommonUtility : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/vk_common_utility_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    void write(const std::string& relative, const std::string& content) const {
        fs::create_directories(fs::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << content;
    }
    void link(const std::string& target, const std::string& relative) const {
        fs::create_symlink(target, path(relative));
    }
    std::string root_;
};

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// create_secure_directory's guards: what stands at the path, and on the way to it, decides. The
// folder is held: what is returned is the folder at the path. Only what root alone decided is
// used: a folder of a user's, one that others can write, a user's link, root's link where others
// can rename it, or one into a user's place refuses the run; a group-writable folder of root's on
// the way (as /var/log is on some systems) does not.
TEST_F(CommonUtility, CreateSecureDirectoryGuards) {
    if (::geteuid() != 0) GTEST_SKIP() << "the run's own folders are root's";
    constexpr uid_t kUser = 65534;
    const auto owned = [this](const std::string& relative, uid_t owner, mode_t mode) {
        fs::create_directories(path(relative));
        ASSERT_EQ(::chown(path(relative).c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(path(relative).c_str(), mode), 0);
    };
    fs::create_directories(path("folder/inside"));
    write("file", "x");
    link(path("folder"), "link");
    link(path("gone"), "dangling");
    owned("users", kUser, 0755);
    owned("open", 0, 0775);
    owned("group", 0, 0775);
    link(path("folder"), "group/roots_link");
    link(path("folder"), "roots_link");
    link(path("users"), "link_to_users");
    link(path("folder"), "users_link");
    ASSERT_EQ(::lchown(path("users_link").c_str(), kUser, kUser), 0);
    struct Case {
        std::string given;
        bool created;
        std::string console;  // "" when nothing is printed
        bool user_decided;
    };
    const std::string risk = "Security risk; directory cannot be used: ";
    const Case cases[] = {
        {path("folder"), true, "", false},
        {path("folder/"), true, "", false},
        {path("new/a/b"), true, "", false},
        {path("file"), false, "File already exists: " + path("file"), false},
        {path("link"), false, "Security risk; directory is a symbolic link: " + path("link"), false},
        // A trailing "/" makes the system follow the link; the guard must not.
        {path("link/"), false, "Security risk; directory is a symbolic link: " + path("link/"), false},
        {path("link//"), false, "Security risk; directory is a symbolic link: " + path("link//"), false},
        {path("dangling"), false, "", false},
        {path("dangling/"), false, "", false},
        {path("users"), false, risk + path("users") + " is a folder of user 65534, not of root", true},
        {path("users/inner"), false, risk + path("users") + " is a folder of user 65534, not of root", true},
        {path("open"), false, risk + path("open") + " can be written by group or others", true},
        {path("group/new"), true, "", false},
        {path("roots_link/new"), true, "", false},
        {path("group/roots_link/x"), false,
         risk + path("group/roots_link") + " is a symbolic link in a folder that other users can write", true},
        {path("users_link/x"), false,
         risk + path("users_link") + " is a symbolic link of user 65534 in a folder of root", true},
        {path("link_to_users/x"), false, risk + path("users") + " is a folder of user 65534, not of root", true},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        const SecureDirectory made = create_secure_directory(c.given, kDirModeLogFolder);
        const std::string console = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(made.folder.valid(), c.created) << c.given << ": " << made.reason;
        EXPECT_EQ(made.user_decided, c.user_decided) << c.given;
        if (c.console.empty()) {
            EXPECT_EQ(console, "") << c.given;
        } else {
            EXPECT_EQ(console.rfind(c.console + "\n", 0), 0u) << c.given << ": " << console;
        }
        struct stat held {};
        struct stat named {};
        if (c.created) {
            EXPECT_TRUE(::fstat(made.folder.get(), &held) == 0 && ::stat(c.given.c_str(), &named) == 0 &&
                        held.st_ino == named.st_ino)
                << c.given << ": the folder held is not the one at the path";
        }
    }
    EXPECT_TRUE(fs::is_empty(path("folder/inside"))) << "the link's target is untouched";
    EXPECT_FALSE(fs::exists(path("gone")));
    EXPECT_TRUE(fs::is_empty(path("users"))) << "nothing is made in a user's folder";
}

// Each mode index gives its mode, to the folder and to every parent it creates.
TEST_F(CommonUtility, FolderModes) {
    if (::geteuid() != 0) GTEST_SKIP() << "the run's own folders are root's";
    const mode_t previous = ::umask(022);
    const std::pair<std::uint8_t, mode_t> cases[] = {
        {kDirModeTemporary, 01700}, {kDirModeExtractTarget, 01755}, {kDirModeLogFolder, 0755}};
    for (const auto& [index, mode] : cases) {
        const std::string top = path("m" + std::to_string(index));
        EXPECT_TRUE(create_secure_directory(top + "/b/c", index).folder.valid());
        EXPECT_EQ(mode_of(top), mode) << int(index);
        EXPECT_EQ(mode_of(top + "/b/c"), mode) << int(index);
    }
    // An existing folder keeps its mode.
    fs::create_directories(path("kept"));
    ::chmod(path("kept").c_str(), 0711);
    EXPECT_TRUE(create_secure_directory(path("kept"), kDirModeTemporary).folder.valid());
    EXPECT_EQ(mode_of(path("kept")), 0711u);
    EXPECT_FALSE(create_secure_directory(path("bad-index"), 3).folder.valid());
    EXPECT_FALSE(fs::exists(path("bad-index")));
    ::umask(previous);
}

std::string utf16(const std::u16string& text, bool big_endian, bool bom) {
    std::string bytes;
    auto put = [&](char16_t unit) {
        char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    };
    if (bom) put(0xFEFF);
    for (char16_t unit : text) put(unit);
    return bytes;
}

TEST_F(CommonUtility, Utf16SearchIgnoresAsciiCase) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string word;
        bool found;
    };
    const Case cases[] = {
        {"little-endian with mark", utf16(u"<Mode>usb_nic</Mode>", false, true), "USB_NIC", true},
        {"big-endian with mark", utf16(u"<Mode>Usb_Nic</Mode>", true, true), "USB_NIC", true},
        {"no mark is little-endian", utf16(u"USB_NIC", false, false), "usb_nic", true},
        {"other word", utf16(u"<Mode>KCS</Mode>", false, true), "USB_NIC", false},
        {"non-ASCII capital not folded", utf16(u"\u00C9T\u00C9", false, true), "\u00e9t\u00e9", false},
        {"non-ASCII same case", utf16(u"\u00E9t\u00E9", false, true), "\u00e9T\u00e9", true},
        {"empty word always occurs", utf16(u"", false, false), "", true},
    };
    for (const Case& c : cases) {
        write("doc.xml", c.bytes);
        auto result = find_text_in_utf16_file(path("doc.xml"), c.word);
        ASSERT_TRUE(std::holds_alternative<bool>(result)) << c.name;
        EXPECT_EQ(std::get<bool>(result), c.found) << c.name;
    }
    auto missing = find_text_in_utf16_file(path("missing.xml"), "USB_NIC");
    ASSERT_TRUE(std::holds_alternative<std::error_code>(missing));
    EXPECT_EQ(std::get<std::error_code>(missing).value(), ENOENT);
}

// A file over the document limit is refused without being read whole, whatever it holds.
TEST_F(CommonUtility, Utf16SearchRefusesAFileOverTheDocumentLimit) {
    write("big.xml", utf16(u"usb_nic", false, true));
    std::filesystem::resize_file(path("big.xml"), kMaxDocumentBytes + 1);
    auto result = find_text_in_utf16_file(path("big.xml"), "USB_NIC");
    ASSERT_TRUE(std::holds_alternative<std::error_code>(result));
    EXPECT_EQ(std::get<std::error_code>(result), std::errc::file_too_large);
    std::filesystem::resize_file(path("big.xml"), kMaxDocumentBytes);
    result = find_text_in_utf16_file(path("big.xml"), "USB_NIC");
    ASSERT_TRUE(std::holds_alternative<bool>(result));
    EXPECT_TRUE(std::get<bool>(result));
}

// An escaped name reads back one way only: every control, C0 or C1, in UTF-8 or as a lone
// byte, becomes "\x" and two digits, and a backslash is doubled, so a name that holds the
// text "\x1b" no longer looks like one holding ESC.
// What a plug-in can leave under a document's name: only a regular file is read, a link only
// when it is followed on purpose, and nothing blocks (a FIFO without a writer would). Only what
// the look showed to be a regular file is opened at all: no FIFO's and no device driver's open
// runs (each open of the watched file shows as an inotify event).
TEST_F(CommonUtility, DocumentsAreReadOnlyFromRegularFilesWithoutBlocking) {
    write("doc.xml", "<doc/>");
    link(path("doc.xml"), "link.xml");
    ASSERT_EQ(::mkfifo(path("fifo.xml").c_str(), 0600), 0);
    link(path("fifo.xml"), "fifo_link.xml");
    fs::create_directories(path("folder.xml"));
    struct Case {
        const char* name;
        LastLink links;
        BoundedRead result;
        const char* kind;
        int error_number;
        const char* content;
        bool opened;  // whether the file (or the link's target) is opened
    };
    std::vector<Case> cases = {
        {"doc.xml", LastLink::Refused, BoundedRead::Ok, "", 0, "<doc/>", true},
        {"link.xml", LastLink::Refused, BoundedRead::NotRegular, "a symbolic link", ELOOP, "", false},
        {"link.xml", LastLink::Followed, BoundedRead::Ok, "", 0, "<doc/>", true},
        {"fifo.xml", LastLink::Refused, BoundedRead::NotRegular, "a FIFO", EINVAL, "", false},
        {"fifo.xml", LastLink::Followed, BoundedRead::NotRegular, "a FIFO", EINVAL, "", false},
        {"fifo_link.xml", LastLink::Followed, BoundedRead::NotRegular, "a FIFO", EINVAL, "", false},
        {"folder.xml", LastLink::Refused, BoundedRead::NotRegular, "a folder", EINVAL, "", false},
        {"missing.xml", LastLink::Refused, BoundedRead::OpenFailed, "", ENOENT, "", false},
    };
    // A device node (the null device's numbers) where root may make one.
    if (::mknod(path("device.xml").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) {
        cases.push_back(
            {"device.xml", LastLink::Refused, BoundedRead::NotRegular, "a character device", EINVAL, "", false});
        cases.push_back(
            {"device.xml", LastLink::Followed, BoundedRead::NotRegular, "a character device", EINVAL, "", false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.links == LastLink::Followed ? " followed" : ""));
        UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_TRUE(watch.valid());
        const bool watched = ::inotify_add_watch(watch.get(), path(c.name).c_str(), IN_OPEN) >= 0;
        const OpenedDocument opened = open_document(path(c.name), c.links);
        EXPECT_EQ(opened.result, c.result);
        EXPECT_EQ(opened.kind, c.kind);
        EXPECT_EQ(opened.error_number, c.error_number);
        EXPECT_EQ(opened.fd.valid(), c.result == BoundedRead::Ok);
        const std::string refusal = document_refusal_text(path(c.name), opened);
        if (c.result == BoundedRead::Ok) {
            EXPECT_EQ(refusal, "");
        } else if (c.result == BoundedRead::NotRegular) {
            EXPECT_EQ(refusal, path(c.name) + " is not read: it is " + c.kind + ", not a regular file");
        } else {
            EXPECT_EQ(refusal, path(c.name) + ": " + errno_text(c.error_number));
        }
        std::string content = "left over";
        int error_number = -1;
        EXPECT_EQ(read_file_bounded(path(c.name), content, error_number, kMaxDocumentBytes, c.links), c.result);
        EXPECT_EQ(content, c.content);
        EXPECT_EQ(error_number, c.error_number);
        if (watched) {
            alignas(inotify_event) char events[4096];
            EXPECT_EQ(::read(watch.get(), events, sizeof events) > 0, c.opened);
        }
    }
    EXPECT_EQ(document_not_regular_text("update.xml", "a FIFO"),
              "update.xml is not read: it is a FIFO, not a regular file");
    // A name from the package is written escaped in the refusal.
    OpenedDocument fifo;
    fifo.result = BoundedRead::NotRegular;
    fifo.kind = "a FIFO";
    EXPECT_EQ(document_refusal_text("payload/\x1b[2Jx\nExit code = 0", fifo),
              "payload/\\x1b[2Jx\\x0aExit code = 0 is not read: it is a FIFO, not a regular file");
    // A read that failed after the open says why in the same words: never the "Success" of an
    // error number the read left at 0.
    struct ReadCase {
        BoundedRead result;
        int error_number;
        const char* text;
    };
    for (const ReadCase& c : std::vector<ReadCase>{
             {BoundedRead::TooLarge, 0, "QBXCtrl.xml is larger than 128 MiB"},
             {BoundedRead::NotRegular, EINVAL, "QBXCtrl.xml is not read: it is not a regular file"},
             {BoundedRead::Interrupted, EINTR, "QBXCtrl.xml is not read: the run is ending"},
             {BoundedRead::ReadFailed, EIO, "QBXCtrl.xml: Input/output error"},
             {BoundedRead::Ok, 0, ""},
         }) {
        EXPECT_EQ(read_refusal_text("QBXCtrl.xml", c.result, c.error_number), c.text);
    }
}

TEST(EscapeControlBytes, EveryControlAndEveryBackslashIsEscaped) {
    struct Case {
        const char* name;
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"c0_and_delete", std::string("a\x1b[31m\n\0z\x7f", 10), "a\\x1b[31m\\x0a\\x00z\\x7f"},
        {"csi_in_utf8",
         "b\xc2\x9b"
         "31m\xc2\x80\xc2\x9f",
         "b\\xc2\\x9b31m\\xc2\\x80\\xc2\\x9f"},
        {"c1_as_lone_bytes",
         "c\x9b"
         "31m\x85",
         "c\\x9b31m\\x85"},
        {"backslash_text", "d\\x1b\\", "d\\\\x1b\\\\"},
        // The line and paragraph separators and every direction control, each end of both ranges
        // and its neighbours outside them.
        {"line_separators", "a\xe2\x80\xa8Successfully extracted\xe2\x80\xa9",
         "a\\xe2\\x80\\xa8Successfully extracted\\xe2\\x80\\xa9"},
        {"embeddings_and_overrides", "\xe2\x80\xaa|\xe2\x80\xab|\xe2\x80\xac|\xe2\x80\xad|\xe2\x80\xae",
         "\\xe2\\x80\\xaa|\\xe2\\x80\\xab|\\xe2\\x80\\xac|\\xe2\\x80\\xad|\\xe2\\x80\\xae"},
        {"isolates", "\xe2\x81\xa6|\xe2\x81\xa7|\xe2\x81\xa8|\xe2\x81\xa9",
         "\\xe2\\x81\\xa6|\\xe2\\x81\\xa7|\\xe2\\x81\\xa8|\\xe2\\x81\\xa9"},
        // U+2027, U+202F, U+2065 and U+206A are no such controls, nor are the same last bytes
        // after another lead.
        {"neighbours_kept", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x82\xa8\xe3\x80\xa8",
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xe2\x82\xa8\xe3\x80\xa8"},
        // Printable text outside ASCII stays as it is.
        {"printable_kept", "\xc2\xa0\xc3\xa9\xe4\xbd\xa0\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\xa9\xe4\xbd\xa0\xf0\x9f\x98\x80"},
        // Bytes that are not UTF-8 are written as numbers: lone bytes, a cut sequence, an
        // overlong form, a surrogate, Latin-1 text.
        {"not_utf8", "\xff\xc3|\xe4\xbd|\xc0\xaf|\xed\xa0\x80|caf\xe9",
         "\\xff\\xc3|\\xe4\\xbd|\\xc0\\xaf|\\xed\\xa0\\x80|caf\\xe9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_control_bytes(c.text), c.escaped) << c.name;
    }
    EXPECT_NE(escape_control_bytes("\x1b"), escape_control_bytes("\\x1b"));
    // A document keeps its lines and tabs in a log; every other control is escaped as above.
    for (const Case& c : cases) {
        std::string expected = c.escaped;
        for (const auto& [escaped, kept] : {std::pair<std::string, std::string>{"\\x0a", "\n"}, {"\\x09", "\t"}}) {
            for (std::size_t at = expected.find(escaped); at != std::string::npos; at = expected.find(escaped, at)) {
                expected.replace(at, escaped.size(), kept);
            }
        }
        EXPECT_EQ(escape_control_bytes_keeping_lines(c.text), expected) << c.name;
    }
    EXPECT_EQ(document_log_text("<Device display=\"a\xc2\x9b\x1b[2J\r\">\n\t<x/>\xff\n").text(),
              "<Device display=\"a\\xc2\\x9b\\x1b[2J\\x0d\">\n\t<x/>\\xff\n");
}

// Every character of Unicode's Bidi_Control class turns the order in which a terminal shows
// what follows it: each is escaped wherever a text from outside is written, and a log's name
// made from the package's name carries none. Its neighbours are ordinary characters.
TEST(EscapeControlBytes, EveryBidiControlIsEscaped) {
    struct Case {
        char32_t code;
        const char* escaped;  // "" for a neighbour, which stays as it is
    };
    const Case cases[] = {
        {0x061C, "\\xd8\\x9c"},       // ARABIC LETTER MARK
        {0x200E, "\\xe2\\x80\\x8e"},  // LEFT-TO-RIGHT MARK
        {0x200F, "\\xe2\\x80\\x8f"},  // RIGHT-TO-LEFT MARK
        {0x202A, "\\xe2\\x80\\xaa"},  // LEFT-TO-RIGHT EMBEDDING
        {0x202B, "\\xe2\\x80\\xab"},  // RIGHT-TO-LEFT EMBEDDING
        {0x202C, "\\xe2\\x80\\xac"},  // POP DIRECTIONAL FORMATTING
        {0x202D, "\\xe2\\x80\\xad"},  // LEFT-TO-RIGHT OVERRIDE
        {0x202E, "\\xe2\\x80\\xae"},  // RIGHT-TO-LEFT OVERRIDE
        {0x2066, "\\xe2\\x81\\xa6"},  // LEFT-TO-RIGHT ISOLATE
        {0x2067, "\\xe2\\x81\\xa7"},  // RIGHT-TO-LEFT ISOLATE
        {0x2068, "\\xe2\\x81\\xa8"},  // FIRST STRONG ISOLATE
        {0x2069, "\\xe2\\x81\\xa9"},  // POP DIRECTIONAL ISOLATE
        {0x061B, ""},                 // ARABIC SEMICOLON
        {0x061D, ""},                 // ARABIC END OF TEXT MARK
        {0x200D, ""},                 // ZERO WIDTH JOINER
        {0x2010, ""},                 // HYPHEN
        {0x2065, ""},
        {0x206A, ""},
    };
    for (const Case& c : cases) {
        std::string character;
        append_utf8(character, c.code);
        const std::string text = "a" + character + "b";
        const bool escaped = *c.escaped != '\0';
        const std::string written = escaped ? "a" + std::string(c.escaped) + "b" : text;
        EXPECT_EQ(escape_control_bytes(text), written) << std::hex << static_cast<unsigned>(c.code);
        EXPECT_EQ(escape_control_bytes_keeping_lines(text), written) << std::hex << static_cast<unsigned>(c.code);
        EXPECT_EQ(fmt::format("{}", PackageText(text)), written) << std::hex << static_cast<unsigned>(c.code);
        EXPECT_EQ(replace_control_characters(text, '_'), escaped ? "a_b" : text)
            << std::hex << static_cast<unsigned>(c.code);
    }
}

// Text from the package is written escaped whatever line it goes into, and it cannot be handed
// over as a plain text: the only ways out of the type are its formatter and its escaped form.
TEST(PackageText, IsWrittenEscapedByConstruction) {
    static_assert(!std::is_convertible_v<PackageText, std::string_view>);
    static_assert(!std::is_convertible_v<PackageText, std::string>);
    static_assert(!std::is_convertible_v<std::string, PackageText>);
    struct Case {
        const char* name;
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"c0_controls", std::string("\0\x01\t\n\r\x1b[2J\x1f", 10), "\\x00\\x01\\x09\\x0a\\x0d\\x1b[2J\\x1f"},
        {"delete", "a\x7f", "a\\x7f"},
        {"c1_in_utf8",
         "\xc2\x80\xc2\x9b"
         "1m\xc2\x9f",
         "\\xc2\\x80\\xc2\\x9b1m\\xc2\\x9f"},
        {"c1_as_lone_bytes",
         "\x80\x9b"
         "1m\x9f",
         "\\x80\\x9b1m\\x9f"},
        {"backslash", "\\x1b\\", "\\\\x1b\\\\"},
        {"not_utf8", "lock \xfe\xff\x80 pid", "lock \\xfe\\xff\\x80 pid"},
        {"utf8_kept", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6 \xc2\xa0/ok.txt",
         "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa6 \xc2\xa0/ok.txt"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        const PackageText text(c.text);
        EXPECT_EQ(fmt::format("{}", text), c.written) << c.name;
        EXPECT_EQ(fmt::format("<{}|{}>", text, PackageText(c.text)), "<" + c.written + "|" + c.written + ">") << c.name;
        EXPECT_EQ(text.escaped(), c.written) << c.name;
    }
}

// File errors read as the system's own message, with nothing after it.
TEST(ErrnoText, IsTheSystemsMessageAlone) {
    EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
    EXPECT_EQ(errno_text(EACCES), "Permission denied");
}

}  // namespace
}  // namespace vk
