// The SHA-256 functions themselves rather than the EVP interface: in the statically linked
// release stub, EVP brings every public-key method of libcrypto along (about 2 MB). They are
// part of the OpenSSL 1.1.1 interface, which this file is written against
// (OPENSSL_API_COMPAT, see CMakeLists.txt).
#include "sha256.h"

#include <fmt/format.h>

namespace vk::detail {

Sha256::Sha256() { ok_ = SHA256_Init(&context_) == 1; }

void Sha256::update(const void* data, std::size_t size) {
    if (ok_ && size > 0) ok_ = SHA256_Update(&context_, data, size) == 1;
}

std::string Sha256::hex_digest() {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (!ok_ || SHA256_Final(digest, &context_) != 1) return std::string();
    ok_ = false;
    std::string text;
    text.reserve(2 * SHA256_DIGEST_LENGTH);
    for (unsigned char byte : digest) text += fmt::format("{:02x}", byte);
    return text;
}

}  // namespace vk::detail
