// The folders that a walk has entered on its way down from its start, by device and inode.
// A symbolic link to "." or to a parent (or a bind mount) leads back to a folder that is
// already on the path; entering it again would make the walk endless, so every folder walk
// tests a folder with on_path() before it enters it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace vk {

class FolderTrail {
public:
    // Keeps a folder on the trail for as long as it lives.
    class Step {
    public:
        explicit Step(FolderTrail& trail, const struct stat& folder) : trail_(trail) {
            trail_.folders_.emplace_back(folder.st_dev, folder.st_ino);
        }
        ~Step() { trail_.folders_.pop_back(); }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        FolderTrail& trail_;
    };

    bool on_path(const struct stat& folder) const {
        for (const auto& [device, inode] : folders_) {
            if (device == folder.st_dev && inode == folder.st_ino) return true;
        }
        return false;
    }

    // Status of `path` with links followed; false when it cannot be read.
    static bool examine(const std::string& path, struct stat& status) { return ::stat(path.c_str(), &status) == 0; }

private:
    std::vector<std::pair<dev_t, ino_t>> folders_;
};

}  // namespace vk
