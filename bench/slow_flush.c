// A disk whose flushes are slow, as a USB, spinning or RAID disk's are (2–15 ms where this
// machine's takes 0.1 ms), for a benchmark's program and tools alike: preloaded
// (LD_PRELOAD=libkelvarin_slow_flush.so), it makes every fsync, fdatasync, syncfs and sync of the
// process return KELVARIN_BENCH_FLUSH_DELAY_US microseconds after the call itself, and appends a
// byte per such call to KELVARIN_BENCH_FLUSH_LOG (when set), so that the log's size counts them.
// Children inherit it with the environment. Only those calls wait: strace's fault injection
// (--inject=…:delay_exit) does the same, but it stops each thread a traced program starts at
// every one of its system calls until the thread makes a traced one, which cost the program's
// copy and read-back threads more CPU than the flushes they were to be measured for.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void after_flush(void)
{
    const int saved = errno;
    const char* log = getenv("KELVARIN_BENCH_FLUSH_LOG");
    if (log && *log) {
        const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!write(fd, "f", 1);
            close(fd);
        }
    }
    const char* delay = getenv("KELVARIN_BENCH_FLUSH_DELAY_US");
    const long us = delay ? atol(delay) : 0;
    if (us > 0) {
        struct timespec left = {us / 1000000, (us % 1000000) * 1000};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    errno = saved;
}

#define DELAYED(name, params, args)                                                  \
    int name params                                                                  \
    {                                                                                \
        static int(*real) params;                                                    \
        if (!real)                                                                   \
            *(void**)&real = dlsym(RTLD_NEXT, #name);                                \
        const int result = real args;                                                \
        after_flush();                                                               \
        return result;                                                               \
    }

DELAYED(fsync, (int fd), (fd))
DELAYED(fdatasync, (int fd), (fd))
DELAYED(syncfs, (int fd), (fd))

void sync(void)
{
    static void (*real)(void);
    if (!real)
        *(void**)&real = dlsym(RTLD_NEXT, "sync");
    real();
    after_flush();
}
