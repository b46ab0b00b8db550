#include "tasks/network_archive/run_error_text.hpp"

#include "core/nas/descriptors.hpp"

#include <cerrno>
#include <string_view>

namespace kelvarin::tasks::network_archive {

namespace {

// What an errno from a share's client means for the attempt. Lost connections and full or
// failing storage leave the written files for a resume, or, `rechecking` a verified archive, the
// archive verified as last proven for another check; a refusal is for the user to settle.
std::string_view what_happened(int errnum, bool rechecking)
{
    switch (errnum) {
    case ENOTCONN:
    case ECONNRESET:
    case ECONNABORTED:
    case ECONNREFUSED:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ESTALE:
    case EPIPE:
    case ETIMEDOUT:
    case ENODEV:
    case ENXIO:
        return rechecking ? "的连接已断开，连接恢复后可重新校验" : "的连接已断开，已写入的文件保留，连接恢复后可继续归档";
    case EIO:
        return rechecking ? "读写出错（服务器或网络故障），可重新校验"
                          : "读写出错（服务器或网络故障），已写入的文件保留，可继续归档";
    case ENOSPC:
    case EDQUOT:
        return rechecking ? "空间不足，腾出空间后可重新校验" : "空间不足，已写入的文件保留，腾出空间后可继续归档";
    case EACCES:
    case EPERM:
    case EROFS:
        return "拒绝写入（没有权限或共享只读）";
    case EOPNOTSUPP:
        return "的客户端不支持归档所需的文件操作";
    case ENAMETOOLONG:
        return "不能保存这么长的文件名，请改名";
    case EINVAL:
        // Names refused at their creation are told apart before this: here a descriptor the
        // client lost (GVfs after a server stall) answers every call with it.
        return rechecking ? "的客户端丢失了打开的文件（服务器曾停止响应），可重新校验"
                          : "的客户端丢失了打开的文件（服务器曾停止响应），已写入的文件保留，可继续归档";
    default:
        return "上的文件操作失败";
    }
}

// The same for a failure on the project's side: its folder or the disk that holds it. What the
// user can do then is continue the archive, or, `rechecking` a verified one, verify it again.
std::string_view what_happened_to_project(int errnum, bool rechecking)
{
    switch (errnum) {
    case ENOENT:
    case ENOTDIR:
    case ESTALE:
    case ENODEV:
    case ENXIO:
        return rechecking ? "已不在原处（所在磁盘已断开或文件夹已移动），找回后可重新校验"
                          : "已不在原处（所在磁盘已断开或文件夹已移动），找回后可继续归档";
    case EIO:
        return rechecking ? "所在的磁盘读取出错，可重新校验" : "所在的磁盘读取出错，可继续归档";
    case EACCES:
    case EPERM:
        return "不允许读取（没有权限）";
    default:
        return "上的文件操作失败";
    }
}

// Where a text of the run's own about the share begins ("NAS 共享拒绝保存…", "NAS 共享上的提交日志…"),
// after any labels of the step that failed.
std::optional<std::size_t> own_share_text(const AppError& error)
{
    if (error.kind() != ErrorKind::Io || is_client_failure(error))
        return std::nullopt;
    const auto& details = error.details();
    auto at = details.find(core::nas::kOnTheShare);
    if (at == std::string::npos || details.compare(at + core::nas::kOnTheShare.size(), 1, " ") == 0)
        return std::nullopt;
    return at;
}

// A finding of the run's own that the project is not what the plan recorded, as against a call
// on the project's side that failed.
bool is_project_difference(const AppError& error)
{
    return core::nas::is_project_side(error) && !is_client_failure(error);
}

// "项目文件夹 <folder> 中的文件与归档计划不符，请新建归档任务：<file>", and for a file the project holds
// that the plan does not, or lacks that the plan holds, "…中多了/少了…的文件…：<file>"; `rechecking`
// a verified archive, the project is told apart from the archive it was to be checked against.
std::string project_difference_text(const AppError& error, const std::string& project_folder,
                                    const std::optional<std::string>& file, bool rechecking)
{
    const std::string_view way_on = rechecking ? "，不能用来核对共享上的归档" : "，请新建归档任务";
    std::string text = "项目文件夹 " + project_folder + " 中";
    if (auto listed = core::nas::list_difference(error)) {
        if (listed->added)
            text += rechecking ? "多了归档时没有的文件" : "多了归档计划中没有的文件";
        else
            text += rechecking ? "少了归档时有的文件" : "少了归档计划中的文件";
        return text + std::string(way_on) + "：" + listed->relative_path;
    }
    auto named = core::nas::differing_source(error);
    const bool whole_list = named.empty() && error.details().ends_with(core::nas::kSourceDiffersText);
    if (named.empty() && !whole_list && file)
        named = *file;
    text += std::string("的文件") + (whole_list ? "列表" : "") + (rechecking ? "已与归档时不同" : "与归档计划不符");
    text += way_on;
    if (!named.empty())
        text += "：" + named;
    return text;
}

}  // namespace

bool is_client_failure(const AppError& error)
{
    return error.kind() == ErrorKind::Io && error.os_error() != 0
        && error.details().find("(os error ") != std::string::npos;
}

namespace {

std::string told_error_text(const AppError& error, const std::string& share, const std::string& project_folder,
                            const std::optional<std::string>& file, bool rechecking)
{
    if (auto at = own_share_text(error)) {
        // Named as the share the user knows, without the labels of the step that failed.
        return std::string(core::nas::kOnTheShare) + " " + share + " "
            + error.details().substr(*at + core::nas::kOnTheShare.size());
    }
    if (is_project_difference(error))
        return project_difference_text(error, project_folder, file, rechecking);
    if (!is_client_failure(error))
        return error.message();
    std::string text = core::nas::is_project_side(error)
        ? "项目文件夹 " + project_folder + " " + std::string(what_happened_to_project(error.os_error(), rechecking))
        : "NAS 共享 " + share + " " + std::string(what_happened(error.os_error(), rechecking));
    if (file && !file->empty())
        text += "：" + *file;
    return text + "（系统错误 " + std::to_string(error.os_error()) + "）";
}

}  // namespace

std::string run_error_text(const AppError& error, const std::string& share, const std::string& project_folder,
                           const std::optional<std::string>& file)
{
    return told_error_text(error, share, project_folder, file, false);
}

std::string recheck_unfinished_reason(const AppError& error, const std::string& share,
                                      const std::string& project_folder, const std::optional<std::string>& file)
{
    return told_error_text(error, share, project_folder, file, true);
}

AppError preparation_error(const AppError& error, const std::string& share, const std::string& project_folder)
{
    if (!is_client_failure(error))
        return error;
    constexpr std::string_view kNothingCopied = "，归档没有开始，没有复制任何文件：";
    const auto code = "（系统错误 " + std::to_string(error.os_error()) + "）";
    if (core::nas::is_project_side(error))
        return AppError::other("项目文件夹 " + project_folder + " 读取出错" + std::string(kNothingCopied) +
                                   "请检查它所在的磁盘后重新开始归档" + code,
                               error.os_error());
    // The same errors a run tells as a lost connection.
    if (what_happened(error.os_error(), false).starts_with("的连接已断开"))
        return AppError::other("NAS 共享 " + share + " 的连接已断开" + std::string(kNothingCopied) +
                                   "连接恢复后请重新开始归档" + code,
                               error.os_error());
    return AppError::other("NAS 共享 " + share + " 读写出错" + std::string(kNothingCopied) + "请检查共享后重新开始归档" + code,
                           error.os_error());
}

std::string reverify_findings_text(const std::vector<core::nas::RepairedFile>& repaired)
{
    std::string text = "重新校验已完成，发现并处理了 " + std::to_string(repaired.size()) + " 个文件：";
    for (std::size_t i = 0; i < repaired.size(); ++i) {
        const auto& file = repaired[i];
        if (i > 0)
            text += "；";
        text += "“" + file.relative_path + "”";
        switch (file.repair) {
        case core::nas::Repair::CopiedAgain: text += "在共享上缺失，已重新复制并校验"; break;
        case core::nas::Repair::Completed: text += "在共享上不完整，已补齐并校验"; break;
        case core::nas::Repair::TimeRestored: text += "的修改时间与记录不符、内容一致，已恢复记录的时间"; break;
        }
    }
    return text;
}

}  // namespace kelvarin::tasks::network_archive
