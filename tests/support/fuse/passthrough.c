/* The calls of a test FUSE file system passed through to a backing directory (passthrough.h). */
#define _GNU_SOURCE
#include "passthrough.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

/* Prefix for the calls that work by path, set before the daemon starts serving; realpath makes it
   absolute, so a later change of working directory does not move it. */
static char g_backing[PATH_MAX];

int passthrough_set_backing(const char* directory) { return realpath(directory, g_backing) != NULL; }

/* Paths inside the mount begin with a slash, so joining needs none: backing "/tmp/b" and path
   "/a/x" give "/tmp/b/a/x". */
void passthrough_path(char out[PATH_MAX], const char* path) { snprintf(out, PATH_MAX, "%s%s", g_backing, path); }

/* Works only where the mount's path is a parameter called `path`; calls with two paths fill their
   own buffers. */
#define BACKED(name) \
    char name[PATH_MAX]; \
    passthrough_path(name, path)

/* FUSE wants a negative errno for failure, and counts pass through: 4096 bytes read stay 4096,
   while -1 with ENOENT becomes -2. Nothing may run between the system call and this, or errno
   could change. */
static int result(int value) { return value < 0 ? -errno : value; }

void* passthrough_init(struct fuse_conn_info* conn, struct fuse_config* cfg)
{
    (void)conn;
    /* Without this libfuse puts its own numbers in place of the st_ino that getattr fills in. */
    cfg->use_ino = 1;
    /* Every question reaches the daemon, as on a share whose client keeps nothing. */
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return NULL;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    /* An open file is asked through its descriptor, which still answers after the name was renamed
       or removed; `fi` may be null, and then the path serves. lstat describes a link itself, not
       its target. */
    if (fi)
        return result(fstat((int)fi->fh, st));
    BACKED(p);
    return result(lstat(p, st));
}

static int fs_access(const char* path, int mask)
{
    BACKED(p);
    return result(access(p, mask));
}

static int fs_readlink(const char* path, char* buffer, size_t size)
{
    BACKED(p);
    /* readlink adds no terminator, so one byte is kept for it; success is 0, not the length. */
    ssize_t n = readlink(p, buffer, size - 1);
    if (n < 0)
        return -errno;
    buffer[n] = '\0';
    return 0;
}

/* Lists a backing folder; with `tell` the backing entries' numbers and kinds go with the names. */
static int list(const char* path, void* buffer, fuse_fill_dir_t fill, int tell)
{
    BACKED(p);
    DIR* dir = opendir(p);
    if (!dir)
        return -errno;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = entry->d_ino;
        /* The kind of a directory entry is the file type part of a mode shifted down by 12 bits:
           DT_DIR, 4, becomes 0040000, which is S_IFDIR. */
        st.st_mode = (mode_t)entry->d_type << 12;
        /* Offset 0 tells libfuse to collect the whole listing and serve later offsets itself,
           which is why the callers ignore theirs. A nonzero answer means it takes no more entries. */
        if (fill(buffer, entry->d_name, tell ? &st : NULL, 0, 0))
            break;
    }
    closedir(dir);
    return 0;
}

static int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    return list(path, buffer, fill, 1);
}

int passthrough_readdir_names(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                              struct fuse_file_info* fi, enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    return list(path, buffer, fill, 0);
}

static int fs_mkdir(const char* path, mode_t mode)
{
    BACKED(p);
    return result(mkdir(p, mode));
}

static int fs_unlink(const char* path)
{
    BACKED(p);
    return result(unlink(p));
}

static int fs_rmdir(const char* path)
{
    BACKED(p);
    return result(rmdir(p));
}

static int fs_symlink(const char* target, const char* path)
{
    BACKED(p);
    return result(symlink(target, p));
}

static int fs_rename(const char* from, const char* to, unsigned int flags)
{
    char f[PATH_MAX], t[PATH_MAX];
    passthrough_path(f, from);
    passthrough_path(t, to);
    /* Plain rename would lose the flags, such as RENAME_NOREPLACE, and could overwrite a target
       the caller wanted kept. */
    return result(renameat2(AT_FDCWD, f, AT_FDCWD, t, flags));
}

static int fs_link(const char* from, const char* to)
{
    char f[PATH_MAX], t[PATH_MAX];
    passthrough_path(f, from);
    passthrough_path(t, to);
    return result(link(f, t));
}

static int fs_chmod(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    if (fi)
        return result(fchmod((int)fi->fh, mode));
    BACKED(p);
    return result(chmod(p, mode));
}

static int fs_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi)
{
    if (fi)
        return result(fchown((int)fi->fh, uid, gid));
    BACKED(p);
    /* Changes the link itself, as lstat reports it; following it would alter the target instead. */
    return result(lchown(p, uid, gid));
}

static int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi)
{
    if (fi)
        return result(ftruncate((int)fi->fh, size));
    BACKED(p);
    return result(truncate(p, size));
}

static int fs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi)
{
    if (fi)
        return result(futimens((int)fi->fh, tv));
    BACKED(p);
    return result(utimensat(AT_FDCWD, p, tv, AT_SYMLINK_NOFOLLOW));
}

int passthrough_create(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    BACKED(p);
    /* Without O_NOFOLLOW a link at the backing path is opened through instead of failing with
       ELOOP. */
    int fd = open(p, fi->flags & ~O_NOFOLLOW, mode);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

int passthrough_open(const char* path, struct fuse_file_info* fi)
{
    BACKED(p);
    int fd = open(p, fi->flags & ~O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    /* The descriptor travels in `fh` to read, write, flush and the others, and stays open until
       passthrough_release closes it; a daemon that wraps this call must leave `fh` alone. */
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    /* The request brings its own offset, so the descriptor's position is neither used nor moved;
       at the end of the file the answer is 0. */
    return result((int)pread((int)fi->fh, buffer, size, offset));
}

int passthrough_write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    (void)path;
    return result((int)pwrite((int)fi->fh, buffer, size, offset));
}

static int fs_statfs(const char* path, struct statvfs* st)
{
    BACKED(p);
    return result(statvfs(p, st));
}

static int fs_flush(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    /* Flush comes at each close of a descriptor, perhaps several times for one open, so `fh`
       itself must survive. Closing a duplicate still brings out errors the backing file system
       reports on close. */
    int copy = dup((int)fi->fh);
    return copy < 0 ? -errno : result(close(copy));
}

int passthrough_release(const char* path, struct fuse_file_info* fi)
{
    (void)path;
    /* Comes once, after the last descriptor is gone, when no program is left to receive an error. */
    close((int)fi->fh);
    return 0;
}

static int fs_fsync(const char* path, int datasync, struct fuse_file_info* fi)
{
    (void)path;
    return result(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int fs_fallocate(const char* path, int mode, off_t offset, off_t length, struct fuse_file_info* fi)
{
    (void)path;
    /* fallocate sets errno as result() expects; posix_fallocate returns the error number instead
       and would look like a success count. */
    return result(fallocate((int)fi->fh, mode, offset, length));
}

static int fs_setxattr(const char* path, const char* name, const char* value, size_t size, int flags)
{
    BACKED(p);
    return result(lsetxattr(p, name, value, size, flags));
}

static int fs_getxattr(const char* path, const char* name, char* value, size_t size)
{
    BACKED(p);
    /* With size 0 the answer is the length needed, so a value of 5 bytes gives 5 and the caller
       can ask again with a large enough buffer. */
    return result((int)lgetxattr(p, name, value, size));
}

static int fs_listxattr(const char* path, char* list, size_t size)
{
    BACKED(p);
    return result((int)llistxattr(p, list, size));
}

static int fs_removexattr(const char* path, const char* name)
{
    BACKED(p);
    return result(lremovexattr(p, name));
}

/* Returned by value, so a daemon changes its own copy. Members not named here are null, opendir
   among them, and listings therefore open the folder by path each time. */
struct fuse_operations passthrough_operations(void)
{
    struct fuse_operations operations = {
        .getattr = fs_getattr,
        .readlink = fs_readlink,
        .mkdir = fs_mkdir,
        .unlink = fs_unlink,
        .rmdir = fs_rmdir,
        .symlink = fs_symlink,
        .rename = fs_rename,
        .link = fs_link,
        .chmod = fs_chmod,
        .chown = fs_chown,
        .truncate = fs_truncate,
        .open = passthrough_open,
        .read = fs_read,
        .write = passthrough_write,
        .statfs = fs_statfs,
        .flush = fs_flush,
        .release = passthrough_release,
        .fsync = fs_fsync,
        .setxattr = fs_setxattr,
        .getxattr = fs_getxattr,
        .listxattr = fs_listxattr,
        .removexattr = fs_removexattr,
        .readdir = fs_readdir,
        .init = passthrough_init,
        .access = fs_access,
        .create = passthrough_create,
        .utimens = fs_utimens,
        .fallocate = fs_fallocate,
    };
    return operations;
}
