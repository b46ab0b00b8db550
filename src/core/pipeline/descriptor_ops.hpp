#pragma once
// Small descriptor-relative file operations of the copy engine. Every directory open is
// O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, so a link swapped into a path is refused
// rather than followed; every failure is an Io error with a kind (see io_failure.hpp).

#include "core/fs/anchored_files.hpp"
#include "core/fs/parent_flush.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin::core::pipeline {

// A new descriptor of `fd` (F_DUPFD_CLOEXEC, lowest number 3).
Result<platform::UniqueFd> duplicate_descriptor(int fd);

Result<platform::UniqueFd> open_directory_at(int dirfd, const std::string& name);
// Each component of `relative` in turn below a duplicate of `dirfd`; empty gives the duplicate.
Result<platform::UniqueFd> open_directory_beneath(int dirfd, const std::filesystem::path& relative);
// The directory `name` in `dirfd`, created (mode 0777) and flushed into `dirfd` when missing
// (ParentFlush::ByCaller: the caller flushes `dirfd` later); `made`, when given, tells whether this
// call created it. `before_making`, when given, is asked once the name is found missing and before
// it is made: its failure is this call's, and nothing is made.
Result<platform::UniqueFd> open_or_create_directory_at(int dirfd, const std::string& name, bool* made = nullptr,
                                                       ParentFlush flush = ParentFlush::Now,
                                                       const std::function<Result<void>()>& before_making = {});
// An existing regular file of the engine's own (".owner", records).
Result<platform::UniqueFd> open_regular_at(int dirfd, const std::string& name);
// An existing regular file by path, for reading (and writing when asked); creates nothing.
Result<platform::UniqueFd> open_regular_file_no_follow(const std::filesystem::path& path, bool writable);
// The identity of a regular file entry, links not followed.
Result<FileIdentity> identity_at(int dirfd, const std::string& name);
// Whether a removal is flushed to the medium at once, or left to the file system's own pace: a
// removal whose loss in a crash leaves only what a stop between its steps leaves too.
enum class RemovalFlush { Now, NotNeeded };
// Removes `name` only while it is still the regular file with `identity`, then (RemovalFlush::Now)
// flushes `dirfd`.
Result<void> unlink_private_record_at(int dirfd, const std::string& name, FileIdentity identity,
                                      RemovalFlush flush = RemovalFlush::Now);
// The opened parent directory of `path` (a file beneath `root`) and the file's name.
Result<std::pair<platform::UniqueFd, std::string>> fixed_parent_and_name(const std::filesystem::path& root,
                                                                       const std::filesystem::path& path);
// An existing file beneath `root` for reading, refusals turned into PermissionDenied
// "{label}不安全或不可读：{}".
Result<platform::UniqueFd> open_file_beneath_io(const std::filesystem::path& root, std::string_view relative,
                                                std::string_view label);

// At most `limit` + 1 bytes of the file from its start, so that one byte more than the limit
// tells a file that is too large.
Result<std::string> read_at_most(int fd, std::size_t limit);

// True when every component of `relative` is a plain name (no root, ".", ".." or empty).
bool has_only_normal_components(const std::filesystem::path& relative);
// The same for a relative path held as text: plain names joined by single "/" (empty for none),
// so that it names the same folders whether walked as text or split into components.
bool has_only_normal_names(std::string_view relative);
// Whether `name` is one plain name: not empty, ".", ".." and without "/".
bool is_plain_name(std::string_view name);

// `path` below `root` as a relative path, or nullopt when it is not below it.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kelvarin::core::pipeline
