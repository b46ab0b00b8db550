#pragma once
// A reference to a directory that follows it when it is renamed or moved to the Trash: an open
// descriptor whose current path the kernel reports (/proc/self/fd). Before and after the move to
// the Trash it is compared with the pinned guard of the same directory, so the directory trashed
// and the directory found in the Trash are provably the one the guard pinned.

#include "core/fs/stable_directory_guard.hpp"
#include "platform/unique_fd.hpp"
#include "result.hpp"

#include <filesystem>

namespace kelvarin::core {

class DirectoryReference {
public:
    // References the directory at `path` (a link as its last component is refused). Refused when
    // the system cannot tell where the directory is ("当前文件系统无法建立稳定的目录句柄").
    static Result<DirectoryReference> of_path(const std::filesystem::path& path);

    // Where the directory is now; refused once it has been removed.
    Result<std::filesystem::path> current_path() const;

    // The current path, after proving that it leads to the guard's directory and that the guard
    // still holds it ("目录句柄绑定到了替换目录").
    Result<std::filesystem::path> revalidate(const StableDirectoryGuard& guard) const;

    // Moves the directory to the user's Trash and answers its path there, proven to be the
    // guard's directory ("移入系统回收站后的项目目录身份不一致"). A refusal of the Trash is the Trash
    // error and leaves the directory where it was.
    Result<std::filesystem::path> move_to_trash(const StableDirectoryGuard& guard) const;

private:
    explicit DirectoryReference(platform::UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}

    platform::UniqueFd descriptor_;
};

}  // namespace kelvarin::core
