/*
 * Wraps one local file for a libcurl upload. Open checks the file and holds its descriptor
 * together with its size and send name. Rewind puts the offset back before a transfer, and Read
 * feeds libcurl from that descriptor. Open must succeed before Rewind or Read, and all three share
 * the single file offset of fd_.
 */
#include "upload_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "RedfishLib/redfish_log.h"
#include "vk_common_utility/files/bounded_read.h"
#include "vk_common_utility/text/text.h"

bool UploadSource::Open(const std::string& path) {
    vk::OpenedDocument opened = vk::open_document(path);
    if (opened.result != vk::BoundedRead::Ok) {
        RF_LOG("The file to upload is not read: %s", vk::document_refusal_text(path, opened).c_str());
        return false;
    }
    struct stat info {};
    // fstat runs on the descriptor already opened, so the size describes the very file that Read
    // will send.
    if (::fstat(opened.fd.get(), &info) != 0) {
        RF_LOG("The file to upload %s cannot be read: %s", path.c_str(), vk::errno_text(errno).c_str());
        return false;
    }
    fd_ = std::move(opened.fd);
    size_ = static_cast<curl_off_t>(info.st_size);
    const std::size_t slash = path.find_last_of('/');
    // For "/tmp/pkg/fw.bin" the name is "fw.bin"; a path without a slash is sent under its whole
    // text.
    fileName_ = slash == std::string::npos ? path : path.substr(slash + 1);
    return true;
}

bool UploadSource::Rewind() const {
    if (::lseek(fd_.get(), 0, SEEK_SET) == 0) return true;
    RF_LOG("The file to upload cannot be read from its start: %s", vk::errno_text(errno).c_str());
    return false;
}

std::size_t UploadSource::Read(char* buffer, std::size_t size, std::size_t count, void* source) {
    const int fd = static_cast<const UploadSource*>(source)->fd_.get();
    for (;;) {
        // size * count is the room libcurl offers; a read of 0 at end of file tells libcurl the
        // body is complete.
        const ssize_t got = ::read(fd, buffer, size * count);
        if (got >= 0) return static_cast<std::size_t>(got);
        const int error_number = errno;
        // An interrupted read is retried unless the signal ends the run, in which case the
        // transfer is aborted like any other read error.
        if (error_number == EINTR && !vk::interrupted_for_good(error_number)) continue;
        RF_LOG("The file to upload cannot be read: %s", vk::errno_text(error_number).c_str());
        return CURL_READFUNC_ABORT;
    }
}
