// The usage text and the README's administrator part name the same options, every one of them
// one the parser takes, in words an administrator knows.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "view/cli.h"
#include "view/side_commands.h"
#include "vk_common_utility/process/result_codes.h"

namespace vk {

// Lets googletest print a Command by name in failure messages. The cast value indexes the array,
// so the names must stay in the enumerators' order.
void PrintTo(Command command, std::ostream* out) {
    constexpr const char* kNames[] = {"Help",    "SilentUpdate",     "InteractiveUpdate",
                                      "List",    "FrameworkVersion", "InstallerVersion",
                                      "Version", "UpdateRollback",   "Extract"};
    *out << kNames[static_cast<int>(command)];
}

// The same for CombinationCheck: the array order must follow the enumerators.
void PrintTo(CombinationCheck check, std::ostream* out) {
    constexpr const char* kNames[] = {"Accepted", "Invalid", "Combination"};
    *out << kNames[static_cast<int>(check)];
}

namespace {

// Whether the package takes `spelling` as an option of its own (with a value where it needs one).
bool package_option(const std::string& spelling) {
    // The first element stands where argv[0] would, so the parser sees spelling as the only real
    // argument.
    std::vector<std::string> args = {"/opt/pkg/Firmware.BIN", spelling};
    // A valued spelling gets the value "5", which is a whole number of seconds for the time-out
    // options. This keeps the option from being refused as empty, the way "--bmcpath=" is refused
    // below.
    if (spelling.back() == '=') args[1] += "5";
    // --extract takes its folder as the next argument, so it gets one here. Otherwise it would not
    // be tested as the command the README describes.
    if (spelling == "--extract") args.emplace_back("/tmp/out");
    testing::internal::CaptureStdout();
    const CliOptions options = parse_command_line(args);
    // Whatever the parser prints for a refused spelling is captured and dropped; only the invalid
    // flag decides the answer.
    testing::internal::GetCapturedStdout();
    return !options.invalid;
}

// The option spellings in `text`: a "-" or "--" and letters, with its "=" when it takes a value,
// where an option can start (line start, blank, quote, bracket, "/" or ","). A valued option
// named without its "=" (as in a list of options) counts as the valued one.
std::set<std::string> option_spellings(const std::string& text) {
    // Group 1 requires a boundary before the dash, so "plug-ins" yields nothing while
    // "`-log=FILE`" yields "-log=". Only lower-case letters match, so "-Q" in prose is not picked
    // up. Foreign options such as "ssh -t" are matched too and are filtered later by
    // package_option.
    static const std::regex kOption("(^|[\\s`(/,])(--?[a-z]+=?)", std::regex::multiline);
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kOption); it != std::sregex_iterator(); ++it) {
        std::string spelling = (*it)[2].str();
        // More letters after "--extract" still spell --extract (as in "--extractor").
        if (spelling.rfind("--extract", 0) == 0 && spelling.back() != '=') spelling = "--extract";
        // A spelling the parser refuses bare but takes with "=5" is recorded as its valued form,
        // so "--invtimeout" named in a list still counts as "--invtimeout=". Each match may parse
        // up to twice.
        const bool named_without_value =
            spelling.back() != '=' && !package_option(spelling) && package_option(spelling + "=");
        found.insert(named_without_value ? spelling + "=" : spelling);
    }
    return found;
}

std::string administrator_part() {
    // VK_REQUIRE is not involved: VK_README is the README path. If the file cannot be opened,
    // readme stays empty and the EXPECT below fails.
    std::ifstream in(VK_README);
    const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The part runs from the "Running a package" heading up to, but not including, "For
    // developers".
    const std::size_t from = readme.find("## Running a package");
    const std::size_t to = readme.find("## For developers");
    EXPECT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
    // When either heading is missing, the result is empty rather than a substring taken from npos.
    // A missing "from" is npos, which is not less than "to", so it falls to the empty string too.
    return from < to && to != std::string::npos ? readme.substr(from, to - from) : std::string();
}

// README spellings the parser refuses are dropped first. The usage then has to name exactly the
// remaining set, and every spelling in the usage must be one the parser takes.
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

// As in package_option, the package path takes argv[0]. Only the verdict is returned; the
// explanation text is not asked for.
CombinationCheck combination_of(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/pkg/Firmware.BIN");
    return check_option_combination(parse_command_line(args));
}

// The line of the usage text that begins with `start`.
std::string usage_line(const std::string& start) {
    const std::string usage = usage_text();
    // Prefixing "\n" anchors the match at a line start, so "(2) " cited inside another line is not
    // found. The usage's very first line can never be matched this way.
    const std::size_t at = usage.find("\n" + start);
    // A marker text instead of an empty string makes the callers' finds fail and shows which line
    // was missing in the message.
    if (at == std::string::npos) return "<no line " + start + ">";
    // For a last line without "\n", find gives npos, and the unsigned count then reaches past the
    // end, so substr takes the rest of the text.
    return usage.substr(at + 1, usage.find('\n', at + 1) - at - 1);
}

// The options that take effect only with -q: the footnote each cites says what the program
// does with it without -q, refuse it or let it do nothing.
TEST(UsageText, QuietOnlyFootnotesSayWhatTheProgramDoesWithoutQ) {
    // Footnote (2) must say the option is refused without -q, and (10) that it is accepted and
    // does nothing.
    EXPECT_NE(usage_line("(2) ").find("refused without it"), std::string::npos);
    EXPECT_NE(usage_line("(10) ").find("accepted and does nothing"), std::string::npos);
    // The trailing blank, comma or "=" in each start keeps "-f " from matching the "-fv" line. The
    // args form a command line with that option alone, without -q.
    const std::pair<const char*, std::vector<std::string>> options[] = {
        {"-f ", {"-f"}},   {"-r ", {"-r"}},     {"--installpath=", {"--installpath=/opt/app"}},
        {"-qi,", {"-qi"}}, {"-su=", {"-su=a"}},
    };
    for (const auto& [start, args] : options) {
        const std::string line = usage_line(start);
        // An option refused on its own must cite (2) and not (10), and an accepted one the
        // reverse. For example, "-r" alone is accepted, so its line must carry (10).
        const bool refused = combination_of(args) == CombinationCheck::Combination;
        EXPECT_EQ(line.find("(2)") != std::string::npos, refused) << line;
        EXPECT_EQ(line.find("(10)") != std::string::npos, !refused) << line;
        std::vector<std::string> with_quiet = args;
        with_quiet.emplace_back("-q");
        // With -q added, every one of these options must be accepted, whichever footnote it cites.
        EXPECT_EQ(combination_of(with_quiet), CombinationCheck::Accepted) << line;
    }
}

// Footnotes (5) and (6) name exactly the options that -qi and -su= are refused with.
TEST(UsageText, ExclusionFootnotesNameWhatTheProgramRefuses) {
    // The names are written as a footnote lists them, without "=". "-su" is given the value b so
    // it differs from the base's a.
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
    // Each base line, -qi or -su=a with -q, is accepted on its own, so any refusal comes from the
    // added option.
    const std::pair<const char*, std::vector<std::string>> footnotes[] = {{"(5) ", {"-qi", "-q"}},
                                                                          {"(6) ", {"-su=a", "-q"}}};
    for (const auto& [footnote, base] : footnotes) {
        const std::string line = usage_line(footnote);
        const std::string prefix = std::string(footnote) + "Can NOT be used with ";
        // The list parsing below depends on this exact prefix, so a mismatch stops the test.
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        std::set<std::string> listed;
        std::stringstream list(line.substr(prefix.size()));
        // The text is split on commas and leading blanks are dropped: "-f, -c, -h" gives -f, -c
        // and -h. Each item needs a non-blank character, or substr is handed npos.
        for (std::string name; std::getline(list, name, ',');) listed.insert(name.substr(name.find_first_not_of(' ')));
        for (const auto& [name, args] : other_options) {
            // The first three characters of the base option pick out the option itself: "-qi"
            // skips {"-qi"}, and "-su" skips "-su=b".
            if (args.front().rfind(base.front().substr(0, 3), 0) == 0) continue;  // the option itself
            std::vector<std::string> combined = base;
            combined.insert(combined.end(), args.begin(), args.end());
            // This works both ways: every option the footnote lists must be refused as a
            // combination, and every refused option must be listed.
            EXPECT_EQ(listed.count(name) == 1, combination_of(combined) == CombinationCheck::Combination)
                << footnote << name;
        }
    }
}

// The README's words, with every run of blanks and line ends as one blank.
std::string single_spaced(const std::string& text) {
    // Only ' ' and '\n' count as blanks; leading blanks are dropped and a trailing one is kept.
    // For example, "a \n  b" becomes "a b".
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

// A row of a README table, named by its words and its arguments.
std::string row_name(const char* words, const std::vector<std::string>& args) {
    // Gives a row its trace label, such as "-c ... | -c | -q", so rows that share words can be
    // told apart.
    std::string name = words;
    for (const std::string& argument : args) name += " | " + argument;
    return name;
}

// The options that a row's command line gives, once its words are found in the README.
CliOptions options_of_readme_row(const std::string& readme, const char* words, std::vector<std::string> args) {
    // The words are normalized the same way as the README, so a phrase that wraps across README
    // lines still matches.
    EXPECT_NE(readme.find(single_spaced(words)), std::string::npos) << "not in the README";
    args.insert(args.begin(), "/opt/pkg/Firmware.BIN");
    testing::internal::CaptureStdout();
    CliOptions options = parse_command_line(args);
    // The parser must print nothing for any row. Refusals are read afterwards from
    // options.invalid_lines.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    return options;
}

// An argument's option spelling, as the parser reads it (a valued one up to and with its "=").
std::string spelling_of(const std::string& argument) { return read_argument(argument).spelling; }

// What a command line does: refused before anything runs (with the line that says why, then the
// usage, exit code 1), or the command it runs.
struct ReadmeRow {
    const char* words;  // what the README says about it, in its own words
    // These follow the package path on the command line.
    std::vector<std::string> args;
    // Defaults let an accepted row give only its words, args, check and command.
    CombinationCheck check = CombinationCheck::Accepted;
    Command command = Command::InteractiveUpdate;  // when accepted
    std::string line = "";                         // when refused: the line before the usage
    // The default {} is what an accepted line without -log=, -ulog=, -l= or -u= must yield.
    LogCopyChoice copy = {};                       // when accepted: the copy of the package log written
};

constexpr auto kAccepted = CombinationCheck::Accepted;
constexpr auto kInvalid = CombinationCheck::Invalid;
constexpr auto kCombination = CombinationCheck::Combination;

// Every option and pair that the administrator part of the README names, walked against its words:
// each row's words stand in the README, and each option the README names has a row.
TEST(UsageText, EveryOptionAndPairDoesWhatTheReadmeSays) {
    // Row order does not matter, and several rows can cite the same words for different command
    // lines.
    const ReadmeRow rows[] = {
        {"./PKG.BIN # interactive", {}, kAccepted, Command::InteractiveUpdate},
        {"./PKG.BIN -q # silent: updates without asking", {"-q"}, kAccepted, Command::SilentUpdate},
        {"./PKG.BIN -c # only tells whether the package applies", {"-c"}, kAccepted, Command::InteractiveUpdate},
        {"./PKG.BIN -c # only tells whether the package applies", {"-c", "-q"}, kAccepted, Command::SilentUpdate},
        {"./PKG.BIN -q -f # silent, and also installs an older", {"-q", "-f"}, kAccepted, Command::SilentUpdate},
        {"./PKG.BIN -q -r # silent, and reboots", {"-q", "-r"}, kAccepted, Command::SilentUpdate},
        {"./PKG.BIN --list # lists the files", {"--list"}, kAccepted, Command::List},
        {"./PKG.BIN --extract DIR # unpacks them into DIR", {"--extract", "/tmp/dir"}, kAccepted, Command::Extract},
        {"./PKG.BIN -v # the package's version", {"-v"}, kAccepted, Command::Version},
        {"`-h`/`--help` (the usage; nothing else is done", {"-h"}, kAccepted, Command::Help},
        {"also with `-q` or any other option", {"--help", "-q"}, kAccepted, Command::Help},
        {"also with `-q` or any other option", {"-q", "-h"}, kAccepted, Command::Help},
        {"also with `-q` or any other option", {"-h", "--list"}, kAccepted, Command::Help},
        {"also with `-q` or any other option", {"-q", "-f", "--HELP", "-v"}, kAccepted, Command::Help},
        {"also with `-q` or any other option", {"-h", "-q", "--stoponfailure"}, kAccepted, Command::Help},
        {"unless the command line is refused as below", {"-h", "-f"}, kCombination, {}, "-f needs -q"},
        // The root check comes before the command: an end-to-end test runs it as another user.
        {"like every command it needs root: as a user other than root `--help` shows no usage, prints the lines of "
         "**not root** below and exits with 11",
         {"--help"},
         kAccepted,
         Command::Help},
        {"`--version` (the same as `-v`)", {"--version"}, kAccepted, Command::Version},
        {"`-x` (uninstall", {"-x"}, kAccepted, Command::InteractiveUpdate},
        {"`-x` (uninstall", {"-x", "-q"}, kAccepted, Command::SilentUpdate},
        {"`-qi`/`--queryinventory` with `-q`", {"-qi", "-q"}, kAccepted, Command::SilentUpdate},
        {"`-qi`/`--queryinventory` with `-q`", {"--queryinventory", "-q"}, kAccepted, Command::SilentUpdate},
        {"`-su=DEV1,DEV2`/`--selectiveupdate=` with `-q`",
         {"-su=nic.1,raid.2", "-q"},
         kAccepted,
         Command::SilentUpdate},
        {"`-su=DEV1,DEV2`/`--selectiveupdate=` with `-q`",
         {"--selectiveupdate=nic.1", "-q"},
         kAccepted,
         Command::SilentUpdate},
        {"`--installpath=DIR` with `-q`", {"--installpath=/opt/app", "-q"}, kAccepted, Command::SilentUpdate},
        {"`--invtimeout=SECONDS` and `--updtimeout=SECONDS` (raise the plug-ins' time-outs",
         {"-q", "--invtimeout=600", "--updtimeout=+900"},
         kAccepted,
         Command::SilentUpdate},
        {"`--stoponfailure` (stop when", {"--stoponfailure"}, kAccepted, Command::InteractiveUpdate},
        {"`--stoponfailure` (stop when", {"--stoponfailure", "-q"}, kAccepted, Command::SilentUpdate},
        {"`--urb` (roll the device back", {"--urb"}, kAccepted, Command::UpdateRollback},
        {"`-log=FILE`/`-ulog=FILE` (an ASCII or Unicode copy",
         {"-q", "-log=/tmp/a.log"},
         kAccepted,
         Command::SilentUpdate,
         "",
         {"/tmp/a.log", kLogCopyAscii}},
        {"`-log=FILE`/`-ulog=FILE` (an ASCII or Unicode copy",
         {"-q", "-ulog=/tmp/u.log"},
         kAccepted,
         Command::SilentUpdate,
         "",
         {"/tmp/u.log", kLogCopyUnicode}},
        {"given both, only the Unicode copy is written, to the `-ulog=` file, and the `-log=` file is not made",
         {"-q", "-log=/tmp/a.log", "-ulog=/tmp/u.log"},
         kAccepted,
         Command::SilentUpdate,
         "",
         {"/tmp/u.log", kLogCopyUnicode}},
        {"given both, only the Unicode copy is written, to the `-ulog=` file, and the `-log=` file is not made",
         {"-q", "-ulog=/tmp/u.log", "-log=/tmp/a.log"},
         kAccepted,
         Command::SilentUpdate,
         "",
         {"/tmp/u.log", kLogCopyUnicode}},
        {"(accepted for older scripts, which give `ipmi` or `usbnic`",
         {"-q", "--bmcpath=ipmi"},
         kAccepted,
         Command::SilentUpdate},
        {"(accepted for older scripts, which give `ipmi` or `usbnic`",
         {"-q", "--BMCPath=USBNIC"},
         kAccepted,
         Command::SilentUpdate},
        {"and ignored whatever the value", {"-q", "--bmcpath=foo"}, kAccepted, Command::SilentUpdate},
        {"and ignored whatever the value", {"--bmcpath=kcs", "--list"}, kAccepted, Command::List},
        {"`--list -q` prints nothing: the names go to the support log", {"--list", "-q"}, kAccepted, Command::List},
        {"`-fv`/`--frameworkversion` (the framework version)", {"-fv"}, kAccepted, Command::FrameworkVersion},
        {"`-fv`/`--frameworkversion` (the framework version)",
         {"--frameworkversion", "-q"},
         kAccepted,
         Command::FrameworkVersion},
        {"`-iv`/`--installerversion` (says that no installer version is available",
         {"-iv"},
         kAccepted,
         Command::InstallerVersion},
        {"with `-q` only in the support log", {"--installerversion", "-q"}, kAccepted, Command::InstallerVersion},
        {"`--passthrough=ARGS` (the update plug-in is started with ARGS",
         {"-q", "--passthrough=-s -f"},
         kAccepted,
         Command::SilentUpdate},
        {"with `-c` the inventory plug-in", {"-c", "--passthrough=-i"}, kAccepted, Command::InteractiveUpdate},
        {"`-l=FILE` and `-u=FILE` (the same as `-log=` and `-ulog=`)",
         {"-q", "-l=/tmp/a.log"},
         kAccepted,
         Command::SilentUpdate,
         "",
         {"/tmp/a.log", kLogCopyAscii}},
        {"`-l=FILE` and `-u=FILE` (the same as `-log=` and `-ulog=`)",
         {"-q", "-l=/tmp/a.log", "-u=/tmp/u.log"},
         kAccepted,
         Command::SilentUpdate,
         "",
         {"/tmp/u.log", kLogCopyUnicode}},
        {"`-installpath=DIR` (the same as `--installpath=`)",
         {"-installpath=/opt/app"},
         kCombination,
         {},
         "--installpath= needs -q"},
        {"`-i`, `-fi`/`-factoryinstall`, `-debuginv`, `-xml=FILE` and `-drivers=DIR` are accepted and ignored",
         {"-q", "-i", "-fi", "-factoryinstall", "-debuginv", "-xml=/tmp/p.xml", "-drivers=/tmp/d"},
         kAccepted,
         Command::SilentUpdate},
        {"are accepted and ignored", {"-i"}, kAccepted, Command::InteractiveUpdate},
        {"Options are matched in any ASCII letter case (`-Q` is `-q`), except `--extract`, which is taken only in "
         "lower case",
         {"-Q", "-F", "--LIST"},
         kAccepted,
         Command::List},
        {"a letter outside ASCII is never taken for one of an option's, whatever it lower-cases to "
         "(`--\u0130nvtimeout=5` is an unknown option)",
         {"-q", "--\u0130nvtimeout=5"},
         kInvalid,
         {},
         "invalid option -- --\u0130nvtimeout=5"},
        {"An option's value is everything after the argument's first `=`, exactly as typed (`-log=/tmp/A=B.log` "
         "writes `/tmp/A=B.log`)",
         {"-q", "-log=/tmp/A=B.log"},
         kAccepted,
         Command::SilentUpdate,
         "",
         {"/tmp/A=B.log", kLogCopyAscii}},
        {"Options are matched in any ASCII letter case (`-Q` is `-q`), except `--extract`, which is taken only in "
         "lower case",
         {"--EXTRACT", "/tmp/dir"},
         kInvalid,
         {},
         "invalid option -- --extract\ninvalid option -- /tmp/dir"},
        {"An argument that begins with `--extract` and goes on with more letters is taken for `--extract` "
         "(`--extractor DIR` unpacks into DIR)",
         {"--extractor", "/tmp/dir"},
         kAccepted,
         Command::Extract},
        {"An argument that begins with `--extract` and goes on with more letters is taken for `--extract`",
         {"--extract_to", "/tmp/dir", "-q"},
         kCombination,
         {},
         "--extract cannot be used with any other option"},
        {"and one of them with a `=` in it (`--extract=DIR`) is refused",
         {"--extract=/tmp/dir"},
         kInvalid,
         {},
         "Invalid option: --extract=/tmp/dir"},
        {"`-f`, `-qi`, `-su=` and `--installpath=` are refused without `-q`", {"-f"}, kCombination, {}, "-f needs -q"},
        {"`-f`, `-qi`, `-su=` and `--installpath=` are refused without `-q`",
         {"--queryinventory"},
         kCombination,
         {},
         "-qi needs -q"},
        {"`-f`, `-qi`, `-su=` and `--installpath=` are refused without `-q`",
         {"-su=nic.1"},
         kCombination,
         {},
         "-su= needs -q"},
        {"`-f`, `-qi`, `-su=` and `--installpath=` are refused without `-q`",
         {"--installpath=/opt/app"},
         kCombination,
         {},
         "--installpath= needs -q"},
        {"`-r` without `-q` is accepted and does nothing", {"-r"}, kAccepted, Command::InteractiveUpdate},
        {"An option that is not known", {"-q", "--bogus"}, kInvalid, {}, "invalid option -- --bogus"},
        {"(such as `--invtimeout=abc`",
         {"-q", "--invtimeout=abc"},
         kInvalid,
         {},
         "Invalid option: --invtimeout=abc (the time-out must be a whole number of seconds)"},
        {"a time-out above 18446744073709551615 seconds, such as `--updtimeout=99999999999999999999`, which is "
         "refused as too large",
         {"-q", "--updtimeout=99999999999999999999"},
         kInvalid,
         {},
         "Invalid option: --updtimeout=99999999999999999999 (the time-out is too large: at most "
         "18446744073709551615 seconds)"},
        {"a time-out above 18446744073709551615 seconds",
         {"-q", "--invtimeout=+18446744073709551616"},
         kInvalid,
         {},
         "Invalid option: --invtimeout=+18446744073709551616 (the time-out is too large: at most "
         "18446744073709551615 seconds)"},
        {"or an empty one such as `--bmcpath=`",
         {"-q", "--bmcpath="},
         kInvalid,
         {},
         "Invalid option: --bmcpath= (the value is empty)"},
        {"`-c` with `-f` or `-r`", {"-q", "-c", "-f"}, kCombination, {}, "-c cannot be used with -f"},
        {"`-c` with `-f` or `-r`", {"-q", "-c", "-r"}, kCombination, {}, "-c cannot be used with -r"},
        {"`--extract` with anything else",
         {"--extract", "/tmp/dir", "-q"},
         kCombination,
         {},
         "--extract cannot be used with any other option"},
        {"`--extract` with anything else",
         {"-h", "--extract", "/tmp/dir"},
         kCombination,
         {},
         "--extract cannot be used with any other option"},
        {"`-qi` or `-su=` with an option that the usage's notes (5) and (6) name, such as `-h`",
         {"-qi", "-q", "-h"},
         kCombination,
         {},
         "-qi cannot be used with -h"},
        {"`-qi` or `-su=` with an option that the usage's notes (5) and (6) name, such as `-h`",
         {"-su=nic.1", "-q", "--help"},
         kCombination,
         {},
         "-su= cannot be used with -h"},
        {"prints a line naming it (\"Invalid option combination: -f needs -q\") and the usage, changes nothing and "
         "exits with 1",
         {"-f"},
         kCombination,
         {},
         "-f needs -q"},
        {"Only a folder that the administrator named refuses the command line",
         {"-q", "-log=/tmp"},
         kInvalid,
         {},
         "Invalid option: -log=/tmp (the value names a folder; give the path of a file)"},
        {"Only a folder that the administrator named refuses the command line",
         {"-q", "-ULOG=/"},
         kInvalid,
         {},
         "Invalid option: -ULOG=/ (the value names a folder; give the path of a file)"},
    };
    // The README part is normalized once, and each row's words must stand in it as a substring.
    const std::string readme = single_spaced(administrator_part());
    std::set<std::string> walked;
    for (const ReadmeRow& row : rows) {
        SCOPED_TRACE(row_name(row.words, row.args));
        const CliOptions options = options_of_readme_row(readme, row.words, row.args);
        ConsoleText why;
        // why is filled only for a combination refusal; for accepted rows it must stay empty.
        EXPECT_EQ(check_option_combination(options, &why), row.check);
        if (row.check == kAccepted) {
            EXPECT_EQ(chosen_command(options).command, row.command);
            EXPECT_EQ(why.text(), "");
            const LogCopyChoice copy = chosen_log_copy(options);
            EXPECT_EQ(copy.path, row.copy.path);
            EXPECT_EQ(copy.kind, row.copy.kind);
        } else {
            std::string refusal;
            // Invalid refusals are the parser's lines joined with "\n". "--EXTRACT /tmp/dir" shows
            // the joining, giving two lines.
            for (const ConsoleText& line : options.invalid_lines)
                refusal += (refusal.empty() ? "" : "\n") + line.text();
            EXPECT_EQ(row.check == kInvalid ? refusal : why.text(), row.line);
            // Only the mapping of a refused run to exit status 1 is checked here, the same for
            // every refused row.
            EXPECT_EQ(map_return_code(kRunInvalidCommandLine), 1);
        }
        for (const std::string& argument : row.args) {
            // Only arguments starting with "-" count, so "/tmp/dir" after --extract is skipped.
            // Spellings from refused rows also land in walked.
            if (argument.rfind('-', 0) == 0) walked.insert(spelling_of(argument));
        }
    }
    // The README names every option the parser takes, and the table walks each.
    std::set<std::string> named;
    // named is built as in ListsTheOptionsTheReadmeNames: README spellings kept only when the
    // parser takes them.
    for (const std::string& spelling : option_spellings(administrator_part())) {
        if (package_option(spelling)) named.insert(spelling);
    }
    // Every spelling the parser accepts must be named in the README part.
    for (std::string_view spelling : accepted_option_spellings()) {
        EXPECT_EQ(named.count(std::string(spelling)), 1u) << spelling << " is taken but not in the README";
    }
    // Every option the README names needs at least one row whose arguments spell it.
    for (const std::string& spelling : named) EXPECT_EQ(walked.count(spelling), 1u) << spelling << " has no row";
}

// A line that names several commands runs one, in the order the README gives: each row runs the
// dispatcher's own decision, so a change to the order fails here until the README follows it.
struct OrderRow {
    const char* words;  // what the README says about it, in its own words
    std::vector<std::string> args;
    Command command;
    // In the table it is false exactly on the rows with -h/--help or --stoponfailure.
    bool selection_tested;  // -su= and -qi are tested against the package first
};

TEST(UsageText, ALineWithSeveralCommandsRunsTheOneTheReadmeNames) {
    // Shared README sentences are held in constants so that the many rows citing them stay
    // identical.
    constexpr const char* kSilentEvenBeside =
        "with `-q` the silent update, even when `-v`, `--list`, `-fv`, `-iv` or `--urb` is also given";
    constexpr const char* kInteractiveEvenBeside = "without `-q` the interactive update, even beside one of them";
    constexpr const char* kFirstOfThem = "`--list`, `-fv`, `-iv`, `-v`, `--urb`: the first of them in this order";
    constexpr const char* kCheckIgnored =
        "`-c --list`, `-c -v`, `-c -fv`, `-c -iv` and `-c --urb` list the files, show a version or roll the device "
        "back, check nothing";
    constexpr const char* kCheckEndsAnUpdate = "`-c` is no command of its own: it ends an update (2, 4 or 6) after "
                                               "its check";
    constexpr const char* kTestedFirst = "a `-su=` or `-qi` is first tested against the package";
    // Rows read as precedence: -h first, then --stoponfailure choosing the update, then the first
    // of --list, -fv, -iv, -v and --urb, then -q, then --extract, then the interactive update.
    const OrderRow rows[] = {
        {"1. `-h`/`--help`: the usage.", {"-v", "-q", "--stoponfailure", "-h"}, Command::Help, false},
        {"1. `-h`/`--help`: the usage.", {"--help", "--list", "--urb", "-c"}, Command::Help, false},
        {"`-v -q --stoponfailure` updates the server and shows no version",
         {"-v", "-q", "--stoponfailure"},
         Command::SilentUpdate,
         false},
        {kSilentEvenBeside, {"--list", "-q", "--stoponfailure"}, Command::SilentUpdate, false},
        {kSilentEvenBeside, {"-q", "--stoponfailure", "-fv"}, Command::SilentUpdate, false},
        {kSilentEvenBeside, {"--stoponfailure", "-iv", "-q"}, Command::SilentUpdate, false},
        {kSilentEvenBeside, {"--urb", "--stoponfailure", "-q"}, Command::SilentUpdate, false},
        {"`--list --stoponfailure` lists nothing, asks \"Continue? Y/N\" and updates on yes",
         {"--list", "--stoponfailure"},
         Command::InteractiveUpdate,
         false},
        {kInteractiveEvenBeside, {"-v", "--stoponfailure"}, Command::InteractiveUpdate, false},
        {kInteractiveEvenBeside, {"--stoponfailure", "-fv"}, Command::InteractiveUpdate, false},
        {kInteractiveEvenBeside, {"--stoponfailure", "-iv"}, Command::InteractiveUpdate, false},
        {kInteractiveEvenBeside, {"--urb", "--stoponfailure"}, Command::InteractiveUpdate, false},
        {"Where neither `-h` nor `--stoponfailure` decides",
         {"-su=nic.1", "-q", "--stoponfailure"},
         Command::SilentUpdate,
         false},
        {"Where neither `-h` nor `--stoponfailure` decides",
         {"-qi", "-q", "--stoponfailure"},
         Command::SilentUpdate,
         false},
        {kFirstOfThem, {"--urb", "-v", "-iv", "-fv", "--list"}, Command::List, true},
        {kFirstOfThem, {"--urb", "-v", "-iv", "-fv"}, Command::FrameworkVersion, true},
        {kFirstOfThem, {"--urb", "-v", "-iv"}, Command::InstallerVersion, true},
        {kFirstOfThem, {"-q", "-v", "-x"}, Command::Version, true},
        {"`-v -x` shows only the version", {"-v", "-x"}, Command::Version, true},
        {"`-v --urb` only the version", {"-v", "--urb"}, Command::Version, true},
        {"`--urb -q` rolls back", {"--urb", "-q"}, Command::UpdateRollback, true},
        {"`--urb -q` rolls back", {"--urb", "-x", "-r"}, Command::UpdateRollback, true},
        {"4. `-q`: the silent update.", {"-x", "-q", "-r"}, Command::SilentUpdate, true},
        {"5. `--extract DIR`, which goes with no other option.", {"--extract", "/tmp/dir"}, Command::Extract, true},
        {"6. Otherwise the interactive update.", {}, Command::InteractiveUpdate, true},
        {"6. Otherwise the interactive update.", {"-x", "-r"}, Command::InteractiveUpdate, true},
        {kTestedFirst, {"-su=nic.1", "-q"}, Command::SilentUpdate, true},
        {kTestedFirst, {"-qi", "-q"}, Command::SilentUpdate, true},
        {"whatever the line runs (`-qi -q -fv` too)", {"-qi", "-q", "-fv"}, Command::FrameworkVersion, true},
        {"whatever the line runs", {"-su=nic.1", "-q", "--urb"}, Command::UpdateRollback, true},
        {kCheckIgnored, {"-c", "--list"}, Command::List, true},
        {kCheckIgnored, {"-c", "-v"}, Command::Version, true},
        {kCheckIgnored, {"-c", "-fv"}, Command::FrameworkVersion, true},
        {kCheckIgnored, {"-c", "-iv"}, Command::InstallerVersion, true},
        {kCheckIgnored, {"-c", "--urb"}, Command::UpdateRollback, true},
        {kCheckIgnored, {"-c", "-q", "--urb"}, Command::UpdateRollback, true},
        {kCheckEndsAnUpdate, {"-c"}, Command::InteractiveUpdate, true},
        {kCheckEndsAnUpdate, {"-c", "-q"}, Command::SilentUpdate, true},
        {kCheckEndsAnUpdate, {"-c", "-q", "--stoponfailure"}, Command::SilentUpdate, false},
        {kCheckEndsAnUpdate, {"-c", "--stoponfailure"}, Command::InteractiveUpdate, false},
        {"`-c -x` uninstalls", {"-c", "-x"}, Command::InteractiveUpdate, true},
        {"`-c -qi -q` prints the inventory", {"-c", "-qi", "-q"}, Command::SilentUpdate, true},
        {"`-c --passthrough=ARGS` runs only the inventory plug-in",
         {"-c", "--passthrough=-i"},
         Command::InteractiveUpdate,
         true},
    };
    const std::string readme = single_spaced(administrator_part());
    for (const OrderRow& row : rows) {
        SCOPED_TRACE(row_name(row.words, row.args));
        const CliOptions options = options_of_readme_row(readme, row.words, row.args);
        // A command choice means something only for an accepted line, so a refusal stops the test
        // here.
        ASSERT_EQ(check_option_combination(options), kAccepted);
        const CommandChoice choice = chosen_command(options);
        EXPECT_EQ(choice.command, row.command);
        // A -su= or -qi line is tested against the package whatever command it runs, so "-qi -q
        // -fv" expects true.
        EXPECT_EQ(choice.selection_tested, row.selection_tested);
    }
}

TEST(UsageText, UsesNoInternalWords) {
    const std::string administrator = administrator_part() + usage_text();
    // find is case-sensitive, so only these exact spellings are caught, in the README part and in
    // the usage alike.
    for (const char* word : {"QBX", "KCS", "SEBT", "PM data"}) {
        EXPECT_EQ(administrator.find(word), std::string::npos) << word;
    }
}

}  // namespace
}  // namespace vk
