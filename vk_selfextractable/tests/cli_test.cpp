/*
 * Checks parse_command_line and check_option_combination against argument lists: which switches
 * and values end up in CliOptions, which arguments are rejected and the exact line each one gets
 * in invalid_lines, and which combinations are refused with which reason. The helpers parse and
 * parse_output put a program path in front, so each test lists only options, and parse_output also
 * requires that parsing prints nothing itself. Some cases touch the file system: log copy paths
 * that name folders use the test's temporary folder, and the link case needs root.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "view/cli.h"

namespace vk {
namespace {

// Standard output is captured and thrown away so that anything printed during parsing stays out of
// the test log; only the returned options are judged.
CliOptions parse(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/pkg/Firmware.BIN");
    testing::internal::CaptureStdout();
    CliOptions options = parse_command_line(args);
    testing::internal::GetCapturedStdout();
    return options;
}

// The lines that name the rejected arguments, each ending in a line feed. The parser itself
// prints nothing: the dispatcher shows the lines with the usage.
std::string parse_output(std::vector<std::string> args) {
    args.insert(args.begin(), "pkg");
    testing::internal::CaptureStdout();
    const CliOptions options = parse_command_line(args);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::string lines;
    for (const ConsoleText& line : options.invalid_lines) lines += line.text() + "\n";
    return lines;
}

// Every switch here is typed in upper or mixed case and must still set its flag; none is rejected,
// and any argument at all sets has_arguments and other_than_extract.
TEST(CommandLine, SwitchesMatchInAnyLetterCase) {
    CliOptions o = parse({"-Q", "-F", "--LIST", "--StopOnFailure", "-X", "--URB", "-QI", "-FactoryInstall"});
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.force);
    EXPECT_TRUE(o.list);
    EXPECT_TRUE(o.stop_on_failure);
    EXPECT_TRUE(o.uninstall);
    EXPECT_TRUE(o.update_rollback);
    EXPECT_TRUE(o.query_inventory);
    EXPECT_TRUE(o.factory_install);
    EXPECT_TRUE(o.has_arguments);
    EXPECT_TRUE(o.other_than_extract);
    EXPECT_FALSE(o.invalid);
}

TEST(CommandLine, NoArgumentsLeavesEverythingOff) {
    CliOptions o = parse({});
    EXPECT_FALSE(o.has_arguments);
    EXPECT_FALSE(o.invalid);
    EXPECT_FALSE(o.other_than_extract);
}

// Only the ASCII letters of the rejected argument are lower-cased in its line: -Bogus is shown as
// -bogus.
TEST(CommandLine, UnknownOptionIsPrintedLowerCasedAndInvalid) {
    EXPECT_EQ(parse_output({"-Bogus"}), "invalid option -- -bogus\n");
    CliOptions o = parse({"-Bogus"});
    EXPECT_TRUE(o.invalid);
    EXPECT_TRUE(o.other_than_extract);
}

// --EXTRACT is not taken as extract, so /x is left over and rejected on its own, giving two lines.
// The lower-case form takes the next argument as its path with the case kept, and with nothing
// else given other_than_extract stays off.
TEST(CommandLine, ExtractMatchesOnlyInLowerCase) {
    EXPECT_EQ(parse_output({"--EXTRACT", "/x"}), "invalid option -- --extract\ninvalid option -- /x\n");
    CliOptions o = parse({"--extract", "/tmp/Out"});
    EXPECT_TRUE(o.extract);
    EXPECT_EQ(o.extract_path, "/tmp/Out");
    EXPECT_FALSE(o.other_than_extract);
}

// An argument after --extract that begins with a dash is not taken as the path: the path stays
// empty and quiet stays off, yet other_than_extract is set. --extract as the last argument also
// leaves the path empty.
TEST(CommandLine, ExtractTakesTheNextArgumentUnlessItIsAnOption) {
    CliOptions o = parse({"--extract", "-q"});
    EXPECT_TRUE(o.extract);
    EXPECT_TRUE(o.extract_path.empty());
    EXPECT_TRUE(o.other_than_extract);
    EXPECT_FALSE(o.quiet);
    CliOptions last = parse({"--extract"});
    EXPECT_TRUE(last.extract);
    EXPECT_TRUE(last.extract_path.empty());
}

// --extract=/x gets the "Invalid option:" form and is the only line, while --extractfoo still sets
// extract, takes dir as its path and leaves the list valid.
TEST(CommandLine, ExtractWithEqualsSignIsInvalid) {
    EXPECT_EQ(parse_output({"--extract=/x", "dir"}), "Invalid option: --extract=/x\n");
    CliOptions o = parse({"--extractfoo", "dir"});
    EXPECT_TRUE(o.extract);
    EXPECT_FALSE(o.invalid);
    EXPECT_EQ(o.extract_path, "dir");
}

// Trace: NIC.Slot.1;RAID Integrated is lower-cased and both the semicolon and the space become
// commas, giving nic.slot.1,raid,integrated; an empty list is still recorded and is not invalid.
TEST(CommandLine, SelectiveUpdateListIsNormalised) {
    CliOptions o = parse({"-SU=NIC.Slot.1;RAID Integrated"});
    EXPECT_TRUE(o.has_selective_update);
    EXPECT_EQ(o.selective_update, "nic.slot.1,raid,integrated");
    CliOptions empty = parse({"--selectiveupdate="});
    EXPECT_TRUE(empty.has_selective_update);
    EXPECT_TRUE(empty.selective_update.empty());
    EXPECT_FALSE(empty.invalid);
}

// Option names match in any case, but each value keeps the case and spaces it was typed with.
TEST(CommandLine, ValuedOptionsKeepTheValueCase) {
    CliOptions o =
        parse({"--InstallPath=/Opt/App", "--BMCPATH=UsbNic", "--passthrough=A B", "-Drivers=/D", "-XML=/x.xml"});
    EXPECT_EQ(o.install_path, "/Opt/App");
    EXPECT_TRUE(o.has_install_path);
    EXPECT_EQ(o.bmc_path, "UsbNic");
    EXPECT_EQ(o.passthrough, "A B");
    EXPECT_TRUE(o.has_passthrough);
    EXPECT_EQ(o.drivers_path, "/D");
    EXPECT_EQ(o.xml_path, "/x.xml");
    EXPECT_FALSE(o.invalid);
}

// One time-out argument, whether it must be accepted, and the inv_timeout it must leave, which is
// 0 for a rejected one.
struct TimeoutCase {
    std::string argument;
    bool valid;
    std::uint64_t value;
};

// Trace: +42 gives 42; 18446744073709551615 fits and gives UINT64_MAX, while one more is rejected.
// An empty value, a minus sign, a unit suffix and a lone plus are each rejected, leave
// has_inv_timeout off with inv_timeout at 0, and mark the list invalid. --UPDTIMEOUT sets only the
// update time-out.
TEST(CommandLine, TimeoutsAreUnsigned64BitDecimals) {
    const TimeoutCase cases[] = {
        {"--invtimeout=600", true, 600},
        {"--invtimeout=+42", true, 42},
        {"--invtimeout=18446744073709551615", true, UINT64_MAX},
        {"--invtimeout=18446744073709551616", false, 0},
        {"--invtimeout=", false, 0},
        {"--invtimeout=-1", false, 0},
        {"--invtimeout=12s", false, 0},
        {"--invtimeout=+", false, 0},
    };
    for (const TimeoutCase& c : cases) {
        CliOptions o = parse({c.argument});
        EXPECT_EQ(o.has_inv_timeout, c.valid) << c.argument;
        EXPECT_EQ(o.invalid, !c.valid) << c.argument;
        EXPECT_EQ(o.inv_timeout, c.value) << c.argument;
    }
    CliOptions upd = parse({"--UPDTIMEOUT=7"});
    EXPECT_TRUE(upd.has_upd_timeout);
    EXPECT_EQ(upd.upd_timeout, 7u);
    EXPECT_FALSE(upd.has_inv_timeout);
}

// A folder is told by the links the run would follow for the copy: a user's link in a folder of
// root's that leads to a folder is not taken for one (the log copy refuses it by name later),
// while root's own link to a folder is.
TEST(CommandLine, LogCopyFolderIsToldByTheLinksTheRunWouldFollow) {
    // Changing the owner of a link needs root, so for any other user the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user are made by root";
    const std::filesystem::path top = std::filesystem::path(testing::TempDir()) / "log_copy_links";
    std::filesystem::remove_all(top);
    std::filesystem::create_directories(top / "target");
    ::chmod(top.c_str(), 0755);
    std::filesystem::create_directory_symlink(top / "target", top / "users_link");
    // lchown changes the owner of the link itself, not of the folder it leads to; the real folder
    // is also expected to be refused.
    ASSERT_EQ(::lchown((top / "users_link").c_str(), 65534, 65534), 0);
    std::filesystem::create_directory_symlink(top / "target", top / "roots_link");
    EXPECT_FALSE(parse({"-log=" + (top / "users_link").string()}).invalid);
    EXPECT_TRUE(parse({"-log=" + (top / "roots_link").string()}).invalid);
    EXPECT_TRUE(parse({"-log=" + (top / "target").string()}).invalid);
    std::filesystem::remove_all(top);
}

// Paths under a folder that does not exist are accepted, because the copy file need not exist yet;
// of -l= and a later -LOG=, the later value is kept.
TEST(CommandLine, LogCopiesRefuseEmptyValuesAndFolders) {
    std::string folder = testing::TempDir();
    EXPECT_TRUE(parse({"-log=" + folder}).invalid);
    EXPECT_TRUE(parse({"-u=" + folder}).invalid);
    EXPECT_TRUE(parse({"-log="}).invalid);
    CliOptions o = parse({"-l=/nonexistent/first.txt", "-LOG=/nonexistent/second.txt"});
    EXPECT_FALSE(o.invalid);
    EXPECT_TRUE(o.has_log);
    EXPECT_EQ(o.log_path, "/nonexistent/second.txt");
    CliOptions u = parse({"-ulog=/nonexistent/u.txt"});
    EXPECT_TRUE(u.has_ulog);
    EXPECT_EQ(u.ulog_path, "/nonexistent/u.txt");
}

// Each empty value is invalid and still counts as an option other than extract; --installpath=
// without a value still sets has_install_path.
TEST(CommandLine, EmptyValuesOfPathOptionsAreInvalidButRecorded) {
    for (const char* argument :
         {"-xml=", "-drivers=", "--installpath=", "-installpath=", "--bmcpath=", "--passthrough="}) {
        CliOptions o = parse({argument});
        EXPECT_TRUE(o.invalid) << argument;
        EXPECT_TRUE(o.other_than_extract) << argument;
    }
    EXPECT_TRUE(parse({"--installpath="}).has_install_path);
}

TEST(CommandLine, EmptyOrNonUtf8ArgumentsAreInvalid) {
    EXPECT_TRUE(parse({""}).invalid);
    EXPECT_TRUE(parse({std::string("-q\xff")}).invalid);
    // Here the list goes in without the program path that parse adds, so the empty string is its
    // only element, and the result must still be invalid.
    std::vector<std::string> args = {""};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(parse_command_line(args).invalid);
    testing::internal::GetCapturedStdout();
}

// Every rejected argument gets one line that names it and says what is wrong with it.
TEST(CommandLine, MalformedValuesAreNamedWithTheirReason) {
    const std::string folder = testing::TempDir();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--invtimeout=abc"}, "Invalid option: --invtimeout=abc (the time-out must be a whole number of seconds)\n"},
        {{"--UpdTimeout=-5"}, "Invalid option: --UpdTimeout=-5 (the time-out must be a whole number of seconds)\n"},
        // Digits alone that no 64-bit number holds: the value is too large, not malformed.
        {{"--invtimeout=99999999999999999999"},
         "Invalid option: --invtimeout=99999999999999999999 (the time-out is too large: at most 18446744073709551615 "
         "seconds)\n"},
        {{"--updtimeout=+18446744073709551616"},
         "Invalid option: --updtimeout=+18446744073709551616 (the time-out is too large: at most "
         "18446744073709551615 seconds)\n"},
        {{"--updtimeout=99999999999999999999x"},
         "Invalid option: --updtimeout=99999999999999999999x (the time-out must be a whole number of seconds)\n"},
        {{"-xml="}, "Invalid option: -xml= (the value is empty)\n"},
        {{"--passthrough="}, "Invalid option: --passthrough= (the value is empty)\n"},
        {{"-log=" + folder},
         "Invalid option: -log=" + folder + " (the value names a folder; give the path of a file)\n"},
        {{""}, "Invalid option: an empty argument\n"},
        {{"-q", "-bogus", "--bmcpath="}, "invalid option -- -bogus\nInvalid option: --bmcpath= (the value is empty)\n"},
    };
    // The three-argument case shows that an accepted -q adds no line and that rejected arguments
    // are listed in the order given; the last check shows that valid values give no line at all.
    for (const auto& [args, lines] : cases) {
        EXPECT_EQ(parse_output(args), lines) << args.front();
    }
    EXPECT_EQ(parse_output({"--invtimeout=600", "-xml=/x.xml"}), "");
}

// An argument is bytes: a value that is not UTF-8 (a Latin-1 path) is taken as it is, and an
// argument that is no option is named with each such byte escaped, never as U+FFFD.
TEST(CommandLine, ArgumentsThatAreNotUtf8AreTakenAsBytes) {
    // A null field means no value is checked, which is used for arguments that must be rejected.
    struct Case {
        std::vector<std::string> args;
        std::string CliOptions::*field;  // the value kept, when accepted
        std::string value;
        std::string lines;  // the lines of the rejected arguments
    };
    // In the rejected cases only ASCII letters are lower-cased, a byte that does not form valid
    // UTF-8 is written as a four-character \x escape, and a valid multi-byte sequence is kept as
    // it is.
    const Case cases[] = {
        {{"-log=/tmp/c\xffopy.txt"}, &CliOptions::log_path, "/tmp/c\xffopy.txt", ""},
        {{"-U=/tmp/caf\xe9.txt"}, &CliOptions::ulog_path, "/tmp/caf\xe9.txt", ""},
        {{"--extract", "/tmp/caf\xe9"}, &CliOptions::extract_path, "/tmp/caf\xe9", ""},
        {{"--InstallPath=/opt/Caf\xe9", "-q"}, &CliOptions::install_path, "/opt/Caf\xe9", ""},
        {{"--passthrough=-n caf\xe9"}, &CliOptions::passthrough, "-n caf\xe9", ""},
        {{"-Q\xff"}, nullptr, "", "invalid option -- -q\\xff\n"},
        {{"-\xc3\x89T\xe9"}, nullptr, "", "invalid option -- -\xc3\x89t\\xe9\n"},
    };
    for (const Case& c : cases) {
        const CliOptions o = parse(c.args);
        EXPECT_EQ(parse_output(c.args), c.lines) << c.args.front();
        EXPECT_EQ(o.invalid, !c.lines.empty()) << c.args.front();
        if (c.field != nullptr) {
            EXPECT_EQ(o.*(c.field), c.value) << c.args.front();
        }
        // The UTF-8 form of U+FFFD must never appear in the lines, so no byte may be replaced.
        EXPECT_EQ(parse_output(c.args).find("\xef\xbf\xbd"), std::string::npos) << c.args.front();
    }
}

// Options are matched in ASCII letter case only, and a value is the text after the argument's
// first "=", exactly as typed: a letter outside ASCII that lower-cases to an ASCII one (U+0130 to
// "i") makes no option of its own, nor shifts the value of one.
TEST(CommandLine, ValueIsTheTextAfterTheFirstEqualsSignAsTyped) {
    struct Case {
        std::string argument;
        std::string CliOptions::*field;  // the value kept, when accepted
        std::string value;
        std::string lines;  // the line of the rejected argument
    };
    // Traces: with U+0130 in place of i the time-out name matches nothing; in the DRIVERS spelling
    // only the ASCII letters are lower-cased; --Bogus=ABC lower-cases the name but not the value;
    // -q=1 gives a switch a value and is rejected; -LOG=/tmp/A=B.log splits at the first equals
    // sign, and --PassThrough==x keeps =x; in -SU= the ASCII letters are lower-cased and the
    // semicolon becomes a comma.
    const Case cases[] = {
        {"--\xC4\xB0nvtimeout=5", nullptr, "", "invalid option -- --\xC4\xB0nvtimeout=5\n"},
        {"-DR\xC4\xB0VERS=/x", nullptr, "", "invalid option -- -dr\xC4\xB0vers=/x\n"},
        {"--Bogus=ABC", nullptr, "", "invalid option -- --bogus=ABC\n"},
        {"-\xC3\x89T\xC3\x89", nullptr, "", "invalid option -- -\xC3\x89t\xC3\x89\n"},
        {"-q=1", nullptr, "", "invalid option -- -q=1\n"},
        {"-Drivers=/Opt/\xC4\xB0", &CliOptions::drivers_path, "/Opt/\xC4\xB0", ""},
        {"-LOG=/tmp/A=B.log", &CliOptions::log_path, "/tmp/A=B.log", ""},
        {"--PassThrough==x", &CliOptions::passthrough, "=x", ""},
        {"--BMCPATH=\xC4\xB0PMI", &CliOptions::bmc_path, "\xC4\xB0PMI", ""},
        {"-SU=NIC.A=B;\xC3\x89", &CliOptions::selective_update, "nic.a=b,\xC3\x89", ""},
    };
    for (const Case& c : cases) {
        const CliOptions o = parse({c.argument});
        EXPECT_EQ(parse_output({c.argument}), c.lines) << c.argument;
        EXPECT_EQ(o.invalid, !c.lines.empty()) << c.argument;
        if (c.field != nullptr) {
            EXPECT_EQ(o.*(c.field), c.value) << c.argument;
        }
    }
    // A rejected time-out leaves its flag off and its value at 0, while the plain ASCII spelling
    // still gives 5.
    const CliOptions timeout = parse({"--\xC4\xB0nvtimeout=5"});
    EXPECT_FALSE(timeout.has_inv_timeout);
    EXPECT_EQ(timeout.inv_timeout, 0u);
    const CliOptions drivers = parse({"-DR\xC4\xB0VERS=/x"});
    EXPECT_FALSE(drivers.has_drivers);
    EXPECT_EQ(drivers.drivers_path, "");
    EXPECT_EQ(parse({"--InvTimeout=5"}).inv_timeout, 5u);
}

// why stays empty for accepted and invalid cases, where no combination is named.
struct CombinationCase {
    const char* name;
    std::vector<std::string> args;
    CombinationCheck expected;
    const char* why = "";  // what the refusal names
};

// Trace: in "invalid wins" -bogus makes the list Invalid before any rule is applied; in "qi with
// installpath and reboot" two rules are broken, but the refusal names -r; -r without -q is
// accepted, while -f without -q is refused.
TEST(CommandLine, CombinationRules) {
    const CombinationCase cases[] = {
        {"plain quiet", {"-q"}, CombinationCheck::Accepted},
        {"invalid wins", {"-q", "-bogus"}, CombinationCheck::Invalid},
        {"qi with q and c", {"-qi", "-q", "-c"}, CombinationCheck::Accepted},
        {"qi without q", {"-qi"}, CombinationCheck::Combination, "-qi needs -q"},
        {"qi with force", {"-qi", "-q", "-f"}, CombinationCheck::Combination, "-qi cannot be used with -f"},
        {"qi with selective update",
         {"--QueryInventory", "-q", "-su=a"},
         CombinationCheck::Combination,
         "-qi cannot be used with -su="},
        {"qi with installpath and reboot",
         {"-qi", "-q", "--installpath=/a", "-r"},
         CombinationCheck::Combination,
         "-qi cannot be used with -r"},
        {"su with q", {"-su=a", "-q"}, CombinationCheck::Accepted},
        {"su without q", {"--selectiveupdate=a"}, CombinationCheck::Combination, "-su= needs -q"},
        {"su with list", {"-su=a", "-q", "--list"}, CombinationCheck::Combination, "-su= cannot be used with --list"},
        {"su with installpath",
         {"-su=a", "-q", "--installpath=/a"},
         CombinationCheck::Combination,
         "-su= cannot be used with --installpath="},
        {"installpath with q", {"--installpath=/a", "-q"}, CombinationCheck::Accepted},
        {"installpath without q", {"--installpath=/a"}, CombinationCheck::Combination, "--installpath= needs -q"},
        {"installpath with version",
         {"-installpath=/a", "-q", "-v"},
         CombinationCheck::Combination,
         "--installpath= cannot be used with -v"},
        {"extract alone", {"--extract", "/a"}, CombinationCheck::Accepted},
        {"extract with q",
         {"--extract", "/a", "-q"},
         CombinationCheck::Combination,
         "--extract cannot be used with any other option"},
        {"extract followed by option",
         {"--extract", "-q"},
         CombinationCheck::Combination,
         "--extract cannot be used with any other option"},
        {"check with force", {"-c", "-f", "-q"}, CombinationCheck::Combination, "-c cannot be used with -f"},
        {"check with reboot", {"-c", "-r", "-q"}, CombinationCheck::Combination, "-c cannot be used with -r"},
        {"force without q", {"-f"}, CombinationCheck::Combination, "-f needs -q"},
        {"force with q", {"-f", "-q"}, CombinationCheck::Accepted},
        {"reboot without q", {"-r"}, CombinationCheck::Accepted},
        {"help with q", {"-h", "-q"}, CombinationCheck::Accepted},
    };
    for (const CombinationCase& c : cases) {
        // A fresh why for each case, so a case that expects no reason cannot see the text of the
        // case before it.
        ConsoleText why;
        EXPECT_EQ(check_option_combination(parse(c.args), &why), c.expected) << c.name;
        EXPECT_EQ(why.text(), c.why) << c.name;
    }
}

}  // namespace
}  // namespace vk
