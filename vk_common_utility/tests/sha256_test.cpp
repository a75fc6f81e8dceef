// SHA-256 against the standard's test vectors, fed whole, in pieces and from a descriptor.
#include "vk_common_utility/process/sha256.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "vk_common_utility/files/unique_fd.h"

namespace vk {
namespace {

// One test vector: the bytes to hash and the digest they must give, as 64 lowercase hex digits.
struct Vector {
    std::string input;
    const char* hex;
};

// FIPS 180-2 examples, and a text longer than the descriptor reader's block.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Each byte becomes two lowercase digits, high half first, so 171 gives 171>>4 = 10 → 'a' and
// 171&15 = 11 → 'b', "ab".
std::string hex_of(const Sha256Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

TEST(Sha256, WholeInPiecesAndFromADescriptor) {
    for (const Vector& v : kVectors) {
        const std::string label = v.input.substr(0, 16) + " (" + std::to_string(v.input.size()) + " bytes)";
        Sha256 whole;
        whole.update(v.input);
        EXPECT_EQ(whole.hex_digest(), v.hex) << label;

        Sha256 pieces;
        // Seven-byte pieces: the 56-byte vector makes eight, "abc" makes one short piece, and the
        // empty input makes none, so finish() runs on no update at all.
        for (std::size_t at = 0; at < v.input.size(); at += 7) pieces.update(v.input.substr(at, 7));
        const std::optional<Sha256Digest> digest = pieces.finish();
        ASSERT_TRUE(digest.has_value()) << label;
        EXPECT_EQ(hex_of(*digest), v.hex) << label;

        char path[] = "/tmp/vk_sha256_XXXXXX";
        UniqueFd file(::mkstemp(path));
        ASSERT_TRUE(file.valid());
        ::unlink(path);
        ASSERT_EQ(::write(file.get(), v.input.data(), v.input.size()), static_cast<ssize_t>(v.input.size()));
        // The write left the offset at the end; without rewinding, the reader would meet end of
        // file and hash nothing.
        ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
        Sha256 read;
        // sha256_update_from returns 0 on success and an errno value on failure.
        EXPECT_EQ(sha256_update_from(file.get(), read), 0) << label;
        EXPECT_EQ(read.hex_digest(), v.hex) << label;
    }
}

TEST(Sha256, FinishedHashAndFailedReadsGiveNothing) {
    Sha256 sha;
    sha.update("abc");
    EXPECT_TRUE(sha.finish().has_value());
    // finish() ends the hash: ok() turns false, and later finish() and hex_digest() give nothing.
    EXPECT_FALSE(sha.ok());
    EXPECT_FALSE(sha.finish().has_value());
    EXPECT_EQ(sha.hex_digest(), "");

    Sha256 closed;
    EXPECT_EQ(sha256_update_from(-1, closed), EBADF);
    UniqueFd folder(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    Sha256 of_folder;
    EXPECT_EQ(sha256_update_from(folder.get(), of_folder), EISDIR);
}

}  // namespace
}  // namespace vk
