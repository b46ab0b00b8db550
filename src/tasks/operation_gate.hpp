#pragma once
// Keeps work that writes into a project apart from operations that change the project as a
// whole. Card copies and project transfers take shared copy leases (any number per project);
// lifecycle commands and archives take one named exclusive lease, only while no copy lease is
// held. Each side is refused, naming what is in the way, while the other holds the project. The
// refusal says "这个项目": it answers the user's own step on that project, and the project's id
// is not a name the user knows it by. Leases give their hold back when they die.
//
// The gate's lock is held only for the map access and never together with another lock.

#include "core/guarded.hpp"
#include "result.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelvarin::tasks {

enum class ProjectLeaseKind { copy, exclusive };
template <ProjectLeaseKind Kind>
class ProjectLease;
using ProjectCopyLease = ProjectLease<ProjectLeaseKind::copy>;
using ProjectExclusiveLease = ProjectLease<ProjectLeaseKind::exclusive>;

// One held project.
struct ProjectOperationState {
    std::optional<std::string> operation;   // the exclusive operation in progress
    std::uint64_t copies = 0;                    // copy leases held
};

class ProjectOperationGate {
public:
    static constexpr std::string_view kManagedName = "ProjectOperationGate";

    // Names of the exclusive operations; callers pass one of these, and refusals quote it.
    static constexpr std::string_view kInspectRecovery = "检查中断文件";
    static constexpr std::string_view kArchive = "归档";
    static constexpr std::string_view kNetworkArchive = "NAS 归档";
    static constexpr std::string_view kResumeNetworkArchive = "恢复 NAS 归档";
    static constexpr std::string_view kCompleteProject = "完成项目";
    static constexpr std::string_view kTrashProject = "移入回收站";
    static constexpr std::string_view kRestoreProject = "恢复项目";
    static constexpr std::string_view kResumeProjectCreation = "恢复项目创建";
    static constexpr std::string_view kCleanupProject = "清理本地副本";
    static constexpr std::string_view kDeleteProject = "删除项目";
    static constexpr std::string_view kPurgeRecycledProject = "彻底删除回收站项目";
    static constexpr std::string_view kConfirmLegacyOwnedPaths = "确认旧项目外部目录";

    // An empty gate. Copies are handles to the same gate.
    ProjectOperationGate();

    // A shared lease for a card copy or transfer into `project_id` (kept exactly as given: the
    // emptiness check trims, the key does not).
    Result<ProjectCopyLease> try_copy(std::string_view project_id) const;
    // The one exclusive lease on `project_id` for `operation` (one of the names above; later
    // refusals quote it).
    Result<ProjectExclusiveLease> try_exclusive(std::string_view project_id, std::string_view operation) const;

    // What the gate holds for `project_id`, for tests and diagnostics.
    std::optional<ProjectOperationState> state_of(std::string_view project_id) const;

private:
    template <ProjectLeaseKind Kind>
    friend class ProjectLease;
    using Projects = std::map<std::string, ProjectOperationState, std::less<>>;

    void release_copy(const std::string& project_id) const noexcept;
    void release_exclusive(const std::string& project_id) const noexcept;

    std::shared_ptr<core::Guarded<Projects>> projects_;
};

// A copy lease or the exclusive lease on one project. Movable, not copyable; released once,
// when it dies.
template <ProjectLeaseKind Kind>
class ProjectLease {
public:
    ProjectLease(ProjectLease&& other) noexcept;
    ProjectLease& operator=(ProjectLease&& other) noexcept;
    ProjectLease(const ProjectLease&) = delete;
    ProjectLease& operator=(const ProjectLease&) = delete;
    ~ProjectLease();

    const std::string& project_id() const { return project_id_; }

private:
    friend class ProjectOperationGate;
    ProjectLease(ProjectOperationGate gate, std::string project_id)
        : gate_(std::move(gate)), project_id_(std::move(project_id)) {}
    void release() noexcept;

    ProjectOperationGate gate_;
    std::string project_id_;
    bool armed_ = true;
};

extern template class ProjectLease<ProjectLeaseKind::copy>;
extern template class ProjectLease<ProjectLeaseKind::exclusive>;

}  // namespace kelvarin::tasks
