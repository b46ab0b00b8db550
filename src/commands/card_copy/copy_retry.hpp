#pragma once
// `retry_failed_task` runs a failed card copy again as a new task. A copy that failed in this run
// of the program is still held by the task manager with its whole plan: that plan is taken again
// as it was (no new scan), with the project root and the backup directory claimed afresh. A
// failed copy the manager no longer holds (after a restart) is planned again from its stored
// request, as a resume is. The failed session is never changed; the new one names it.

#include "commands/registry/registry.hpp"
#include "store/catalogue/sqlite.hpp"
#include "tasks/card_copy/copy_job.hpp"

#include <string>
#include <string_view>

namespace kelvarin::shell {
class Application;
}

namespace kelvarin::commands {

// Stores `retry` as a queued session continuing `failed_id`, with the failed session's stored
// request: "这个任务缺少可恢复的拷卡设置，请重新从拷卡页开始" when it has none.
Result<void> persist_retried_copy(store::Connection& connection, std::string_view failed_id, const tasks::CopyJob& retry);

Result<std::string> retry_failed_task(shell::Application& app, std::string id);

void register_copy_retry_commands(CommandRegistry& registry);

}  // namespace kelvarin::commands
