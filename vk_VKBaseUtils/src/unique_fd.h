// Owns one file descriptor.
#pragma once

#include <unistd.h>

namespace vk::baseutils {

// Holds one descriptor and closes it on destruction when it is not negative; copying is deleted,
// so copies never close it twice.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace vk::baseutils
