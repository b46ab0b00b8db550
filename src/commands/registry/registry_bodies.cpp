/*
 * Gathers the command families in one place and passes the same registry to each one's
 * registration function. A family left out of this list has no bodies in the registry, so its
 * commands are refused as not found even though the table may name them. Adding a family takes its
 * header and one call.
 */
#include "commands/app/close.hpp"
#include "commands/app/legacy.hpp"
#include "commands/archive/archive.hpp"
#include "commands/card/card.hpp"
#include "commands/card_copy/copy_commands.hpp"
#include "commands/card_copy/copy_resume.hpp"
#include "commands/card_copy/copy_retry.hpp"
#include "commands/card_copy/interrupted_copies.hpp"
#include "commands/card_copy/task_recovery_inspection.hpp"
#include "commands/dashboard/dashboard.hpp"
#include "commands/network_archive/network_archive.hpp"
#include "commands/notification/notification.hpp"
#include "commands/notification/notification_clicks.hpp"
#include "commands/preset/preset.hpp"
#include "commands/project/project.hpp"
#include "commands/registry/registry.hpp"
#include "commands/report/report.hpp"
#include "commands/task/task.hpp"
#include "commands/transfer/transfer.hpp"
#include "commands/updater/updater.hpp"

namespace kelvarin::commands {

// One line per command family; a family registers each body as it is built.
void register_command_bodies(CommandRegistry& registry)
{
    // Nothing is caught here: if a family throws, for example on a signature mismatch or a name
    // that already has a body, the families after it are not registered. Lookup goes by name, so
    // the order of the calls does not affect which body answers.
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
    register_report_commands(registry);
    register_task_commands(registry);
    register_task_recovery_commands(registry);
    register_transfer_commands(registry);
    register_updater_commands(registry);
}

}  // namespace kelvarin::commands
