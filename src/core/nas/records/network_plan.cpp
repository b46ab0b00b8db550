#include "core/nas/records/network_plan.hpp"

#include "core/encoding/blank_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/fs/path_components.hpp"
#include "core/fs/path_rules.hpp"
#include "core/nas/records/strict_record.hpp"

#include <limits>
#include <optional>
#include <unordered_map>

namespace kelvarin::core::nas {

namespace {

constexpr std::string_view kInvalidPlan = "NAS 持久计划无效，已停止恢复";
// The same refusals met while a first start plans the attempt: nothing was stored or resumed yet.
constexpr std::string_view kPlanRefused = "无法建立 NAS 归档计划";

AppError invalid_plan() { return AppError::other(std::string(kInvalidPlan)); }

// A cause the user can remove in the project (rename or move a file) is named after the generic
// text; the causes only a damaged or forged stored plan can have stay generic.
AppError invalid_plan(std::string_view cause)
{
    return AppError::other(std::string(kInvalidPlan) + "：" + std::string(cause));
}

std::string in_quotes(std::string_view path) { return "“" + std::string(path) + "”"; }

AppError reserved_name(const std::string& relative_path, std::string_view folded)
{
    if (folded.starts_with(kReportFolder))
        return invalid_plan(in_quotes(relative_path) + "位于归档报告目录“" + std::string(kReportFolder)
                            + "”中，该目录留给归档报告，请移走或改名");
    return invalid_plan(in_quotes(relative_path) + "与归档根的保留文件名相同，请改名");
}

// SMB keeps no name with one of these characters, and none ending in a space or a period (Windows
// servers drop them; Samba on Linux stores them through both FUSE clients, but an archive must
// read back the same on any server): the client answers an error that names nothing (smbnetfs
// EIO, GVfs EINVAL), so every retry of the run would fail at the same file.
constexpr std::string_view kSmbForbidden = "\\:*?\"<>|";

std::optional<std::string> share_name_problem(std::string_view relative_path)
{
    for (std::size_t start = 0; start <= relative_path.size();) {
        auto end = relative_path.find('/', start);
        if (end == std::string_view::npos)
            end = relative_path.size();
        auto name = relative_path.substr(start, end - start);
        // The name at fault: the file's own, or the folder's (named with its path) that holds it.
        auto named = end == relative_path.size() ? in_quotes(relative_path)
                                                 : "文件夹" + in_quotes(relative_path.substr(0, end));
        for (char c : name) {
            if (kSmbForbidden.find(c) != std::string_view::npos)
                return named + "的名称含有 SMB 共享不能保存的字符“" + std::string(1, c) + "”，请改名";
            if (static_cast<unsigned char>(c) < 0x20)
                return named + "的名称含有控制字符，SMB 共享不能保存，请改名";
        }
        if (name.ends_with(' ') || name.ends_with('.'))
            return named + "的名称以空格或句点结尾，SMB 共享不能保存，请改名";
        start = end + 1;
    }
    return std::nullopt;
}

bool header_is_valid(const NetworkPlan& plan)
{
    const auto& binding = plan.binding;
    return plan.schema_version == kPlanSchemaVersion && !plan.files.empty() && !binding.project_id.is_nil()
        && !binding.source_root_id.is_nil() && !binding.archive_root_id.is_nil() && !binding.attempt_id.is_nil()
        && !is_blank_text(plan.source_volume_id) && !is_blank_text(binding.target_volume_id)
        && plan.source_path.starts_with('/') && plan.target_parent.starts_with('/') && plan.source_inode != 0
        && plan.target_parent_inode != 0 && is_valid_utf8(plan.source_path) && is_valid_utf8(plan.target_parent)
        && !paths_overlap(plan.source_path, plan.target_parent);
}

}  // namespace

std::string archive_root_name(const JournalBinding& binding)
{
    return "kelvarin-archive-" + binding.archive_root_id.hyphenated();
}

std::string target_path(const NetworkPlan& plan)
{
    std::string path = plan.target_parent;
    if (!path.ends_with('/'))
        path += '/';
    return path + archive_root_name(plan.binding);
}

bool is_reserved_archive_path(std::string_view folded, const JournalBinding& binding)
{
    auto attempt = binding.attempt_id.hyphenated();
    return folded == unicode_lower(kOwnerMarkerName) || folded == unicode_lower(kReadyMarkerName)
        || folded == attempt + ".prepared.json" || folded == attempt + ".committed.json" || folded == kReportFolder
        || (folded.starts_with(kReportFolder) && folded.size() > kReportFolder.size()
            && folded[kReportFolder.size()] == '/');
}

std::vector<mhl::MhlEntry> plan_mhl_entries(const NetworkPlan& plan)
{
    std::vector<mhl::MhlEntry> entries;
    entries.reserve(plan.files.size());
    for (const auto& file : plan.files)
        entries.push_back({"../../" + file.relative_path, std::nullopt, file.digest.size, file.digest.xxh64});
    return entries;
}

Result<void> check_share_names(const std::vector<std::string>& relative_paths)
{
    for (const auto& path : relative_paths)
        if (auto problem = share_name_problem(path))
            return AppError::other(std::string(kPlanRefused) + "：" + *problem);
    return {};
}

Result<void> validate_new(const NetworkPlan& plan)
{
    auto checked = validate(plan);
    if (checked.is_error() && checked.error().kind() == ErrorKind::Other
        && checked.error().message().starts_with(kInvalidPlan))
        return AppError::other(std::string(kPlanRefused) + checked.error().message().substr(kInvalidPlan.size()));
    return checked;
}

Result<void> validate(const NetworkPlan& plan)
{
    for (const auto& exclude : plan.excludes)
        TRY(validate_contained_relative_path("NAS 排除目录", exclude));
    if (plan.files.empty())
        return invalid_plan("没有要归档的文件：项目为空或所有文件都已被排除");
    if (!header_is_valid(plan))
        return invalid_plan();

    // Lower-cased path -> the path as planned, to name both files of a collision.
    std::unordered_map<std::string, std::string_view> folded_paths;
    folded_paths.reserve(plan.files.size());
    std::uint64_t total_bytes = 0;
    for (const auto& file : plan.files) {
        if (is_excluded(file.relative_path, plan.excludes))
            return invalid_plan();
        TRY(validate_contained_relative_path("NAS 计划文件", file.relative_path));
        auto folded = unicode_lower(file.relative_path);
        if (is_reserved_archive_path(folded, plan.binding))
            return reserved_name(file.relative_path, folded);
        if (auto problem = share_name_problem(file.relative_path))
            return invalid_plan(*problem);
        auto [seen, inserted] = folded_paths.try_emplace(folded, file.relative_path);
        if (!inserted)
            return invalid_plan(in_quotes(seen->second) + "与" + in_quotes(file.relative_path)
                                + "只有大小写不同，NAS 上只能保存其中一个，请改名");
        if (!is_lower_sha256_hex(file.digest.sha256))
            return invalid_plan();
        if (file.digest.size > std::numeric_limits<std::uint64_t>::max() - total_bytes)
            return invalid_plan();
        total_bytes += file.digest.size;
    }
    // A file may not also be the directory of another file: the archive could hold only one.
    for (const auto& [folded, path] : folded_paths) {
        for (auto slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
            auto directory = folded_paths.find(folded.substr(0, slash));
            if (directory != folded_paths.end())
                return invalid_plan(in_quotes(directory->second) + "既是文件，又是" + in_quotes(path)
                                    + "所在的目录（不区分大小写），NAS 上只能保存其中一个，请改名");
        }
    }
    TRY(mhl::render_mhl(plan.creator, plan_mhl_entries(plan)));
    return {};
}

}  // namespace kelvarin::core::nas
