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

#include "debug_log.h"
#include "file_tail.h"
#include "log_files.h"
#include "open_logs.h"
#include "record_lock.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/created_file.h"
#include "vk_common_utility/files/log_folders.h"
#include "vk_common_utility/files/named_removal.h"
#include "vk_common_utility/files/own_files.h"
#include "vk_common_utility/files/path_resolver.h"
#include "vk_common_utility/files/start_folder.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/text/console.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_common_utility/text/text.h"
#include "vk_file_manager/package_file.h"

namespace vk {
namespace {

constexpr int kCopyKindUnicode = 1;
constexpr int kCopyKindAscii = 2;
constexpr std::string_view kDefaultUnicodeCopy = "unicode.txt";
constexpr std::string_view kDefaultAsciiCopy = "ascii_log.txt";
// The debug log reaches the support log in pieces of this size.
constexpr std::size_t kMergePieceBytes = 64 * 1024;
// The run's own files, as a copy refused for taking the place of one names them.
constexpr std::string_view kOwnPackageLog = "the package log";
constexpr std::string_view kOwnSupportLog = "the support log";
constexpr std::string_view kOwnDebugLog = "the debug log of this run";
constexpr std::string_view kOwnXarnRecord = "the XARN record";
constexpr std::string_view kOwnXarnRecordLock = "the lock file of the XARN record";

struct LoggerState {
    std::string exe_name;
    std::string package_name;
    std::string current_dir;
    std::string support_dir;
    std::string support_log_path;
    std::string debug_log_path;
    // The logs' names in their folders.
    std::string support_log_name;
    std::string debug_log_name;
    std::string package_log_name;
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

using detail::HeldLog;

// The copies of the package log stand at paths that the administrator names. Each is reached at
// set-up by the rule for such paths, opened once in the folder reached, checked, and written
// through that descriptor alone from then on.
struct CopyPlace {
    ResolvedPlace place;
    std::string shown;  // the administrator's text
};

// Reaches the folder of the copy at `path`; false, with the reason on the console, when the path
// is refused or its folder cannot be reached.
bool reach_copy(const std::string& path, CopyPlace& copy) {
    copy.shown = path;
    copy.place = resolve_holder(path);
    if (copy.place.error == 0 && copy.place.name.empty()) {
        copy.place.error = EISDIR;
        copy.place.reason = fmt::format("{} names a folder", path);
    }
    if (copy.place.error == 0) return true;
    detail::notice(
        console_format("The log file {} is not used: {}", PackageText(path), PackageText(copy.place.reason)));
    return false;
}

enum class WriteOutcome { Written, OpenFailed, WriteFailed };

WriteOutcome append(HeldLog log, std::string_view text) {
    switch (detail::append_to_log(log, text)) {
        case detail::LogWrite::Written: return WriteOutcome::Written;
        case detail::LogWrite::OpenFailed: return WriteOutcome::OpenFailed;
        case detail::LogWrite::WriteFailed: break;
    }
    return WriteOutcome::WriteFailed;
}

// The package's name, its file's path and the command's arguments come from outside: escaped.
WriteOutcome write_log_header(const std::string& package_name, HeldLog log) {
    ConsoleText header = console_format("<< PACKAGE LOG ({}) >>\n", PackageText(package_name));
    header += "===============> Update Package application started <===============\n\n";
    header += console_format("Commands:  {} ", PackageText(lock_package_file().path()));
    for (const std::string& argument : command_arguments()) {
        header += console_format("{} ", PackageText(argument));
    }
    header += console_format("\n\nDate:      {}{}", PackageText(current_timestamp()), PackageLines(separator()));
    return append(log, header.text());
}

// Logs that other runs may share (support log, package log, XARN file, the copy that another
// run writes too) are never emptied at set-up: a run that the instance lock refuses must leave the
// active run's logs whole. An oversized one is appended to for now and started anew by
// restart_oversized_logs() once this run holds the lock.
struct PendingRestart {
    bool support = false;
    bool package = false;
    bool copy = false;
    bool xarn = false;
};
PendingRestart g_pending_restart;

// The copy of the package log that the run writes (one at most).
HeldLog copy_log(const LoggerState& state) { return state.unicode_enabled ? HeldLog::UnicodeCopy : HeldLog::AsciiCopy; }

struct SetUpLog {
    bool held = false;
    // It stood there already, within the restart size.
    bool reused = false;
};

// Opens the log at `place` once and holds it as `log`; a log of the run's own is claimed as
// `own` (own_files.h), a copy ("") is not.
SetUpLog set_up_log(HeldLog log, const detail::LogPlace& place, bool& restart_pending, std::string_view own = {}) {
    detail::OpenedLog opened = detail::open_log_once(place);
    SetUpLog set_up;
    if (!opened.fd.valid()) return set_up;
    if (!own.empty()) claim_own_file(opened.fd.get(), own);
    const bool too_large = opened.size > kLogRestartSize;
    set_up.reused = !opened.made && !too_large;
    if (too_large) restart_pending = true;
    detail::hold_log(log, std::move(opened.fd));
    set_up.held = true;
    return set_up;
}

detail::LogPlace log_place(int folder, const std::string& name, const std::string& shown, int access = O_WRONLY) {
    detail::LogPlace place;
    place.folder = folder;
    place.name = name;
    place.shown = shown;
    place.access = access;
    return place;
}

// Names a copy that is not written because the run's own logs are not.
void copy_not_used(const CopyPlace& copy) {
    detail::notice(
        console_format("The log file {} is not used: the run's own logs cannot be written", PackageText(copy.shown)));
}

// The debug log, made anew under a name of its own; set-up goes on without it, and says so (the
// console and the support log, once the run shows the logger's notices).
void set_up_debug_log(LoggerState& state, int support_folder) {
    detail::MadeDebugLog made = detail::make_debug_log(support_folder, state.package_name);
    if (!made.fd.valid()) {
        detail::notice(console_format("The debug log of this run cannot be made in {}: {}. The run goes on without it.",
                                      PackageText(state.support_dir), SystemError{errno}));
        return;
    }
    claim_own_file(made.fd.get(), kOwnDebugLog);
    claim_own_place(support_folder, made.name, kOwnDebugLog);
    state.debug_log_name = made.name;
    state.debug_log_path = state.support_dir + made.name;
    detail::hold_log(HeldLog::Debug, std::move(made.fd));
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        g_state->debug_log_name = state.debug_log_name;
        g_state->debug_log_path = state.debug_log_path;
    }
    std::string banner = separator() + PackageText(state.debug_log_path).escaped() + " Starts here " +
                         "\nDate:      " + current_timestamp() + separator();
    (void)append(HeldLog::Debug, banner);
}

// The set-up sequence: the support log, the package log (each failing step leaves the later ones
// undone, and the copies are named as not written), the debug log, the copies. Whether the
// support log was there already, within the restart size, is `support_reused`.
void setup_log_files(LoggerState& state, std::vector<CopyPlace>& copies, bool& support_reused) {
    const auto header = [&state](HeldLog log) { return write_log_header(state.package_name, log); };
    const auto own_logs_failed = [&copies] {
        for (const CopyPlace& copy : copies) copy_not_used(copy);
    };
    const int log_folder_fd = log_folder(LogFolder::Log);
    const int support_folder = log_folder(LogFolder::Support);
    if (state.support_log_path.empty()) return own_logs_failed();
    const SetUpLog support =
        set_up_log(HeldLog::Support, log_place(support_folder, state.support_log_name, state.support_log_path),
                   g_pending_restart.support, kOwnSupportLog);
    support_reused = support.reused;
    if (!support.held || header(HeldLog::Support) == WriteOutcome::WriteFailed) return own_logs_failed();

    if (!set_up_log(HeldLog::Package, log_place(log_folder_fd, state.package_log_name, state.package_log_path),
                    g_pending_restart.package, kOwnPackageLog)
             .held ||
        header(HeldLog::Package) == WriteOutcome::WriteFailed) {
        return own_logs_failed();
    }

    // Read back at the end of the run, into the support log.
    set_up_debug_log(state, support_folder);

    for (CopyPlace& copy : copies) {
        detail::LogPlace place = log_place(copy.place.holder.get(), copy.place.name, copy.shown);
        place.copy = &copy.place;
        if (set_up_log(copy_log(state), place, g_pending_restart.copy).held) (void)header(copy_log(state));
    }
}

// The XARN file: a missing or oversized one is emptied only together with a fresh support log.
// Runs that share the record replace it by a rename: it is looked at under their lock.
void setup_xarn_file(const LoggerState& state, bool support_reused) {
    const int folder = log_folder(LogFolder::Support);
    if (state.xarn_messages_path.empty() || folder < 0) return;
    const UniqueFd record_lock = detail::lock_record(folder, state.xarn_messages_path);
    struct stat look {};
    const bool exists = ::fstatat(folder, detail::kXarnRecordName, &look, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISREG(look.st_mode) && static_cast<std::uint64_t>(look.st_size) <= kLogRestartSize) return;
    if (support_reused) return;
    if (exists && !S_ISLNK(look.st_mode)) {
        g_pending_restart.xarn = true;
    } else if (!exists) {
        // Made only when still missing: another run may have written its record since.
        (void)create_file_at(folder, detail::kXarnRecordName, O_WRONLY | O_CLOEXEC, kLogFileMode);
    }
}

// The places of the run's own logs and record: no copy takes one of them, whatever stands there.
void claim_own_log_places(const LoggerState& state) {
    claim_own_place(log_folder(LogFolder::Log), state.package_log_name, kOwnPackageLog);
    const int support = log_folder(LogFolder::Support);
    claim_own_place(support, state.support_log_name, kOwnSupportLog);
    claim_own_place(support, detail::kXarnRecordName, kOwnXarnRecord);
    claim_own_place(support, detail::kXarnRecordLockName, kOwnXarnRecordLock);
}

void write_package_line(std::string_view text) {
    (void)append(HeldLog::Package, text);
    (void)append(HeldLog::AsciiCopy, text);
    (void)append(HeldLog::UnicodeCopy, text);
}

}  // namespace

std::string format_location(const char* file, std::uint32_t line) {
    return fmt::format("{:>25}: {:>5}: ", base_name(file), line);
}

std::string current_timestamp() { return format_time("%Y-%m-%d %H:%M:%S", false); }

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
        // A copy that cannot be had at its path is not written anywhere else. Its folder is reached
        // now: the working folder that the run changes later changes nothing.
        std::vector<CopyPlace> copies;
        for (const std::string* path : {&state.unicode_log_path, &state.ascii_log_path}) {
            if (path->empty()) continue;
            CopyPlace copy;
            if (reach_copy(*path, copy)) copies.push_back(std::move(copy));
        }
        // The folder the administrator started the run in, which the run has left by now.
        state.current_dir = start_folder_path();
        char cwd[PATH_MAX];
        if (state.current_dir.empty() && ::getcwd(cwd, sizeof(cwd)) != nullptr) state.current_dir = cwd;
        state.exe_name = current_exe_name();
        if (!state.exe_name.empty()) {
            std::size_t cut = state.exe_name.find(".BIN");
            // The logs' names: the package's name from its file, with every control character
            // and every byte that is not UTF-8 replaced.
            state.package_name = replace_control_characters(state.exe_name.substr(0, cut), '_');
            state.support_dir = std::string(kSupportDir);
            // Cut to fit a folder's longest name; the debug log's is made with it.
            state.support_log_name = detail::log_file_name(state.package_name, ".log");
            state.package_log_name = detail::log_file_name(state.package_name, ".txt");
            // Only the logs whose folder start-up holds are set up; nothing is written elsewhere.
            if (log_folder(LogFolder::Log) >= 0) {
                state.package_log_path = std::string(kLogRoot) + state.package_log_name;
            }
            if (log_folder(LogFolder::Support) >= 0) {
                state.support_log_path = state.support_dir + state.support_log_name;
                state.xarn_messages_path = state.support_dir + detail::kXarnRecordName;
            }
            claim_own_log_places(state);
        }
        {
            std::lock_guard<std::mutex> lock(g_state_mutex);
            g_state = state;
        }
        if (state.exe_name.empty()) {
            for (const CopyPlace& copy : copies) copy_not_used(copy);
            return;
        }
        bool support_reused = false;
        setup_log_files(state, copies, support_reused);
        setup_xarn_file(state, support_reused);
    });
}

void restart_oversized_logs() {
    std::optional<LoggerState> state;
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        if (!g_state) return;
        state = *g_state;
    }
    if (g_pending_restart.support && detail::empty_held_log(HeldLog::Support)) {
        (void)write_log_header(state->package_name, HeldLog::Support);
    }
    if (g_pending_restart.package && detail::empty_held_log(HeldLog::Package)) {
        (void)write_log_header(state->package_name, HeldLog::Package);
    }
    if (g_pending_restart.copy && detail::empty_held_log(copy_log(*state))) {
        (void)write_log_header(state->package_name, copy_log(*state));
    }
    if (const int folder = log_folder(LogFolder::Support); g_pending_restart.xarn && folder >= 0) {
        const UniqueFd record_lock = detail::lock_record(folder, state->xarn_messages_path);
        // Emptied once it is open and known to be a regular file: another run may have replaced it.
        (void)open_regular_file_at(folder, detail::kXarnRecordName, O_WRONLY | O_TRUNC);
    }
    g_pending_restart = PendingRestart{};
}

void move_debug_log_into_support_log() {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        if (!g_state) return;
        name = g_state->debug_log_name;
    }
    detail::append_log_to_log(HeldLog::Debug, HeldLog::Support, kMergePieceBytes);
    // Removed by its name only while that name leads to the file that this run made.
    struct stat held {};
    if (const int folder = log_folder(LogFolder::Support);
        folder >= 0 && !name.empty() && detail::held_log_status(HeldLog::Debug, held)) {
        (void)remove_while_named(folder, name, held);
    }
    detail::hold_log(HeldLog::Debug, UniqueFd());
}

void remove_debug_logs_of_ended_runs() {
    const std::string folder_text = get_support_dir();
    if (const int folder = log_folder(LogFolder::Support); folder >= 0 && !folder_text.empty()) {
        detail::remove_ended_runs_debug_logs(folder, folder_text);
    }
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
    if (!logger_exists()) return;
    if (package) write_package_line(std::string(message) + "\n\n");
    if (support) (void)append(HeldLog::Support, located_line(message, marked, file, line));
    if (debug) (void)append(HeldLog::Debug, located_line(message, false, file, line));
}

}  // namespace

void log_message(const ConsoleText& message, LogTarget target, const char* file, std::uint32_t line) {
    log_line(message.text(), target, file, line);
}

void log_message(OwnText message, LogTarget target, const char* file, std::uint32_t line) {
    log_line(message.view(), target, file, line);
}

void write_package_log_raw(const ConsoleText& text) {
    if (logger_exists()) write_package_line(text.text());
}

void write_support_log_raw(const ConsoleText& text) {
    if (logger_exists()) (void)append(HeldLog::Support, text.text());
}

void write_debug_log_raw(const ConsoleText& text) {
    if (logger_exists()) (void)append(HeldLog::Debug, text.text());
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
VK_LOGGER_GETTER(get_debug_log_path, debug_log_path)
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
    std::vector<std::shared_ptr<const std::string>> parts;
    {
        std::lock_guard<std::mutex> lock(g_state_mutex);
        if (!g_state) return;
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
    (void)detail::append_to_log(HeldLog::Support, pieces);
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
    bool started = false;
    const detail::TailCopy copy = detail::copy_file_tail(opened.fd.get(), skip, limit, [&](std::string_view piece) {
        if (!started) (void)append(HeldLog::Debug, line_head(false, __FILE__, __LINE__));
        started = true;
        // A plug-in's log keeps its lines; every other control is escaped.
        (void)append(HeldLog::Debug, PackageLines(piece).escaped());
    });
    if (started) (void)append(HeldLog::Debug, "\n\n");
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
