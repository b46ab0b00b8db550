#pragma once
// The immutable plan of one NAS archive attempt: which project folder goes into which directory
// of the share, every file with its content digests and times, the user's exclusions, and the
// binding to the attempt. The preparation builds it once; the catalogue keeps the exact text
// `write_plan_json` produced and its SHA-256, and every later use reads that text back and
// validates it again before anything is executed.

#include "core/mhl/mhl_creator.hpp"
#include "core/mhl/mhl_render.hpp"
#include "core/nas/records/journal_binding.hpp"
#include "result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::core::nas {

struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;        // 64 lower-case hex digits
    std::uint64_t xxh64 = 0;   // seed 0
    bool operator==(const FileDigest&) const = default;
};

struct SourceMtime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;
    bool operator==(const SourceMtime&) const = default;
};

struct PlannedSource {
    std::string relative_path;   // "/"-separated, relative to the source folder and the archive root
    FileDigest digest;
    std::optional<SourceMtime> mtime;          // the source's time when it was hashed
    std::optional<SourceMtime> target_mtime;   // the time the archived copy gets
    bool operator==(const PlannedSource&) const = default;
};

// The claim policy ("openedEmptyDirectory") and the guarantee ("fileSyncAndFullRehash") have one
// value each; they are part of the stored text so that a later format can be told apart.
inline constexpr std::string_view kClaimPolicy = "openedEmptyDirectory";
inline constexpr std::string_view kGuarantee = "fileSyncAndFullRehash";
inline constexpr std::uint32_t kPlanSchemaVersion = 1;

struct NetworkPlan {
    std::uint32_t schema_version = kPlanSchemaVersion;
    JournalBinding binding;
    std::string source_path;
    std::string source_volume_id;
    std::uint64_t source_inode = 0;
    std::string target_parent;
    std::uint64_t target_parent_inode = 0;
    mhl::MhlCreator creator;
    std::vector<PlannedSource> files;
    std::vector<std::string> excludes;
};

// The archive root's own names: the two markers, the attempt's journal records and the folder of
// the archive's manifest.
inline constexpr std::string_view kOwnerMarkerName = ".kelvarin-network-owner.json";
inline constexpr std::string_view kReadyMarkerName = ".kelvarin-network-ready.json";
inline constexpr std::string_view kReportFolder = "07_项目文档/归档报告";

// A lower-cased planned path that would take one of the archive root's own names (the share may
// fold case). Only these are reserved: any other hidden file of a project is archived like the
// rest, so the source inventory and the plan agree on what a project holds.
bool is_reserved_archive_path(std::string_view folded, const JournalBinding& binding);

// "kelvarin-archive-" + the archive root id.
std::string archive_root_name(const JournalBinding& binding);
// The archive root: the target parent joined with `archive_root_name`.
std::string target_path(const NetworkPlan& plan);

// One entry per planned file, as the archive's manifest lists them from the folder two levels
// below the archive root where it is written.
std::vector<mhl::MhlEntry> plan_mhl_entries(const NetworkPlan& plan);

// The whole plan's rules, first failure only. Every rule without a message of its own answers
// "NAS 持久计划无效，已停止恢复"; the causes a user can fix in the project (no file left to
// archive, a file in the report folder or with a reserved name, names that differ only in
// case) add what to fix after that text.
Result<void> validate(const NetworkPlan& plan);
// The same for a plan a first start has just made and not stored: its refusals lead with
// "无法建立 NAS 归档计划" (nothing was resumed), with the same causes after it.
Result<void> validate_new(const NetworkPlan& plan);
// The first of `relative_paths` whose name an SMB share cannot store, refused as validate_new
// does: checked on the listed files before they are hashed, so the user learns it at once. A
// name at fault that is a folder's is named as the folder, with its path.
Result<void> check_share_names(const std::vector<std::string>& relative_paths);

// The one text ever stored for a plan: compact JSON, keys in declaration order, `excludes`,
// `mtime` and `targetMtime` left out when empty. A path that is not UTF-8 is a Json error.
Result<std::string> write_plan_json(const NetworkPlan& plan);
// Strict reading of a stored plan: unknown, duplicate or missing keys and wrong policy words
// are refused with the reader's text; validation is separate.
Result<NetworkPlan> read_plan_json(std::string_view text);

}  // namespace kelvarin::core::nas
