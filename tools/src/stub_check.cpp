/*
 * Decides whether a file given as the stub can begin a package, and gives the reason when it
 * cannot. stub_is_front_end opens the file and requires a regular file. header_fault then requires
 * a 64-bit little-endian ELF header of type ET_EXEC or ET_DYN for this build's processor. Only
 * after that does holds_mark scan the whole file for the front end's mark. Every refusal passes
 * through refused, which escapes control bytes in the path and appends the hint naming the front
 * end to use.
 */
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/package_builder.h"
#include "vk_common_utility/files/unique_fd.h"
#include "vk_common_utility/layout/front_end_mark.h"
#include "vk_common_utility/text/text.h"

namespace vk::tools {
namespace {

constexpr std::size_t kScanBlock = 1024 * 1024;
constexpr const char* kUseTheFrontEnd =
    "; a package starts with the package's front end (bin/vk_selfextractable or the release stub "
    "stub/vk_selfextractable of a build tree)";

// The ELF header that an executable of the system this builder runs on starts with.
#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "the package's front end runs on x86-64 and AArch64 Linux"
#endif

std::string refused(const std::filesystem::path& stub, std::string_view why) {
    return escape_control_bytes(stub.string()) + ": " + std::string(why) + kUseTheFrontEnd;
}

// The reason why the header is not that of an executable of this system, or "".
std::string header_fault(const Elf64_Ehdr& header, ssize_t length) {
    if (length < static_cast<ssize_t>(sizeof(header)) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return "not an executable program (no ELF header)";
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != kMachine) {
        return "a program for another kind of processor than this system's";
    }
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return "an ELF file that is no executable program";
    return "";
}

// Whether the file holds the front end's mark, read from its start in blocks.
bool holds_mark(int fd, bool& found, std::string& error) {
    const std::string mark = std::string(kFrontEndMarkHead) + std::string(kFrontEndMarkTail);
    // One scan block plus room for the bytes carried over from the previous block; those never
    // exceed mark.size() - 1, so each pread of kScanBlock bytes behind them fits.
    std::vector<char> block(kScanBlock + mark.size());
    std::size_t kept = 0;  // the end of the last block, where a mark may begin
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, block.data() + kept, kScanBlock, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        offset += n;
        const std::string_view seen(block.data(), kept + static_cast<std::size_t>(n));
        if (seen.find(mark) != std::string_view::npos) {
            found = true;
            return true;
        }
        // Carries the last mark.size() - 1 bytes, or fewer if less was seen, to the buffer's
        // front, so a mark cut by a block boundary is found whole by the next search. For a
        // 16-byte mark, 15 bytes carry over; a whole mark there would already have been found.
        kept = std::min(seen.size(), mark.size() - 1);
        std::memmove(block.data(), seen.data() + seen.size() - kept, kept);
    }
    found = false;
    return true;
}

}  // namespace

bool stub_is_front_end(const std::filesystem::path& stub, std::string& error) {
    // O_NONBLOCK keeps the open from waiting when the path names a FIFO, which the S_ISREG check
    // then refuses.
    vk::UniqueFd fd(::open(stub.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        error = escape_control_bytes(stub.string()) + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = refused(stub, "not a regular file");
        return false;
    }
    Elf64_Ehdr header{};
    const ssize_t length = ::pread(fd.get(), &header, sizeof(header), 0);
    std::string fault = header_fault(header, length);
    bool marked = false;
    // The mark is sought only once the header passes; a read error leaves its errno text in fault,
    // which gets this prefix.
    if (fault.empty() && !holds_mark(fd.get(), marked, fault)) fault = "cannot be read: " + fault;
    if (fault.empty() && !marked) fault = "a program that is not the package's front end";
    if (fault.empty()) return true;
    error = refused(stub, fault);
    return false;
}

}  // namespace vk::tools
