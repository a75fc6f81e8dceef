// A payload whose entries cannot be unpacked: one flipped byte in a file's data, entries that
// 7-Zip encrypted (files and links), methods the reader cannot decompress. Every command that
// extracts, and the listing and the version of an encrypted package, say on the console which
// entry and why, exit with 1, run nothing and leave nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "package_fixture.h"
#include "sandbox/sandbox.h"

namespace vk::test {
namespace {
namespace fs = std::filesystem;

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalMethodOffset = 8;
constexpr std::size_t kCentralMethodOffset = 10;
constexpr std::uint16_t kImplodeMethod = 6;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void run_shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::uint16_t le16_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                                  << 8);
}

// The offset of the local header of `name` in `bytes`.
std::size_t local_header_of(const std::string& bytes, const std::string& name) {
    for (std::size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
        if (at >= kLocalHeaderSize && bytes.compare(at - kLocalHeaderSize, 4, "PK\3\4") == 0) {
            return at - kLocalHeaderSize;
        }
    }
    throw std::runtime_error("no local header of " + name);
}

// Text that deflate cannot shrink much, so that the entry's data is long enough to be hit.
std::string varied_text(std::size_t size) {
    std::string text;
    std::uint32_t state = 12345;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>('a' + (state >> 16) % 26);
    }
    return text;
}

// The sample's files, with a firmware image that deflate leaves long.
std::map<std::string, std::string> sample_files() {
    return {{"Version.txt", "Version 22.5.7\n"},
            {"KEVInfo.txt", "kev info\n"},
            {"l64/invcol", "#!/bin/sh\necho inventory\n"},
            {"payload/firmware.bin", varied_text(20000)},
            {"notes.txt", "release notes text\n"}};
}

// Our own package with one byte in the middle of the firmware's compressed data flipped.
fs::path flipped_byte_package(Sandbox& sandbox) {
    tools::PackageSpec spec;
    spec.payload = make_payload(sandbox.work() / "payload-src", sample_files());
    fs::path package = make_package(sandbox.work() / "pkg", spec);
    std::string bytes = read_text(package);
    const std::size_t local = local_header_of(bytes, "payload/firmware.bin");
    const std::size_t data = local + kLocalHeaderSize + le16_at(bytes, local + 26) + le16_at(bytes, local + 28);
    bytes[data + 200] = static_cast<char>(bytes[data + 200] ^ 0x10);
    write_text(package, bytes);
    return package;
}

// The front end followed by the archive that 7-Zip writes of the sample's files with `options`;
// `adjusted`: its offsets then made to count from the package's start with `zip -A`, else they
// count from the archive's own.
fs::path seven_zip_package_of(Sandbox& sandbox, const fs::path& source, const std::string& options, bool adjusted) {
    const fs::path folder = sandbox.work() / "pkg";
    fs::create_directories(folder);
    const fs::path archive = folder / "payload.zip";
    run_shell("cd " + source.string() + " && 7z a -tzip " + options + " " + archive.string() + " . >/dev/null");
    fs::path package = package_of_archive(folder, read_text(archive));
    if (adjusted) run_shell("zip -q -A " + package.string());
    return package;
}

fs::path seven_zip_package(Sandbox& sandbox, const std::string& options, bool adjusted) {
    return seven_zip_package_of(sandbox, make_payload(sandbox.work() / "payload-src", sample_files()), options,
                                adjusted);
}

// 7-Zip's archive of a tree whose first entry with content is a link, kept as a link (-snl) and
// encrypted as `options` say: the link's entry is the first that the directory marks encrypted.
fs::path seven_zip_link_package(Sandbox& sandbox, const std::string& options) {
    const fs::path source = make_payload(sandbox.work() / "payload-src", {{"l64/invcol", "#!/bin/sh\n"}});
    fs::create_directories(source / "bin");
    fs::create_symlink("../l64/invcol", source / "bin" / "a");
    return seven_zip_package_of(sandbox, source, options + " -snl", true);
}

// 7-Zip's archive of a tree whose only entry with content is a link kept as a link (-snl),
// with a target long enough for 7-Zip to compress it with `method`, as it compresses files.
fs::path seven_zip_long_link_package(Sandbox& sandbox, const std::string& method) {
    const fs::path source = make_payload(sandbox.work() / "payload-src", {{"l64/invcol", ""}});
    fs::create_directories(source / "bin");
    fs::create_symlink("../l64/" + std::string(200, 'o') + "/invcol", source / "bin" / "a");
    return seven_zip_package_of(sandbox, source, "-snl -mm=" + method, true);
}

// Python's zipfile stores the sample's files; the firmware's method is then marked implode in
// both of its headers (no tool writes implode today).
fs::path imploded_package(Sandbox& sandbox) {
    const fs::path source = make_payload(sandbox.work() / "payload-src", sample_files());
    const fs::path folder = sandbox.work() / "pkg";
    fs::create_directories(folder);
    const fs::path archive = folder / "payload.zip";
    run_shell("cd " + source.string() +
              " && python3 -c 'import sys, os, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_STORED) as z:\n"
              "    for d, _, fs in sorted(os.walk(\".\")):\n"
              "        for f in sorted(fs): z.write(os.path.join(d, f)[2:])' " +
              archive.string());
    std::string bytes = read_text(archive);
    const std::string name = "payload/firmware.bin";
    int marked = 0;
    for (std::size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
        std::size_t method = std::string::npos;
        if (at >= kLocalHeaderSize && bytes.compare(at - kLocalHeaderSize, 4, "PK\3\4") == 0) {
            method = at - kLocalHeaderSize + kLocalMethodOffset;
        } else if (at >= kCentralHeaderSize && bytes.compare(at - kCentralHeaderSize, 4, "PK\1\2") == 0) {
            method = at - kCentralHeaderSize + kCentralMethodOffset;
        }
        if (method == std::string::npos) continue;
        bytes[method] = static_cast<char>(kImplodeMethod);
        bytes[method + 1] = '\0';
        ++marked;
    }
    if (marked != 2) throw std::runtime_error("no two headers of " + name);
    return package_of_archive(folder, bytes);
}

struct Case {
    const char* name;
    std::function<fs::path(Sandbox&)> package;
    std::vector<std::string> args;
    std::string why;  // what the damaged package's line says between its two fixed parts
};

std::vector<Case> cases() {
    const std::vector<std::string> quiet{"-q"}, check{"-c"}, interactive{}, extract{"--extract", "/tmp/out"},
        list{"--list"};
    const std::string flipped = "payload/firmware.bin fails its CRC or data check";
    const std::string encrypted = "payload/firmware.bin is encrypted, which a package cannot be";
    const auto zipcrypto = [](bool adjusted) {
        return [adjusted](Sandbox& s) { return seven_zip_package(s, "-psecret", adjusted); };
    };
    const auto aes = [](Sandbox& s) { return seven_zip_package(s, "-psecret -mem=AES256", true); };
    const auto deflate64 = [](Sandbox& s) { return seven_zip_package(s, "-mm=Deflate64", false); };
    const auto zipcrypto_link = [](Sandbox& s) { return seven_zip_link_package(s, "-psecret"); };
    const auto aes_link = [](Sandbox& s) { return seven_zip_link_package(s, "-psecret -mem=AES256"); };
    const std::string encrypted_link = "bin/a is encrypted, which a package cannot be";
    const auto deflate64_link = [](Sandbox& s) { return seven_zip_long_link_package(s, "Deflate64"); };
    const std::string deflate64_link_why = "bin/a is compressed with Deflate64, which the package cannot read";
    return {
        {"flipped_byte_quiet", flipped_byte_package, quiet, flipped},
        {"flipped_byte_check", flipped_byte_package, check, flipped},
        {"flipped_byte_interactive", flipped_byte_package, interactive, flipped},
        {"flipped_byte_extract", flipped_byte_package, extract, flipped},
        {"zipcrypto_extract", zipcrypto(false), extract, "KEVInfo.txt is encrypted, which a package cannot be"},
        {"zipcrypto_adjusted_quiet", zipcrypto(true), quiet, "KEVInfo.txt is encrypted, which a package cannot be"},
        {"aes_adjusted_extract", aes, extract, "KEVInfo.txt is encrypted, which a package cannot be"},
        {"aes_adjusted_list", aes, list, "KEVInfo.txt is encrypted, which a package cannot be"},
        {"zipcrypto_version", zipcrypto(true), {"-v"}, "KEVInfo.txt is encrypted, which a package cannot be"},
        // A link's encryption bit counts as a file's does.
        {"zipcrypto_link_extract", zipcrypto_link, extract, encrypted_link},
        {"zipcrypto_link_quiet", zipcrypto_link, quiet, encrypted_link},
        {"zipcrypto_link_list", zipcrypto_link, list, encrypted_link},
        {"aes_link_extract", aes_link, extract, encrypted_link},
        {"aes_link_quiet", aes_link, quiet, encrypted_link},
        {"aes_link_list", aes_link, list, encrypted_link},
        {"deflate64_extract", deflate64, extract,
         "payload/firmware.bin is compressed with Deflate64, which the package cannot read"},
        {"deflate64_check", deflate64, check,
         "payload/firmware.bin is compressed with Deflate64, which the package cannot read"},
        // A link's target is read as a file's content is: a method the package cannot read is
        // named as it is for a file.
        {"deflate64_link_quiet", deflate64_link, quiet, deflate64_link_why},
        {"deflate64_link_check", deflate64_link, check, deflate64_link_why},
        {"deflate64_link_extract", deflate64_link, extract, deflate64_link_why},
        {"implode_extract", imploded_package, extract,
         "payload/firmware.bin is compressed with implode, which the package cannot read"},
    };
}

TEST(DamagedPayload, EveryCommandThatExtractsNamesTheEntryAndWhy) {
    for (const Case& c : cases()) {
        Sandbox sandbox(std::string("damaged_") + c.name);
        const fs::path package = c.package(sandbox);
        sandbox.post("test -e /tmp/out && find /tmp/out > \"$VK_SANDBOX_WORK/out.list\" || true");
        std::vector<std::string> command{package.string()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        SandboxResult r = sandbox.run(command);
        const std::string line = kDamaged + c.why + kDownloadAgain;
        EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.stdout_text;
        EXPECT_TRUE(contains(r.stdout_text, line)) << c.name << ": " << r.stdout_text;
        EXPECT_TRUE(contains(r.log(kSupportLog), kDamaged + c.why)) << c.name;
        // Nothing ran, nothing stayed: no plug-in, no extraction folder, no target.
        EXPECT_FALSE(contains(r.stdout_text, "Collecting inventory")) << c.name << ": " << r.stdout_text;
        EXPECT_FALSE(contains(r.stdout_text, "Executing update")) << c.name << ": " << r.stdout_text;
        EXPECT_FALSE(r.has("out.list")) << c.name << ": " << r.file("out.list");
        EXPECT_TRUE(r.tmp_entries() == std::vector<std::string>{"./vk-cwd"}) << c.name << ": " << r.file("tmp.list");
    }
}

// A target that was there, empty, stays and is empty again; a target made for the extraction
// goes. Both with an archive whose first entries unpack well.
TEST(DamagedPayload, FailedExtractLeavesNothingInItsTarget) {
    for (const bool existed : {false, true}) {
        Sandbox sandbox(existed ? "damaged_target_existed" : "damaged_target_made");
        const fs::path package = seven_zip_package(sandbox, "-mm=Deflate64", false);
        if (existed) sandbox.pre("mkdir -p /tmp/out");
        sandbox.post("test -d /tmp/out && find /tmp/out > \"$VK_SANDBOX_WORK/out.list\" || true");
        SandboxResult r = sandbox.run({package.string(), "--extract", "/tmp/out"});
        EXPECT_EQ(r.exit_code, 1) << existed;
        EXPECT_EQ(r.file("out.list"), existed ? "/tmp/out\n" : "") << existed;
    }
}

}  // namespace
}  // namespace vk::test
