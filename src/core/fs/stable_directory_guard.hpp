#pragma once
// A pinned directory: its canonical path, an open descriptor and the (device, inode) seen when
// it was acquired. Everything written beneath it goes through the descriptor, and before each
// write the holder calls `revalidate`, which refuses when the path now leads to another
// directory (moved, replaced or swapped for a link while a task ran). Nothing is repaired
// automatically: the refusal names the directory's role and the caller stops writing.
//
// Refusals are Other errors reading label + text ("项目目录在任务期间被替换"); failed system
// calls are Io errors. A guard is used from one thread at a time or shared read-only (long
// work shares one through a shared_ptr); it takes no locks.

#include "core/fs/parent_flush.hpp"
#include "core/fs/anchored_files.hpp"
#include "platform/volumes/filesystem_type.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kelvarin::core {

// The canonical form of `path`, which must be a real directory: not missing ("不存在或不可用"),
// not a symbolic link ("不能使用符号链接，请选择实际目录"), not anything else ("必须是目录").
// Repeated separators, a trailing separator and "." components are dropped before the look.
Result<std::filesystem::path> require_existing_real_directory(const std::filesystem::path& path,
                                                              std::string_view label);

class StableDirectoryGuard {
public:
    // Pins the directory at `path`; with `create`, a missing directory is made first and its
    // parent flushed. `types` says which file system a descriptor lives on and must outlive the
    // guard; children made from this guard inherit it (tests pass an override to take the
    // exclusive-publish road).
    static Result<StableDirectoryGuard> acquire(
        const std::filesystem::path& path, std::string_view label, bool create,
        const platform::FilesystemTypes& types = platform::system_filesystem_types());

    StableDirectoryGuard(StableDirectoryGuard&&) noexcept = default;
    StableDirectoryGuard& operator=(StableDirectoryGuard&&) noexcept = default;
    StableDirectoryGuard(const StableDirectoryGuard&) = delete;
    StableDirectoryGuard& operator=(const StableDirectoryGuard&) = delete;

    // Built from the text on each call: a guard keeps only its path's text, since a path object
    // keeps every component apart beside it, and a run holds a guard for each folder it makes.
    std::filesystem::path path() const { return path_; }
    // The same as text, for comparisons made for many folders at a time.
    const std::string& path_text() const noexcept { return path_; }
    const std::string& label() const noexcept { return label_; }
    dev_t device() const noexcept { return identity_.device; }
    ino_t inode() const noexcept { return identity_.inode; }
    FileIdentity identity() const noexcept { return identity_; }
    int fd() const noexcept { return descriptor_.get(); }
    const platform::FilesystemTypes& filesystem_types() const noexcept { return *types_; }

    // Refuses ("在任务期间被替换") unless `path` (the guard's own, or the path recorded for an
    // owned root) still canonicalises to the guard's path and opens to the pinned directory.
    Result<void> revalidate(const std::filesystem::path& path) const;
    Result<void> revalidate() const { return revalidate(path()); }

    // The light form of `revalidate`, for a check repeated before every file of a run: one look at
    // `path` without following a link at its end must find the pinned directory. It does not
    // prove again that no folder above has become a link to elsewhere (a path that still reaches
    // the pinned directory); callers still `revalidate` in full now and then. A `path` other than
    // the guard's own is always checked in full. Refusals read as `revalidate`'s.
    Result<void> still_at(const std::filesystem::path& path) const;

    // After the application itself renamed the directory: checks that `new_path` and the held
    // descriptor are both still the pinned directory ("在改名后被替换"), then takes the new
    // canonical path as the guard's path and answers it.
    Result<std::filesystem::path> rebind_after_rename(const std::filesystem::path& new_path);

    // The same after a rename to `name` within `parent`, when `new_path` is `parent`'s path and
    // `name` joined as text (`is_parent_and_name`): one look at `name` beneath the parent's held
    // descriptor proves the last step, and the caller proves the parent's own path (a batch proves
    // each held parent once per step, not once per child). Any doubt is left to
    // `rebind_after_rename`, which says why it refuses.
    Result<void> rebind_beneath(const StableDirectoryGuard& parent, const char* name, const std::string& new_path);

    // True when the directory has no entries besides "." and "..".
    Result<bool> is_empty() const;

    // The same, read through the held descriptor itself, which spares the open and close of a
    // listing of its own: only for a holder that is the descriptor's one user, since the read
    // moves the descriptor's position (put back to the start first). Entries named in `besides`
    // are not counted: a holder that put them there itself may still call the folder empty.
    Result<bool> is_empty_through_own_descriptor(const std::vector<std::string>& besides = {}) const;

private:
    // The child-directory operations pin directories they opened by descriptor.
    friend Result<StableDirectoryGuard> open_descendant_directory(const StableDirectoryGuard&, std::string_view,
                                                                  std::string_view);
    friend Result<StableDirectoryGuard> open_or_make_descendant_directory(const StableDirectoryGuard&,
                                                                          std::string_view, std::string_view);
    friend Result<StableDirectoryGuard> create_child_directory(const StableDirectoryGuard&, std::string_view,
                                                               ParentFlush, ParentProof, ChildProof);

    // Takes `descriptor` (an open directory) as the pinned directory known as `path`.
    static Result<StableDirectoryGuard> pin(std::filesystem::path path, std::string label,
                                            platform::UniqueFd descriptor, const platform::FilesystemTypes& types);
    StableDirectoryGuard(std::filesystem::path path, std::string label, FileIdentity identity,
                         platform::UniqueFd descriptor, const platform::FilesystemTypes& types)
        : path_(std::move(path).native()), label_(std::move(label)), identity_(identity),
          descriptor_(std::move(descriptor)), types_(&types)
    {
    }

    std::string path_;
    std::string label_;
    FileIdentity identity_;
    platform::UniqueFd descriptor_;
    const platform::FilesystemTypes* types_;
};

// The names in the directory open at `dir` ("." and ".." skipped), as raw bytes in directory
// order. `dir` itself is not consumed: the listing reads through a fresh open of ".".
Result<std::vector<std::string>> entry_names_at_guard(int dir);

// True when `relative` beneath the directory open at `dir` opens, meeting no link and never
// climbing out, to the directory `identity`: one openat2 and one fstat. Any other answer (a link,
// a missing or other directory, a kernel without openat2) is false and left to a full check that
// says why; only an open that failed for want of a descriptor or memory is that failure.
Result<bool> opens_beneath_to(int dir, const char* relative, FileIdentity identity);

// True when `name` (one plain name) in the directory open at `dir` is, without following a link,
// the directory `identity`: one fstatat. Any other answer is false and left to a full check that
// says why.
bool named_beneath(int dir, const char* name, FileIdentity identity);

// Whether `path` is `parent` and `name` joined by one separator, compared as the texts they are
// (each built by joining the same root and relative path): no path is built and split again for
// each of a batch's thousands of folders. Any other spelling is left to the whole path's proof.
bool is_parent_and_name(const std::string& parent, std::string_view name, const std::string& path);

// Opens `path` as a directory without following a link as its last component; a failure is the
// Io error of the open.
Result<platform::UniqueFd> open_directory_no_follow(const std::filesystem::path& path);

}  // namespace kelvarin::core
