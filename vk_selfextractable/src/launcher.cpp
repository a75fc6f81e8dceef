#include "launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "RedfishLib/redfish_flat.h"
#include "controller/cleanup.h"
#include "model/extract.h"
#include "model/extraction_folder.h"
#include "model/leftovers.h"
#include "model/single_instance.h"
#include "model/space_check.h"
#include "model/temporary_base.h"
#include "utility/console.h"
#include "utility/utility.h"
#include "view/cli.h"
#include "view/dispatcher.h"
#include "view/refusal_lines.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/files/folder_walk.h"
#include "vk_common_utility/files/run_folder.h"
#include "vk_common_utility/files/start_folder.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/process/result_codes.h"
#include "vk_common_utility/signals/end_signal.h"
#include "vk_common_utility/text/package_text.h"
#include "vk_file_manager/package_file.h"
#include "vk_logger/logger.h"
#include "vk_logger/xarn_logger.h"
#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk {
namespace {

const char* const kKeptOutOfLogs[] = {"HashOfHashFileList.txt", "KEVInfo.txt", "Version.txt"};

// Whether the run is "--extract" into a folder that it names (which it measures itself).
bool extracts_into_named_folder(const CliOptions& options) {
    return chosen_command(options).command == Command::Extract && !options.extract_path.empty();
}

// The folder that the run's extraction folder goes into, held, on whose file system the free
// space is measured: the base folder the run holds, or the folder above it while it is missing.
UniqueFd temporary_folder_to_measure() {
    const TemporaryBase& base = temporary_base(temporary_base_index());
    if (base.folder.valid()) {
        VK_LOG(DebugLog, "check_space_compatibility() - Free space measured on {}", PackageText(base.path));
        return UniqueFd(::fcntl(base.folder.get(), F_DUPFD_CLOEXEC, 0));
    }
    return folder_to_measure(base.path);
}

// The log folders are reached once and held for the whole run: every log and lock file of the
// run is opened in them.
void create_log_folders() { hold_log_folders(reach_log_folders()); }

void init_logger_from_options(const CliOptions& options) {
    const LogCopyChoice copy = chosen_log_copy(options);
    init_logger(copy.path, copy.kind != kLogCopyNone, copy.kind);
    VK_LOG(DebugLog, "Log initalized");
}

// What the logger did not use, or replaced, at a log's path: the administrator learns it at once.
void show_log_notices() {
    for (const ConsoleText& line : take_log_notices()) {
        print_line(line);
        VK_LOG(SupportLogMarked, "{}", line);
    }
}

void release_resource(bool took_lock) {
    if (took_lock) release_instance_lock();
    VK_LOG(DebugLog, "release_resource completed");
}

bool should_copy_into_debug_log(const std::filesystem::path& entry) {
    std::string extension = entry.extension().string();
    if (extension == ".log") return true;
    if (extension != ".txt") return false;
    for (const char* kept_out : kKeptOutOfLogs) {
        if (entry.filename() == kept_out) return false;
    }
    return true;
}

// The logs at the top of the folder (the run's own through the descriptor it holds), each
// copied by its path below the folder, which the copy opens from the same descriptor.
void copy_folder_logs(const std::string& folder) {
    std::vector<std::string> names;
    const UniqueFd held = open_run_folder(folder);
    if (const int error = held.valid() ? list_folder(held.get(), names) : errno; error != 0) {
        VK_LOG(DebugLog, "The logs of {} cannot be listed: {}", PackageText(folder), SystemError{error});
    }
    std::vector<std::string> logs;
    for (const std::string& name : names) {
        const std::string path = join_folder_and_name(folder, name);
        if (should_copy_into_debug_log(name)) logs.push_back(path);
    }
    copy_package_logs_into_logs(logs);
}

void delete_temp_dir(std::uint8_t run_code) {
    VK_LOG(DebugLog, "delete_temp_dir -begin");
    bool copy_due = run_code == kRunFailure || run_code == kRunQualificationError ||
                    run_code == kRunFrameworkRollbackFailed || !get_framework_rollback_ok();
    if (is_release_build()) {
        std::string folder = get_temp_dir();
        // Read through its descriptor once the folder is gone: reading a large archive does not
        // keep the folder on disk, and a kill during the read leaves nothing behind.
        StagingArchive staging = open_staging_archive(folder);
        // The folder is the one the run holds, whatever its path leads to now.
        if (folder.empty() || !run_folder().valid()) {
            VK_LOG(DebugLog, "Temp dir does not exist");
            log_archive_hashes(std::move(staging));
            return;
        }
        VK_LOG(DebugLog, "Temp dir exist");
        if (copy_due) copy_folder_logs(folder);
        leave_run_folder();
        delete_tmp_folder();
        log_archive_hashes(std::move(staging));
    } else {
        std::string folder = get_current_dir();
        log_archive_hashes(folder);
        std::error_code ec;
        if (copy_due && std::filesystem::exists(folder, ec)) {
            copy_folder_logs(folder);
            (void)::chdir(folder.c_str());
        }
    }
}

// Each closing line ends with a line feed, so the next run's header starts on a line of its own.
void write_closing_lines(std::uint8_t exit_code) {
    const PackageText time(current_timestamp());
    // The logs' name, made from the package file's name.
    const PackageText package(get_package_name());
    write_support_log_raw(console_format("<< PACKAGE LOG ({}) >>\n", time));
    write_debug_log_raw(console_format("<< PACKAGE LOG ({}) >>\n", time));
    write_package_log_raw(console_format("<<{}>>\n", time));
    const ConsoleText package_line = console_format("<< PACKAGE LOG ({}) >>\n", package);
    write_support_log_raw(package_line);
    write_debug_log_raw(package_line);
    write_package_log_raw(package_line);
    write_package_log_raw(console_format("Update Package finished.  Exit code = {}\n", exit_code));
    write_package_log_raw(console_format("<<{}>>\n", time));
}

// A flow that an exception or a signal ended early may have left the BMC's USB network link on.
void switch_off_usb_link() {
    const std::int32_t rc = usbnic_switch_off_if_switched_on();
    VK_LOG(DebugLog, "main() - usbnic_switch_off_if_switched_on() rc={}", rc);
}

// Logs what escaped the flows; the run then ends as a failure through its normal end.
std::uint8_t stopped_by_exception(const char* what) noexcept {
    try {
        VK_LOG(PackageAndSupportMarked, "Update Package stopped by an unexpected error: {}", PackageText(what));
    } catch (...) {
        // Not even the line could be written: the end of the run still follows.
    }
    return kRunFailure;
}

// A signal that came once the end had begun changed nothing, but whoever sent it learns here
// that it was taken: the last line before the closing lines.
void log_late_signal() {
    if (const int late = late_end_signal(); late != 0) {
        VK_LOG(PackageAndSupportMarked, "Update Package received signal {} while ending; the run finished its end",
               late);
    }
}

// The extraction folder goes first, before the steps that may take long (the link, the
// package description text, the copy of the debug log); the lock goes once the run has undone
// what it changed, so a run that takes it finds no live run's folder.
std::uint8_t end_of_run(std::uint8_t run_code, bool took_lock) {
    begin_end_of_run();
    if (run_ends_by_signal()) {
        // Whatever the flow made of its interrupted step, the run failed; a refusal it may have
        // read from an interrupted query is not the reason.
        VK_LOG(PackageAndSupportMarked, "Update Package stopped by signal {}", end_signal());
        run_code = kRunFailure;
        set_internal_code(kNoInternalCode);
    }
    VK_LOG(SupportLogMarked, "Error code before being mapped: {}", run_code);
    const std::uint8_t exit_code = map_return_code(run_code);
    const std::string text = exit_text(exit_code);
    log_xarn_message(get_internal_code(), run_code);
    delete_temp_dir(run_code);
    set_temp_dir(std::string());
    VK_LOG(PackageAndSupportMarked, "{}", PackageText(text));
    VK_LOG(DebugLog, "main() - Exit Code = {}", PackageText(text));
    // Which result document the run kept, if any.
    const char* const kept_document_kind = !get_execution_result_text().empty() ? "Execution"
                                           : !get_inventory_text().empty()      ? "Inventory"
                                                                                : "  ";
    log_package_xml_text(__FILE__, __LINE__);
    VK_LOG(DebugLog, "val xml string is {}", PackageText(kept_document_kind));
    switch_off_usb_link();
    release_resource(took_lock);
    log_late_signal();
    write_closing_lines(exit_code);
    move_debug_log_into_support_log();
    return exit_code;
}

// Holds the folder the run was started in, for the relative paths of the command line, and (in a
// release build) leaves it for "/" until the run's own folder exists. What fails is said once the
// logs are open.
int& start_folder_error() {
    static int error = 0;
    return error;
}

void start_from_own_folder() { start_folder_error() = hold_start_folder(is_release_build()); }

void log_start_folder_error() {
    if (const int error = start_folder_error(); error != 0) {
        VK_LOG(DebugLog, "The folder the run was started in cannot be held: {}", SystemError{error});
    }
}

}  // namespace

void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
    // Before anything else: a release run never works in the administrator's folder, whose
    // names a user may have chosen.
    start_from_own_folder();
    ::signal(SIGPIPE, SIG_IGN);
    install_end_signal_handlers();
}

namespace {

// Only a real lack of space is reported as such; a package that cannot be read says why.
void refuse_for_space_check(const SpaceCheckResult& space) {
    ConsoleText line;
    switch (space.outcome) {
        case SpaceCheck::NotEnoughSpace:
            set_internal_code(kRunNotEnoughSpace);
            print_line("Not enough space available in Temp folder.");
            VK_LOG(DebugLog, "main() - Insufficent space");
            return;
        case SpaceCheck::ArchiveUnreadable: line = archive_refusal_line(space.fault, space.layout); break;
        case SpaceCheck::PackageFileMissing: line = kOwnFileUnreadable; break;
        case SpaceCheck::FreeSpaceUnknown:
        case SpaceCheck::Passed: line = kFreeSpaceUnknown; break;
    }
    print_line(line);
    VK_LOG(SupportLogMarked, "{}", line);
}

// Start-up and dispatch; `took_lock` is set as soon as this run holds the instance lock.
std::uint8_t start_and_dispatch(const std::vector<std::string>& arguments, bool& took_lock) {
    open_own_executable();
    // A run that is not root is refused before anything else is said: what fails after (the
    // log folders, say) follows from it.
    const bool root = ::geteuid() == 0;
    if (!root) {
        print_line(console_format("{} Error: Package execution requires 'root' user privileges.",
                                  PackageText(current_exe_name())));
    }
    create_log_folders();
    CliOptions options = parse_command_line(arguments);
    if (options.invalid) set_internal_code(kRunInvalidCommandLine);
    store_command_arguments(std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()));
    claim_instance_lock_places();
    init_logger_from_options(options);
    log_start_folder_error();
    show_log_notices();

    std::uint8_t run_code = kRunSuccess;
    LockTaking taking;
    // Where a user may have decided what stands on the way to the log folders, the run takes no
    // lock there and writes nothing.
    const std::string folders_refusal = log_folders_refusal();
    InstanceLock lock = folders_refusal.empty() ? take_instance_lock(taking) : InstanceLock::Refused;
    if (!root) {
        set_internal_code(kRunNotRoot);
        run_code = kRunNotRoot;
    } else if (!folders_refusal.empty()) {
        const ConsoleText refusal =
            console_format("Exit code = 1 (The log folders cannot be used: {})", PackageText(folders_refusal));
        VK_LOG(DebugLog, "{}", refusal);
        print_line(refusal);
        run_code = kRunFailure;
    } else if (lock == InstanceLock::AlreadyRunning) {
        set_internal_code(kRunAlreadyRunning);
        constexpr OwnText kAlreadyRunning =
            "Exit code = 1 (An update package is already running. Wait until it is completed before proceeding with "
            "another update.)";
        VK_LOG(DebugLog, "{}", kAlreadyRunning);
        print_line(kAlreadyRunning);
        if (!taking.reason.empty()) print_line(taking.reason);
        run_code = kRunAlreadyRunning;
    } else if (lock == InstanceLock::Refused) {
        const ConsoleText refusal =
            console_format("Exit code = 1 (The single-instance lock cannot be taken: {})", taking.reason);
        VK_LOG(DebugLog, "{}", refusal);
        print_line(refusal);
        run_code = kRunFailure;
    } else {
        took_lock = true;
        restart_oversized_logs();
        show_log_notices();
        remove_leftovers_of_earlier_runs({&temporary_base(kTmpBaseIndex), &temporary_base(kNoexecTmpBaseIndex)});
        SpaceCheckResult space = measure_package_size();
        if (!extracts_into_named_folder(options)) {
            const UniqueFd measured = temporary_folder_to_measure();
            check_free_space(measured.get(), space);
        } else if (space.outcome == SpaceCheck::Passed) {
            // The folder named is measured once the command holds it.
            keep_package_size(space);
        } else {
            check_free_space(-1, space);
        }
        if (space.outcome != SpaceCheck::Passed) {
            refuse_for_space_check(space);
            run_code = kRunFailure;
        } else {
            if (!options.has_arguments) {
                VK_LOG(DebugLog, "main() - Os type in not windows and no args present. Launching CLI mode");
            }
            run_code = launch_start_screen_cli(options);
        }
    }
    return run_code;
}

}  // namespace

std::uint8_t run_package(const std::vector<std::string>& arguments) {
    bool took_lock = false;
    std::uint8_t run_code = kRunFailure;
    try {
        run_code = start_and_dispatch(arguments, took_lock);
    } catch (const std::exception& error) {
        run_code = stopped_by_exception(error.what());
    } catch (...) {
        run_code = stopped_by_exception("an exception of unknown type");
    }
    return end_of_run(run_code, took_lock);
}

}  // namespace vk
