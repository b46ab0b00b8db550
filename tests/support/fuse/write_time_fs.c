/* A FUSE file system for tests that passes every call through to a backing directory and gives a
 * written file its time the way Samba does through GVfs: the server stamps the file when the
 * writing handle is closed on it, and GVfs closes that handle on the server at the first read
 * through the descriptor that wrote (it keeps one stream per file) or when the descriptor is
 * closed. Until then the file shows the time of its writes; the server's stamp is a second later,
 * as when the writing ended in the second after the one it began in. So a stamp taken while the
 * program's own write is still open is not the file's final stamp, on every run, with no timing.
 * Reads and writes all reach the daemon (direct I/O), as on a client that keeps nothing.
 * With "after-close" the stamp comes from the close of the writing handle and lands after the
 * program's close has returned, as through smbnetfs: its threads close the file on the server
 * while the program already reads it again. Here it lands inside the next read of the file, on
 * every run; a time the program sets itself stays (Samba keeps a time set by a client).
 * With "after-looks=N" the same stamp lands later still: at the Nth look at the file (a getattr)
 * once a read of it has begun, so that it falls after a read-back's own looks, between the looks
 * the program takes to compare the file with itself or with another opening of it.
 * Usage: kelvarin_test_write_time_fs <backing directory> [after-close | after-looks=N] <mount point>
 * (foreground, one thread) */
#include "passthrough.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>
#include <sys/stat.h>

/* Backing descriptors written through since the server last stamped their file. */
static unsigned char g_written[65536];
static struct fuse_operations g_passed;
static int g_after_close;
/* With "after-close": the files whose writing handle was released and whose stamp is still to come. */
static char* g_pending[256];
/* With "after-looks=N": N, and for each pending file the looks still to come before its stamp once a
 * read of it has begun (0 while none has). */
static int g_looks_after_read;
static int g_looks_left[256];

static int tracked(const struct fuse_file_info* fi) { return fi->fh < sizeof g_written; }

/* The server's stamp when the writing handle closes: the file's time moves on by one second. */
static void stamp(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    times[1].tv_sec += 1;
    futimens(fd, times);
}

static void stamp_if_written(const struct fuse_file_info* fi)
{
    if (g_after_close || !tracked(fi) || !g_written[fi->fh])
        return;
    g_written[fi->fh] = 0;
    stamp((int)fi->fh);
}

static int pending_slot(const char* path)
{
    for (int i = 0; i < (int)(sizeof g_pending / sizeof *g_pending); ++i)
        if (g_pending[i] && strcmp(g_pending[i], path) == 0)
            return i;
    return -1;
}

static void forget_pending(const char* path)
{
    int slot = pending_slot(path);
    if (slot >= 0) {
        free(g_pending[slot]);
        g_pending[slot] = NULL;
        g_looks_left[slot] = 0;
    }
}

static void add_pending(const char* path)
{
    if (pending_slot(path) >= 0)
        return;
    for (int i = 0; i < (int)(sizeof g_pending / sizeof *g_pending); ++i)
        if (!g_pending[i]) {
            g_pending[i] = strdup(path);
            return;
        }
}

static int fs_open(const char* path, struct fuse_file_info* fi)
{
    int error = passthrough_open(path, fi);
    fi->direct_io = 1;
    if (error == 0 && tracked(fi))
        g_written[fi->fh] = 0;
    return error;
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    int error = passthrough_create(path, mode, fi);
    fi->direct_io = 1;
    if (error == 0 && tracked(fi))
        g_written[fi->fh] = 0;
    return error;
}

static int fs_write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    int written = passthrough_write(path, buffer, size, offset, fi);
    if (written > 0 && tracked(fi))
        g_written[fi->fh] = 1;
    return written;
}

static int fs_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    stamp_if_written(fi);
    int read = g_passed.read(path, buffer, size, offset, fi);
    int slot = pending_slot(path);
    if (slot >= 0 && g_looks_after_read == 0) {
        forget_pending(path);
        stamp((int)fi->fh);
    } else if (slot >= 0 && g_looks_left[slot] == 0) {
        g_looks_left[slot] = g_looks_after_read;
    }
    return read;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    int slot = pending_slot(path);
    if (slot >= 0 && g_looks_left[slot] > 0 && --g_looks_left[slot] == 0) {
        forget_pending(path);
        char backing[PATH_MAX];
        passthrough_path(backing, path);
        int fd = open(backing, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            stamp(fd);
            close(fd);
        }
    }
    return g_passed.getattr(path, st, fi);
}

static int fs_release(const char* path, struct fuse_file_info* fi)
{
    if (g_after_close && tracked(fi) && g_written[fi->fh])
        add_pending(path);
    if (tracked(fi))
        g_written[fi->fh] = 0;
    return g_passed.release(path, fi);
}

static int fs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi)
{
    forget_pending(path);
    return g_passed.utimens(path, tv, fi);
}

static int fs_unlink(const char* path)
{
    forget_pending(path);
    return g_passed.unlink(path);
}

static int fs_rename(const char* from, const char* to, unsigned int flags)
{
    int error = g_passed.rename(from, to, flags);
    if (error == 0) {
        int was_pending = pending_slot(from) >= 0;
        forget_pending(from);
        forget_pending(to);
        if (was_pending)
            add_pending(to);
    }
    return error;
}

/* Every close() of a descriptor asks for a flush before it returns; the release comes later. */
static int fs_flush(const char* path, struct fuse_file_info* fi)
{
    stamp_if_written(fi);
    return g_passed.flush(path, fi);
}

int main(int argc, char* argv[])
{
    if (argc < 3 || argc > 4 || !passthrough_set_backing(argv[1]))
        return 2;
    if (argc == 4 && strncmp(argv[2], "after-looks=", 12) == 0)
        g_looks_after_read = atoi(argv[2] + 12);
    g_after_close = argc == 4 && (strcmp(argv[2], "after-close") == 0 || g_looks_after_read > 0);
    if (argc == 4 && !g_after_close)
        return 2;
    g_passed = passthrough_operations();
    struct fuse_operations operations = g_passed;
    operations.open = fs_open;
    operations.create = fs_create;
    operations.write = fs_write;
    operations.read = fs_read;
    operations.getattr = fs_getattr;
    operations.flush = fs_flush;
    operations.release = fs_release;
    operations.utimens = fs_utimens;
    operations.unlink = fs_unlink;
    operations.rename = fs_rename;
    char* args[] = {argv[0], "-f", "-s", "-o", "fsname=kelvarin-write-time,subtype=writetime", argv[argc - 1], NULL};
    return fuse_main(6, args, &operations, NULL);
}
