#pragma once
// Thin, error-valued forms of the file calls the durability rules rely on. All of them go
// through the system-call table so tests can inject failures.

#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::platform {

// openat through the system-call table. A no-follow open whose last component is a symbolic
// link fails with ELOOP whatever the other flags: Linux itself answers ENOTDIR when O_DIRECTORY
// is also set, so that answer is told apart from a real non-directory by a look at the entry.
Result<UniqueFd> open_at(int dir, const char* name, int flags, mode_t mode = 0);

// Flushes `fd` to stable storage, retrying while the call is interrupted. (Linux's fsync is
// the full flush: it reaches the device's cache flush.) A folder on a file system without a folder
// fsync (classic HFS answers EINVAL) is flushed with its whole file system instead.
Result<void> full_sync(int fd);

// Flushes the whole file system holding `fd` to stable storage (syncfs), retrying while the call
// is interrupted: every name and byte written on it so far, so one call stands for the fsyncs of
// many folders. A write-back failure on that file system since `fd` was opened is its failure.
Result<void> full_sync_filesystem(int fd);

// Writes every byte of `bytes` at the descriptor's position, continuing after short writes and
// interruptions.
Result<void> write_all(int fd, std::string_view bytes);

// Reads `size` bytes from the descriptor's position into `buffer`, continuing after short reads
// and interruptions; answers how many it read, fewer only at the end of the file.
Result<std::size_t> read_full(int fd, void* buffer, std::size_t size);
// The same from `offset`, leaving the descriptor's position where it was.
Result<std::size_t> read_full_at(int fd, void* buffer, std::size_t size, off_t offset);

enum class NoReplaceRename { Renamed, Unsupported };

// Renames without ever replacing an existing entry. `Unsupported` means this volume cannot do a
// no-replace rename at all (EINVAL/ENOSYS), so the caller takes its exclusive-create road; an
// existing target is the Io error EEXIST.
Result<NoReplaceRename> rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);

enum class XattrMode { Any, Create, Replace };

// The name an extended attribute carries on Linux: unprivileged attributes live in "user.".
std::string xattr_name(std::string_view name);

// Extended attributes by their reverse-domain name ("com.kelvarin.owner-state"); absent reads
// as nullopt. A volume without user attributes answers the Io error ENOTSUP.
Result<std::optional<std::string>> get_xattr(int fd, std::string_view name);
Result<void> set_xattr(int fd, std::string_view name, std::string_view value, XattrMode mode);
// Answers false when the attribute was not there.
Result<bool> remove_xattr(int fd, std::string_view name);

}  // namespace kelvarin::platform
