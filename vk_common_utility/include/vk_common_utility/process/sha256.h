// Incremental SHA-256 through libcrypto, and the digest of what a descriptor still has to read.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct SHA256state_st;

namespace vk {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool ok() const { return ok_; }
    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest; nothing when hashing failed. The hash is over afterwards.
    std::optional<Sha256Digest> finish();
    // finish() as 64 lowercase hexadecimal digits; empty when hashing failed.
    std::string hex_digest();

private:
    std::unique_ptr<SHA256state_st> context_;
    bool ok_ = false;
};

// Hashes everything `descriptor` still has to read, block by block (no copy of a large file
// is held); 0, or the errno of a failed read.
int sha256_update_from(int descriptor, Sha256& sha);

}  // namespace vk
