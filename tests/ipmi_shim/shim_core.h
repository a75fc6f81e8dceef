// Shared state of the IPMI shim: the real libc functions, its settings, its record and the
// table of fake devices.
#pragma once

#include <poll.h>
#include <sys/select.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

namespace vk::ipmi_shim {

struct RealCalls {
    int (*open)(const char*, int, ...);
    int (*open64)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    int (*openat64)(int, const char*, int, ...);
    FILE* (*fopen)(const char*, const char*);
    FILE* (*fopen64)(const char*, const char*);
    int (*close)(int);
    int (*mkdir)(const char*, mode_t);
    int (*mkdirat)(int, const char*, mode_t);
    int (*rmdir)(const char*);
    int (*unlinkat)(int, const char*, int);
    int (*rename)(const char*, const char*);
    int (*renameat)(int, const char*, int, const char*);
    long (*syscall)(long, ...);
    ssize_t (*write)(int, const void*, std::size_t);
    int (*ioctl)(int, unsigned long, ...);
    int (*nanosleep)(const struct timespec*, struct timespec*);
    int (*clock_nanosleep)(clockid_t, int, const struct timespec*, struct timespec*);
    int (*usleep)(useconds_t);
    unsigned (*sleep)(unsigned);
    int (*select)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
    int (*pselect)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
    int (*poll)(struct pollfd*, nfds_t, int);
    int (*ppoll)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
};
const RealCalls& real();

// Factor applied to every sleep and to waits on a fake device (1 when not set).
double time_scale();
// Whether every open of a device file that the shim does not take over is recorded.
bool records_device_opens();
// Appends one line to the shim's record (nothing when no record file was given).
void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Duration in milliseconds as the record writes it ("1000", "0.5").
std::string milliseconds_text(double milliseconds);

// One open fake device: the eventfd the program holds and our connection to the simulator.
struct Device {
    int fd = -1;
    int link = -1;
    std::deque<std::string> answers;  // answers read while waiting for a send's reply
};

// True for the three device paths the shim takes over.
bool is_device_path(const char* path);
// Opens a fake device for `path`: the eventfd, or -1 with errno set.
int open_device(const char* path, int flags);
// True when `fd` is an open fake device (the table lock is not held afterwards).
bool is_device(int fd);
// A descriptor the C library just handed out for something else: a device entry still under
// that number was closed behind our back (dup2, close_range) and is dropped.
void forget_stale(int fd);
// Closes a fake device; false when `fd` is none.
bool close_device(int fd, int& result);
// The ioctls of a fake device.
int device_ioctl(int fd, unsigned long request, void* argument);

// The first write that takes a regular file past VK_IPMI_SHIM_HOLD_WRITE_PAST bytes waits until
// a signal is handled on the writing thread (at most a minute) before it is made: the record
// gets "hold write past N" when the wait begins, so a test sends its signal at exactly that
// point, and "release write past N" when it ends. The file named by VK_IPMI_SHIM_HOLD_RELEASE
// ends the wait too, once it stands.
void hold_if_past(int fd, std::size_t count);
// The same hold, once, just after the program made a folder whose last name is that of
// VK_IPMI_SHIM_HOLD_AFTER_FOLDER (record: "hold after folder NAME"). A name of these holds that
// ends in "*" stands for every name that begins with what comes before it.
void hold_after_made_folder(const char* path);
// The same, once, just before the program makes a folder whose last name is that of
// VK_IPMI_SHIM_HOLD_BEFORE_FOLDER (record: "hold before folder NAME").
void hold_before_making_folder(const char* path);
// The same, once, just before the program opens a file whose last name is that of
// VK_IPMI_SHIM_HOLD_BEFORE_OPEN (record: "hold before open NAME").
void hold_before_opening(const char* path);
// The same, once, just before the program removes a folder whose last name is that of
// VK_IPMI_SHIM_HOLD_BEFORE_REMOVING_FOLDER (record: "hold before removing folder NAME").
void hold_before_removing_folder(const char* path);
// The same, once, just before the program renames something whose last name is that of
// VK_IPMI_SHIM_HOLD_BEFORE_RENAME (record: "hold before rename NAME").
void hold_before_renaming(const char* path);

// SCSI disks of the rig (scsi.cpp): active when the environment names a disk table.
bool is_scsi_path(const char* path);
int open_scsi(const char* path, int flags);
bool close_scsi(int fd, int& result);
bool scsi_ioctl(int fd, unsigned long request, void* argument, int& result);

}  // namespace vk::ipmi_shim
