/* Newer glibc symbol versions that the static libraries of the release stub would bind to,
 * bound to the oldest version instead (the stub supports glibc 2.17 and later). The linker
 * sends each reference to the wrapper (-Wl,--wrap=NAME, see cmake/dependencies.cmake). */
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* fcntl64 (2.28) is what large-file builds call; on x86-64 the original fcntl is the same. */
int vk_fcntl_2_2_5(int descriptor, int command, ...);
__asm__(".symver vk_fcntl_2_2_5, fcntl@GLIBC_2.2.5");

int __wrap_fcntl64(int descriptor, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*); /* every fcntl argument fits a pointer */
    va_end(arguments);
    return vk_fcntl_2_2_5(descriptor, command, argument);
}

/* pow (2.29) only dropped a wrapper that set errno; the results are the same. */
double vk_pow_2_2_5(double base, double exponent);
__asm__(".symver vk_pow_2_2_5, pow@GLIBC_2.2.5");

double __wrap_pow(double base, double exponent) { return vk_pow_2_2_5(base, exponent); }

/* explicit_bzero (2.25): a memset that the compiler may not drop, as the barrier tells it the
 * zeroed bytes are still read. */
void __wrap_explicit_bzero(void* buffer, size_t length) {
    memset(buffer, 0, length);
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

/* getentropy (2.25), which libcrypto prefers for its seed when present: the getrandom system
 * call with getentropy's contract (at most 256 bytes, all of them or -1 with errno). */
enum { kVkEntropyMax = 256 };

int __wrap_getentropy(void* buffer, size_t length) {
    if (length > kVkEntropyMax) {
        errno = EIO;
        return -1;
    }
    unsigned char* next = buffer;
    while (length > 0) {
        long got = syscall(SYS_getrandom, next, length, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        next += got;
        length -= (size_t)got;
    }
    return 0;
}
