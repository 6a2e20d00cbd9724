/* A malloc that fails for one size of allocation, named by ORVANE_FAIL_SIZE: preloaded
 * (LD_PRELOAD) into a program that is not built for it, it makes memory run out at one chosen
 * allocation, as a machine short of memory would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

void *malloc(size_t size) {
    static void *(*real)(size_t);
    static size_t fail;
    if (real == NULL) {
        const char *chosen = getenv("ORVANE_FAIL_SIZE");
        fail = chosen != NULL ? strtoull(chosen, NULL, 10) : 0;
        real = (void *(*)(size_t))dlsym(RTLD_NEXT, "malloc");
    }
    if (fail != 0 && size == fail) {
        errno = ENOMEM;
        return NULL;
    }
    return real(size);
}
