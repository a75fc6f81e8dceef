// The usage text and the README's administrator part name the same options, every one of them
// one the parser takes, in words an administrator knows.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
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

CombinationCheck combination_of(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/pkg/Firmware.BIN");
    return check_option_combination(parse_command_line(args));
}

// The line of the usage text that begins with `start`.
std::string usage_line(const std::string& start) {
    const std::string usage = usage_text();
    const std::size_t at = usage.find("\n" + start);
    if (at == std::string::npos) return "<no line " + start + ">";
    return usage.substr(at + 1, usage.find('\n', at + 1) - at - 1);
}

// The options that take effect only with -q: the footnote each cites says what the program
// does with it without -q, refuse it or let it do nothing.
TEST(UsageText, QuietOnlyFootnotesSayWhatTheProgramDoesWithoutQ) {
    EXPECT_NE(usage_line("(2) ").find("refused without it"), std::string::npos);
    EXPECT_NE(usage_line("(10) ").find("accepted and does nothing"), std::string::npos);
    const std::pair<const char*, std::vector<std::string>> options[] = {
        {"-f ", {"-f"}},   {"-r ", {"-r"}},     {"--installpath=", {"--installpath=/opt/app"}},
        {"-qi,", {"-qi"}}, {"-su=", {"-su=a"}},
    };
    for (const auto& [start, args] : options) {
        const std::string line = usage_line(start);
        const bool refused = combination_of(args) == CombinationCheck::Combination;
        EXPECT_EQ(line.find("(2)") != std::string::npos, refused) << line;
        EXPECT_EQ(line.find("(10)") != std::string::npos, !refused) << line;
        std::vector<std::string> with_quiet = args;
        with_quiet.emplace_back("-q");
        EXPECT_EQ(combination_of(with_quiet), CombinationCheck::Accepted) << line;
    }
}

// Footnotes (5) and (6) name exactly the options that -qi and -su= are refused with.
TEST(UsageText, ExclusionFootnotesNameWhatTheProgramRefuses) {
    const std::pair<std::string, std::vector<std::string>> other_options[] = {
        {"-f", {"-f"}},
        {"-c", {"-c"}},
        {"-h", {"-h"}},
        {"-r", {"-r"}},
        {"-v", {"-v"}},
        {"--list", {"--list"}},
        {"--extract", {"--extract", "/tmp/out"}},
        {"-su", {"-su=b"}},
        {"-qi", {"-qi"}},
        {"--installpath", {"--installpath=/opt/app"}},
        {"-x", {"-x"}},
    };
    const std::pair<const char*, std::vector<std::string>> footnotes[] = {{"(5) ", {"-qi", "-q"}},
                                                                          {"(6) ", {"-su=a", "-q"}}};
    for (const auto& [footnote, base] : footnotes) {
        const std::string line = usage_line(footnote);
        const std::string prefix = std::string(footnote) + "Can NOT be used with ";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        std::set<std::string> listed;
        std::stringstream list(line.substr(prefix.size()));
        for (std::string name; std::getline(list, name, ',');) listed.insert(name.substr(name.find_first_not_of(' ')));
        for (const auto& [name, args] : other_options) {
            if (args.front().rfind(base.front().substr(0, 3), 0) == 0) continue;  // the option itself
            std::vector<std::string> combined = base;
            combined.insert(combined.end(), args.begin(), args.end());
            EXPECT_EQ(listed.count(name) == 1, combination_of(combined) == CombinationCheck::Combination)
                << footnote << name;
        }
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
