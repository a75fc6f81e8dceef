// The front end's file logger: package log, support log, per-process debug log and the
// optional package-log copies. Every front-end component writes through log_message,
// normally via the VK_LOG macro, which checks the format string at compile time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vk_common_utility/files/log_folders.h"
#include "vk_common_utility/text/console.h"

namespace vk {

// Selects the log files that one log_message call writes.
enum class LogTarget : std::uint8_t {
    DebugLog = 0,
    SupportLog = 1,
    SupportLogMarked = 2,
    PackageLog = 3,
    AllLogs = 4,
    PackageAndSupport = 5,
    PackageAndSupportMarked = 6,
    PackageAndDebug = 7,
};

// One updated component, listed in the "Update Result" section.
struct UpdateResultEntry {
    std::string device_name;
    std::string application_name;
    std::string new_version;
    std::string previous_version;  // may be empty
};

inline constexpr std::size_t kLogRestartSize = 500000;
inline constexpr std::string_view kPackageMarker = "<< PACKAGE LOG >>";

// Writes `message` to the logs that `target` selects. Does nothing before init_logger. A log line
// is a console text: the program's own words and escaped texts from outside, so that no text of
// the package, a plug-in, a document, the BMC or the command line writes a line of its own.
void log_message(const ConsoleText& message, LogTarget target, const char* file, std::uint32_t line);
void log_message(OwnText message, LogTarget target, const char* file, std::uint32_t line);

// How many log_message calls the process has made so far (whether or not the logger exists):
// lets a caller tell whether a step logged anything.
std::uint64_t log_message_count();

// Builds the process-wide logger state; only the first call in a process has an effect.
// kind: 1 Unicode copy, 2 ASCII copy, 0 none. The package, support and debug logs are set up in the
// log folders that start-up holds (log_folders.h), none where a folder is not held; each log, and
// each copy, is opened once, here, and written through that descriptor alone. The debug log is a
// new file under a name of its own (never one that stood there); the copy is never one of the
// run's own files (own_files.h), and a copy that is not written is named on the console.
void init_logger(std::string_view copy_path, bool enabled, std::uint8_t kind);
bool logger_exists();

// Why set-up (or the restart of oversized logs) did not use a log file, or what it replaced at a
// log's path: "The log file /tmp/update.log is not used: it is a FIFO, not a regular file". Each
// text is given once; the caller shows them on the console.
std::vector<ConsoleText> take_log_notices();

// Starts anew the shared logs that set-up found above the restart size; called once this
// run holds the instance lock.
void restart_oversized_logs();

// Field accessors; each returns an empty text when the logger does not exist.
std::string get_package_name();
std::string get_exe_name();
std::string get_current_dir();
std::string get_support_dir();
std::string get_temp_dir();
std::string get_debug_log_path();
std::string get_xarn_messages_path();
std::string get_package_xml_text();
std::string get_execution_result_text();
std::string get_inventory_text();
std::string get_component_type();
std::vector<UpdateResultEntry> get_update_results();
bool get_framework_rollback_ok();
bool get_staged_on_bmc();

// Mutators; each is ignored when the logger does not exist.
void set_temp_dir(std::string path);
void append_package_xml_text(std::string_view text);
// The same for a text that the caller keeps too: it is held, not copied.
void share_package_xml_text(std::shared_ptr<const std::string> text);
void append_execution_result_text(std::string_view text);
void append_inventory_text(std::string_view text);
void store_component_type_if_empty(std::string_view type);
void set_update_results(std::vector<UpdateResultEntry> entries);
void set_framework_rollback_ok(bool ok);
void set_staged_on_bmc(bool staged);

// Writes the "Update Result" section for a run code.
void write_update_result(std::uint8_t code, const char* file, std::uint32_t line);

// Writes the stored package.xml texts as one support-log line, marked, the way
// VK_LOG(SupportLogMarked, "{}", get_package_xml_text()) would, without gathering them first.
void log_package_xml_text(const char* file, std::uint32_t line);

// Appends the end of a file (its last `limit` bytes, with a line telling what was left out) to the
// debug log between separators, read piece by piece as UTF-8 text of at most `limit` bytes
// (invalid bytes replaced, the text cut where it would pass the limit); returns the bytes of text
// written. Only a regular file is copied: the file is opened as a document of the run.
std::uint64_t copy_file_into_logs(const std::string& path, std::uint64_t limit);

// The copies of the package's logs that a run makes into the debug log: the newest file first,
// each at most its last MiB, all of them together, with the lines around them, adding at most
// kPackageLogCopiesBytes to the debug log (counted as written, after replacement of invalid
// UTF-8); what does not fit is named in one line instead.
inline constexpr std::uint64_t kPackageLogCopiesBytes = 4u * 1024 * 1024;
void copy_package_logs_into_logs(const std::vector<std::string>& paths);

// Raw writers: append text without a time stamp to one log (and, for the package log, its copies).
void write_package_log_raw(const ConsoleText& text);
void write_support_log_raw(const ConsoleText& text);
void write_debug_log_raw(const ConsoleText& text);

// The end of a run: appends the debug log to the support log, then removes it (the one that
// this run made, only while its name leads to it).
void move_debug_log_into_support_log();

// Removes the debug logs that runs which ended left in the support log's folder (their lock is
// free), each named in the support log; called once this run holds the instance lock. The debug
// log of a live run, and any file whose name is not a debug log's, stays untouched.
void remove_debug_logs_of_ended_runs();

// Local time as "%Y-%m-%d %H:%M:%S".
std::string current_timestamp();

// Exposed for tests: one support/debug log entry without the time stamp part.
std::string format_location(const char* file, std::uint32_t line);

}  // namespace vk

// A log line from a format written in the program and console arguments (numbers, OwnText,
// ConsoleText, PackageText, PackageLines, SystemError): a plain string does not compile here.
#define VK_LOG(target, ...) \
    ::vk::log_message(::vk::console_format(__VA_ARGS__), ::vk::LogTarget::target, __FILE__, __LINE__)
