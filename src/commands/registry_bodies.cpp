/*
 * Fills one command registry by passing the same object to the register function of each command
 * family in turn. The calls hand nothing to one another here; what they share is the registry,
 * into which a family puts the functions that carry out its commands. A new family needs its
 * header included above and its own call in the function below, or its bodies are not registered
 * from here.
 */
#include "commands/archive.hpp"
#include "commands/card.hpp"
#include "commands/copy_commands.hpp"
#include "commands/copy_resume.hpp"
#include "commands/copy_retry.hpp"
#include "commands/close.hpp"
#include "commands/dashboard.hpp"
#include "commands/interrupted_copies.hpp"
#include "commands/legacy.hpp"
#include "commands/network_archive.hpp"
#include "commands/notification.hpp"
#include "commands/notification_clicks.hpp"
#include "commands/preset.hpp"
#include "commands/project.hpp"
#include "commands/registry.hpp"
#include "commands/report.hpp"
#include "commands/task.hpp"
#include "commands/task_recovery_inspection.hpp"
#include "commands/transfer.hpp"
#include "commands/updater.hpp"

namespace kelvarin::commands {

// One line per command family; a family registers each body as it is built.
void register_command_bodies(CommandRegistry& registry)
{
    register_archive_commands(registry);
    register_card_commands(registry);
    register_close_commands(registry);
    register_copy_commands(registry);
    register_copy_resume_commands(registry);
    register_copy_retry_commands(registry);
    register_dashboard_commands(registry);
    register_interrupted_copy_commands(registry);
    register_legacy_commands(registry);
    register_network_archive_commands(registry);
    register_notification_commands(registry);
    register_notification_click_commands(registry);
    register_preset_commands(registry);
    register_project_commands(registry);
    // Binds list_task_reports, read_copy_report and export_task_report, names that the command
    // table declares with their arguments and execution mode.
    register_report_commands(registry);
    register_task_commands(registry);
    register_task_recovery_commands(registry);
    register_transfer_commands(registry);
    register_updater_commands(registry);
}

}  // namespace kelvarin::commands
