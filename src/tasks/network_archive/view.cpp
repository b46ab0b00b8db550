#include "tasks/network_archive/view.hpp"

#include "core/encoding/lossy_utf8.hpp"
#include "core/encoding/utf8_text.hpp"

#include <filesystem>

namespace kelvarin::tasks::network_archive {

std::string_view recovery_action_name(RecoveryAction action)
{
    switch (action) {
    case RecoveryAction::Resume: return "resume";
    case RecoveryAction::NewAttempt: return "newAttempt";
    case RecoveryAction::None: return "none";
    }
    return "none";
}

NetworkTaskView NetworkTaskView::preparing(std::string id, std::string project_id, std::string project_name,
                                           std::string target_dir, std::vector<std::string> excludes)
{
    NetworkTaskView view;
    view.id = std::move(id);
    view.project_id = std::move(project_id);
    view.project_name = std::move(project_name);
    view.target_dir = std::move(target_dir);
    view.state = "preparing";
    view.excludes = std::move(excludes);
    return view;
}

NetworkTaskView NetworkTaskView::from_plan(const core::nas::NetworkPlan& plan, std::string project_name)
{
    auto view = preparing(plan.binding.attempt_id.hyphenated(), plan.binding.project_id.hyphenated(),
                          std::move(project_name), plan.target_parent, plan.excludes);
    view.state = "queued";
    view.phase = core::nas::NetworkPhase::CheckingSource;
    view.target_path = core::nas::target_path(plan);
    view.project_folder = plan.source_path;
    view.files_total = plan.files.size();
    for (const auto& file : plan.files)
        view.bytes_total += file.digest.size;   // a valid plan keeps the sum within 64 bits
    return view;
}

NetworkTaskView NetworkTaskView::unreadable(std::string id, std::string project_id, std::string project_name,
                                            const std::string& stored_target_path, std::string_view reason)
{
    NetworkTaskView view;
    view.id = std::move(id);
    view.project_id = std::move(project_id);
    view.project_name = std::move(project_name);
    // The folder is what lets the user find the archive on the share; a path that is not text
    // cannot be shown at all.
    if (core::is_valid_utf8(stored_target_path)) {
        view.target_path = stored_target_path;
        view.target_dir = std::filesystem::path(stored_target_path).parent_path().string();
    }
    view.state = kUnreadableState;
    // Only the reader's reason: the page words the state and names the row by its id in the
    // user's language. A parser's reason may quote the damaged bytes, which the page's JSON cannot
    // carry as they are.
    view.message = core::lossy_utf8(reason);
    return view;
}

void NetworkTaskView::apply(const core::nas::NetworkProgress& progress)
{
    phase = progress.phase;
    files_done = progress.files_done;
    files_total = progress.files_total;
    bytes_done = progress.bytes_done;
    bytes_total = progress.bytes_total;
    current_file = progress.current_file;
}

core::OrderedJson network_task_view_to_json(const NetworkTaskView& view)
{
    core::OrderedJson json = core::OrderedJson::object();
    json["id"] = view.id;
    json["projectId"] = view.project_id;
    json["projectName"] = view.project_name;
    json["targetDir"] = view.target_dir;
    json["targetPath"] = view.target_path;
    json["state"] = view.state;
    json["phase"] = core::nas::phase_name(view.phase);
    json["filesDone"] = view.files_done;
    json["filesTotal"] = view.files_total;
    json["bytesDone"] = view.bytes_done;
    json["bytesTotal"] = view.bytes_total;
    json["currentFile"] = view.current_file ? core::OrderedJson(*view.current_file) : core::OrderedJson(nullptr);
    json["message"] = view.message ? core::OrderedJson(*view.message) : core::OrderedJson(nullptr);
    json["recoveryAction"] = recovery_action_name(view.recovery_action);
    json["localCleanupEligible"] = false;
    json["guarantee"] = core::nas::kGuarantee;
    json["excludes"] = view.excludes;
    return json;
}

}  // namespace kelvarin::tasks::network_archive
