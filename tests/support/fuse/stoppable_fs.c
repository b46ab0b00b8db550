/* A minimal FUSE file system for tests: an empty root holding one empty directory "dir".
 * Tests mount it, stop the daemon with SIGSTOP and check that nothing of the program hangs on a
 * mount that no longer answers, as happens when a network share's server goes away.
 * Usage: kelvarin_test_stoppable_fs <mount point>   (runs in the foreground, single-threaded) */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <string.h>
#include <sys/stat.h>

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    (void)fi;
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0 || strcmp(path, "/dir") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    return -ENOENT;
}

static int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags)
{
    (void)offset;
    (void)fi;
    (void)flags;
    fill(buffer, ".", NULL, 0, 0);
    fill(buffer, "..", NULL, 0, 0);
    if (strcmp(path, "/") == 0)
        fill(buffer, "dir", NULL, 0, 0);
    return 0;
}

static int fs_opendir(const char* path, struct fuse_file_info* fi)
{
    (void)fi;
    return strcmp(path, "/") == 0 || strcmp(path, "/dir") == 0 ? 0 : -ENOENT;
}

static const struct fuse_operations kOperations = {
    .getattr = fs_getattr,
    .opendir = fs_opendir,
    .readdir = fs_readdir,
};

int main(int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    char* args[] = {argv[0], "-f", "-s", "-o", "fsname=kelvarin-test,subtype=stoppable", argv[1], NULL};
    return fuse_main(6, args, &kOperations, NULL);
}
