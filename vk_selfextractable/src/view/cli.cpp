#include "view/cli.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "vk_common_utility/files/folder_rights.h"
#include "vk_common_utility/files/path_resolver.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"

namespace vk {
namespace {

struct Switch {
    std::string_view spelling;
    bool CliOptions::*field;
};

constexpr Switch kSwitches[] = {
    {"-h", &CliOptions::help},
    {"--help", &CliOptions::help},
    {"-v", &CliOptions::version},
    {"--version", &CliOptions::version},
    {"--frameworkversion", &CliOptions::framework_version},
    {"-fv", &CliOptions::framework_version},
    {"--installerversion", &CliOptions::installer_version},
    {"-iv", &CliOptions::installer_version},
    {"-q", &CliOptions::quiet},
    {"-f", &CliOptions::force},
    {"-r", &CliOptions::reboot},
    {"-c", &CliOptions::check},
    {"-i", &CliOptions::install},
    {"-debuginv", &CliOptions::debug_inventory},
    {"-qi", &CliOptions::query_inventory},
    {"--queryinventory", &CliOptions::query_inventory},
    {"-fi", &CliOptions::factory_install},
    {"-factoryinstall", &CliOptions::factory_install},
    {"-x", &CliOptions::uninstall},
    {"--stoponfailure", &CliOptions::stop_on_failure},
    {"--list", &CliOptions::list},
    {"--urb", &CliOptions::update_rollback},
};

constexpr std::string_view kExtract = "--extract";

// Whether the administrator named a folder for a log copy: by the value's own text (a trailing
// "/", a last name "." or "..": "/", ".", "x/", "x/.", "x/.."), or a folder of root's that stands
// where no user but root can rename root's things (a folder such as /tmp or /var/log, or a link
// that root decided there to a folder of root's). Whatever else stands at the name (a user's
// folder, a FIFO, a device) is no mistake of the command line: the copy is then not used, the
// console says why, and the run goes on. A link is opened only at the last name: the copy's own
// open of a file there stays the first.
bool names_folder(const std::string& path) {
    const std::string_view last = std::string_view(path).substr(path.rfind('/') + 1);
    if (last.empty() || last == "." || last == "..") return true;
    const ResolvedPlace place = resolve_holder(path);
    if (place.error != 0) return false;
    struct stat holder {};
    struct stat st {};
    if (::fstat(place.holder.get(), &holder) != 0 || !only_root_renames_roots_things_in(holder)) return false;
    if (::fstatat(place.holder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !owned_by_root(st)) {
        return false;
    }
    if (!S_ISLNK(st.st_mode)) return S_ISDIR(st.st_mode);
    const ResolvedPlace target = resolve_folder(path);
    struct stat reached {};
    return target.error == 0 && ::fstat(target.holder.get(), &reached) == 0 && owned_by_root(reached);
}

// An unsigned 64-bit decimal: an optional leading "+", then digits only, no overflow.
struct ParsedSeconds {
    enum class Fault { None, NotANumber, TooLarge };
    std::uint64_t value = 0;
    Fault fault = Fault::None;
};

ParsedSeconds parse_seconds(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return {0, ParsedSeconds::Fault::NotANumber};
    if (std::any_of(text.begin(), text.end(), [](char c) { return c < '0' || c > '9'; })) {
        return {0, ParsedSeconds::Fault::NotANumber};
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return {0, ParsedSeconds::Fault::TooLarge};
        value = value * 10 + digit;
    }
    return {value, ParsedSeconds::Fault::None};
}

constexpr OwnText kEmptyValue = "the value is empty";
constexpr OwnText kNotSeconds = "the time-out must be a whole number of seconds";
constexpr OwnText kTooManySeconds = "the time-out is too large: at most 18446744073709551615 seconds";
constexpr OwnText kFolderGiven = "the value names a folder; give the path of a file";

// Turns `invalid` on with the line that names `argument` and says what is wrong with it.
void reject(CliOptions& o, const std::string& argument, OwnText why) {
    o.invalid = true;
    o.invalid_lines.push_back(console_format("Invalid option: {} ({})", PackageText(argument), why));
}

// The value of a valued option that must not be empty; false when it is.
bool accept_value(CliOptions& o, const std::string& argument, const std::string& value, std::string& field) {
    if (value.empty()) {
        reject(o, argument, kEmptyValue);
        return false;
    }
    field = value;
    return true;
}

// The file of a log copy: neither empty nor a folder that the administrator named.
void set_log_option(CliOptions& o, const std::string& argument, const std::string& value, bool& has,
                    std::string& field) {
    if (!value.empty() && names_folder(value)) {
        reject(o, argument, kFolderGiven);
        return;
    }
    has = accept_value(o, argument, value, field);
}

std::string selective_update_list(const std::string& value) {
    std::string list = value;
    for (char& c : list) {
        if (c == ';' || c == ' ') c = ',';
    }
    return ascii_lower(list);
}

void set_timeout_option(CliOptions& o, const std::string& argument, const std::string& value, bool& has,
                        std::uint64_t& seconds) {
    const ParsedSeconds parsed = parse_seconds(value);
    has = parsed.fault == ParsedSeconds::Fault::None;
    seconds = parsed.value;
    if (parsed.fault == ParsedSeconds::Fault::NotANumber) reject(o, argument, kNotSeconds);
    if (parsed.fault == ParsedSeconds::Fault::TooLarge) reject(o, argument, kTooManySeconds);
}

// The options that take a value, by their spelling up to and with the "=": the switch that says
// it was given, and the field its value goes into by its kind.
enum class ValueKind {
    Text,        // must not be empty; the switch is on also when it is
    LogFile,     // neither empty nor a folder named; the switch is on only when taken
    DeviceList,  // taken as given, also empty, normalised
    Seconds,     // a whole number of seconds; the switch is on only when it is one
};

struct ValuedOption {
    std::string_view spelling;
    ValueKind kind;
    bool CliOptions::*has;
    std::string CliOptions::*text = nullptr;
    std::uint64_t CliOptions::*seconds = nullptr;
};

constexpr ValuedOption kValuedOptions[] = {
    {"-xml=", ValueKind::Text, &CliOptions::has_xml, &CliOptions::xml_path},
    {"-log=", ValueKind::LogFile, &CliOptions::has_log, &CliOptions::log_path},
    {"-l=", ValueKind::LogFile, &CliOptions::has_log, &CliOptions::log_path},
    {"-ulog=", ValueKind::LogFile, &CliOptions::has_ulog, &CliOptions::ulog_path},
    {"-u=", ValueKind::LogFile, &CliOptions::has_ulog, &CliOptions::ulog_path},
    {"-su=", ValueKind::DeviceList, &CliOptions::has_selective_update, &CliOptions::selective_update},
    {"--selectiveupdate=", ValueKind::DeviceList, &CliOptions::has_selective_update, &CliOptions::selective_update},
    {"-drivers=", ValueKind::Text, &CliOptions::has_drivers, &CliOptions::drivers_path},
    {"--installpath=", ValueKind::Text, &CliOptions::has_install_path, &CliOptions::install_path},
    {"-installpath=", ValueKind::Text, &CliOptions::has_install_path, &CliOptions::install_path},
    {"--bmcpath=", ValueKind::Text, &CliOptions::has_bmc_path, &CliOptions::bmc_path},
    {"--passthrough=", ValueKind::Text, &CliOptions::has_passthrough, &CliOptions::passthrough},
    {"--invtimeout=", ValueKind::Seconds, &CliOptions::has_inv_timeout, nullptr, &CliOptions::inv_timeout},
    {"--updtimeout=", ValueKind::Seconds, &CliOptions::has_upd_timeout, nullptr, &CliOptions::upd_timeout},
};

void apply_value(CliOptions& o, const ValuedOption& option, const std::string& argument, const std::string& value) {
    switch (option.kind) {
        case ValueKind::Text:
            o.*option.has = true;
            accept_value(o, argument, value, o.*option.text);
            break;
        case ValueKind::LogFile: set_log_option(o, argument, value, o.*option.has, o.*option.text); break;
        case ValueKind::DeviceList:
            o.*option.has = true;
            o.*option.text = selective_update_list(value);
            break;
        case ValueKind::Seconds: set_timeout_option(o, argument, value, o.*option.has, o.*option.seconds); break;
    }
}

// An argument that is no option at all, named as it was matched.
void reject_unknown(CliOptions& o, const ArgumentSpelling& read) {
    o.invalid = o.other_than_extract = true;
    const std::string named = read.value ? read.spelling + *read.value : read.spelling;
    o.invalid_lines.push_back(console_format("invalid option -- {}", PackageText(named)));
}

}  // namespace

ArgumentSpelling read_argument(std::string_view argument) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos) return {ascii_lower(argument), std::nullopt};
    return {ascii_lower(argument.substr(0, equals + 1)), std::string(argument.substr(equals + 1))};
}

std::vector<std::string_view> accepted_option_spellings() {
    std::vector<std::string_view> spellings;
    for (const Switch& s : kSwitches) spellings.push_back(s.spelling);
    for (const ValuedOption& v : kValuedOptions) spellings.push_back(v.spelling);
    spellings.push_back(kExtract);
    return spellings;
}

CliOptions parse_command_line(const std::vector<std::string>& arguments) {
    CliOptions o;
    for (std::size_t position = 0; position < arguments.size(); ++position) {
        const std::string& argument = arguments[position];
        if (argument.empty()) {
            o.invalid = true;
            o.invalid_lines.emplace_back(OwnText("Invalid option: an empty argument"));
            continue;
        }
        if (position == 0) continue;
        o.has_arguments = true;
        if (argument.rfind(kExtract, 0) == 0) {
            o.extract = true;
            if (position + 1 < arguments.size()) {
                const std::string& next = arguments[++position];
                if (next.rfind('-', 0) == 0) {
                    o.extract_path.clear();
                    o.other_than_extract = true;
                } else {
                    o.extract_path = next;
                }
            } else {
                o.extract_path.clear();
            }
            if (argument.find('=') != std::string::npos) {
                o.invalid = true;
                o.invalid_lines.push_back(console_format("Invalid option: {}", PackageText(argument)));
            }
            continue;
        }
        const ArgumentSpelling read = read_argument(argument);
        if (!read.value) {
            const auto known = std::find_if(std::begin(kSwitches), std::end(kSwitches),
                                            [&read](const Switch& s) { return s.spelling == read.spelling; });
            if (known != std::end(kSwitches)) {
                o.*(known->field) = true;
                o.other_than_extract = true;
                continue;
            }
        } else {
            const auto known = std::find_if(std::begin(kValuedOptions), std::end(kValuedOptions),
                                            [&read](const ValuedOption& v) { return v.spelling == read.spelling; });
            if (known != std::end(kValuedOptions)) {
                apply_value(o, *known, argument, *read.value);
                o.other_than_extract = true;
                continue;
            }
        }
        reject_unknown(o, read);
    }
    return o;
}

namespace {

// An option as the usage text spells it.
struct Spelled {
    bool CliOptions::*field;
    OwnText spelling;
};

// The options that `option` (which takes effect only with -q) cannot go with, in the order the
// usage text names them.
struct QuietOnlyRule {
    bool CliOptions::*field;
    OwnText spelling;
    std::initializer_list<Spelled> excluded;
};

const QuietOnlyRule kQuietOnlyRules[] = {
    {&CliOptions::query_inventory,
     "-qi",
     {{&CliOptions::force, "-f"},
      {&CliOptions::help, "-h"},
      {&CliOptions::reboot, "-r"},
      {&CliOptions::version, "-v"},
      {&CliOptions::list, "--list"},
      {&CliOptions::extract, "--extract"},
      {&CliOptions::has_selective_update, "-su="},
      {&CliOptions::has_install_path, "--installpath="}}},
    {&CliOptions::has_selective_update,
     "-su=",
     {{&CliOptions::help, "-h"},
      {&CliOptions::version, "-v"},
      {&CliOptions::list, "--list"},
      {&CliOptions::extract, "--extract"},
      {&CliOptions::has_install_path, "--installpath="}}},
    {&CliOptions::has_install_path,
     "--installpath=",
     {{&CliOptions::help, "-h"},
      {&CliOptions::version, "-v"},
      {&CliOptions::list, "--list"},
      {&CliOptions::extract, "--extract"}}},
};

CombinationCheck refused(ConsoleText* why, ConsoleText reason) {
    if (why != nullptr) *why = std::move(reason);
    return CombinationCheck::Combination;
}

}  // namespace

CombinationCheck check_option_combination(const CliOptions& o, ConsoleText* why) {
    if (o.invalid) return CombinationCheck::Invalid;
    // The first of -qi, -su= and --installpath= that is given decides, as -qi already excludes
    // the other two.
    const auto rule = std::find_if(std::begin(kQuietOnlyRules), std::end(kQuietOnlyRules),
                                   [&o](const QuietOnlyRule& r) { return o.*(r.field); });
    if (rule != std::end(kQuietOnlyRules)) {
        if (!o.quiet) return refused(why, console_format("{} needs -q", rule->spelling));
        for (const Spelled& other : rule->excluded) {
            if (o.*(other.field)) {
                return refused(why, console_format("{} cannot be used with {}", rule->spelling, other.spelling));
            }
        }
    } else if (o.extract && o.other_than_extract) {
        return refused(why, ConsoleText("--extract cannot be used with any other option"));
    }
    if (o.check && o.reboot) return refused(why, ConsoleText("-c cannot be used with -r"));
    if (o.check && o.force) return refused(why, ConsoleText("-c cannot be used with -f"));
    if (o.force && !o.quiet) return refused(why, ConsoleText("-f needs -q"));
    return CombinationCheck::Accepted;
}

LogCopyChoice chosen_log_copy(const CliOptions& o) {
    if (o.has_ulog) return {o.ulog_path, kLogCopyUnicode};
    if (o.has_log) return {o.log_path, kLogCopyAscii};
    return {};
}

CommandChoice chosen_command(const CliOptions& o) {
    if (o.help) return {Command::Help, false};
    if (o.stop_on_failure) return {o.quiet ? Command::SilentUpdate : Command::InteractiveUpdate, false};
    if (o.list) return {Command::List, true};
    if (o.framework_version) return {Command::FrameworkVersion, true};
    if (o.installer_version) return {Command::InstallerVersion, true};
    if (o.version) return {Command::Version, true};
    if (o.update_rollback) return {Command::UpdateRollback, true};
    if (o.quiet) return {Command::SilentUpdate, true};
    return {o.extract ? Command::Extract : Command::InteractiveUpdate, true};
}

}  // namespace vk
