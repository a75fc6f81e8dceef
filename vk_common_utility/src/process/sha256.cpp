// The SHA-256 functions themselves rather than the EVP interface: in the statically linked
// release stub, EVP brings every public-key method of libcrypto along (about 2 MB). They are
// part of the OpenSSL 1.1.1 interface, which this file is written against
// (OPENSSL_API_COMPAT, see CMakeLists.txt).
#include "vk_common_utility/process/sha256.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "vk_common_utility/files/bounded_read.h"

#include <fmt/format.h>

namespace vk {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
static_assert(std::tuple_size_v<Sha256Digest> == SHA256_DIGEST_LENGTH);

}  // namespace

Sha256::Sha256() : context_(new (std::nothrow) SHA256_CTX{}) {
    ok_ = context_ != nullptr && SHA256_Init(context_.get()) == 1;
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    if (ok_ && size > 0) ok_ = SHA256_Update(context_.get(), data, size) == 1;
}

std::optional<Sha256Digest> Sha256::finish() {
    Sha256Digest digest{};
    if (!ok_ || SHA256_Final(digest.data(), context_.get()) != 1) return std::nullopt;
    ok_ = false;
    return digest;
}

std::string Sha256::hex_digest() {
    const std::optional<Sha256Digest> digest = finish();
    if (!digest) return std::string();
    std::string text;
    text.reserve(2 * digest->size());
    for (unsigned char byte : *digest) text += fmt::format("{:02x}", byte);
    return text;
}

int sha256_update_from(int descriptor, Sha256& sha) {
    std::vector<char> block(kReadBlock);
    for (;;) {
        const ssize_t count = ::read(descriptor, block.data(), block.size());
        if (count < 0) {
            const int error_number = errno;
            if (error_number == EINTR && !interrupted_for_good(error_number)) continue;
            return error_number;
        }
        if (count == 0) return 0;
        sha.update(block.data(), static_cast<std::size_t>(count));
    }
}

}  // namespace vk
