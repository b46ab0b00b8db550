#pragma once
// Opening and creating files beneath a pinned directory without ever following a link. A root
// directory is opened once by path (its last component must not be a link; the components
// above it are trusted), then every name below it is opened relative to its parent's
// descriptor with O_NOFOLLOW, so a link or a directory swapped into the path by someone else is
// refused instead of followed. New files are created with O_EXCL: nothing is ever replaced.
//
// Refusals are InvalidPresetPath errors reading label + rule text; failed system calls are Io
// errors, and an open that meets a link reads label + "经过了符号链接目录或文件".

#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kelvarin::core {

// The device and inode of an open file or directory, or of a directory entry.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
Result<FileIdentity> identity_of(int fd);

// Opens `path` as a directory, refusing a link as its last component.
Result<platform::UniqueFd> open_directory_no_follow(const std::filesystem::path& path, std::string_view label);

// Walks `names` down from `dir` (which stays open and owned by the caller), one no-follow
// directory open per name; an empty list gives a duplicate of `dir`.
Result<platform::UniqueFd> open_relative_directory(int dir, std::span<const std::string> names, std::string_view label);

// Opens the entry at `rel` beneath `root` read-only. Every open is non-blocking, so a FIFO
// placed where a file was expected cannot stall the caller; what kind of file was opened is the
// caller's to check with fstat.
Result<platform::UniqueFd> open_file_beneath(const std::filesystem::path& root, std::string_view rel, std::string_view label);

// The whole content of a small regular file beneath `dir`, or nullopt when it does not exist.
// A link anywhere, a non-regular file ("不是安全的普通文件") and a file above `limit` bytes
// ("异常过大") are refused, both before the open and again on the open descriptor.
Result<std::optional<std::string>> read_small_file_beneath(const std::filesystem::path& dir, std::string_view rel,
                                                           std::string_view label, std::size_t limit);

// The directory that holds `rel` beneath `root`, every directory on the way opened without
// following links; the last name is not looked at. `rel` is not validated here (see below).
Result<platform::UniqueFd> open_parent_beneath(const std::filesystem::path& root, std::string_view rel,
                                               std::string_view label);

// Files of the program's own (records, markers, the catalogue) are private to the account that
// runs it. Media, their hash lists and reports are for everyone who works on the footage, on a
// shared disk too: they get what every copy tool gives, 0666 narrowed by the process umask.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kSharedFileMode = 0666;

struct NewFileBeneath {
    platform::UniqueFd file;     // open for writing, with the mode asked for
    platform::UniqueFd parent;   // the directory holding it, for the caller to flush
};
// Creates the file at `rel` beneath `root` exclusively; every directory on the way must exist.
// An existing entry of any kind at the last name, a link included, is the Io error EEXIST.
// `rel` is not validated here: callers pass it through `prepare_output_path_with_root_policy`.
Result<NewFileBeneath> create_new_file_beneath(const std::filesystem::path& root, std::string_view rel,
                                               std::string_view label, mode_t mode = kPrivateFileMode);

// Creates `name` in `dir` exclusively: O_EXCL and no-follow, `mode` (narrowed by the umask). A
// failure is the Io error of the call (EEXIST for any existing entry, a link included).
Result<platform::UniqueFd> create_exclusive_at(int dir, const std::string& name, mode_t mode = kPrivateFileMode);

// True when both descriptors are the same file (device and inode).
Result<bool> same_directory_identity(int a, int b);

// Removes `name` from `dir` only while it is still the regular file with `identity`: a file
// someone else put there meanwhile is left alone. Every failure is ignored; this is clean-up.
void remove_temporary_if_same(int dir, const std::string& name, FileIdentity identity);

// Up to `max` bytes of `fd` from its start (positioned reads: the descriptor's offset is left
// alone). Asking for one byte more than a limit tells a file that grew past it from one that fits.
Result<std::string> read_from_start(int fd, std::size_t max);

// `rel` split on '/', as the walks use it.
std::vector<std::string> split_relative_path(std::string_view rel);

}  // namespace kelvarin::core
