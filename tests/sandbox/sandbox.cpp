/*
 * Runs a command inside an external sandbox script and reads back what the run left in a per-test
 * work folder. A Sandbox claims its name against other processes, wipes and recreates its folder,
 * then collects option pairs through chained setters. run() builds the script's argv from the
 * fixed --work and --keep options, those pairs, the IPMI rig options and the command, spawns the
 * script and waits for it. SandboxResult reads the files the run wrote under the work folder. A
 * GoogleTest listener, registered on first use, removes the folders made during a test once that
 * test passes.
 */
#include "sandbox/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ipmi_rig/wire.h"

// Passed to posix_spawn in run(), so the sandbox script inherits this process's whole environment.
extern char** environ;

namespace vk::test {
namespace fs = std::filesystem;

// In blocks: a package of the sanitized build is some 40 MB, and a byte-wise read of it in an
// unoptimised test program takes seconds.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string; run() reads an empty exit_code file as
    // "no exit code" (-1).
    if (!in) return std::string();
    std::string text;
    std::vector<char> block(std::size_t{1} << 20);
    // The condition keeps the last short block: read() fails on it, yet gcount() still counts the
    // bytes read. A 1.5 MiB file takes one full block and then one half block.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        text.append(block.data(), static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

// Parent folders are made first, so setters such as bmc_scenario can write into work/ipmi before
// the folder exists; an existing file is replaced as a whole.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

fs::path test_output_root() {
    // Made on every call, so any caller may write below it at once.
    fs::path root = fs::path(VK_BUILD_ROOT) / "test-output";
    fs::create_directories(root);
    return root;
}

fs::path front_end_executable() { return fs::path(VK_BUILD_ROOT) / "bin" / "vk_selfextractable"; }
// Only the exact value "1" counts; an unset, empty or other value means a normal run.
bool release_stub_run() {
    const char* wanted = ::getenv("VK_TEST_RELEASE_STUB");
    return wanted != nullptr && std::string(wanted) == "1";
}

fs::path package_stub_executable(PackageStub stub) {
    // Real and FakeBmc get their own names; any other value picks the fake_bmc_rules stub.
    const char* name = stub == PackageStub::Real      ? "vk_selfextractable"
                       : stub == PackageStub::FakeBmc ? "vk_selfextractable_fake_bmc"
                                                      : "vk_selfextractable_fake_bmc_rules";
    // A release-stub run in a build without release stubs throws rather than running the test stub
    // in its place.
    if (!release_stub_run()) return fs::path(VK_TEST_STUBS) / name;
#ifdef VK_RELEASE_STUBS
    return fs::path(VK_RELEASE_STUBS) / name;
#else
    throw std::runtime_error("this build has no release stubs (configure with -DVK_RELEASE_STUB=ON)");
#endif
}
fs::path package_builder_executable() { return fs::path(VK_BUILD_ROOT) / "bin" / "vk_mkpackage"; }

// Paths are relative to the work folder; a file the run did not write reads as an empty string.
std::string SandboxResult::file(const std::string& relative) const { return read_text(work / relative); }
bool SandboxResult::has(const std::string& relative) const { return fs::exists(work / relative); }
std::string SandboxResult::log(const std::string& relative) const { return read_text(work / "logs" / relative); }

namespace {
// getline drops each newline, so a trailing newline adds no empty last line, and empty text gives
// no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
}  // namespace

std::vector<std::string> SandboxResult::fake_calls(const std::string& program) const {
    return lines_of(file("fakes/" + program + ".calls"));
}
std::vector<std::string> SandboxResult::bmc_journal() const { return lines_of(file("ipmi/bmc_sim.journal")); }
std::vector<std::string> SandboxResult::shim_record() const { return lines_of(file("ipmi/shim.record")); }

// rfind(prefix, 0) == 0 is a starts-with test; an empty prefix matches every line.
std::vector<std::string> lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

std::vector<std::string> SandboxResult::tmp_entries() const { return lines_of(file("tmp.list")); }
std::vector<std::string> SandboxResult::opt_entries() const { return lines_of(file("opt.list")); }

namespace {
// ctest runs the tests in parallel processes and every sandbox wipes its folder first, so two tests
// that picked the same name would clobber each other's runs at random. Each name is claimed with a
// lock held for the life of the process: a second process asking for it fails at once, while one
// test may use its own name again.
void claim_sandbox_name(const std::string& name) {
    static std::mutex mutex;
    // Lets one process claim a name again without locking its claim file a second time.
    static std::map<std::string, pid_t> claimed;  // name -> the process that claimed it
    const std::lock_guard<std::mutex> lock(mutex);
    // A forked child inherits the map but is another process: it claims for itself.
    if (const auto found = claimed.find(name); found != claimed.end() && found->second == ::getpid()) return;
    // A name holding "/" ("group/row") puts its claim file in a subfolder, which the next line
    // creates.
    const fs::path claim = test_output_root() / (name + ".claim");
    fs::create_directories(claim.parent_path());
    // O_CLOEXEC keeps this descriptor, and with it the lock, out of the rig that run() spawns.
    const int fd = ::open(claim.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("sandbox: cannot open " + claim.string());
    // LOCK_NB makes a lock held through another open of the file fail at once instead of waiting.
    // A second open in this same process would conflict as well, which is why the map check above
    // comes first.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw std::runtime_error("sandbox: the name \"" + name + "\" is in use by another test");
    }
    claimed[name] = ::getpid();  // the descriptor stays open: the lock ends with the process
}
}  // namespace

namespace {
// The same test run again as on an older kernel (tests/old_kernel) or with the release stubs
// gets a folder of its own.
std::string sandbox_name(const std::string& name) {
    // The old-kernel suffix wins over the release-stub one: with both set, "x" becomes
    // "x.old_kernel".
    const char* old_kernel = ::getenv("VK_TEST_OLD_KERNEL");
    if (old_kernel != nullptr && std::string(old_kernel) == "1") return name + ".old_kernel";
    return release_stub_run() ? name + ".release_stub" : name;
}
}  // namespace

namespace {
// A full run makes some 1,500 results folders, most holding a package with a whole front end in
// it: kept, they would take some 15 GB. The folders that a test made are removed when it passes
// (unless VK_TEST_KEEP_OUTPUT=1); a failing test keeps them for the post-mortem. Folders made
// outside a test (a suite's shared set-up) stay.
class PassedTestOutputRemoval : public ::testing::EmptyTestEventListener {
public:
    // Duplicates are dropped, so a folder that one test opens twice is listed once.
    void add(const fs::path& folder) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) folders_.push_back(folder);
    }
    // The list is cleared whether or not the test passed, so a failed test's folders are never
    // removed by a later passing test.
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        const char* keep = ::getenv("VK_TEST_KEEP_OUTPUT");
        if (test.result()->Passed() && !(keep != nullptr && std::string(keep) == "1")) {
            for (const fs::path& folder : folders_) {
                std::error_code ignored;
                // Removal errors are swallowed; a folder that cannot be removed simply stays.
                fs::remove_all(folder, ignored);
            }
        }
        folders_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<fs::path> folders_;
};

void remove_when_the_test_passes(const fs::path& folder) {
    // The lambda runs once, on the first Sandbox, and appends the listener that every later call
    // shares.
    static PassedTestOutputRemoval* removal = [] {
        auto* listener = new PassedTestOutputRemoval;  // owned by GoogleTest's listener list
        ::testing::UnitTest::GetInstance()->listeners().Append(listener);
        return listener;
    }();
    // Outside a running test, as in a suite's shared set-up, current_test_info() is null and the
    // folder is kept.
    if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) removal->add(folder);
}
}  // namespace

// work_ and the claim use the same suffixed name, so an old-kernel or release-stub run of a test
// neither locks nor wipes the plain run's folder.
Sandbox::Sandbox(const std::string& name) : work_(test_output_root() / sandbox_name(name)) {
    // The claim comes before remove_all: a name held by another process throws before that
    // process's folder is wiped.
    claim_sandbox_name(sandbox_name(name));
    fs::remove_all(work_);
    fs::create_directories(work_);
    remove_when_the_test_passes(work_);
    // Readable for runs under another user id.
    fs::permissions(work_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

// Each setter appends its flag and value to options_ in call order and returns *this through the
// comma operator, so calls chain.
Sandbox& Sandbox::tmpfs(const std::string& path) { return options_.insert(options_.end(), {"--tmpfs", path}), *this; }
Sandbox& Sandbox::noexec_tmp() { return options_.push_back("--noexec-tmp"), *this; }
Sandbox& Sandbox::fixture(const std::string& source, const std::string& destination) {
    return options_.insert(options_.end(), {"--fixture", source + ":" + destination}), *this;
}
Sandbox& Sandbox::fake(const std::string& program, int exit_status) {
    return options_.insert(options_.end(), {"--fake", program + "=" + std::to_string(exit_status)}), *this;
}
Sandbox& Sandbox::overlay(const std::string& folder) {
    return options_.insert(options_.end(), {"--overlay", folder}), *this;
}
Sandbox& Sandbox::pre(const std::string& shell) { return options_.insert(options_.end(), {"--pre", shell}), *this; }
// The shell is wrapped in a background subshell with its output discarded and handed over as a pre
// step, so the pre step does not wait for it.
Sandbox& Sandbox::meanwhile(const std::string& shell) { return pre("(" + shell + ") >/dev/null 2>&1 &"); }
Sandbox& Sandbox::post(const std::string& shell) { return options_.insert(options_.end(), {"--post", shell}), *this; }
Sandbox& Sandbox::user(int uid) { return options_.insert(options_.end(), {"--user", std::to_string(uid)}), *this; }
Sandbox& Sandbox::root_size(int megabytes) {
    return options_.insert(options_.end(), {"--root-size", std::to_string(megabytes)}), *this;
}
// Content lands in work/stdin; calling this twice replaces the file but adds a second --stdin
// pair.
Sandbox& Sandbox::input(const std::string& text) {
    write_text(work_ / "stdin", text);
    return options_.insert(options_.end(), {"--stdin", (work_ / "stdin").string()}), *this;
}
// No option is added here: ipmi_rig_options() adds --bmc-sim for this file at run time, unless
// without_ipmi_rig() clears the flag.
Sandbox& Sandbox::bmc_scenario(const std::string& scenario_text) {
    write_text(work_ / "ipmi" / "scenario.txt", scenario_text);
    bmc_sim_ = true;
    return *this;
}
// Stored only; ipmi_rig_options() turns the list into the --lsmod value.
Sandbox& Sandbox::lsmod_modules(const std::vector<std::string>& modules) { return lsmod_modules_ = modules, *this; }
Sandbox& Sandbox::time_scale(double factor) { return time_scale_ = factor, *this; }
Sandbox& Sandbox::scsi_disks(const std::string& table_text) {
    write_text(work_ / "ipmi" / "scsi.txt", table_text);
    return options_.insert(options_.end(), {"--scsi", (work_ / "ipmi" / "scsi.txt").string()}), *this;
}
Sandbox& Sandbox::record_device_opens() { return env(ipmi_rig::kEnvDeviceOpens, "1"); }
Sandbox& Sandbox::report_wait_status() { return options_.push_back("--wait-status"), *this; }
// Passed through --env as NAME=decimal count.
Sandbox& Sandbox::hold_write_past(std::uint64_t bytes) {
    const std::string setting = std::string(ipmi_rig::kEnvHoldWritePast) + "=" + std::to_string(bytes);
    return options_.insert(options_.end(), {"--env", setting}), *this;
}
Sandbox& Sandbox::release_hold_at(const std::string& path) {
    const std::string setting = std::string(ipmi_rig::kEnvHoldRelease) + "=" + path;
    return options_.insert(options_.end(), {"--env", setting}), *this;
}
Sandbox& Sandbox::hold_after_folder(const std::string& name) {
    const std::string setting = std::string(ipmi_rig::kEnvHoldAfterFolder) + "=" + name;
    return options_.insert(options_.end(), {"--env", setting}), *this;
}
Sandbox& Sandbox::hold_before_folder(const std::string& name) {
    const std::string setting = std::string(ipmi_rig::kEnvHoldBeforeFolder) + "=" + name;
    return options_.insert(options_.end(), {"--env", setting}), *this;
}
Sandbox& Sandbox::hold_before_open(const std::string& name) {
    const std::string setting = std::string(ipmi_rig::kEnvHoldBeforeOpen) + "=" + name;
    return options_.insert(options_.end(), {"--env", setting}), *this;
}
Sandbox& Sandbox::hold_before_removing_folder(const std::string& name) {
    const std::string setting = std::string(ipmi_rig::kEnvHoldBeforeRemovingFolder) + "=" + name;
    return options_.insert(options_.end(), {"--env", setting}), *this;
}
Sandbox& Sandbox::hold_before_rename(const std::string& name) {
    const std::string setting = std::string(ipmi_rig::kEnvHoldBeforeRename) + "=" + name;
    return options_.insert(options_.end(), {"--env", setting}), *this;
}
// Pairs with release_hold_at(): touching that same path is the release.
std::string release_hold_shell(const std::string& path) { return "touch '" + path + "'"; }
std::string hold_reached_shell() {
    // Polls every 10 ms until shim.record has a line starting "hold ". Errors from a file not yet
    // written are hidden, so the loop simply goes on until the shim writes it.
    return "until grep -q '^hold ' \"$VK_SANDBOX_WORK/ipmi/shim.record\" 2>/dev/null; do sleep 0.01; done";
}
std::string wait_status_line(int signal) { return "\n[wait] signal " + std::to_string(signal) + "\n"; }

// Returns the first path component below /tmp of the build and source roots, once each:
// "/tmp/abc/src" gives "abc". Roots that cannot be canonicalised, lie outside /tmp or are /tmp
// itself are skipped.
std::vector<std::string> kept_tree_names_below_tmp() {
    std::vector<std::string> names;
    for (const char* tree : {VK_BUILD_ROOT, VK_SOURCE_ROOT}) {
        std::error_code ec;
        const fs::path path = fs::weakly_canonical(tree, ec);
        if (ec) continue;
        auto part = path.begin();
        if (part == path.end() || *part != "/" || ++part == path.end() || *part != "tmp" || ++part == path.end()) {
            continue;
        }
        if (std::find(names.begin(), names.end(), part->string()) == names.end()) names.push_back(part->string());
    }
    return names;
}
// bmc_sim_ is cleared too, so a scenario set earlier is dropped along with the rig.
Sandbox& Sandbox::without_ipmi_rig() { return ipmi_rig_ = false, bmc_sim_ = false, *this; }

std::vector<std::string> Sandbox::ipmi_rig_options() const {
    // With the rig off, run() passes no rig options at all.
    if (!ipmi_rig_) return {};
    std::string modules;
    // Joined with commas: {"a", "b"} gives "a,b". An empty list still passes an empty --lsmod
    // value.
    for (const std::string& module : lsmod_modules_) modules += (modules.empty() ? "" : ",") + module;
    std::ostringstream scale;
    // Default stream formatting: 0.5 gives "0.5", 1.0 gives "1".
    scale << time_scale_;
    std::vector<std::string> options{"--lsmod", modules, "--time-scale", scale.str()};
#ifdef VK_ASAN_RUNTIME
    // The sanitizer runtime must come first among the preloaded libraries of a front end built
    // with it. The release stubs have none and must not get it; the test programs that a
    // release-stub run may start in their place (built with it) then take the shim in front.
    if (!release_stub_run()) {
        options.insert(options.end(), {"--preload", VK_ASAN_RUNTIME});
    } else {
        const char* inherited = std::getenv("ASAN_OPTIONS");
        // An inherited non-empty ASAN_OPTIONS is kept, and the new option is appended after a
        // colon.
        const std::string asan_options = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : "";
        options.insert(options.end(), {"--env", "ASAN_OPTIONS=" + asan_options + "verify_asan_link_order=0"});
    }
#endif
    options.insert(options.end(), {"--ipmi-shim", VK_IPMI_SHIM});
    // The scenario path here must match the file that bmc_scenario() wrote.
    if (bmc_sim_) {
        options.insert(options.end(),
                       {"--bmc-sim", std::string(VK_BMC_SIM) + ":" + (work_ / "ipmi" / "scenario.txt").string()});
    }
    return options;
}

Sandbox& Sandbox::cwd(const std::string& path) { return options_.insert(options_.end(), {"--cwd", path}), *this; }
Sandbox& Sandbox::env(const std::string& name, const std::string& value) {
    return options_.insert(options_.end(), {"--env", name + "=" + value}), *this;
}
Sandbox& Sandbox::umask(const std::string& mask) { return options_.insert(options_.end(), {"--umask", mask}), *this; }
Sandbox& Sandbox::search_path(const std::string& path) {
    return options_.insert(options_.end(), {"--path", path}), *this;
}

SandboxResult Sandbox::run(const std::vector<std::string>& command) {
    // The build and source trees stay reachable at their own paths wherever the checkout lies.
    std::vector<std::string> argv = {VK_SANDBOX_SCRIPT, "--work", work_.string(), "--keep",
                                     VK_BUILD_ROOT,     "--keep", VK_SOURCE_ROOT};
    // User options come before the rig options; "--" then separates every option from the command.
    argv.insert(argv.end(), options_.begin(), options_.end());
    const std::vector<std::string> rig = ipmi_rig_options();
    argv.insert(argv.end(), rig.begin(), rig.end());
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<char*> raw;
    // Pointers into argv's strings stay valid because argv outlives the spawn.
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    // raw[0] is used as a path as it stands; posix_spawn does no PATH search.
    if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) {
        throw std::runtime_error("cannot start the sandbox rig");
    }
    int status = 0;
    // Retries only when a signal interrupts the wait; any other error loses the child.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("lost the sandbox rig's status");
    }
    // This is the script's own status, not the command's. A failure or a death by signal throws
    // with the script's saved stderr.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("sandbox rig failed: " + read_text(work_ / "stderr"));
    }
    SandboxResult result;
    result.work = work_;
    std::string code = read_text(work_ / "exit_code");
    // A missing or empty exit_code file gives -1; stoi skips leading whitespace, ignores a
    // trailing newline, and throws on text that is not a number.
    result.exit_code = code.empty() ? -1 : std::stoi(code);
    result.stdout_text = read_text(work_ / "stdout");
    return result;
}

}  // namespace vk::test
