#include "commands/registry/registry_spec.hpp"

#include <algorithm>

namespace kelvarin::commands {

namespace {

using enum ExecutionMode;
using enum AbnormalEnd;

constexpr std::string_view kApp = kApplicationHandle;

ArgumentSpec text(std::string_view key) { return {key, "text"}; }
ArgumentSpec optional_text(std::string_view key) { return {key, "text", true}; }
ArgumentSpec flag(std::string_view key) { return {key, "boolean"}; }
ArgumentSpec record(std::string_view key, std::string_view type) { return {key, type}; }

constexpr std::string_view kCopyPreflight = "后台拷卡预检任务异常结束：{}";
constexpr std::string_view kProjectWork = "后台项目任务异常结束：{}";
constexpr std::string_view kDatabaseWork = "后台数据库任务异常结束：{}";

}  // namespace

// The order is the order of registration, which is also the order the page's documentation
// lists them in. A blocking command's last two fields say how it answers when its work ends
// abnormally.
const std::vector<CommandSpec>& command_table()
{
    static const std::vector<CommandSpec> table = {
        // The work managers it consults are reached through the close guard, like confirm_close's.
        {"install_update", {text("expectedVersion"), {"onEvent", "channel"}},
         {kApp, "PendingUpdate", "UpdateInstallGate"}, Async},
        {"check_for_update", {}, {kApp, "PendingUpdate"}, Async},
        {"dismiss_interrupted", {optional_text("id")}, {"Db"}, AsyncBlocking},
        {"interrupted_sessions", {}, {"Db"}, Async},
        // The managers of long work are reached through the close guard, where each registers
        // when it is built; one that is not there has nothing to cancel.
        {"confirm_close", {}, {kApp}, Async},
        // A page opened after a refused quit asks for the dialog it did not hear of, and its
        // answer "keep working" is kept for the pages opened after it.
        {"close_blocked_pending", {}, {kApp}, Async},
        {"dismiss_close_blocked", {}, {kApp}, Async},
        {"has_active_tasks", {}, {"TaskManager"}, Async},
        {"reorder_tasks", {{"ids", "text list"}}, {"TaskManager"}, Async},
        {"inspect_task_recovery", {text("id")}, {"Db", "ProjectOperationGate"}, AsyncBlocking, Internal},
        {"retry_failed_task", {text("id")}, {kApp}, AsyncBlocking, Prefixed, kCopyPreflight},
        {"cancel_task", {text("id")}, {"TaskManager"}, Async},
        {"list_tasks", {}, {"TaskManager"}, Async},
        {"resume_interrupted_copy", {text("id"), text("mountPoint")}, {kApp}, AsyncBlocking, Prefixed, kCopyPreflight},
        {"start_copy", {record("req", "CopyRequest"), optional_text("scanDigest"), optional_text("expectedCardId")},
         {kApp}, AsyncBlocking, Prefixed, kCopyPreflight},
        {"plan_copy", {record("req", "CopyRequest"), optional_text("scanId")}, {kApp}, AsyncBlocking, Prefixed,
         kCopyPreflight},
        {"retry_transfer_task", {text("id")}, {kApp, "TransferService", "UpdateInstallGate"}, AsyncBlocking, FailureText},
        {"cancel_transfer_task", {text("id")}, {"TransferService", "TaskManager"}, Async},
        {"list_transfer_tasks", {}, {"TransferService"}, Async},
        {"start_asset_import", {text("previewId")}, {kApp, "TransferService", "UpdateInstallGate"}, AsyncBlocking,
         FailureText},
        {"start_file_copy", {text("previewId")}, {kApp, "TransferService", "UpdateInstallGate"}, AsyncBlocking,
         FailureText},
        // `composer`: the page's plan form that asks, so that the preview it replaces can go.
        {"plan_asset_import", {record("req", "TransferRequest"), {"composer", "PreviewComposer", true}},
         {"Db", "TransferService"}, AsyncBlocking, FailureText},
        {"plan_file_copy", {record("req", "TransferRequest"), {"composer", "PreviewComposer", true}},
         {"TransferService"}, AsyncBlocking, FailureText},
        {"drop_transfer_previews", {{"composer", "PreviewComposer"}}, {"TransferService"}, Async},
        {"migration_warning", {}, {"MigrationWarning"}, Sync},
        {"legacy_webview_preferences", {}, {kApp}, AsyncBlocking, Prefixed, "读取旧版偏好失败:{}"},
        {"inspect_storage_capacity", {optional_text("path")}, {}, AsyncBlocking, Prefixed, "存储容量探测任务异常结束：{}"},
        {"get_dashboard_stats", {{"year", "i32"}}, {"Db"}, AsyncBlocking, Prefixed, "仪表盘统计任务异常结束：{}"},
        {"eject_volume", {text("mountPoint")}, {}, AsyncBlocking, Prefixed, "弹出任务执行失败:{}"},
        {"scan_card",
         {text("mountPoint"), {"shootDayBoundaryMinutes", "u16", true}, {"mediaExtensions", "MediaExtensionMap", true}},
         {}, AsyncBlocking, Prefixed, "扫描任务执行失败:{}"},
        {"list_removable_volumes", {}, {}, AsyncBlocking, Prefixed, "枚举卷失败:{}"},
        // The project lifecycle commands hash and walk project folders, which may be large or sit
        // on a share that stops answering: they run on the blocking pool, never on the thread
        // that serves the window and the other one-at-a-time commands. The project gate keeps
        // two of them off one project.
        {"purge_recycled_project", {text("id"), flag("deleteRoot")}, {"ProjectOperationGate", "Db"}, AsyncBlocking,
         Prefixed, kProjectWork},
        {"delete_project", {text("id"), flag("keepFiles")}, {"ProjectOperationGate", "Db"}, AsyncBlocking, Prefixed,
         kProjectWork},
        {"confirm_legacy_owned_paths",
         {text("id"), flag("confirmedAllHistoricalTargets"), {"extraHistoricalPaths", "text list", true},
          {"confirmedLocalCopyAlreadyRemoved", "boolean", true}},
         {"ProjectOperationGate", "Db"}, AsyncBlocking, Prefixed, kProjectWork},
        {"cleanup_project", {text("id")}, {"ProjectOperationGate", "Db"}, AsyncBlocking, Prefixed, kProjectWork},
        {"cancel_network_archive", {text("id")}, {"NetworkArchiveManager"}, Sync},
        {"resume_network_archive", {text("id")}, {"NetworkArchiveManager"}, AsyncBlocking, Prefixed,
         "无法恢复 NAS 任务：{}"},
        {"list_network_archive_tasks", {}, {"NetworkArchiveManager"}, AsyncBlocking, Prefixed, "无法读取 NAS 任务：{}"},
        {"start_network_archive", {record("req", "ArchiveRequest")}, {"NetworkArchiveManager"}, Sync},
        {"archive_target_protocol", {text("path")}, {}, AsyncBlocking, Prefixed, "无法检查归档协议：{}"},
        {"cancel_archive", {text("id")}, {"ArchiveManager"}, Sync},
        {"list_archive_tasks", {}, {"ArchiveManager"}, AsyncBlocking, Prefixed, kProjectWork},
        {"retry_archive", {text("id")}, {"ArchiveManager", "UpdateInstallGate", "Db"}, AsyncBlocking, Prefixed,
         kProjectWork},
        {"start_archive", {record("req", "ArchiveRequest")}, {"ArchiveManager", "UpdateInstallGate", "Db"},
         AsyncBlocking, Prefixed, kProjectWork},
        {"inspect_archive_target", {text("path")}, {}, AsyncBlocking, Prefixed, "检查归档目标失败：{}"},
        {"complete_project", {text("id")}, {"ProjectOperationGate", "Db"}, AsyncBlocking, Prefixed, kProjectWork},
        {"export_task_report",
         {{"keys", "text list"}, text("format"), text("destination"), record("options", "ReportOptions")}, {"Db"},
         AsyncBlocking, Internal},
        {"list_task_reports", {record("filter", "ReportFilter"), {"page", "ReportPage", true}}, {"Db"}, AsyncBlocking, Internal},
        // Reads a report on a user's disk: on the blocking pool, bounded by the storage deadline.
        {"read_copy_report", {text("taskId")}, {"Db"}, AsyncBlocking, Internal},
        // Its read runs in the background through ProjectDetailReads, which answers its own
        // abnormal end. The request waits for the read on the blocking pool, so that the waits of
        // project pages never hold the threads that answer the task list.
        {"get_project_detail", {text("id")}, {"ProjectDetailReads", "Db"}, AsyncBlocking, Internal},
        {"delete_project_group", {text("groupId")}, {"Db"}, AsyncBlocking, Prefixed, kDatabaseWork},
        {"move_project_to_group", {text("projectId"), optional_text("groupId")}, {"Db"}, AsyncBlocking, Prefixed,
         kDatabaseWork},
        {"rename_project_group", {text("groupId"), text("name")}, {"Db"}, AsyncBlocking, Prefixed, kDatabaseWork},
        {"create_project_group", {text("name")}, {"Db"}, AsyncBlocking, Prefixed, kDatabaseWork},
        {"list_project_organization", {}, {"Db"}, AsyncBlocking, Prefixed, kDatabaseWork},
        {"restore_project", {text("id")}, {"ProjectOperationGate", "Db"}, AsyncBlocking, Prefixed, kProjectWork},
        {"trash_project", {text("id")}, {"ProjectOperationGate", "Db"}, AsyncBlocking, Prefixed, kProjectWork},
        {"list_recycled_projects", {}, {"Db"}, AsyncBlocking, Prefixed, kDatabaseWork},
        {"list_projects", {}, {"Db"}, AsyncBlocking, Prefixed, kDatabaseWork},
        {"resume_project_creation", {text("id")}, {"ProjectOperationGate", "PresetStore", "Db"}, AsyncBlocking,
         Prefixed, kProjectWork},
        {"create_project", {record("input", "CreateProjectInput")}, {"PresetStore", "Db"}, AsyncBlocking, Prefixed,
         kProjectWork},
        {"delete_preset", {text("id")}, {"PresetStore"}, Sync},
        {"duplicate_preset", {text("id")}, {"PresetStore"}, Sync},
        {"save_preset", {record("preset", "Preset")}, {"PresetStore"}, Sync},
        {"acknowledge_notification_activations", {record("through", "NotificationActivationCursor")}, {}, Sync},
        {"take_notification_activations", {}, {"Db"}, Sync},
        {"request_system_notification_permission", {}, {}, AsyncBlocking, Prefixed, "桌面通知服务授权请求异常结束：{}"},
        {"get_system_notification_permission", {}, {}, AsyncBlocking, Prefixed, "桌面通知服务状态查询异常结束：{}"},
        {"list_presets", {}, {"PresetStore"}, Sync},
        {"presets_set_aside", {}, {"PresetStore"}, Sync},
    };
    return table;
}

}  // namespace kelvarin::commands

namespace kelvarin::commands {

bool runs_on_volume_lane(std::string_view command)
{
    // The commands whose work looks at a user's folder, card or share. Each look is bounded, but
    // a bounded look still holds its thread up to the storage deadline, and a page that asks again
    // and again of a share that stopped answering would otherwise hold every blocking thread.
    static constexpr std::string_view kVolumeCommands[] = {
        "inspect_task_recovery", "retry_failed_task", "resume_interrupted_copy", "start_copy",
        "plan_copy", "retry_transfer_task", "start_asset_import", "start_file_copy",
        "plan_asset_import", "plan_file_copy", "inspect_storage_capacity", "eject_volume",
        "scan_card", "list_removable_volumes", "purge_recycled_project", "delete_project",
        "confirm_legacy_owned_paths", "cleanup_project", "resume_network_archive", "archive_target_protocol",
        "retry_archive", "start_archive", "inspect_archive_target", "complete_project",
        "export_task_report", "read_copy_report", "restore_project", "trash_project",
        "resume_project_creation", "create_project", "dismiss_interrupted",
    };
    return std::ranges::find(kVolumeCommands, command) != std::end(kVolumeCommands);
}

}  // namespace kelvarin::commands
