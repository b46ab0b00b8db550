/*
 * Derives an archive's folder name and path from its plan, and decides whether a plan may be
 * resumed at all. validate checks the exclusions and header first, then each file, then conflicts
 * between files, and last tries out the MHL on the entries plan_mhl_entries builds. It lower-cases
 * each path once and uses that form for both the reserved-name and the duplicate check.
 */
#include "core/nas/network_plan.hpp"

#include "core/encoding/blank_text.hpp"
#include "core/encoding/utf8_text.hpp"
#include "core/fs/path_components.hpp"
#include "core/fs/path_rules.hpp"
#include "core/nas/strict_record.hpp"

#include <limits>
#include <unordered_set>

namespace kelvarin::core::nas {

namespace {

constexpr std::string_view kInvalidPlan = "NAS 持久计划无效，已停止恢复";

AppError invalid_plan() { return AppError::other(std::string(kInvalidPlan)); }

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
    // A parent of "/" already ends in the separator, so the result is "/kelvarin-archive-..." and
    // not "//kelvarin-archive-...".
    if (!path.ends_with('/'))
        path += '/';
    return path + archive_root_name(plan.binding);
}

// `folded` must already be lower-cased. The report folder is reserved with everything beneath it,
// but a name that merely begins with the same letters, with no slash right after them, stays free.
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
    // "../../" climbs two folders, so these paths reach the files only from two levels below the
    // archive root.
    for (const auto& file : plan.files)
        entries.push_back({"../../" + file.relative_path, std::nullopt, file.digest.size, file.digest.xxh64});
    return entries;
}

Result<void> validate(const NetworkPlan& plan)
{
    for (const auto& exclude : plan.excludes)
        TRY(validate_contained_relative_path("NAS 排除目录", exclude));
    if (!header_is_valid(plan))
        return invalid_plan();

    std::unordered_set<std::string> folded_paths;
    folded_paths.reserve(plan.files.size());
    std::uint64_t total_bytes = 0;
    for (const auto& file : plan.files) {
        if (is_excluded(file.relative_path, plan.excludes))
            return invalid_plan();
        TRY(validate_contained_relative_path("NAS 计划文件", file.relative_path));
        auto folded = unicode_lower(file.relative_path);
        // "A.mov" and "a.mov" fold to one key, so the second insert fails and the plan is refused.
        if (is_reserved_archive_path(folded, plan.binding) || !folded_paths.insert(folded).second)
            return invalid_plan();
        if (!is_lower_sha256_hex(file.digest.sha256))
            return invalid_plan();
        // Subtracting first keeps the test itself from wrapping: with 10 bytes left below the
        // maximum, a size of 10 passes and 11 is refused.
        if (file.digest.size > std::numeric_limits<std::uint64_t>::max() - total_bytes)
            return invalid_plan();
        total_bytes += file.digest.size;
    }
    // A file may not also be the directory of another file: the archive could hold only one.
    for (const auto& folded : folded_paths) {
        // For "a/b/c" this looks up "a" and then "a/b", never the whole path, so a file cannot
        // conflict with itself.
        for (auto slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
            if (folded_paths.contains(folded.substr(0, slash)))
                return invalid_plan();
        }
    }
    // The rendered text is dropped; only a failure to render counts.
    TRY(mhl::render_mhl(plan.creator, plan_mhl_entries(plan)));
    return {};
}

}  // namespace kelvarin::core::nas
