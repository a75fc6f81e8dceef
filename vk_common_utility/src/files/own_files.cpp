/*
 * Keeps a mutex-guarded record of the run's own files. A place is recorded as a folder's identity
 * plus a name in it, and a file by its device and inode. own_file_at() says which claim an entry
 * matches, and forget_own_files() drops every claim.
 */
#include "vk_common_utility/files/own_files.h"

#include <fcntl.h>

#include <mutex>
#include <vector>

#include "vk_common_utility/files/same_file.h"

namespace vk {
namespace {

struct OwnPlace {
    int folder = -1;
    dev_t folder_device = 0;
    ino_t folder_inode = 0;
    std::string name;
    std::string what;
};

struct OwnFile {
    dev_t device = 0;
    ino_t inode = 0;
    std::string what;
};

std::mutex g_own_mutex;
std::vector<OwnPlace> g_places;
std::vector<OwnFile> g_files;

}  // namespace

void claim_own_place(int folder, std::string_view name, std::string_view what) {
    struct stat st {};
    // A negative or unstatable folder is ignored without a record.
    if (folder < 0 || ::fstat(folder, &st) != 0) return;
    std::lock_guard<std::mutex> lock(g_own_mutex);
    g_places.push_back(OwnPlace{folder, st.st_dev, st.st_ino, std::string(name), std::string(what)});
}

void claim_own_file(int fd, std::string_view what) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> lock(g_own_mutex);
    g_files.push_back(OwnFile{st.st_dev, st.st_ino, std::string(what)});
}

// Checks in order: the folder and name against the places, then the file's identity, then whatever
// stands at each place now; the first match's label is returned, "" when none matches.
std::string own_file_at(const struct stat& folder, std::string_view name, const struct stat* file) {
    std::lock_guard<std::mutex> lock(g_own_mutex);
    for (const OwnPlace& place : g_places) {
        if (same_file(folder, place.folder_device, place.folder_inode) && name == place.name) return place.what;
    }
    // Without a file status only the name check can match.
    if (file == nullptr) return {};
    for (const OwnFile& own : g_files) {
        if (same_file(*file, own.device, own.inode)) return own.what;
    }
    // A second name of a file of the run's: what stands at its place now.
    for (const OwnPlace& place : g_places) {
        struct stat standing {};
        // Runs fstatat for each place while the mutex is held.
        if (::fstatat(place.folder, place.name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(*file, standing)) {
            return place.what;
        }
    }
    return {};
}

void forget_own_files() {
    std::lock_guard<std::mutex> lock(g_own_mutex);
    g_places.clear();
    g_files.clear();
}

}  // namespace vk
