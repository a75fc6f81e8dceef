// Incremental SHA-256 through OpenSSL's digest functions.
#pragma once

#include <openssl/sha.h>

#include <cstddef>
#include <string>

namespace vk::detail {

class Sha256 {
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool ok() const { return ok_; }
    void update(const void* data, std::size_t size);
    // The digest as 64 lowercase hexadecimal digits; empty when hashing failed.
    std::string hex_digest();

private:
    SHA256_CTX context_{};
    bool ok_ = false;
};

}  // namespace vk::detail
