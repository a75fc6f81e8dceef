#include "view/cli.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>

#include <fmt/format.h>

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

// The options that take a value, as the lower-cased argument begins; `apply_valued_option` takes
// only these.
constexpr std::string_view kValuedPrefixes[] = {
    "-xml=",
    "-log=",
    "-l=",
    "-ulog=",
    "-u=",
    "-su=",
    "--selectiveupdate=",
    "-drivers=",
    "--installpath=",
    "-installpath=",
    "--bmcpath=",
    "--passthrough=",
    "--invtimeout=",
    "--updtimeout=",
};

constexpr std::string_view kExtract = "--extract";

// Whether `path` leads to a folder by the links that the run would follow for it; a link that a
// user decided is not followed here either (the log copy names it when it is refused). Only a
// link at the last name is opened: the copy's own open of a file there stays the first.
bool names_existing_folder(const std::string& path) {
    const ResolvedPlace place = resolve_holder(path);
    if (place.error != 0) return false;
    if (place.name.empty()) return true;  // "/", "." or "a/..": a folder of its own
    struct stat st {};
    if (::fstatat(place.holder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return S_ISDIR(st.st_mode);
    return resolve_folder(path).error == 0;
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

// The file of a log copy: neither empty nor an existing folder.
void set_log_option(CliOptions& o, const std::string& argument, const std::string& value, bool& has,
                    std::string& field) {
    if (!value.empty() && names_existing_folder(value)) {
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

// Applies the first valued option whose prefix the lower-cased argument begins with.
bool apply_valued_option(CliOptions& o, const std::string& lowered, const std::string& argument) {
    if (std::none_of(std::begin(kValuedPrefixes), std::end(kValuedPrefixes),
                     [&lowered](std::string_view prefix) { return lowered.compare(0, prefix.size(), prefix) == 0; })) {
        return false;
    }
    auto value_after = [&](std::string_view prefix) -> std::optional<std::string> {
        if (lowered.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
        return argument.substr(prefix.size());
    };
    std::optional<std::string> v;
    if ((v = value_after("-xml="))) {
        o.has_xml = true;
        accept_value(o, argument, *v, o.xml_path);
    } else if ((v = value_after("-log=")) || (v = value_after("-l="))) {
        set_log_option(o, argument, *v, o.has_log, o.log_path);
    } else if ((v = value_after("-ulog=")) || (v = value_after("-u="))) {
        set_log_option(o, argument, *v, o.has_ulog, o.ulog_path);
    } else if ((v = value_after("-su=")) || (v = value_after("--selectiveupdate="))) {
        o.has_selective_update = true;
        o.selective_update = selective_update_list(*v);
    } else if ((v = value_after("-drivers="))) {
        o.has_drivers = true;
        accept_value(o, argument, *v, o.drivers_path);
    } else if ((v = value_after("--installpath=")) || (v = value_after("-installpath="))) {
        o.has_install_path = true;
        accept_value(o, argument, *v, o.install_path);
    } else if ((v = value_after("--bmcpath="))) {
        o.has_bmc_path = true;
        accept_value(o, argument, *v, o.bmc_path);
    } else if ((v = value_after("--passthrough="))) {
        o.has_passthrough = true;
        accept_value(o, argument, *v, o.passthrough);
    } else if ((v = value_after("--invtimeout="))) {
        set_timeout_option(o, argument, *v, o.has_inv_timeout, o.inv_timeout);
    } else if ((v = value_after("--updtimeout="))) {
        set_timeout_option(o, argument, *v, o.has_upd_timeout, o.upd_timeout);
    } else {
        return false;
    }
    o.other_than_extract = true;
    return true;
}

// An argument that is no option at all.
void reject_unknown(CliOptions& o, const std::string& lowered) {
    o.invalid = o.other_than_extract = true;
    o.invalid_lines.push_back(console_format("invalid option -- {}", PackageText(lowered)));
}

}  // namespace

std::string unicode_lower(const std::string& text) {
    static locale_t utf8_locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    std::mbstate_t state{};
    std::size_t pos = 0;
    while (pos < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[pos]);
        if (lead < 0x80 || utf8_locale == nullptr) {
            out += (lead >= 'A' && lead <= 'Z') ? static_cast<char>(lead - 'A' + 'a') : static_cast<char>(lead);
            ++pos;
            continue;
        }
        wchar_t wide = 0;
        locale_t previous = ::uselocale(utf8_locale);
        std::size_t length = std::mbrtowc(&wide, text.data() + pos, text.size() - pos, &state);
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) || length == 0) {
            ::uselocale(previous);
            state = std::mbstate_t{};
            out += text[pos++];
            continue;
        }
        wchar_t lower = static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(wide), utf8_locale));
        char encoded[MB_LEN_MAX];
        std::mbstate_t out_state{};
        std::size_t written = std::wcrtomb(encoded, lower, &out_state);
        ::uselocale(previous);
        if (written == static_cast<std::size_t>(-1)) {
            out.append(text, pos, length);
        } else {
            out.append(encoded, written);
        }
        pos += length;
    }
    return out;
}

std::vector<std::string_view> accepted_option_spellings() {
    std::vector<std::string_view> spellings;
    for (const Switch& s : kSwitches) spellings.push_back(s.spelling);
    spellings.insert(spellings.end(), std::begin(kValuedPrefixes), std::end(kValuedPrefixes));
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
        std::string lowered = unicode_lower(argument);
        bool matched = false;
        for (const Switch& s : kSwitches) {
            if (lowered == s.spelling) {
                o.*(s.field) = true;
                o.other_than_extract = true;
                matched = true;
                break;
            }
        }
        if (matched || apply_valued_option(o, lowered, argument)) continue;
        reject_unknown(o, lowered);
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

Command chosen_command(const CliOptions& o) {
    if (o.help) return Command::Help;
    if (o.stop_on_failure) return o.quiet ? Command::SilentUpdate : Command::InteractiveUpdate;
    if (o.list) return Command::List;
    if (o.framework_version) return Command::FrameworkVersion;
    if (o.installer_version) return Command::InstallerVersion;
    if (o.version) return Command::Version;
    if (o.update_rollback) return Command::UpdateRollback;
    if (o.quiet) return Command::SilentUpdate;
    return o.extract ? Command::Extract : Command::InteractiveUpdate;
}

}  // namespace vk
