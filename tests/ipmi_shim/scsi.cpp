// SCSI disks of the rig: when VK_IPMI_SHIM_SCSI names a table, the program sees exactly the
// sg and sd devices it lists. An sd device reads its image file; both answer the sg and SCSI
// identity requests from the table. Every other "/dev/sg*" and "/dev/sd*" name is absent.
//
// Table lines ("#" starts a comment):
//   sg PATH HOST CHANNEL ID LUN EMULATED
//   sd PATH IMAGE HOST CHANNEL ID LUN
#include "shim_core.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace vk::ipmi_shim {
namespace {

constexpr const char* kEnvScsi = "VK_IPMI_SHIM_SCSI";
constexpr unsigned long kSgEmulatedHost = 0x2203;
constexpr unsigned long kSgGetScsiId = 0x2276;
constexpr unsigned long kScsiIoctlGetIdlun = 0x5382;
constexpr unsigned long kScsiIoctlGetBusNumber = 0x5386;

struct Disk {
    bool sg = false;
    std::string image;
    int host = 0, channel = 0, id = 0, lun = 0, emulated = 0;
};

struct Table {
    bool active = false;
    std::map<std::string, Disk> disks;
};

// The table's text, read past the shim's own open and fopen: the rig's reads are not the
// program's and are not recorded.
std::string read_table_text(const char* path) {
    std::string text;
    const int fd = real().open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    real().close(fd);
    return text;
}

const Table& table() {
    static const Table value = [] {
        Table t;
        const char* path = std::getenv(kEnvScsi);
        if (path == nullptr) return t;
        t.active = true;
        std::istringstream in(read_table_text(path));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line.substr(0, line.find('#')));
            std::string kind, name;
            Disk disk;
            if (!(words >> kind >> name)) continue;
            if (kind == "sg") {
                disk.sg = true;
                words >> disk.host >> disk.channel >> disk.id >> disk.lun >> disk.emulated;
            } else if (kind == "sd") {
                words >> disk.image >> disk.host >> disk.channel >> disk.id >> disk.lun;
            } else {
                continue;
            }
            t.disks[name] = disk;
        }
        return t;
    }();
    return value;
}

std::mutex g_lock;
std::map<int, Disk> g_open;

struct SgScsiId {
    int host_no, channel, scsi_id, lun, scsi_type;
    short h_cmd_per_lun, d_queue_depth;
    int unused[2];
};

struct IdLun {
    int dev_id;
    int host_unique_id;
};

}  // namespace

bool is_scsi_path(const char* path) {
    if (path == nullptr || !table().active) return false;
    return std::strncmp(path, "/dev/sg", 7) == 0 || std::strncmp(path, "/dev/sd", 7) == 0;
}

int open_scsi(const char* path, int flags) {
    const auto found = table().disks.find(path);
    if (found == table().disks.end()) {
        errno = ENOENT;
        return -1;
    }
    const Disk& disk = found->second;
    const int fd = disk.sg ? real().open("/dev/null", O_RDONLY | (flags & O_CLOEXEC))
                           : real().open(disk.image.c_str(), O_RDONLY | (flags & O_CLOEXEC));
    if (fd < 0) return -1;
    record("scsi-open %s %d", path, fd);
    std::lock_guard<std::mutex> guard(g_lock);
    g_open[fd] = disk;
    return fd;
}

bool close_scsi(int fd, int& result) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_open.erase(fd) == 0) return false;
    }
    result = real().close(fd);
    return true;
}

bool scsi_ioctl(int fd, unsigned long request, void* argument, int& result) {
    Disk disk;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        const auto found = g_open.find(fd);
        if (found == g_open.end()) return false;
        disk = found->second;
    }
    result = 0;
    if (request == kSgEmulatedHost && disk.sg) {
        *static_cast<int*>(argument) = disk.emulated;
    } else if (request == kSgGetScsiId && disk.sg) {
        SgScsiId id{};
        id.host_no = disk.host;
        id.channel = disk.channel;
        id.scsi_id = disk.id;
        id.lun = disk.lun;
        std::memcpy(argument, &id, sizeof id);
    } else if (request == kScsiIoctlGetIdlun && !disk.sg) {
        IdLun idlun{};
        idlun.dev_id =
            (disk.id & 0xFF) | ((disk.lun & 0xFF) << 8) | ((disk.channel & 0xFF) << 16) | ((disk.host & 0xFF) << 24);
        std::memcpy(argument, &idlun, sizeof idlun);
    } else if (request == kScsiIoctlGetBusNumber && !disk.sg) {
        *static_cast<int*>(argument) = disk.host;
    } else {
        errno = ENOTTY;
        result = -1;
    }
    return true;
}

}  // namespace vk::ipmi_shim
