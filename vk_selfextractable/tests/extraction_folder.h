// A fresh extraction folder under /tmp that is the process's working folder for one test,
// as it is after the package was extracted. The previous working folder comes back and the
// folder goes afterwards.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_documents.h"

namespace vk::test {

class ExtractionFolder {
public:
    ExtractionFolder() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(folder_.path()); }
    ~ExtractionFolder() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    ExtractionFolder(const ExtractionFolder&) = delete;
    ExtractionFolder& operator=(const ExtractionFolder&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }
    std::string str() const { return folder_.str(); }
    bool has(const std::string& relative) const { return std::filesystem::exists(path() / relative); }
    void write(const std::string& relative, const std::string& content, mode_t mode = 0644) const {
        write_file(path() / relative, content);
        ::chmod((path() / relative).c_str(), mode);
    }
    std::string read(const std::string& relative) const { return read_file(path() / relative); }

private:
    std::filesystem::path previous_;
    TempFolder folder_;  // destroyed after the working folder went back
};

inline std::vector<std::string> sorted(std::vector<std::string> values) {
    std::sort(values.begin(), values.end());
    return values;
}

}  // namespace vk::test
