// Incremental SHA-256 through OpenSSL's EVP interface.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vk::detail {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool ok() const { return ok_; }
    void update(const void* data, std::size_t size);
    // The digest as 64 lowercase hexadecimal digits; empty when hashing failed.
    std::string hex_digest();

private:
    evp_md_ctx_st* context_ = nullptr;
    bool ok_ = false;
};

}  // namespace vk::detail
