// The command line: parsing into CliOptions and the option combination rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vk_common_utility/text/console.h"

namespace vk {

struct CliOptions {
    std::string bmc_path;
    std::string install_path;
    std::string passthrough;
    std::string log_path;
    std::string ulog_path;
    std::string extract_path;
    std::string selective_update;
    std::string xml_path;
    std::string drivers_path;
    std::uint64_t inv_timeout = 0;
    std::uint64_t upd_timeout = 0;
    bool has_arguments = false;
    bool invalid = false;
    bool help = false;
    bool quiet = false;
    bool factory_install = false;
    bool force = false;
    bool check = false;
    bool reboot = false;
    bool install = false;
    bool debug_inventory = false;
    bool update_rollback = false;
    bool query_inventory = false;
    bool has_passthrough = false;
    bool has_install_path = false;
    bool has_bmc_path = false;
    bool has_log = false;
    bool has_ulog = false;
    bool extract = false;
    bool has_selective_update = false;
    bool has_xml = false;
    bool has_drivers = false;
    bool list = false;
    bool version = false;
    bool framework_version = false;
    bool installer_version = false;
    bool other_than_extract = false;
    bool has_inv_timeout = false;
    bool has_upd_timeout = false;
    bool stop_on_failure = false;
    bool uninstall = false;
    // One console line per rejected argument, naming it and why; the dispatcher prints them
    // before the usage.
    std::vector<ConsoleText> invalid_lines;
};

// Parses the argument list (the first one is the program path). Prints nothing: a rejected
// argument turns `invalid` on and adds its line to `invalid_lines`.
CliOptions parse_command_line(const std::vector<std::string>& arguments);

// Every option the parser takes, as written in lower case (a valued one with its "=").
std::vector<std::string_view> accepted_option_spellings();

enum class CombinationCheck { Accepted, Invalid, Combination };

// The combination rules that the dispatcher applies before anything else. A refused combination
// names the options it refuses in `why` ("-f needs -q", "-c cannot be used with -r").
CombinationCheck check_option_combination(const CliOptions& options, ConsoleText* why = nullptr);

// What a command line that passed the combination rules runs.
enum class Command {
    Help,
    SilentUpdate,
    InteractiveUpdate,
    List,
    FrameworkVersion,
    InstallerVersion,
    Version,
    UpdateRollback,
    Extract,
};

// What the dispatcher runs for a command line that passed the combination rules.
struct CommandChoice {
    Command command;
    // Whether a selective update (-su=) and -qi are first tested against the package, which may
    // refuse them before the command runs.
    bool selection_tested;
};

// The one command that `options` runs when they name several, in this order: -h or --help (the
// usage, whatever else is given, -q included); --stoponfailure (the silent update with -q, else
// the interactive update, whatever else is given; nothing is tested first); --list, -fv, -iv, -v,
// --urb, the first of them given; -q (the silent update); --extract; else the interactive update.
// -c is no command: it ends an update after its check, and is ignored beside any other command.
CommandChoice chosen_command(const CliOptions& options);

// The copy of the package log that a run writes, as the logger's set-up takes it: its path and
// kind (kLogCopyUnicode, kLogCopyAscii, or kLogCopyNone with an empty path). Given both -ulog=
// and -log=, only the Unicode copy is written: the logger is set up once, for -ulog=.
inline constexpr std::uint8_t kLogCopyNone = 0;
inline constexpr std::uint8_t kLogCopyUnicode = 1;
inline constexpr std::uint8_t kLogCopyAscii = 2;
struct LogCopyChoice {
    std::string path;
    std::uint8_t kind = kLogCopyNone;
};
LogCopyChoice chosen_log_copy(const CliOptions& options);

// How every argument but --extract and the folder after it is read: options are matched in any
// ASCII letter case, and nothing else of the argument is changed (a letter outside ASCII is no
// letter of an option, whatever it lower-cases to). An argument with a "=" is split at its first
// one: `spelling` is the part up to and with it, `value` the rest exactly as typed.
struct ArgumentSpelling {
    std::string spelling;              // ASCII letters in lower case, every other byte as typed
    std::optional<std::string> value;  // none when the argument has no "="
};
ArgumentSpelling read_argument(std::string_view argument);

}  // namespace vk
