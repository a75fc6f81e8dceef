#include "compression_method.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "vk_pkg_extractor/pkg_extractor.h"

namespace vk {
namespace {

struct MethodName {
    std::uint16_t method;
    const char* name;
};

// The numbers the format assigns, with the names their writers use.
constexpr MethodName kMethodNames[] = {
    {0, "stored"},
    {1, "shrink"},
    {2, "reduce"},
    {3, "reduce"},
    {4, "reduce"},
    {5, "reduce"},
    {6, "implode"},
    {8, "Deflate"},
    {9, "Deflate64"},
    {10, "PKWARE DCL implode"},
    {12, "BZIP2"},
    {14, "LZMA"},
    {16, "IBM z/OS CMPSC"},
    {18, "IBM TERSE"},
    {19, "IBM LZ77"},
    {93, "Zstandard"},
    {94, "MP3"},
    {95, "XZ"},
    {96, "JPEG"},
    {97, "WavPack"},
    {98, "PPMd"},
    {99, "AES encryption"},
};

// What the archive reader decompresses (zlib, bzip2, xz and zstd are linked into both front ends;
// PPMd is the reader's own).
constexpr std::uint16_t kReadableMethods[] = {0, 8, 12, 14, 93, 95, 98};
constexpr std::uint16_t kLzmaMethod = 14;

}  // namespace

std::string compression_method_name(std::uint16_t method) {
    const auto* found = std::find_if(std::begin(kMethodNames), std::end(kMethodNames),
                                     [method](const MethodName& known) { return known.method == method; });
    return found != std::end(kMethodNames) ? std::string(found->name) : fmt::format("method {}", method);
}

namespace detail {

bool is_readable_method(std::uint16_t method) {
    return std::find(std::begin(kReadableMethods), std::end(kReadableMethods), method) != std::end(kReadableMethods);
}

bool content_is_read(const CentralEntry& record) {
    return record.method != kLzmaMethod || record.uncompressed_size != 0;
}

}  // namespace detail
}  // namespace vk
