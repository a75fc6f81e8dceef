// The usage text and the README's administrator part name the same options, every one of them
// one the parser takes, in words an administrator knows.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "view/cli.h"
#include "view/side_commands.h"

namespace vk {
namespace {

// Whether the package takes `spelling` as an option of its own (with a value where it needs one).
bool package_option(const std::string& spelling) {
    std::vector<std::string> args = {"/opt/pkg/Firmware.BIN", spelling};
    if (spelling.back() == '=') args[1] += "5";
    if (spelling == "--extract") args.emplace_back("/tmp/out");
    testing::internal::CaptureStdout();
    const CliOptions options = parse_command_line(args);
    testing::internal::GetCapturedStdout();
    return !options.invalid;
}

// The option spellings in `text`: a "-" or "--" and letters, with its "=" when it takes a value,
// where an option can start (line start, blank, quote, bracket, "/" or ","). A valued option
// named without its "=" (as in a list of options) counts as the valued one.
std::set<std::string> option_spellings(const std::string& text) {
    static const std::regex kOption("(^|[\\s`(/,])(--?[a-z]+=?)", std::regex::multiline);
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kOption); it != std::sregex_iterator(); ++it) {
        const std::string spelling = (*it)[2].str();
        const bool named_without_value =
            spelling.back() != '=' && !package_option(spelling) && package_option(spelling + "=");
        found.insert(named_without_value ? spelling + "=" : spelling);
    }
    return found;
}

std::string administrator_part() {
    std::ifstream in(VK_README);
    const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t from = readme.find("## Running a package");
    const std::size_t to = readme.find("## For developers");
    EXPECT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
    return from < to && to != std::string::npos ? readme.substr(from, to - from) : std::string();
}

TEST(UsageText, ListsTheOptionsTheReadmeNames) {
    std::set<std::string> in_readme;
    for (const std::string& spelling : option_spellings(administrator_part())) {
        if (package_option(spelling)) in_readme.insert(spelling);  // not `ssh -t` and the like
    }
    const std::set<std::string> in_usage = option_spellings(usage_text());
    for (const std::string& spelling : in_usage) EXPECT_TRUE(package_option(spelling)) << spelling;
    EXPECT_EQ(in_usage, in_readme);
    // The main commands of the README, whatever the scan finds.
    for (const char* spelling : {"-q", "-c", "-f", "-r", "-v", "--list", "--extract", "--urb", "-log=", "-ulog="}) {
        EXPECT_EQ(in_usage.count(spelling), 1u) << spelling;
    }
}

TEST(UsageText, UsesNoInternalWords) {
    const std::string administrator = administrator_part() + usage_text();
    for (const char* word : {"QBX", "KCS", "SEBT", "PM data"}) {
        EXPECT_EQ(administrator.find(word), std::string::npos) << word;
    }
}

}  // namespace
}  // namespace vk
