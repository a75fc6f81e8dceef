/* Newer glibc symbol versions that the static libraries of the release stub would bind to,
 * bound to the oldest version instead (the stub supports glibc 2.17 and later). The linker
 * sends each reference to the wrapper (-Wl,--wrap=NAME, see cmake/dependencies.cmake). */
#include <stdarg.h>
#include <stdint.h>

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
