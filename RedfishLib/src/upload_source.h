// A local file that a request uploads, opened once as a document of the run.
#pragma once

#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "vk_common_utility/files/unique_fd.h"

class UploadSource {
public:
    // Opens the file as every document is opened: a regular file only, never through a link in
    // its last name, and nothing under its name (a FIFO, a device) can block or be opened. False,
    // with the reason in the library's log, when it cannot be read.
    bool Open(const std::string& path);

    curl_off_t Size() const { return size_; }
    // The name the file is sent under in a form: its last name.
    const std::string& FileName() const { return fileName_; }
    // Back to the file's first byte, for a transfer that sends it (again); false on failure.
    bool Rewind() const;

    // libcurl's read callback; `source` is the UploadSource. A read error, or a signal that ends
    // the run, aborts the transfer.
    static std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* source);

private:
    vk::UniqueFd fd_;
    curl_off_t size_ = 0;
    std::string fileName_;
};
