/*
 * Decides whether a recorded path can stand for a folder the program owns, and builds the refusal
 * used when it cannot.
 */
#include "store/owned_paths/recorded_folder.hpp"

#include "core/fs/path_components.hpp"

#include <filesystem>
#include <fmt/format.h>

namespace kelvarin::store {

// Needs an absolute path with at least one component below the root: "/a" passes, while "/x/..",
// "a/b" and an empty text fail. The test is purely lexical, so the folder need not exist.
bool names_a_program_folder(std::string_view recorded)
{
    // "." and ".." are tidied away first: "/x/.." names the root as surely as "/" does.
    return recorded.starts_with('/') &&
           core::path_components(std::filesystem::path(recorded).lexically_normal().native()).size() >= 2;
}

AppError damaged_folder_record(std::string_view folder_label, std::string_view project, std::string_view path)
{
    return AppError::other(fmt::format("{}的记录损坏，已原样保留：项目“{}”，路径“{}”。与它有关的改动暂不能进行，其他项目照常可用；"
                                       "要继续，请先修复这条记录（例如从备份恢复程序的数据库）",
                                       folder_label, project, path));
}

Result<void> ensure_recorded_folder(std::string_view folder_label, std::string_view project, std::string_view path)
{
    if (!names_a_program_folder(path))
        return damaged_folder_record(folder_label, project, path);
    return {};
}

}  // namespace kelvarin::store
