/* A FUSE file system for tests that passes every call through to a backing directory and, once
 * armed (SIGUSR1), stops its own process (SIGSTOP) inside the next write to a file whose path holds
 * the given text: the writing program then sleeps in the kernel waiting for an answer, as it does
 * when a share's server or a disk stops answering in the middle of a copy. SIGCONT lets it answer
 * again. A text "read:<text>" stops it inside the next read of such a file instead: a source that
 * stops answering; "read-body:<text>" inside the next read past the file's first MiB, so that a
 * look at a file's header (a card's scan) passes and a copy of the file stops; "cached-read:<text>"
 * as "read:", the kernel keeping names and attributes for a second as a card's FUSE driver does
 * (exfat-fuse, ntfs-3g): once the daemon ends, a look at the card's root still answers from them.
 * Before it stops it notes in "<backing directory>.stalled" the mount's path of the file and, for a
 * write, the end of the write it holds ("<path>\t<offset + size>"): the one change that may still
 * reach the backing directory once it goes on, having been asked for before the stop.
 * A text "stat:<text>" stops it inside the next look at the attributes of such a path (a share
 * that stops between a program's first look at a folder and its check of each file in it).
 * Armed with SIGUSR2 instead, it stops inside the next listing of a folder whose path holds the
 * text, as a share does that stops between a program's first look at a folder and its walk.
 * The text "refuse-changes" makes it stop nothing: once armed (SIGUSR1) it answers EROFS to every
 * change (a write, an open for writing, a made, removed, renamed or linked name, a changed mode,
 * owner, size, time or extended attribute) while its mount still says read-write, as a FUSE disk
 * does whose daemon takes no more writes; its statfs says nothing either.
 * Given a client's name before the mount point, it shows in the mount table as that client does
 * (source and type "fuse.<name>"): "smbnetfs" stands for the SMB client of that name.
 * Usage: kelvarin_test_stalling_fs <backing directory> <text> [<client>] <mount point>   (foreground, single-threaded) */
#include "passthrough.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

static const char* g_stall_on = "";
static int g_on_read = 0;
static int g_on_stat = 0;
static off_t g_read_from = 0;
static char g_note[PATH_MAX + 16];
static volatile sig_atomic_t g_armed = 0;
static int (*g_read)(const char*, char*, size_t, off_t, struct fuse_file_info*);
static int (*g_getattr)(const char*, struct stat*, struct fuse_file_info*);
static volatile sig_atomic_t g_listing_armed = 0;
static int g_refuse_changes = 0;
static int g_cached = 0;
static struct fuse_operations g_passed;
static int (*g_passthrough_readdir)(const char*, void*, fuse_fill_dir_t, off_t, struct fuse_file_info*,
                                    enum fuse_readdir_flags);

static void arm(int signal)
{
    if (signal == SIGUSR2)
        g_listing_armed = 1;
    else
        g_armed = 1;
}

static int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                      enum fuse_readdir_flags flags)
{
    if (g_listing_armed && strstr(path, g_stall_on)) {
        g_listing_armed = 0;
        raise(SIGSTOP);
    }
    return g_passthrough_readdir(path, buffer, fill, offset, fi, flags);
}

static void stall(const char* path, long long end)
{
    g_armed = 0;
    FILE* note = fopen(g_note, "w");
    if (note) {
        fprintf(note, "%s\t%lld\n", path, end);
        fclose(note);
    }
    raise(SIGSTOP);
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi)
{
    if (g_armed && g_on_stat && strstr(path, g_stall_on))
        stall(path, 0);
    return g_getattr(path, st, fi);
}

static int fs_write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    if (g_refuse_changes)
        return g_armed ? -EROFS : passthrough_write(path, buffer, size, offset, fi);
    if (g_armed && !g_on_read && !g_on_stat && strstr(path, g_stall_on))
        stall(path, (long long)offset + (long long)size);
    return passthrough_write(path, buffer, size, offset, fi);
}

static int fs_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi)
{
    if (g_armed && g_on_read && offset >= g_read_from && strstr(path, g_stall_on))
        stall(path, 0);
    return g_read(path, buffer, size, offset, fi);
}

static void* cached_init(struct fuse_conn_info* conn, struct fuse_config* cfg)
{
    void* data = passthrough_init(conn, cfg);
    cfg->entry_timeout = 1.0;
    cfg->attr_timeout = 1.0;
    return data;
}

/* With "refuse-changes": every change answers EROFS once armed. */
static int refusing(void) { return g_refuse_changes && g_armed; }
static int refuse_mkdir(const char* p, mode_t m) { return refusing() ? -EROFS : g_passed.mkdir(p, m); }
static int refuse_unlink(const char* p) { return refusing() ? -EROFS : g_passed.unlink(p); }
static int refuse_rmdir(const char* p) { return refusing() ? -EROFS : g_passed.rmdir(p); }
static int refuse_symlink(const char* t, const char* p) { return refusing() ? -EROFS : g_passed.symlink(t, p); }
static int refuse_rename(const char* a, const char* b, unsigned int f) { return refusing() ? -EROFS : g_passed.rename(a, b, f); }
static int refuse_link(const char* a, const char* b) { return refusing() ? -EROFS : g_passed.link(a, b); }
static int refuse_chmod(const char* p, mode_t m, struct fuse_file_info* fi) { return refusing() ? -EROFS : g_passed.chmod(p, m, fi); }
static int refuse_chown(const char* p, uid_t u, gid_t g, struct fuse_file_info* fi)
{
    return refusing() ? -EROFS : g_passed.chown(p, u, g, fi);
}
static int refuse_truncate(const char* p, off_t size, struct fuse_file_info* fi)
{
    return refusing() ? -EROFS : g_passed.truncate(p, size, fi);
}
static int refuse_open(const char* p, struct fuse_file_info* fi)
{
    if (refusing() && ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC)))
        return -EROFS;
    return g_passed.open(p, fi);
}
static int refuse_create(const char* p, mode_t m, struct fuse_file_info* fi) { return refusing() ? -EROFS : g_passed.create(p, m, fi); }
static int refuse_setxattr(const char* p, const char* n, const char* v, size_t size, int f)
{
    return refusing() ? -EROFS : g_passed.setxattr(p, n, v, size, f);
}
static int refuse_removexattr(const char* p, const char* n) { return refusing() ? -EROFS : g_passed.removexattr(p, n); }
static int refuse_utimens(const char* p, const struct timespec tv[2], struct fuse_file_info* fi)
{
    return refusing() ? -EROFS : g_passed.utimens(p, tv, fi);
}
static int refuse_fallocate(const char* p, int mode, off_t at, off_t length, struct fuse_file_info* fi)
{
    return refusing() ? -EROFS : g_passed.fallocate(p, mode, at, length, fi);
}

int main(int argc, char* argv[])
{
    if ((argc != 4 && argc != 5) || !passthrough_set_backing(argv[1]))
        return 2;
    g_stall_on = argv[2];
    if (strncmp(g_stall_on, "read:", 5) == 0) {
        g_on_read = 1;
        g_stall_on += 5;
    } else if (strncmp(g_stall_on, "cached-read:", 12) == 0) {
        g_on_read = 1;
        g_cached = 1;
        g_stall_on += 12;
    } else if (strncmp(g_stall_on, "read-body:", 10) == 0) {
        g_on_read = 1;
        g_read_from = 1024 * 1024;
        g_stall_on += 10;
    } else if (strcmp(g_stall_on, "refuse-changes") == 0) {
        g_refuse_changes = 1;
    } else if (strncmp(g_stall_on, "stat:", 5) == 0) {
        g_on_stat = 1;
        g_stall_on += 5;
    }
    snprintf(g_note, sizeof g_note, "%s.stalled", argv[1]);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = arm;
    sigaction(SIGUSR1, &action, NULL);
    sigaction(SIGUSR2, &action, NULL);
    struct fuse_operations operations = passthrough_operations();
    g_passed = operations;
    if (g_refuse_changes) {
        operations.mkdir = refuse_mkdir;
        operations.unlink = refuse_unlink;
        operations.rmdir = refuse_rmdir;
        operations.symlink = refuse_symlink;
        operations.rename = refuse_rename;
        operations.link = refuse_link;
        operations.chmod = refuse_chmod;
        operations.chown = refuse_chown;
        operations.truncate = refuse_truncate;
        operations.open = refuse_open;
        operations.create = refuse_create;
        operations.setxattr = refuse_setxattr;
        operations.removexattr = refuse_removexattr;
        operations.utimens = refuse_utimens;
        operations.fallocate = refuse_fallocate;
    }
    if (g_cached)
        operations.init = cached_init;
    operations.write = fs_write;
    g_read = operations.read;
    g_getattr = operations.getattr;
    operations.getattr = fs_getattr;
    operations.read = fs_read;
    g_passthrough_readdir = operations.readdir;
    operations.readdir = fs_readdir;
    char options[256] = "fsname=kelvarin-stalling,subtype=stalling";
    if (argc == 5)
        snprintf(options, sizeof options, "fsname=%s,subtype=%s", argv[3], argv[3]);
    char* args[] = {argv[0], "-f", "-s", "-o", options, argv[argc - 1], NULL};
    return fuse_main(6, args, &operations, NULL);
}
