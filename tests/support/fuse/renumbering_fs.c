/* A FUSE file system for tests that shows a backing directory as it is, except for inode numbers,
 * which it makes up the way the SMB clients smbnetfs and GVfs do: an entry nobody holds open gets
 * a new number every time it is looked up, while an entry held open keeps the number it got when
 * it was opened. So an untouched file or folder reopened by name has another number than before,
 * although its size, times and content are the same, and a held descriptor stays consistent.
 * Usage: kelvarin_test_renumbering_fs <backing directory> <mount point>   (foreground, one thread) */
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static const char* g_backing;
static unsigned long long g_next_inode = 1000;

/* The entries held open: their path, how many opens hold them and the number they keep. */
struct Held {
    char path[PATH_MAX];
    int opens;
    unsigned long long inode;
};
static struct Held g_held[512];

static void backing_path(const char* path, char out[PATH_MAX]) { snprintf(out, PATH_MAX, "%s%s", g_backing, path); }

static struct Held* held(const char* path)
{
    for (size_t i = 0; i < sizeof g_held / sizeof g_held[0]; ++i)
        if (g_held[i].opens > 0 && strcmp(g_held[i].path, path) == 0)
            return &g_held[i];
    return NULL;
}

static void hold(const char* path)
{
    struct Held* entry = held(path);
    if (entry) {
        ++entry->opens;
        return;
    }
    for (size_t i = 0; i < sizeof g_held / sizeof g_held[0]; ++i) {
        if (g_held[i].opens == 0) {
            snprintf(g_held[i].path, PATH_MAX, "%s", path);
            g_held[i].opens = 1;
            g_held[i].inode = g_next_inode++;
            return;
        }
    }
}

static void release_hold(const char* path)
{
    struct Held* entry = held(path);
    if (entry)
        --entry->opens;
}

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* config)
{
    (void)conn;
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->hard_remove = 1;
    return NULL;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    char real[PATH_MAX];
    backing_path(path, real);
    if ((fi ? fstat((int)fi->fh, st) : lstat(real, st)) != 0)
        return -errno;
    struct Held* entry = held(path);
    st->st_ino = entry ? entry->inode : g_next_inode++;
    return 0;
}

static int fs_opendir(const char* path, struct fuse_file_info* fi)
{
    (void)fi;
    char real[PATH_MAX];
    backing_path(path, real);
    DIR* dir = opendir(real);
    if (!dir)
        return -errno;
    closedir(dir);
    hold(path);
    return 0;
}

static int fs_releasedir(const char* path, struct fuse_file_info* fi)
{
    (void)fi;
    release_hold(path);
    return 0;
}

static int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    char real[PATH_MAX];
    backing_path(path, real);
    DIR* dir = opendir(real);
    if (!dir)
        return -errno;
    for (struct dirent* entry; (entry = readdir(dir)) != NULL;)
        fill(buffer, entry->d_name, NULL, 0, 0);
    closedir(dir);
    return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi)
{
    char real[PATH_MAX];
    backing_path(path, real);
    int fd = open(real, fi->flags & ~O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    fi->fh = (unsigned long)fd;
    hold(path);
    return 0;
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    char real[PATH_MAX];
    backing_path(path, real);
    int fd = open(real, fi->flags & ~O_NOFOLLOW, mode);
    if (fd < 0)
        return -errno;
    fi->fh = (unsigned long)fd;
    hold(path);
    return 0;
}

static int fs_release(const char* path, struct fuse_file_info* fi)
{
    close((int)fi->fh);
    release_hold(path);
    return 0;
}

static int fs_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    ssize_t count = pread((int)fi->fh, buffer, size, offset);
    return count < 0 ? -errno : (int)count;
}

static int fs_write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    ssize_t count = pwrite((int)fi->fh, buffer, size, offset);
    return count < 0 ? -errno : (int)count;
}

static int fs_fsync(const char* path, int data_only, struct fuse_file_info* fi)
{
    (void)path;
    return (data_only ? fdatasync((int)fi->fh) : fsync((int)fi->fh)) != 0 ? -errno : 0;
}

static int fs_mkdir(const char* path, mode_t mode)
{
    char real[PATH_MAX];
    backing_path(path, real);
    return mkdir(real, mode) != 0 ? -errno : 0;
}

static int fs_unlink(const char* path)
{
    char real[PATH_MAX];
    backing_path(path, real);
    return unlink(real) != 0 ? -errno : 0;
}

static int fs_rmdir(const char* path)
{
    char real[PATH_MAX];
    backing_path(path, real);
    return rmdir(real) != 0 ? -errno : 0;
}

static int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    char real[PATH_MAX];
    backing_path(path, real);
    return (fi ? ftruncate((int)fi->fh, size) : truncate(real, size)) != 0 ? -errno : 0;
}

static int fs_utimens(const char* path, const struct timespec times[2], struct fuse_file_info* fi)
{
    char real[PATH_MAX];
    backing_path(path, real);
    return (fi ? futimens((int)fi->fh, times) : utimensat(AT_FDCWD, real, times, AT_SYMLINK_NOFOLLOW)) != 0 ? -errno
                                                                                                          : 0;
}

static int fs_statfs(const char* path, struct statvfs* st)
{
    (void)path;
    return statvfs(g_backing, st) != 0 ? -errno : 0;
}

static const struct fuse_operations kOperations = {
    .getattr = fs_getattr,
    .mkdir = fs_mkdir,
    .unlink = fs_unlink,
    .rmdir = fs_rmdir,
    .truncate = fs_truncate,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .release = fs_release,
    .fsync = fs_fsync,
    .opendir = fs_opendir,
    .readdir = fs_readdir,
    .releasedir = fs_releasedir,
    .init = fs_init,
    .create = fs_create,
    .utimens = fs_utimens,
};

int main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    static char backing[PATH_MAX];
    if (!realpath(argv[1], backing))
        return 2;
    g_backing = backing;
    char* args[] = {argv[0], "-f", "-s", "-o", "fsname=kelvarin-test,subtype=renumbering", argv[2], NULL};
    return fuse_main(6, args, &kOperations, NULL);
}
