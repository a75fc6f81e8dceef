// The program's calls that reach a fake device: open and its variants, close and ioctl. Every
// other path and descriptor goes straight to the C library; with device opens recorded, an
// open (or fopen) of any other device file leaves a "device-open" line. Writes, and the calls
// that make, remove or rename folders and files, go straight to the C library too, but may first
// be held (hold.cpp).
#include <fcntl.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shim_core.h"

using vk::ipmi_shim::real;

namespace {

bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// Records an open of a device file: a descriptor that is a character or block device, or a
// failed open of a path below /dev. The caller's errno is kept.
void note_device_open(const char* path, int fd) {
    if (!vk::ipmi_shim::records_device_opens()) return;
    const int saved = errno;
    struct stat st {};
    if (fd >= 0) {
        if (::fstat(fd, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
            vk::ipmi_shim::record("device-open %s", path);
        }
    } else if (path != nullptr && std::strncmp(path, "/dev/", 5) == 0) {
        vk::ipmi_shim::record("device-open %s errno %d", path, saved);
    }
    errno = saved;
}

int passed(const char* path, int fd) {
    note_device_open(path, fd);
    vk::ipmi_shim::forget_stale(fd);
    return fd;
}

FILE* passed(const char* path, FILE* stream) {
    note_device_open(path, stream != nullptr ? ::fileno(stream) : -1);
    if (stream != nullptr) vk::ipmi_shim::forget_stale(::fileno(stream));
    return stream;
}

}  // namespace

// The mode argument exists only with O_CREAT or O_TMPFILE.
#define VK_SHIM_READ_MODE(flags)     \
    mode_t mode = 0;                 \
    if (takes_mode(flags)) {         \
        va_list args;                \
        va_start(args, flags);       \
        mode = va_arg(args, mode_t); \
        va_end(args);                \
    }

extern "C" {

// glibc's fortified entries: their reserved names are what the shim must interpose.
// NOLINTBEGIN(bugprone-reserved-identifier)
int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);
// NOLINTEND(bugprone-reserved-identifier)

int open(const char* path, int flags, ...) {
    VK_SHIM_READ_MODE(flags);
    vk::ipmi_shim::hold_before_opening(path);
    if (vk::ipmi_shim::is_scsi_path(path)) return vk::ipmi_shim::open_scsi(path, flags);
    return vk::ipmi_shim::is_device_path(path) ? vk::ipmi_shim::open_device(path, flags)
                                               : passed(path, real().open(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    VK_SHIM_READ_MODE(flags);
    if (vk::ipmi_shim::is_scsi_path(path)) return vk::ipmi_shim::open_scsi(path, flags);
    return vk::ipmi_shim::is_device_path(path) ? vk::ipmi_shim::open_device(path, flags)
                                               : passed(path, real().open64(path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...) {
    VK_SHIM_READ_MODE(flags);
    vk::ipmi_shim::hold_before_opening(path);
    if (vk::ipmi_shim::is_scsi_path(path)) return vk::ipmi_shim::open_scsi(path, flags);
    return vk::ipmi_shim::is_device_path(path) ? vk::ipmi_shim::open_device(path, flags)
                                               : passed(path, real().openat(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...) {
    VK_SHIM_READ_MODE(flags);
    if (vk::ipmi_shim::is_scsi_path(path)) return vk::ipmi_shim::open_scsi(path, flags);
    return vk::ipmi_shim::is_device_path(path) ? vk::ipmi_shim::open_device(path, flags)
                                               : passed(path, real().openat64(dirfd, path, flags, mode));
}

int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }
int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat64(dirfd, path, flags); }

FILE* fopen(const char* path, const char* mode) { return passed(path, real().fopen(path, mode)); }
FILE* fopen64(const char* path, const char* mode) { return passed(path, real().fopen64(path, mode)); }
ssize_t write(int fd, const void* data, size_t count) {
    vk::ipmi_shim::hold_if_past(fd, count);
    return real().write(fd, data, count);
}

int mkdir(const char* path, mode_t mode) {
    vk::ipmi_shim::hold_before_making_folder(path);
    const int result = real().mkdir(path, mode);
    if (result == 0) vk::ipmi_shim::hold_after_made_folder(path);
    return result;
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    vk::ipmi_shim::hold_before_making_folder(path);
    const int result = real().mkdirat(dirfd, path, mode);
    if (result == 0) vk::ipmi_shim::hold_after_made_folder(path);
    return result;
}

int rmdir(const char* path) {
    vk::ipmi_shim::hold_before_removing_folder(path);
    return real().rmdir(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
    if ((flags & AT_REMOVEDIR) != 0) vk::ipmi_shim::hold_before_removing_folder(path);
    return real().unlinkat(dirfd, path, flags);
}
int rename(const char* from, const char* to) {
    vk::ipmi_shim::hold_before_renaming(from);
    return real().rename(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    vk::ipmi_shim::hold_before_renaming(from);
    return real().renameat(from_dir, from, to_dir, to);
}
// renameat2 has no wrapper in the oldest C library the program runs on: it is called through
// syscall(), which passes at most six arguments of a register's width.
long syscall(long number, ...) {
    constexpr int kArguments = 6;
    long arguments[kArguments];
    va_list list;
    va_start(list, number);
    for (long& argument : arguments) argument = va_arg(list, long);
    va_end(list);
#ifdef SYS_renameat2
    if (number == SYS_renameat2) vk::ipmi_shim::hold_before_renaming(reinterpret_cast<const char*>(arguments[1]));
#endif
    return real().syscall(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5]);
}

int close(int fd) {
    int result = 0;
    if (vk::ipmi_shim::close_device(fd, result)) return result;
    if (vk::ipmi_shim::close_scsi(fd, result)) return result;
    return real().close(fd);
}

int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (vk::ipmi_shim::is_device(fd)) return vk::ipmi_shim::device_ioctl(fd, request, argument);
    int result = 0;
    if (vk::ipmi_shim::scsi_ioctl(fd, request, argument, result)) return result;
    return real().ioctl(fd, request, argument);
}

}  // extern "C"
