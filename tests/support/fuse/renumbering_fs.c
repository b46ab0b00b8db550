/* A FUSE file system for tests that shows a backing directory as it is, except for inode numbers,
 * which it makes up the way the SMB clients smbnetfs and GVfs do: an entry nobody holds open gets
 * a new number every time it is looked up, while an entry held open keeps the number it got when
 * it was opened. So an untouched file or folder reopened by name has another number than before,
 * although its size, times and content are the same, and a held descriptor stays consistent.
 * Usage: kelvarin_test_renumbering_fs <backing directory> <mount point>   (foreground, one thread) */
#include "passthrough.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static unsigned long long g_next_inode = 1000;

/* The entries held open: their path, how many opens hold them and the number they keep. */
struct Held {
    char path[PATH_MAX];
    int opens;
    unsigned long long inode;
};
static struct Held g_held[512];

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
    void* data = passthrough_init(conn, config);
    /* A removed file is gone at once, held open or not, as on a share. */
    config->hard_remove = 1;
    return data;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    char real[PATH_MAX];
    passthrough_path(real, path);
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
    passthrough_path(real, path);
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

static int fs_open(const char* path, struct fuse_file_info* fi)
{
    int error = passthrough_open(path, fi);
    if (error == 0)
        hold(path);
    return error;
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* fi)
{
    int error = passthrough_create(path, mode, fi);
    if (error == 0)
        hold(path);
    return error;
}

static int fs_release(const char* path, struct fuse_file_info* fi)
{
    passthrough_release(path, fi);
    release_hold(path);
    return 0;
}

int main(int argc, char* argv[])
{
    if (argc != 3 || !passthrough_set_backing(argv[1]))
        return 2;
    struct fuse_operations operations = passthrough_operations();
    operations.init = fs_init;
    operations.getattr = fs_getattr;
    operations.opendir = fs_opendir;
    operations.releasedir = fs_releasedir;
    operations.readdir = passthrough_readdir_names;
    operations.open = fs_open;
    operations.create = fs_create;
    operations.release = fs_release;
    char* args[] = {argv[0], "-f", "-s", "-o", "fsname=kelvarin-test,subtype=renumbering", argv[2], NULL};
    return fuse_main(6, args, &operations, NULL);
}
