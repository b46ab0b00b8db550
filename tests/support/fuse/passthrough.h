/* The calls of a test FUSE file system that shows a backing directory as it is. A test daemon
 * takes them whole and wraps or replaces the few whose answers it changes. */
#pragma once
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <limits.h>

/* Remembers the backing directory, resolved; false when it cannot be resolved. */
int passthrough_set_backing(const char* directory);

/* The backing path of a path inside the mount. */
void passthrough_path(char out[PATH_MAX], const char* path);

/* Every call passed through; `init` asks the kernel to keep nothing (no entry, attribute or
 * negative caching) and to take inode numbers from the daemon, as on a share whose client keeps
 * nothing. */
struct fuse_operations passthrough_operations(void);

void* passthrough_init(struct fuse_conn_info* conn, struct fuse_config* config);
int passthrough_open(const char* path, struct fuse_file_info* fi);
int passthrough_create(const char* path, mode_t mode, struct fuse_file_info* fi);
int passthrough_release(const char* path, struct fuse_file_info* fi);
/* A listing of names alone: no inode number or kind of the backing directory leaks out. */
int passthrough_readdir_names(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                              struct fuse_file_info* fi, enum fuse_readdir_flags flags);
int passthrough_write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi);
