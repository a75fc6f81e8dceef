// Fuzzes the reader of the kernel's socket diagnostics replies: it must end, never read outside
// the datagram (wherever in memory the datagram lies), and say what it found consistently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vk_common_utility/process/unix_sockets.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

constexpr std::uint32_t kSequence = 1;
const std::string_view kPrefix("\0name", 5);

vk::UnixDiagReply parse(const unsigned char* data, std::size_t size, std::vector<vk::BoundUnixSocket>& sockets,
                        int& error) {
    const vk::UnixDiagReply reply = vk::parse_unix_diag_reply(data, size, kSequence, kPrefix, sockets, error);
    check((reply == vk::UnixDiagReply::Failed) == (error != 0));
    for (const vk::BoundUnixSocket& socket : sockets) {
        check(socket.name.size() >= kPrefix.size() && socket.name.compare(0, kPrefix.size(), kPrefix) == 0);
    }
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The datagram alone on the heap, so that a read past it is seen.
    std::vector<unsigned char> datagram(data, data + size);
    std::vector<vk::BoundUnixSocket> sockets;
    int error = 0;
    const vk::UnixDiagReply reply = parse(datagram.data(), datagram.size(), sockets, error);

    // The same bytes one byte off their alignment read the same.
    std::vector<unsigned char> shifted(size + 1);
    if (size > 0) std::memcpy(shifted.data() + 1, data, size);
    std::vector<vk::BoundUnixSocket> again;
    int again_error = 0;
    check(parse(shifted.data() + 1, size, again, again_error) == reply);
    check(again_error == error && again.size() == sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        check(again[i].inode == sockets[i].inode && again[i].name == sockets[i].name &&
              again[i].owner == sockets[i].owner);
    }
    return 0;
}
