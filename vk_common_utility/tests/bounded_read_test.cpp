// Documents read whole within the size limit, and only from regular files.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

namespace fs = std::filesystem;

class BoundedReads : public ScratchFolder {};

// What a plug-in can leave under a document's name: only a regular file is read, a link only
// when it is followed on purpose, and nothing blocks (a FIFO without a writer would). Only what
// the look showed to be a regular file is opened at all: no FIFO's and no device driver's open
// runs (each open of the watched file shows as an inotify event).
TEST_F(BoundedReads, DocumentsAreReadOnlyFromRegularFilesWithoutBlocking) {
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

// A file over the document limit is refused without being read whole, whatever it holds; one of
// the limit's size is read whole.
TEST_F(BoundedReads, AFileOverTheDocumentLimitIsNotRead) {
    write("big.xml", "<Mode>USB_NIC</Mode>");
    std::filesystem::resize_file(path("big.xml"), kMaxDocumentBytes + 1);
    std::string content = "left over";
    int error_number = -1;
    EXPECT_EQ(read_file_bounded(path("big.xml"), content, error_number), BoundedRead::TooLarge);
    EXPECT_EQ(content, "");
    std::filesystem::resize_file(path("big.xml"), kMaxDocumentBytes);
    EXPECT_EQ(read_file_bounded(path("big.xml"), content, error_number), BoundedRead::Ok);
    EXPECT_EQ(content.size(), kMaxDocumentBytes);
    EXPECT_EQ(content.substr(0, 20), "<Mode>USB_NIC</Mode>");
}

// A document in a log keeps its lines and tabs; every other control, and every byte that is not
// UTF-8, is escaped.
TEST(DocumentLogText, KeepsLinesAndEscapesTheRest) {
    EXPECT_EQ(document_log_text("<Device display=\"a\xc2\x9b\x1b[2J\r\">\n\t<x/>\xff\n").text(),
              "<Device display=\"a\\xc2\\x9b\\x1b[2J\\x0d\">\n\t<x/>\\xff\n");
}

}  // namespace
}  // namespace vk
