#include "core/disproved/standing.hpp"

#include "core/deadline_call.hpp"
#include "core/fs/anchored_files.hpp"
#include "platform/files/file_calls.hpp"
#include "platform/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace kelvarin::core::disproved {

namespace {

// Nothing under the name: it, or a folder on its way, was removed (or a file took a folder's place).
bool nothing_there(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

Result<bool> stands_at(const std::filesystem::path& root, std::string_view rel_path)
{
    return call_with_deadline<bool>(root.string(), kStorageDeadline, [root, rel = std::string(rel_path)]() -> Result<bool> {
        auto parent = open_parent_beneath(root, rel, "校验不符的副本");
        if (parent.is_error())
            return nothing_there(parent.error().os_error()) ? Result<bool>(false) : Result<bool>(parent.error());
        const auto slash = rel.rfind('/');
        const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        struct stat info {};
        if (platform::sys().fstatat(parent->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return nothing_there(errno) ? Result<bool>(false) : Result<bool>(AppError::io(errno));
        return S_ISREG(info.st_mode);
    });
}

}  // namespace kelvarin::core::disproved
