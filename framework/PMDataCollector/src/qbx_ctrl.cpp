// The update-permission flags and the reader of QBXCtrl.xml.
#include <cctype>
#include <cerrno>
#include <string>

#include "qbx_ctrl.h"
#include "PMDataCollector/pm_data_collector.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"

namespace pmdc {

// Empty until ReadQBXCtrlFile meets a file it cannot open or read, then holds the reason that
// PMLastCollectionOutcome hands out. Nothing here clears it, so a later successful read leaves an
// earlier reason in place.
std::string g_outcome;

namespace {

// Caps the scan at 101 passes, each taking one whitespace-separated token or a 1023-byte piece of
// one, so text past the 101st piece is never examined.
constexpr int kMaxTokens = 101;
constexpr std::size_t kMaxTokenBytes = 1023;
constexpr const char* kControlFile = "qbx/QBXCtrl.xml";

// Each flag starts at 1 (allowed), so a missing, unreadable or tag-free file leaves every update
// allowed. Values persist between calls until a matching tag changes them.
std::uint8_t g_allow_updates = 1;
std::uint8_t g_allow_bios = 1;
std::uint8_t g_allow_havrik = 1;
std::uint8_t g_allow_ts = 1;

// One recognised tag: the uppercase text searched for in a token, the flag it sets and the value
// written there.
struct Tag {
    const char* text;
    std::uint8_t* flag;
    std::uint8_t value;
};

// Each flag has a YES and a NO entry. When one token contains several tags, only the first entry
// in this table that matches is applied. Across tokens, the later token in the file overrides an
// earlier one.
const Tag kTags[] = {
    {"<ALLOW_UPDATES>YES</ALLOW_UPDATES>", &g_allow_updates, 1},
    {"<ALLOW_UPDATES>NO</ALLOW_UPDATES>", &g_allow_updates, 0},
    {"<ALLOW_BIOS_UPDATE>YES</ALLOW_BIOS_UPDATE>", &g_allow_bios, 1},
    {"<ALLOW_BIOS_UPDATE>NO</ALLOW_BIOS_UPDATE>", &g_allow_bios, 0},
    {"<ALLOW_HAVRIK_UPDATE>YES</ALLOW_HAVRIK_UPDATE>", &g_allow_havrik, 1},
    {"<ALLOW_HAVRIK_UPDATE>NO</ALLOW_HAVRIK_UPDATE>", &g_allow_havrik, 0},
    {"<ALLOW_TS_UPDATE>YES</ALLOW_TS_UPDATE>", &g_allow_ts, 1},
    {"<ALLOW_TS_UPDATE>NO</ALLOW_TS_UPDATE>", &g_allow_ts, 0},
};

}  // namespace

// Packs the four flags into the low four bits, for example updates 1, bios 0, havrik 1, ts 1 gives
// 1 | 0 | 4 | 8 = 13.
int PMAllowFlagBits() { return g_allow_updates | (g_allow_bios << 1) | (g_allow_havrik << 2) | (g_allow_ts << 3); }

}  // namespace pmdc

using namespace pmdc;

extern "C" void ReadQBXCtrlFile(const char* folder) {
    // A null folder returns before anything is touched: flags and g_outcome keep their values.
    if (folder == nullptr) return;
    const std::string path = std::string(folder) + "/" + kControlFile;
    // Read as a document: a regular file only, and nothing in its place can block the run.
    const vk::OpenedDocument opened = vk::open_document(path);
    // A missing file gets its own message; every other open failure gets the generic refusal text
    // from the library.
    if (opened.result == vk::BoundedRead::OpenFailed && opened.error_number == ENOENT) {
        g_outcome = "QBXCtrl.xml was not found in the copy of the SECUPD disk";
        return;
    }
    if (opened.result != vk::BoundedRead::Ok) {
        g_outcome = vk::document_refusal_text(path, opened);
        return;
    }
    std::string content;
    int error_number = 0;
    const vk::BoundedRead read = vk::read_descriptor_bounded(opened.fd.get(), content, error_number);
    if (read != vk::BoundedRead::Ok) {
        g_outcome = vk::read_refusal_text(path, read, error_number);
        return;
    }
    std::size_t pos = 0;
    for (int pass = 0; pass < kMaxTokens; ++pass) {
        while (pos < content.size() && std::isspace(static_cast<unsigned char>(content[pos]))) ++pos;
        if (pos == content.size()) break;
        // At most kMaxTokenBytes bytes a pass; a longer run of non-blank bytes is read in pieces.
        std::string token;
        while (pos < content.size() && token.size() < kMaxTokenBytes &&
               !std::isspace(static_cast<unsigned char>(content[pos]))) {
            // Tokens are uppercased, so tags written in lower or mixed case match too. A tag split
            // by whitespace, such as "<ALLOW_UPDATES> YES", falls into two tokens and never
            // matches.
            token.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(content[pos++]))));
        }
        for (const Tag& tag : kTags) {
            // A substring search, so a tag glued to other markup still matches:
            // "<X><ALLOW_BIOS_UPDATE>NO</ALLOW_BIOS_UPDATE></X>" sets g_allow_bios to 0. A tag cut
            // at a 1023-byte piece boundary is not found.
            if (token.find(tag.text) != std::string::npos) {
                *tag.flag = tag.value;
                break;
            }
        }
    }
}

// Returns a pointer into g_outcome, which stays valid only until g_outcome is next assigned.
extern "C" const char* PMLastCollectionOutcome(void) { return g_outcome.c_str(); }

void PMResetAllowFlagsForTests() {
    // Sets all four flags back to 1. Each flag appears in two entries, so it is written twice.
    // g_outcome is left as it is.
    for (const auto& tag : kTags) *tag.flag = 1;
}
