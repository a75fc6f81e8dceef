// The update-permission flags and the reader of QBXCtrl.xml.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "PMDataCollector/pm_data_collector.h"
#include "qbx_ctrl.h"

namespace pmdc {

std::string g_outcome;

namespace {

constexpr int kMaxTokens = 101;
constexpr const char* kControlFile = "qbx/QBXCtrl.xml";

std::uint8_t g_allow_updates = 1;
std::uint8_t g_allow_bios = 1;
std::uint8_t g_allow_havrik = 1;
std::uint8_t g_allow_ts = 1;

struct Tag {
    const char* text;
    std::uint8_t* flag;
    std::uint8_t value;
};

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

int PMAllowFlagBits() { return g_allow_updates | (g_allow_bios << 1) | (g_allow_havrik << 2) | (g_allow_ts << 3); }

}  // namespace pmdc

using namespace pmdc;

extern "C" void ReadQBXCtrlFile(const char* folder) {
    if (folder == nullptr) return;
    const std::string path = std::string(folder) + "/" + kControlFile;
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        g_outcome = "QBXCtrl.xml was not found in the copy of the SECUPD disk";
        return;
    }
    char token[1024];
    for (int pass = 0; pass < kMaxTokens; ++pass) {
        if (std::feof(file)) break;
        // At most 1023 bytes a pass; a longer run of non-blank bytes is read in pieces.
        if (std::fscanf(file, "%1023s\n", token) != 1) continue;
        for (char* c = token; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        for (const Tag& tag : kTags) {
            if (std::strstr(token, tag.text) != nullptr) {
                *tag.flag = tag.value;
                break;
            }
        }
    }
    std::fclose(file);
}

extern "C" const char* PMLastCollectionOutcome(void) { return g_outcome.c_str(); }

void PMResetAllowFlagsForTests() {
    for (const auto& tag : kTags) *tag.flag = 1;
}
