/*
 * Checks a folder path as text first and on disk second, so malformed input never costs a storage
 * access. On success the caller gets the path without trailing slashes and should use that instead
 * of its input.
 */
#include "core/chosen_folder.hpp"

#include "core/deadline_call.hpp"
#include "core/encoding/utf8_text.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kelvarin::core {

namespace {

AppError refused(std::string_view form, std::string_view path) { return AppError::other(std::string(form) + std::string(path)); }

bool has_dot_segment(std::string_view path)
{
    std::size_t start = 0;
    // Whole segments are compared, so a name like "..b" passes. For "/a/b" the last segment ends
    // at 4, start becomes 5 and the loop ends.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

Result<std::string> check_chosen_folder(std::string_view path)
{
    if (!core::is_valid_utf8(path))
        return AppError::other("所选路径不是有效的 UTF-8 文本，无法使用");
    std::string folder(path);
    if (folder.find_first_not_of(" \t") == std::string::npos)
        return AppError::other("文件夹路径不能为空");
    // A NUL would make lstat look at a shorter path than the one returned. front() is valid
    // because the blank test above has already refused an empty string.
    if (folder.find('\0') != std::string::npos || folder.front() != '/')
        return refused("文件夹路径必须是绝对路径:", path);
    if (has_dot_segment(folder))
        return refused("文件夹路径不能包含 . 或 .. 段:", path);
    // This must come before lstat, which follows a link when the path ends in a slash and would
    // hide it from the link test. A lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();

    // The folder may be on a share whose server stopped answering; the page then hears so
    // within the storage deadline instead of waiting on the check for good.
    auto looked = core::call_with_deadline<struct stat>(folder, core::kStorageDeadline, [folder]() -> Result<struct stat> {
        // The lambda works on its own copy of the path, so it needs nothing from this function's
        // frame.
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0)
            return AppError::io(errno);
        return info;
    });
    if (looked.is_error()) {
        // ENOTDIR means a parent in the path is not a directory, so the folder cannot exist
        // either; other errors pass through unchanged.
        if (looked.error().os_error() == ENOENT || looked.error().os_error() == ENOTDIR)
            return refused("文件夹不存在:", folder);
        return looked.release_error();
    }
    const auto& st = *looked;
    // Only the last component is judged here; lstat follows links higher up in the path.
    if (S_ISLNK(st.st_mode))
        return refused("所选文件夹是符号链接:", folder);
    if (!S_ISDIR(st.st_mode))
        return refused("所选路径不是文件夹:", folder);
    return folder;
}

}  // namespace kelvarin::core
