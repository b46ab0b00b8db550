/* A FUSE file system for tests that passes every call through to a backing directory and gives a
 * written file its time the way Samba does through GVfs: the server stamps the file when the
 * writing handle is closed on it, and GVfs closes that handle on the server at the first read
 * through the descriptor that wrote (it keeps one stream per file) or when the descriptor is
 * closed. Until then the file shows the time of its writes; the server's stamp is a second later,
 * as when the writing ended in the second after the one it began in. So a stamp taken while the
 * program's own write is still open is not the file's final stamp, on every run, with no timing.
 * Reads and writes all reach the daemon (direct I/O), as on a client that keeps nothing.
 * Usage: kelvarin_test_write_time_fs <backing directory> <mount point>   (foreground, one thread) */
#include "passthrough.h"

#include <sys/stat.h>

/* Backing descriptors written through since the server last stamped their file. */
static unsigned char g_written[65536];
static struct fuse_operations g_passed;

static int tracked(const struct fuse_file_info* fi) { return fi->fh < sizeof g_written; }

/* The server's stamp when the writing handle closes: the file's time moves on by one second. */
static void stamp_if_written(const struct fuse_file_info* fi)
{
    if (!tracked(fi) || !g_written[fi->fh])
        return;
    g_written[fi->fh] = 0;
    struct stat st;
    if (fstat((int)fi->fh, &st) != 0)
        return;
    struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    times[1].tv_sec += 1;
    futimens((int)fi->fh, times);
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
    return g_passed.read(path, buffer, size, offset, fi);
}

/* Every close() of a descriptor asks for a flush before it returns; the release comes later. */
static int fs_flush(const char* path, struct fuse_file_info* fi)
{
    stamp_if_written(fi);
    return g_passed.flush(path, fi);
}

int main(int argc, char* argv[])
{
    if (argc != 3 || !passthrough_set_backing(argv[1]))
        return 2;
    g_passed = passthrough_operations();
    struct fuse_operations operations = g_passed;
    operations.open = fs_open;
    operations.create = fs_create;
    operations.write = fs_write;
    operations.read = fs_read;
    operations.flush = fs_flush;
    char* args[] = {argv[0], "-f", "-s", "-o", "fsname=kelvarin-write-time,subtype=writetime", argv[2], NULL};
    return fuse_main(6, args, &operations, NULL);
}
