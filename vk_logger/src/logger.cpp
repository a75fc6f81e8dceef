#include "vk_logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "file_tail.h"
#include "open_logs.h"
#include "record_lock.h"
#include "vk_common_utility/bounded_read.h"
#include "vk_common_utility/common_utility.h"
#include "vk_common_utility/created_file.h"
#include "vk_common_utility/console.h"
#include "vk_common_utility/package_text.h"
#include "vk_common_utility/path_resolver.h"
#include "vk_common_utility/text.h"
#include "vk_common_utility/unique_fd.h"
#include "vk_file_manager/package_file.h"

namespace vk {
namespace {

constexpr int kCopyKindUnicode = 1;
constexpr int kCopyKindAscii = 2;
constexpr std::string_view kDefaultUnicodeCopy = "unicode.txt";
constexpr std::string_view kDefaultAsciiCopy = "ascii_log.txt";

struct LoggerState {
    std::string exe_name;
    std::string package_name;
    std::string current_dir;
    std::string support_dir;
    std::string support_log_path;
    std::string debug_log_path;
    std::string ascii_log_path;
    std::string unicode_log_path;
    std::string package_log_path;
    std::string xarn_messages_path;
    std::string execution_result_text;
    std::string inventory_text;
    // Each stored text once, however often it was appended (a run that loads the package
    // description twice logs it twice).
    std::vector<std::shared_ptr<const std::string>> package_xml_texts;
    std::string component_type;
    std::string temp_dir;
    std::vector<UpdateResultEntry> update_results;
    bool unicode_enabled = false;
    bool ascii_enabled = false;
    bool framework_rollback_ok = true;
    bool staged_on_bmc = false;
};

std::atomic<std::uint64_t> g_log_message_count{0};
std::once_flag g_init_once;
std::mutex g_state_mutex;
std::optional<LoggerState> g_state;

// Runs `f` on the state under the lock; returns `fallback` when the logger does not exist.
template <typename F, typename R = std::invoke_result_t<F, LoggerState&>>
R with_state(F&& f, R fallback = R()) {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    if (!g_state) return fallback;
    return f(*g_state);
}

std::string separator() { return "\n\n" + std::string(68, '=') + "\n\n"; }

std::string format_time(const char* pattern, bool with_millis) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char buffer[64];
    std::size_t n = std::strftime(buffer, sizeof(buffer), pattern, &local);
    std::string text(buffer, n);
    if (with_millis) {
        text += fmt::format(".{:03}", static_cast<int>(now.tv_usec / 1000));
    }
    return text;
}

std::string base_name(const char* file) {
    std::string_view path(file != nullptr ? file : "");
    std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// What comes before the message on a support or debug log line.
std::string line_head(bool marked, const char* file, std::uint32_t line) {
    std::string text = "[" + format_time("%Y-%m-%dT%H:%M:%S", true) + "] : " + format_location(file, line);
    if (marked) text += kPackageMarker;
    return text;
}

std::string located_line(std::string_view message, bool marked, const char* file, std::uint32_t line) {
    std::string text = line_head(marked, file, line);
    text += message;
    text += "\n\n";
    return text;
}

// What set-up found at the path of a log, before the log is opened. Only a regular file is ever
// opened as a log: a FIFO would hold the run in its open, a device or a folder is no log.
struct LogLook {
    bool exists = false;
    bool regular = false;
    bool link = false;
    off_t size = 0;
    mode_t mode = 0;
};

LogLook look_at_log(const std::string& path) {
    LogLook look;
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return look;
    look.exists = true;
    look.regular = S_ISREG(st.st_mode);
    look.link = S_ISLNK(st.st_mode);
    look.size = st.st_size;
    look.mode = st.st_mode;
    return look;
}

// Why a log is not used, or what was replaced at its path: said on the console by the caller.
std::mutex g_notices_mutex;
std::vector<ConsoleText> g_notices;
std::vector<ConsoleText> g_noticed;

void notice(ConsoleText text) {
    std::lock_guard<std::mutex> lock(g_notices_mutex);
    if (std::find(g_noticed.begin(), g_noticed.end(), text) != g_noticed.end()) return;
    g_noticed.push_back(text);
    g_notices.push_back(std::move(text));
}

// The copies of the package log lie at paths that the administrator names. Each is reached once,
// at set-up, by the rule for such paths; from then on it is used through the folder held for it
// (that descriptor's path in /proc), so that nothing put on the way later leads a line elsewhere.
// The administrator's text of each is kept for what the console says about it.
std::mutex g_copies_mutex;
std::vector<UniqueFd> g_copy_folders;
std::vector<std::pair<std::string, std::string>> g_copy_paths;  // held path, administrator's text

// The path as the administrator wrote it, for a log that is a copy; else the path itself.
std::string shown_path(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_copies_mutex);
    for (const auto& [held, shown] : g_copy_paths) {
        if (held == path) return shown;
    }
    return path;
}

bool is_copy_path(const std::string& path) { return shown_path(path) != path; }

ConsoleText not_regular_notice(const std::string& path, std::string_view kind) {
    return console_format("The log file {} is not used: it is {}, not a regular file", PackageText(shown_path(path)),
                          PackageText(std::string(kind)));
}

ConsoleText not_used_notice(const std::string& shown, std::string_view reason) {
    return console_format("The log file {} is not used: {}", PackageText(shown), PackageText(std::string(reason)));
}

// A file put at the path between the look and the open; the other failures of an open (a missing
// folder, a run without root) stay as quiet as the writes of the logs, but for a copy that the
// administrator named.
void notice_open_failure(const std::string& path, const OpenedDocument& opened) {
    if (opened.result == BoundedRead::NotRegular) {
        notice(not_regular_notice(path, opened.kind));
    } else if (is_copy_path(path)) {
        notice(not_used_notice(shown_path(path), errno_text(opened.error_number)));
    }
}

// Reaches the folder of the copy at `path` and puts the held path in its place; false, with the
// reason on the console, when the path is refused or its folder cannot be reached.
bool place_copy(std::string& path) {
    ResolvedPlace place = resolve_holder(path);
    if (place.error == 0 && place.name.empty()) {
        place.error = EISDIR;
        place.reason = fmt::format("{} names a folder", path);
    }
    struct stat entry {};
    if (place.error == 0 && ::fstatat(place.holder.get(), place.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISLNK(entry.st_mode) && !entry_allowed(place, entry, place.reason)) {
        place.error = EACCES;
    }
    if (place.error != 0) {
        notice(not_used_notice(path, place.reason));
        return false;
    }
    const std::string held = fmt::format("/proc/self/fd/{}/{}", place.holder.get(), place.name);
    std::lock_guard<std::mutex> lock(g_copies_mutex);
    g_copy_paths.emplace_back(held, path);
    g_copy_folders.push_back(std::move(place.holder));
    path = held;
    return true;
}

// Makes way for the log at `path`: a symbolic link there is removed (the log is written in its
// place, never through it); anything else that is not a regular file is left alone and the log
// not used. False when the log cannot be had at this path.
bool make_way_for_log(const std::string& path) {
    const LogLook look = look_at_log(path);
    if (!look.exists || look.regular) return true;
    const PackageText shown(shown_path(path));
    if (look.link) {
        if (::unlink(path.c_str()) != 0) {
            notice(console_format("The log file {} is not used: it is a symbolic link that cannot be removed: {}",
                                  shown, SystemError{errno}));
            return false;
        }
        notice(console_format(
            "The log file {} was a symbolic link: the link is removed and the log written in its place", shown));
        return true;
    }
    notice(not_regular_notice(path, file_kind_text(look.mode)));
    return false;
}

bool open_log_for_append(const std::string& path) {
    if (!make_way_for_log(path)) return false;
    const OpenedDocument opened = open_regular_file(path, O_WRONLY | O_APPEND);
    if (opened.result != BoundedRead::Ok) notice_open_failure(path, opened);
    return opened.result == BoundedRead::Ok;
}

bool recreate_log_file(const std::string& path) {
    if (!make_way_for_log(path)) return false;
    const OpenedDocument opened = open_creating_file(path, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kLogFileMode);
    if (opened.result != BoundedRead::Ok) notice_open_failure(path, opened);
    return opened.result == BoundedRead::Ok;
}

// A regular file of at most the restart size; nothing is opened to tell.
bool is_log_file_reusable(const std::string& path) {
    const LogLook look = look_at_log(path);
    return look.regular && static_cast<std::uint64_t>(look.size) <= kLogRestartSize;
}

bool reuse_or_recreate(const std::string& path) {
    return is_log_file_reusable(path) ? open_log_for_append(path) : recreate_log_file(path);
}

enum class WriteOutcome { Written, OpenFailed, WriteFailed };

WriteOutcome append_checked(const std::string& path, std::string_view text) {
    switch (detail::append_to_open_log(path, text)) {
        case detail::LogWrite::Written: return WriteOutcome::Written;
        case detail::LogWrite::OpenFailed: return WriteOutcome::OpenFailed;
        case detail::LogWrite::WriteFailed: break;
    }
    return WriteOutcome::WriteFailed;
}

// The package's name, its file's path and the command's arguments come from outside: escaped.
WriteOutcome write_log_header(const std::string& package_name, const std::string& path) {
    ConsoleText header = console_format("<< PACKAGE LOG ({}) >>\n", PackageText(package_name));
    header += "===============> Update Package application started <===============\n\n";
    header += console_format("Commands:  {} ", PackageText(lock_package_file().path()));
    for (const std::string& argument : command_arguments()) {
        header += console_format("{} ", PackageText(argument));
    }
    header += console_format("\n\nDate:      {}{}", PackageText(current_timestamp()), PackageLines(separator()));
    return append_checked(path, header.text());
}

// Logs shared with other runs (support log, package log, XARN file) are never truncated at
// set-up: a run that the instance lock refuses must leave the active run's logs whole. An
// oversized one is appended to for now and started anew by restart_oversized_logs() once
// this run holds the lock.
struct PendingRestart {
    bool support = false;
    bool package = false;
    bool xarn = false;
};
PendingRestart g_pending_restart;

// Reuse, or recreate when missing; an oversized file is kept for a later restart.
bool prepare_shared_log(const std::string& path, bool& restart_pending) {
    if (is_log_file_reusable(path)) return open_log_for_append(path);
    if (const LogLook look = look_at_log(path); look.exists && !look.link) {
        restart_pending = true;
        return open_log_for_append(path);
    }
    return recreate_log_file(path);
}

// A log that set-up opened and that its first line cannot open again: something was put in its
// place meanwhile. The console says what stands there now.
WriteOutcome noticed_when_lost(const std::string& path, WriteOutcome outcome) {
    if (outcome != WriteOutcome::OpenFailed) return outcome;
    const LogLook look = look_at_log(path);
    if (look.exists) {
        notice(not_regular_notice(path, look.regular ? replaced_file_kind() : file_kind_text(look.mode)));
    } else {
        notice(not_used_notice(shown_path(path), errno_text(ENOENT)));
    }
    return outcome;
}

// The set-up sequence; each failing step leaves the later ones undone.
void setup_log_files(LoggerState& state) {
    const auto header = [&state](const std::string& path) {
        return noticed_when_lost(path, write_log_header(state.package_name, path));
    };
    if (!prepare_shared_log(state.support_log_path, g_pending_restart.support)) return;
    if (header(state.support_log_path) == WriteOutcome::WriteFailed) return;

    if (!prepare_shared_log(state.package_log_path, g_pending_restart.package)) return;
    if (header(state.package_log_path) == WriteOutcome::WriteFailed) return;

    if (!reuse_or_recreate(state.debug_log_path)) return;
    std::string banner = separator() + PackageText(state.debug_log_path).escaped() + " Starts here " +
                         "\nDate:      " + current_timestamp() + separator();
    if (noticed_when_lost(state.debug_log_path, append_checked(state.debug_log_path, banner)) ==
        WriteOutcome::WriteFailed) {
        return;
    }

    for (auto [enabled, path] : {std::pair{state.unicode_enabled, &state.unicode_log_path},
                                 std::pair{state.ascii_enabled, &state.ascii_log_path}}) {
        if (!enabled || path->empty()) continue;
        if (!reuse_or_recreate(*path)) return;
        if (header(*path) == WriteOutcome::WriteFailed) return;
    }
}

void write_package_line(const LoggerState& state, std::string_view text) {
    append_to_log_file(state.package_log_path, text);
    if (state.ascii_enabled) append_to_log_file(state.ascii_log_path, text);
    if (state.unicode_enabled) append_to_log_file(state.unicode_log_path, text);
}

}  // namespace

std::string format_location(const char* file, std::uint32_t line) {
    return fmt::format("{:>25}: {:>5}: ", base_name(file), line);
}

std::string current_timestamp() { return format_time("%Y-%m-%d %H:%M:%S", false); }

void append_to_log_file(const std::string& path, std::string_view text) { (void)append_checked(path, text); }

void init_logger(std::string_view copy_path, bool enabled, std::uint8_t kind) {
    std::call_once(g_init_once, [&] {
        LoggerState state;
        if (enabled && kind == kCopyKindUnicode) {
            state.unicode_enabled = true;
            state.unicode_log_path = copy_path.empty() ? std::string(kDefaultUnicodeCopy) : std::string(copy_path);
        } else if (enabled && kind == kCopyKindAscii) {
            state.ascii_enabled = true;
            state.ascii_log_path = copy_path.empty() ? std::string(kDefaultAsciiCopy) : std::string(copy_path);
        }
        // A copy that cannot be had at its path is not written anywhere else. The held path is
        // absolute: the working folder that the run changes later changes nothing.
        for (std::string* copy : {&state.unicode_log_path, &state.ascii_log_path}) {
            if (!copy->empty() && !place_copy(*copy)) copy->clear();
        }
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof(cwd)) != nullptr) state.current_dir = cwd;
        state.exe_name = current_exe_name();
        if (!state.exe_name.empty()) {
            std::size_t cut = state.exe_name.find(".BIN");
            // The logs' names: the package's name from its file, with every control character
            // and every byte that is not UTF-8 replaced.
            state.package_name = replace_control_characters(state.exe_name.substr(0, cut), '_');
            state.support_dir = std::string(kSupportDir);
            state.support_log_path = state.support_dir + state.package_name + ".log";
            state.debug_log_path =
                state.support_dir + state.package_name + std::to_string(::getpid()) + "_debug_log.txt";
            state.package_log_path = std::string(kLogRoot) + state.package_name + ".txt";
            state.xarn_messages_path = state.support_dir + "XARN_messages.json";
            // Start-up refuses a log folder that is a symbolic link; nothing is written through it.
            const bool root_linked = is_symbolic_link(std::string(kLogRoot));
            if (root_linked) state.package_log_path.clear();
            if (root_linked || is_symbolic_link(std::string(kSupportDir))) {
                state.support_log_path.clear();
                state.debug_log_path.clear();
                state.xarn_messages_path.clear();
            }
        }
        {
            std::lock_guard<std::mutex> lock(g_state_mutex);
            g_state = state;
        }
        if (state.exe_name.empty()) return;
        bool support_reusable = is_log_file_reusable(state.support_log_path);
        setup_log_files(state);
        // A missing or oversized XARN file is emptied only together with a fresh support log. Runs
        // that share the record replace it by a rename: it is looked at under their lock.
        const UniqueFd record_lock =
            state.xarn_messages_path.empty() ? UniqueFd() : detail::lock_record(state.xarn_messages_path);
        if (is_log_file_reusable(state.xarn_messages_path)) {
            (void)open_log_for_append(state.xarn_messages_path);
        } else if (!support_reusable) {
            if (const LogLook look = look_at_log(state.xarn_messages_path); look.exists && !look.link) {
                g_pending_restart.xarn = true;
            } else {
                // Created only when still missing: another run may have written its record since.
                (void)open_creating(state.xarn_messages_path, O_WRONLY | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kLogFileMode);
            }
        }
        std::lock_guard<std::mutex> lock(g_state_mutex);
        g_state->ascii_log_path = state.ascii_log_path;
        g_state->unicode_log_path = state.unicode_log_path;
    });
}

void restart_oversized_logs() {
    std::optional<LoggerState> state;
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        if (!g_state) return;
        state = *g_state;
    }
    if (g_pending_restart.support && recreate_log_file(state->support_log_path)) {
        (void)write_log_header(state->package_name, state->support_log_path);
    }
    if (g_pending_restart.package && recreate_log_file(state->package_log_path)) {
        (void)write_log_header(state->package_name, state->package_log_path);
    }
    if (g_pending_restart.xarn) {
        const UniqueFd record_lock = detail::lock_record(state->xarn_messages_path);
        (void)recreate_log_file(state->xarn_messages_path);
    }
    g_pending_restart = PendingRestart{};
}

std::vector<ConsoleText> take_log_notices() {
    std::lock_guard<std::mutex> lock(g_notices_mutex);
    return std::exchange(g_notices, {});
}

bool logger_exists() {
    std::lock_guard<std::mutex> lock(g_state_mutex);
    return g_state.has_value();
}

std::uint64_t log_message_count() { return g_log_message_count.load(); }

namespace {

void log_line(std::string_view message, LogTarget target, const char* file, std::uint32_t line) {
    g_log_message_count.fetch_add(1);
    // A message that carries a document of the package copies at most the first MiB of it.
    std::string excerpt;
    if (message.size() > kMaxLoggedDocumentBytes) {
        excerpt = document_log_excerpt(message);
        message = excerpt;
    }
    bool package = false, support = false, marked = false, debug = false;
    switch (target) {
        case LogTarget::DebugLog: debug = true; break;
        case LogTarget::SupportLog: support = true; break;
        case LogTarget::SupportLogMarked: support = marked = true; break;
        case LogTarget::PackageLog: package = true; break;
        case LogTarget::AllLogs: package = support = marked = debug = true; break;
        case LogTarget::PackageAndSupport: package = support = true; break;
        case LogTarget::PackageAndSupportMarked: package = support = marked = true; break;
        case LogTarget::PackageAndDebug: package = debug = true; break;
    }
    // Only the paths this message needs are copied out of the shared state.
    LoggerState state;
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        if (!g_state) return;
        if (package) {
            state.package_log_path = g_state->package_log_path;
            state.ascii_log_path = g_state->ascii_log_path;
            state.unicode_log_path = g_state->unicode_log_path;
            state.ascii_enabled = g_state->ascii_enabled;
            state.unicode_enabled = g_state->unicode_enabled;
        }
        if (support) state.support_log_path = g_state->support_log_path;
        if (debug) state.debug_log_path = g_state->debug_log_path;
    }
    if (package) write_package_line(state, std::string(message) + "\n\n");
    if (support) append_to_log_file(state.support_log_path, located_line(message, marked, file, line));
    if (debug) append_to_log_file(state.debug_log_path, located_line(message, false, file, line));
}

}  // namespace

void log_message(const ConsoleText& message, LogTarget target, const char* file, std::uint32_t line) {
    log_line(message.text(), target, file, line);
}

void log_message(OwnText message, LogTarget target, const char* file, std::uint32_t line) {
    log_line(message.view(), target, file, line);
}

void write_package_log_raw(const ConsoleText& text) {
    with_state([&](LoggerState& s) {
        write_package_line(s, text.text());
        return 0;
    });
}

void write_support_log_raw(const ConsoleText& text) {
    with_state([&](LoggerState& s) {
        append_to_log_file(s.support_log_path, text.text());
        return 0;
    });
}

void write_debug_log_raw(const ConsoleText& text) {
    with_state([&](LoggerState& s) {
        append_to_log_file(s.debug_log_path, text.text());
        return 0;
    });
}

#define VK_LOGGER_GETTER(name, field)                              \
    std::string name() {                                           \
        return with_state([](LoggerState& s) { return s.field; }); \
    }
VK_LOGGER_GETTER(get_package_name, package_name)
VK_LOGGER_GETTER(get_exe_name, exe_name)
VK_LOGGER_GETTER(get_current_dir, current_dir)
VK_LOGGER_GETTER(get_support_dir, support_dir)
VK_LOGGER_GETTER(get_temp_dir, temp_dir)
VK_LOGGER_GETTER(get_support_log_path, support_log_path)
VK_LOGGER_GETTER(get_debug_log_path, debug_log_path)
VK_LOGGER_GETTER(get_package_log_path, package_log_path)
VK_LOGGER_GETTER(get_xarn_messages_path, xarn_messages_path)
VK_LOGGER_GETTER(get_execution_result_text, execution_result_text)
VK_LOGGER_GETTER(get_inventory_text, inventory_text)
VK_LOGGER_GETTER(get_component_type, component_type)
#undef VK_LOGGER_GETTER

std::string get_package_xml_text() {
    return with_state([](LoggerState& s) {
        std::string text;
        for (const std::shared_ptr<const std::string>& part : s.package_xml_texts) text += *part;
        return text;
    });
}

void log_package_xml_text(const char* file, std::uint32_t line) {
    std::string path;
    std::vector<std::shared_ptr<const std::string>> parts;
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        if (!g_state) return;
        path = g_state->support_log_path;
        parts = g_state->package_xml_texts;
    }
    const std::string head = line_head(true, file, line);
    std::vector<std::string_view> pieces{head};
    std::size_t total = 0;
    for (const std::shared_ptr<const std::string>& part : parts) total += part->size();
    // At most the first MiB of the texts, with their lines kept and every other control escaped.
    std::string excerpt;
    if (total <= kMaxLoggedDocumentBytes) {
        for (const std::shared_ptr<const std::string>& part : parts) excerpt += PackageLines(*part).escaped();
        pieces.emplace_back(excerpt);
    } else {
        std::string head_of_texts;
        for (const std::shared_ptr<const std::string>& part : parts) {
            head_of_texts.append(*part, 0, kMaxLoggedDocumentBytes + 1 - head_of_texts.size());
            if (head_of_texts.size() > kMaxLoggedDocumentBytes) break;
        }
        excerpt = PackageLines(document_log_excerpt(head_of_texts, total)).escaped();
        pieces.emplace_back(excerpt);
    }
    pieces.emplace_back("\n\n");
    (void)detail::append_to_open_log(path, pieces);
}

std::vector<UpdateResultEntry> get_update_results() {
    return with_state([](LoggerState& s) { return s.update_results; });
}
bool get_framework_rollback_ok() {
    return with_state([](LoggerState& s) { return s.framework_rollback_ok; }, true);
}
bool get_staged_on_bmc() {
    return with_state([](LoggerState& s) { return s.staged_on_bmc; });
}

#define VK_LOGGER_SETTER(name, type, body) \
    void name(type value) {                \
        with_state([&](LoggerState& s) {   \
            body;                          \
            return 0;                      \
        });                                \
    }
VK_LOGGER_SETTER(set_temp_dir, std::string, s.temp_dir = std::move(value))
VK_LOGGER_SETTER(append_package_xml_text, std::string_view,
                 s.package_xml_texts.push_back(std::make_shared<const std::string>(value)))
VK_LOGGER_SETTER(share_package_xml_text, std::shared_ptr<const std::string>,
                 if (value) s.package_xml_texts.push_back(std::move(value)))
VK_LOGGER_SETTER(append_execution_result_text, std::string_view, s.execution_result_text.append(value))
VK_LOGGER_SETTER(append_inventory_text, std::string_view, s.inventory_text.append(value))
VK_LOGGER_SETTER(store_component_type_if_empty, std::string_view,
                 if (s.component_type.empty()) s.component_type = std::string(value))
VK_LOGGER_SETTER(set_update_results, std::vector<UpdateResultEntry>, s.update_results = std::move(value))
VK_LOGGER_SETTER(set_framework_rollback_ok, bool, s.framework_rollback_ok = value)
VK_LOGGER_SETTER(set_staged_on_bmc, bool, s.staged_on_bmc = value)
#undef VK_LOGGER_SETTER

void write_update_result(std::uint8_t code, const char* file, std::uint32_t line) {
    if (!logger_exists()) return;
    const OwnText heading("==============================> Update Result <==========================\n\n");
    log_message(heading, LogTarget::PackageLog, file, line);
    log_message(heading, LogTarget::SupportLogMarked, file, line);

    std::optional<OwnText> result;
    bool devices = false;
    switch (code) {
        case 0: result = OwnText("Update complete"), devices = true; break;
        case 1:
        case 3:
        case 4:
        case 5: result = OwnText("Update was not applied"); break;
        case 2:
        case 14: result = OwnText("Update ready to be applied at reboot"), devices = true; break;
        case 6: result = OwnText("Rebooting..."), devices = true; break;
        case 15:
        case 16: result = OwnText("Update ready to be applied at container power cycle."), devices = true; break;
        case 18:
        case 19:
            result = OwnText(
                "The operation is successful. However, the Virtual AC Power Cycle Reset Request staging has "
                "failed. Initiate AC cycle for updates to take effect");
            devices = true;
            break;
        default: break;
    }
    if (result) log_message(*result, LogTarget::PackageAndSupport, file, line);
    if (devices) {
        for (const UpdateResultEntry& entry : get_update_results()) {
            // Names and versions from the package and its plug-ins' documents.
            const PackageText device(entry.device_name);
            log_message(console_format("Device: {}", device), LogTarget::PackageLog, file, line);
            log_message(console_format("Devic: {}", device), LogTarget::SupportLog, file, line);
            log_message(console_format("Application: {}", PackageText(entry.application_name)),
                        LogTarget::PackageAndSupport, file, line);
            if (!entry.previous_version.empty()) {
                log_message(console_format("Previous version: {}", PackageText(entry.previous_version)),
                            LogTarget::PackageAndSupport, file, line);
            }
            log_message(console_format("New version: {}", PackageText(entry.new_version)), LogTarget::PackageAndSupport,
                        file, line);
        }
    }
    log_message(OwnText("\n\n========================================================================="),
                LogTarget::PackageAndSupport, file, line);
}

std::uint64_t copy_file_into_logs(const std::string& path, std::uint64_t limit) {
    if (!logger_exists()) return 0;
    // The name comes from the package: shown escaped.
    const PackageText shown(path);
    VK_LOG(DebugLog, "{}", PackageLines(separator()));
    VK_LOG(DebugLog, "{} Starts here", shown);
    VK_LOG(DebugLog, "{}", PackageLines(separator()));
    // A FIFO or a link under a log's name must not hold the end of the run nor lead elsewhere.
    const OpenedDocument opened = open_document(path);
    if (opened.result == BoundedRead::NotRegular) {
        VK_LOG(DebugLog, "{}", PackageText(document_not_regular_text(path, opened.kind)));
        return 0;
    }
    if (opened.result != BoundedRead::Ok) {
        VK_LOG(DebugLog, "Error reading file {} : {}", shown, SystemError{opened.error_number});
        return 0;
    }
    // A plug-in's log can be of any size: only its end is kept, read piece by piece.
    const std::uint64_t skip = detail::bytes_before_tail(opened.fd.get(), limit);
    if (skip > 0) {
        VK_LOG(DebugLog, "Only the last {} bytes of {} are copied: {} bytes before them were left out", limit, shown,
               skip);
    }
    const std::string debug_log = get_debug_log_path();
    bool started = false;
    const detail::TailCopy copy = detail::copy_file_tail(opened.fd.get(), skip, limit, [&](std::string_view piece) {
        if (!started) append_to_log_file(debug_log, line_head(false, __FILE__, __LINE__));
        started = true;
        // A plug-in's log keeps its lines; every other control is escaped.
        append_to_log_file(debug_log, PackageLines(piece).escaped());
    });
    if (started) append_to_log_file(debug_log, "\n\n");
    if (copy.cut) {
        VK_LOG(DebugLog, "The copy of {} ends after {} bytes of text: {} bytes of the file were read", shown,
               copy.written, copy.copied);
    }
    if (copy.error != 0) {
        VK_LOG(DebugLog, "Error reading file debug_status: {}", SystemError{copy.error});
    } else if (!started) {
        VK_LOG(DebugLog, "{}", OwnText(""));
    }
    return copy.written;
}

}  // namespace vk
