#include "core/disproved/unreadable_proof.hpp"

#include "core/deadline_call.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <string>
#include <sys/stat.h>

namespace kelvarin::core::disproved {

AppError damaged_proof_in_project(std::string_view project, std::string_view file)
{
    return AppError::other(fmt::format("项目“{}”里校验不符的“{}”的记录损坏，已原样保留，写到那里的拷贝暂不能进行，其他项目照常可用；"
                                       "要继续，请先修复这条记录（例如从备份恢复程序的数据库）",
                                       project, file));
}

AppError damaged_proof_at(std::string_view root, std::string_view file)
{
    return AppError::other(fmt::format("目的地“{}”里校验不符的“{}”的记录损坏，已原样保留，写到那里的拷贝暂不能进行；"
                                       "要继续，请先修复这条记录（例如从备份恢复程序的数据库）",
                                       root, file));
}

AppError unplaced_proof(std::string_view file, std::string_view root)
{
    return AppError::other(fmt::format("校验不符的“{}”记在“{}”，那里现在找不到它所在的盘，认不出它是不是这次写入的位置，已原样保留；"
                                       "请把那个盘接回“{}”后再试",
                                       file, root, root));
}

Result<void> refuse_unplaced(std::string_view root, std::string_view file)
{
    auto stands = call_with_deadline<bool>(std::string(root), kStorageDeadline, [path = std::string(root)]() -> Result<bool> {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    });
    if (!stands.is_error() && *stands)
        return {};
    return unplaced_proof(file, root);
}

}  // namespace kelvarin::core::disproved
