// vk_mkpackage: writes an update package (stub followed by the ZIP of a payload folder).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "tools/package_builder.h"
#include "vk_common_utility/signals/end_signal.h"

namespace {

// The stub of this build tree: the portable release stub when it is built, else the front end.
constexpr const char* kReleaseStub = VK_RELEASE_STUB_PATH;

// VK_RELEASE_STUB_PATH is spliced in by literal concatenation, so the default shown is this
// build's own stub path.
constexpr const char* kUsage =
    "Usage: vk_mkpackage [--stub FILE] --payload DIR --output FILE [options]\n"
    "Writes FILE = the stub followed by a ZIP of DIR:\n"
    "every entry deflated, MS-DOS host, no Unix permission bits, names outside ASCII flagged\n"
    "as UTF-8, offsets counted from the first byte of the package.\n"
    "A symbolic link in DIR is packed as a copy of the file it points to, wherever that file\n"
    "is (a link to /etc/passwd packs /etc/passwd); a link to a folder, or one that points\n"
    "nowhere, stops the build, and so does a name that is not valid UTF-8 or holds a \"\\\"\n"
    "(readers of the archive would not all take it alike). So does what the package would\n"
    "refuse: two entries that stand at one place once the package moves the content of\n"
    "l64, payload and updaterollback up (\"upd\" beside \"l64/upd\"), an entry in the place of\n"
    "the extraction folder's marker, an empty DIR, a stub that is not the package's front\n"
    "end, and a FILE inside DIR. FILE is written under a hidden name beside it and takes its\n"
    "place once complete: a build that fails or is ended by SIGTERM, SIGINT or SIGHUP leaves\n"
    "nothing.\n"
    "  --stub FILE               the stub in front of the archive (default:\n"
    "                            " VK_RELEASE_STUB_PATH
    ")\n"
    "Options for tests:\n"
    "  --relative-offsets        leave offsets counted from the archive's own first byte\n"
    "  --zip64                   write Zip64 records\n"
    "  --raw-file NAME=CONTENT   add a file entry with this exact name (e.g. ../evil, /abs)\n"
    "  --raw-dir NAME            add a folder entry with this exact name\n"
    "  --raw-symlink NAME=TARGET add a symbolic-link entry (Unix host)\n"
    "                            (raw entries are written as given, unchecked)\n"
    "  --truncate N              cut N bytes off the end of the package\n"
    "  -h, --help                show this text\n";

// Splits at the first "=": "a=b=c" gives name "a" and value "b=c", and "=x" gives an empty name.
// Text with no "=" returns false and leaves both outputs untouched.
bool split_pair(std::string_view text, std::string& name, std::string& value) {
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    name = std::string(text.substr(0, eq));
    value = std::string(text.substr(eq + 1));
    return true;
}

// Status 2 marks a usage error, set apart from 1 for a failed check or build.
int usage_error(const std::string& message) {
    std::fprintf(stderr, "vk_mkpackage: %s\n%s", message.c_str(), kUsage);
    return 2;
}

int run(int argc, char** argv) {
    vk::tools::PackageSpec spec;
    // Applies unless --stub replaces it; "--stub ''" leaves no stub at all.
    spec.stub = kReleaseStub;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Checked before the options that take a value, so a final option with nothing after it,
        // or any unknown last argument, fails here.
        bool has_value = i + 1 < argc;
        std::string name;
        std::string value;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--relative-offsets") {
            spec.offsets_from_archive = true;
        } else if (arg == "--zip64") {
            spec.zip64 = true;
        } else if (!has_value) {
            return usage_error(std::string("missing value or unknown option: ") + argv[i]);
        } else if (arg == "--stub") {
            spec.stub = argv[++i];
        } else if (arg == "--payload") {
            spec.payload = argv[++i];
        } else if (arg == "--output") {
            output = argv[++i];
        } else if (arg == "--truncate") {
            // A non-numeric value parses as 0, which cuts nothing.
            spec.truncate_bytes = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--raw-dir") {
            spec.raw_entries.push_back({argv[++i], "", vk::tools::EntryKind::Folder, 0});
        } else if ((arg == "--raw-file" || arg == "--raw-symlink") && split_pair(argv[i + 1], name, value)) {
            auto kind = arg == "--raw-file" ? vk::tools::EntryKind::File : vk::tools::EntryKind::Symlink;
            spec.raw_entries.push_back({name, value, kind, 0});
            // Consumes the NAME=VALUE argument that split_pair read.
            ++i;
        } else {
            return usage_error(std::string("unknown option or bad value: ") + argv[i]);
        }
    }
    // Checked only after every argument has been read, so --output may come anywhere.
    if (output.empty()) return usage_error("--output is required");
    std::string error;
    // The stub is checked before build_package runs, so a wrong stub fails before anything is
    // written.
    if (!spec.stub.empty() && !vk::tools::stub_is_front_end(spec.stub, error)) {
        std::fprintf(stderr, "vk_mkpackage: %s\n", error.c_str());
        return 1;
    }
    if (!vk::tools::build_package(spec, output, error)) {
        std::fprintf(stderr, "vk_mkpackage: %s\n", error.c_str());
        // A build stopped by a signal ends by it, now that its partial package is gone.
        vk::end_by_recorded_signal();
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // SIGTERM, SIGINT and SIGHUP stop the build between two blocks, so that it removes its
    // partial package; one that was ignored at start (nohup) stays ignored.
    vk::install_end_signal_handlers();
    // Any std::exception that escapes run(), such as a filesystem error, ends in a message and
    // status 1 instead of terminate().
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vk_mkpackage: %s\n", e.what());
        return 1;
    }
}
